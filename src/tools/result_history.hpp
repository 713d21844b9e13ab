#pragma once
// The result history of the summary, translation and OCR dialogs: per feature the last
// HISTORY_MAX_ENTRIES results in the settings document, newest first, behind the feature's
// auto-save switch.
//
// An entry is {"label", <feature fields>..., "at"}. The label is the label source (the source
// text, or the recognized text for OCR) with every white-space run folded into one blank and
// the ends trimmed, cut to HISTORY_LABEL_MAX_CHARS characters followed by "..." when longer.
// Text fields are cut to HISTORY_TEXT_MAX_CHARS characters. Characters are code points.
// A new entry replaces every older entry of the same label and goes in front.
//
// Nothing here throws.

#include <cstddef>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/settings_model.hpp"

namespace lirevo {

enum class HistoryFeature { summary, translate, ocr };

inline constexpr std::size_t HISTORY_MAX_ENTRIES = 8;
inline constexpr std::size_t HISTORY_LABEL_MAX_CHARS = 70;
inline constexpr std::size_t HISTORY_TEXT_MAX_CHARS = 20000;

// A text field of an entry and what `load_history_entry` gives when it is missing.
struct HistoryField {
    const char* name;
    const char* missing;
};

// One row of the feature table.
struct HistorySpec {
    HistoryFeature feature;
    SettingKey key;           // the settings key of the sequence
    SettingKey switch_key;    // the auto-save switch; recording is off only when it is false
    const char* label_field;  // the field the label is made from
    std::vector<HistoryField> fields;
};

const HistorySpec& history_spec(HistoryFeature feature);

// The text with every white-space run turned into one blank and the ends trimmed.
std::string history_preview(const std::string& text);
// The label of a preview: itself up to HISTORY_LABEL_MAX_CHARS, else that many characters
// and "...".
std::string history_label(const std::string& preview);
// The first `max_chars` code points of a text.
std::string cut_to_chars(const std::string& text, std::size_t max_chars);

// Records a result. `fields` holds the feature's fields (texts; a missing or non-text field
// counts as the empty text). Nothing is recorded when the preview is empty or the switch is
// false. Entries of the stored sequence that are not records are dropped. True when an entry
// was stored.
bool record_history_entry(HistoryFeature feature, const Json& fields,
                          Clock& clock = system_clock());

// The history as {"label", "at"} records, newest first; stored entries that are not records
// are skipped, a missing label is "", a missing or non-number `at` is null.
Json get_history(HistoryFeature feature);

// The feature fields of the entry at `index` of the stored sequence (missing or non-text
// fields as their defaults); null when the index is not a whole number, is out of range, or
// names an entry that is not a record.
Json load_history_entry(HistoryFeature feature, const Json& index);

}  // namespace lirevo
