/*
 * Keeps a short list of past results per feature inside the settings document. A static table ties
 * each feature to its settings keys and text fields, and both writing and reading go through that
 * table, so they agree on the shape of an entry. Recording folds and cuts the label text, then
 * rebuilds the stored sequence within one settings update; reading loads the settings afresh and
 * fills in what is missing on the way out. Failures derived from std::exception are logged and
 * turned into false, null or the list gathered so far.
 */
#include "tools/result_history.hpp"

#include <cmath>
#include <string_view>

#include "base/settings_model.hpp"
#include "base/utf8.hpp"

namespace lirevo {

namespace {

// Built on the first call and kept for the life of the program, so the references that
// history_spec() hands out stay valid.
const std::vector<HistorySpec>& specs() {
    static const std::vector<HistorySpec> table = {
        {HistoryFeature::summary,
         SettingKey::summary_history,
         SettingKey::auto_save_summarize,
         "source",
         {{"source", ""}, {"summary", ""}}},
        {HistoryFeature::translate,
         SettingKey::translate_history,
         SettingKey::auto_save_translate,
         "source",
         {{"source", ""}, {"translated", ""}, {"source_lang", "auto"}, {"target_lang", "en"}}},
        {HistoryFeature::ocr,
         SettingKey::ocr_history,
         SettingKey::auto_save_ocr,
         "text",
         {{"text", ""}}},
    };
    return table;
}

std::string text_field(const Json& record, const char* name) {
    if (!record.is_object()) return {};
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A stored sequence, or an empty one when the value is not an array.
Json stored_sequence(const Json& settings, SettingKey key) { return setting_value(settings, key); }

}  // namespace

const HistorySpec& history_spec(HistoryFeature feature) {
    for (const HistorySpec& spec : specs()) {
        if (spec.feature == feature) return spec;
    }
    // A feature without a row falls back to the first one, the summary row, so the caller still
    // gets a reference to a real row.
    return specs().front();
}

std::string history_preview(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A blank is only owed here and written once another character follows, which drops trailing
    // white space; none is owed while the output is empty, which drops leading white space. "  a
    // \n b " becomes "a b".
    bool pending_blank = false;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Sequence sequence = utf8::decode_at(text, i);
        // Bytes that do not decode count as no space and are copied unchanged.
        const bool space = sequence.valid && utf8::is_space(sequence.code);
        if (space) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out.push_back(' ');
            pending_blank = false;
            out.append(text, i, sequence.length);
        }
        i += sequence.length;
    }
    return out;
}

std::string cut_to_chars(const std::string& text, std::size_t max_chars) {
    return text.substr(0, utf8::byte_offset(text, max_chars));
}

std::string history_label(const std::string& preview) {
    const std::size_t cut = utf8::byte_offset(preview, HISTORY_LABEL_MAX_CHARS);
    // Exactly 70 characters come back unchanged; 71 become the first 70 plus "...", 73 in all.
    if (cut >= preview.size()) return preview;
    return preview.substr(0, cut) + "...";
}

bool record_history_entry(HistoryFeature feature, const Json& fields, Clock& clock) {
    try {
        const HistorySpec& spec = history_spec(feature);
        const std::string preview = history_preview(text_field(fields, spec.label_field));
        if (preview.empty()) return false;
        const std::string label = history_label(preview);
        bool stored = false;
        update_settings([&](Json& settings) {
            if (!settings.is_object() || !setting_flag(settings, spec.switch_key)) return;
            Json entry = Json::object();
            entry["label"] = label;
            for (const HistoryField& field : spec.fields) {
                entry[field.name] =
                    cut_to_chars(text_field(fields, field.name), HISTORY_TEXT_MAX_CHARS);
            }
            entry["at"] = clock.wall_seconds();
            Json sequence = Json::array();
            sequence.push_back(std::move(entry));
            for (const Json& old : stored_sequence(settings, spec.key)) {
                // The new entry is already in front, so at most 7 old ones follow it and the
                // oldest fall off the end.
                if (sequence.size() >= HISTORY_MAX_ENTRIES) break;
                if (!old.is_object()) continue;
                // Labels are compared after folding and cutting, so two texts longer than 70
                // characters whose first 70 agree count as the same entry, and the newer one
                // replaces the older.
                const auto old_label = old.find("label");
                if (old_label != old.end() && old_label->is_string() &&
                    old_label->get<std::string>() == label) {
                    continue;
                }
                sequence.push_back(old);
            }
            settings[std::string(setting_name(spec.key))] = std::move(sequence);
            stored = true;
        });
        return stored;
    } catch (const std::exception& error) {
        log_error(std::string("Could not record a history entry: ") + error.what());
        return false;
    }
}

Json get_history(HistoryFeature feature) {
    Json out = Json::array();
    try {
        const HistorySpec& spec = history_spec(feature);
        for (const Json& entry : stored_sequence(load_settings(), spec.key)) {
            if (!entry.is_object()) continue;
            const auto at = entry.find("at");
            out.push_back({{"label", text_field(entry, "label")},
                           {"at", at != entry.end() && at->is_number() ? *at : Json(nullptr)}});
        }
    } catch (const std::exception& error) {
        log_error(std::string("Could not read a history: ") + error.what());
    }
    return out;
}

Json load_history_entry(HistoryFeature feature, const Json& index) {
    try {
        long long position = -1;
        if (index.is_number_unsigned() || index.is_number_integer()) {
            // A huge unsigned value could turn negative when read as signed, so it is refused
            // before the conversion.
            if (index.is_number_unsigned() && index.get<unsigned long long>() > 1000000000ull) {
                return nullptr;
            }
            position = index.get<long long>();
        } else if (index.is_number_float()) {
            const double value = index.get<double>();
            // The index may arrive as a double: 2.0 selects entry 2, while 2.5, -1.0 and infinity
            // give null. The upper limit keeps the cast below in range.
            if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > 1e9) {
                return nullptr;
            }
            position = static_cast<long long>(value);
        } else {
            return nullptr;
        }
        if (position < 0) return nullptr;
        const HistorySpec& spec = history_spec(feature);
        const Json sequence = stored_sequence(load_settings(), spec.key);
        if (static_cast<unsigned long long>(position) >= sequence.size()) return nullptr;
        const Json& entry = sequence[static_cast<std::size_t>(position)];
        if (!entry.is_object()) return nullptr;
        Json out = Json::object();
        // Only the feature's own fields leave here, without "label" and "at". A translation entry
        // stored without "source_lang" comes back with "auto".
        for (const HistoryField& field : spec.fields) {
            const auto it = entry.find(field.name);
            out[field.name] =
                it != entry.end() && it->is_string() ? it->get<std::string>() : field.missing;
        }
        return out;
    } catch (const std::exception& error) {
        log_error(std::string("Could not read a history entry: ") + error.what());
        return nullptr;
    }
}

}  // namespace lirevo
