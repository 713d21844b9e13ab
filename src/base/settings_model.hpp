#pragma once
// The settings keys: one table of every key the program reads or writes, with its kind, what a
// reader assumes when it is absent, and the values it may hold; and the typed reads that every
// reader of a settings document goes through.
//
// A read gives the stored value when it is of the key's kind and within its values. A missing
// key (or a document that is no object) gives the key's default silently; a value of another
// kind or out of range gives the default too, and the first such value of each key is logged
// (one ERROR line per key until the store is configured again). Reads never throw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_store.hpp"

namespace lirevo {

// Every key, in table order: first the 37 members of the default record in their file order,
// then the keys that a file holds only once their owner has written them.
enum class SettingKey : std::uint8_t {
    speed,
    voice,
    language,
    app_language,
    hotkey,
    translate_source_lang,
    translate_target_lang,
    theme,
    theme_variant,
    ocr_lang,
    dismissed_update_version,
    animations_enabled,
    toolbar_layout,
    toolbar_x,
    toolbar_y,
    always_on_top,
    hotkeys,
    settings_active_category,
    toolbar_profiles,
    active_toolbar_profile,
    reading_history,
    reading_stats,
    saved_words,
    translate_history,
    summary_history,
    daily_word_goal,
    toolbar_compact,
    ocr_history,
    auto_save_translate,
    auto_save_summarize,
    auto_save_ocr,
    show_captions,
    dyslexia_font,
    bionic_reading,
    highlight_in_source_app,
    highlight_show_line,
    highlight_show_chip,
    // Not in the default record.
    volume,
    webview_voice_key,
    theme_accent,
    theme_mixes,
    active_theme_mix,
    highlight_chip_size,
    exclusive_hotkeys,
};

inline constexpr std::size_t SETTING_KEY_COUNT =
    static_cast<std::size_t>(SettingKey::exclusive_hotkeys) + 1;

enum class SettingKind : std::uint8_t {
    whole,    // a number within [least, most]; a fraction is cut toward zero
    flag,     // true or false
    text,     // a string; not empty when `non_empty`
    choice,   // one of `choices`
    colour,   // "#" and six hexadecimal digits
    list,     // an array
    record,   // an object
    nothing,  // null (a member of the default record that nothing reads)
};

struct SettingRule {
    std::string_view name;
    SettingKind kind = SettingKind::nothing;
    // What a reader assumes when the key is absent or its value cannot be used; null means
    // "none" (an optional read gives nullopt). The default record holds it as it is.
    Json fallback;
    bool in_default_record = true;
    // null is a value of its own, read as "none" without complaint.
    bool nullable = false;
    // whole: the stored number's range, both ends included (before the fraction is cut).
    double least = 0;
    double most = 0;
    // text: an empty string is out of range.
    bool non_empty = false;
    // choice: the allowed texts.
    std::vector<std::string_view> choices;
};

// What a document holds for a key, judged by its rule.
enum class SettingState : std::uint8_t { absent, usable, none, wrong_kind, out_of_range };

// The table, in SettingKey order.
std::span<const SettingRule> setting_rules();
const SettingRule& setting_rule(SettingKey key);
inline std::string_view setting_name(SettingKey key) { return setting_rule(key).name; }
std::optional<SettingKey> setting_key_named(std::string_view name);

// How the document's value for the key stands; never logs. "none": a nullable key holds null.
SettingState setting_state(const Json& settings, SettingKey key);

// Typed reads. Each gives the key's default for a missing, wrong-kind or out-of-range value
// (logged once per key, see above). The optional forms give nullopt where the default is null
// or a nullable key holds null.
bool setting_flag(const Json& settings, SettingKey key);
long long setting_whole(const Json& settings, SettingKey key);
std::optional<long long> setting_whole_or_none(const Json& settings, SettingKey key);
std::string setting_text(const Json& settings, SettingKey key);
std::optional<std::string> setting_text_or_none(const Json& settings, SettingKey key);
// Any kind (lists and records above all): the stored value, or a copy of the default.
Json setting_value(const Json& settings, SettingKey key);

namespace detail {
// Forgets which keys' bad values were logged; configure_persistence calls it, so each
// configured store (one per run, one per test case) logs each key at most once.
void reset_setting_reports();
}  // namespace detail

}  // namespace lirevo
