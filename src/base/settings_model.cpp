/*
 * Judges each stored setting against one table of rules and turns it into a value callers can use
 * without checking it again. The typed reads go through read, which asks state_of for a verdict
 * and returns either the stored value or the rule's default. The table is built on first use and
 * indexed by the key's number, so its order and the enumeration's must agree. The only state that
 * changes afterwards is one flag per key, which limits the log to one complaint until the flags
 * are reset.
 */
#include "base/settings_model.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>

namespace lirevo {

namespace {

// The name is kept as a view, so it must outlive the table; the string literals in make_rules do.
// The fallback is not checked against the kind: a list or text rule may carry null to mean "none".
SettingRule kind_rule(std::string_view name, SettingKind kind, Json fallback,
                      bool in_default_record = true) {
    SettingRule rule;
    rule.name = name;
    rule.kind = kind;
    rule.fallback = std::move(fallback);
    rule.in_default_record = in_default_record;
    return rule;
}

SettingRule flag(std::string_view name, bool fallback, bool in_default_record = true) {
    return kind_rule(name, SettingKind::flag, fallback, in_default_record);
}

// A whole number whose default is none (a saved position) may hold null as well.
SettingRule whole(std::string_view name, Json fallback, double least, double most,
                  bool in_default_record = true) {
    SettingRule rule = kind_rule(name, SettingKind::whole, std::move(fallback), in_default_record);
    rule.nullable = rule.fallback.is_null();
    rule.least = least;
    rule.most = most;
    return rule;
}

// A null fallback does not make the rule nullable here, unlike in whole. Without the nullable
// wrapper, a missing key quietly reads as none, while a stored null counts as the wrong kind and
// is logged.
SettingRule text(std::string_view name, Json fallback, bool non_empty = false,
                 bool in_default_record = true) {
    SettingRule rule = kind_rule(name, SettingKind::text, std::move(fallback), in_default_record);
    rule.non_empty = non_empty;
    return rule;
}

SettingRule choice(std::string_view name, const char* fallback,
                   std::vector<std::string_view> choices, bool in_default_record = true) {
    SettingRule rule = kind_rule(name, SettingKind::choice, fallback, in_default_record);
    rule.choices = std::move(choices);
    return rule;
}

SettingRule nullable(SettingRule rule) {
    rule.nullable = true;
    return rule;
}

// Every int is exact in a double, so these bounds lose nothing when compared with a stored number.
constexpr double INT_LEAST = std::numeric_limits<int>::min();
constexpr double INT_MOST = std::numeric_limits<int>::max();
// Speed and volume are read into an int; beyond this a stored number counts as damaged. Within
// it the value is used as stored: playback clamps the volume to 0..100 percent itself, and the
// toolbar shows the stored number.
constexpr double COUNTER_RANGE = 1e9;
// Beyond this a double no longer holds every whole number.
constexpr double EXACT_RANGE = 9.0e15;

// Row order is part of the contract: setting_rule uses the key's number as the index, so
// theme_variant, number 8, must be the ninth row. A new key needs its row and its enumerator at
// the same position, or every later key reads its neighbour's rule.
std::vector<SettingRule> make_rules() {
    constexpr bool extra = false;  // not in the default record
    std::vector<SettingRule> rules = {
        whole("speed", 160, -COUNTER_RANGE, COUNTER_RANGE),
        nullable(kind_rule("voice", SettingKind::nothing, nullptr)),
        text("language", "all"),
        text("app_language", "en"),
        text("hotkey", "f8"),
        text("translate_source_lang", "auto", /*non_empty=*/true),
        text("translate_target_lang", "en", /*non_empty=*/true),
        text("theme", "pirate"),
        choice("theme_variant", "dark", {"dark", "light"}),
        text("ocr_lang", "en", /*non_empty=*/true),
        nullable(text("dismissed_update_version", nullptr)),
        flag("animations_enabled", true),
        nullable(kind_rule("toolbar_layout", SettingKind::list, nullptr)),
        whole("toolbar_x", nullptr, INT_LEAST, INT_MOST),
        whole("toolbar_y", nullptr, INT_LEAST, INT_MOST),
        flag("always_on_top", true),
        nullable(kind_rule("hotkeys", SettingKind::record, nullptr)),
        choice("settings_active_category", DEFAULT_SETTINGS_CATEGORY,
               {"theme", "general", "hotkeys", "session", "support", "toolbar"}),
        kind_rule("toolbar_profiles", SettingKind::list, Json::array()),
        nullable(text("active_toolbar_profile", nullptr)),
        kind_rule("reading_history", SettingKind::list, Json::array()),
        kind_rule("reading_stats", SettingKind::record, Json::object()),
        kind_rule("saved_words", SettingKind::list, Json::array()),
        kind_rule("translate_history", SettingKind::list, Json::array()),
        kind_rule("summary_history", SettingKind::list, Json::array()),
        whole("daily_word_goal", 0, -EXACT_RANGE, EXACT_RANGE),
        flag("toolbar_compact", false),
        kind_rule("ocr_history", SettingKind::list, Json::array()),
        flag("auto_save_translate", true),
        flag("auto_save_summarize", true),
        flag("auto_save_ocr", true),
        flag("show_captions", false),
        flag("dyslexia_font", false),
        flag("bionic_reading", false),
        flag("highlight_in_source_app", true),
        flag("highlight_show_line", true),
        flag("highlight_show_chip", true),
        whole("volume", 100, -COUNTER_RANGE, COUNTER_RANGE, extra),
        text("webview_voice_key", nullptr, /*non_empty=*/false, extra),
        kind_rule("theme_accent", SettingKind::colour, nullptr, extra),
        kind_rule("theme_mixes", SettingKind::list, Json::array(), extra),
        nullable(text("active_theme_mix", nullptr, /*non_empty=*/true, extra)),
        choice("highlight_chip_size", "medium", {"small", "medium", "large"}, extra),
        // The hotkeys' keys are taken from the other applications (they reach only Lirevo).
        flag("exclusive_hotkeys", false, extra),
    };
    return rules;
}

// The local static is built once, on the first call, even when several threads arrive together.
// The table never changes afterwards, so references to its rules and fallbacks stay good for the
// rest of the run.
const std::vector<SettingRule>& rules() {
    static const std::vector<SettingRule> table = make_rules();
    return table;
}

// One flag per key, by the same index as the table. They are atomic because exchange must let just
// one of several simultaneous readers write the log line.
std::array<std::atomic<bool>, SETTING_KEY_COUNT> reported{};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_colour(const std::string& text) {
    // The length is tested first, so text[0] is not reached for an empty string. "#1a2B3c" passes;
    // "#fff" fails with its length of 4.
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!is_hex_digit(text[i])) return false;
    }
    return true;
}

bool of_kind(const Json& value, SettingKind kind) {
    switch (kind) {
        case SettingKind::whole:
            // Fractions count as well: 1.5 is accepted here and cut only when it is read as a
            // whole number.
            return value.is_number();
        case SettingKind::flag:
            return value.is_boolean();
        case SettingKind::text:
        case SettingKind::choice:
        case SettingKind::colour:
            return value.is_string();
        case SettingKind::list:
            return value.is_array();
        case SettingKind::record:
            return value.is_object();
        case SettingKind::nothing:
            return value.is_null();
    }
    return false;
}

// Call this only after of_kind has accepted the value, since get and get_ref throw on a value of
// another type.
bool within(const Json& value, const SettingRule& rule) {
    switch (rule.kind) {
        case SettingKind::whole: {
            const double number = value.get<double>();
            // The range applies before the fraction is cut, so 2147483647.5 is refused for
            // toolbar_x although cutting it would give a valid int.
            return std::isfinite(number) && number >= rule.least && number <= rule.most;
        }
        case SettingKind::text:
            return !rule.non_empty || !value.get_ref<const std::string&>().empty();
        case SettingKind::choice:
            for (std::string_view allowed : rule.choices) {
                // The comparison is exact, including case: "Dark" is out of range for
                // theme_variant.
                if (value.get_ref<const std::string&>() == allowed) return true;
            }
            return false;
        case SettingKind::colour:
            return is_colour(value.get_ref<const std::string&>());
        default:
            return true;
    }
}

// On return, found points into settings, or is null when the key is absent. It is set for unusable
// values too, because read needs them for its log line. The pointer lasts only as long as the
// document stays unchanged.
SettingState state_of(const Json& settings, const SettingRule& rule, const Json** found) {
    *found = nullptr;
    if (!settings.is_object()) return SettingState::absent;
    const auto it = settings.find(rule.name);
    if (it == settings.end()) return SettingState::absent;
    *found = &*it;
    // Null must be tested before the kind; otherwise a nullable text holding null would be
    // reported as the wrong kind.
    if (rule.nullable && it->is_null()) return SettingState::none;
    if (!of_kind(*it, rule.kind)) return SettingState::wrong_kind;
    return within(*it, rule) ? SettingState::usable : SettingState::out_of_range;
}

std::string expected(const SettingRule& rule) {
    std::string out;
    switch (rule.kind) {
        case SettingKind::whole:
            // The bounds are cast to integers so that the message says 1000000000 and not
            // 1000000000.0.
            out = "a number from " + Json(static_cast<long long>(rule.least)).dump() + " to " +
                  Json(static_cast<long long>(rule.most)).dump();
            break;
        case SettingKind::flag:
            out = "true or false";
            break;
        case SettingKind::text:
            out = rule.non_empty ? "a text that is not empty" : "a text";
            break;
        case SettingKind::choice:
            out = "one of";
            for (std::size_t i = 0; i < rule.choices.size(); ++i) {
                out += (i == 0 ? " \"" : ", \"") + std::string(rule.choices[i]) + "\"";
            }
            break;
        case SettingKind::colour:
            out = "a colour \"#RRGGBB\"";
            break;
        case SettingKind::list:
            out = "a list";
            break;
        case SettingKind::record:
            out = "an object";
            break;
        case SettingKind::nothing:
            out = "null";
            break;
    }
    // A rule of kind nothing already says "null", so the suffix would only repeat it.
    if (rule.nullable && rule.kind != SettingKind::nothing) out += " or null";
    return out;
}

// A short form of a stored value for the log: lists and objects by kind, others as JSON text
// cut to a readable length.
std::string shown(const Json& value) {
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    constexpr std::size_t most = 60;
    // Escaping to ASCII means the cut at 60 bytes cannot split a UTF-8 character, and the replace
    // handler keeps malformed text from throwing. A plain string of 100 letters dumps to 102
    // characters with its quotes and is shown as 60 plus the dots.
    std::string text = value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    if (text.size() > most) text = text.substr(0, most) + "...";
    return text;
}

// The value a read gives, logging the first unusable value of each key.
const Json& read(const Json& settings, SettingKey key) {
    const SettingRule& rule = setting_rule(key);
    const Json* found = nullptr;
    const SettingState state = state_of(settings, rule, &found);
    if (state == SettingState::usable || state == SettingState::none) return *found;
    // An absent key is ruled out before the exchange, so it does not use up the key's single
    // report. The flag is set before the message is built, so a failure while logging is not tried
    // again.
    if (state != SettingState::absent && !reported[static_cast<std::size_t>(key)].exchange(true)) {
        try {
            log_error("Setting \"" + std::string(rule.name) + "\" holds " + shown(*found) +
                      ", not " + expected(rule) + "; " +
                      (rule.fallback.is_null() ? std::string("it is taken as absent")
                                               : rule.fallback.dump() + " is used instead"));
        } catch (...) {
            // A read never fails for want of a log line.
        }
    }
    return rule.fallback;
}

// Expects a number that came through read. 3.9 gives 3 and -3.9 gives -3; integers skip the detour
// through double.
long long whole_of(const Json& value) {
    // Within the rule's range, so the cut toward zero always fits.
    if (value.is_number_integer()) return value.get<long long>();
    return static_cast<long long>(value.get<double>());
}

}  // namespace

std::span<const SettingRule> setting_rules() { return rules(); }

// The index is not checked, so the key must be one of the enumerators.
const SettingRule& setting_rule(SettingKey key) { return rules()[static_cast<std::size_t>(key)]; }

// Turns a row's position back into its key, which again relies on the table order. Names must
// match exactly; an unknown one gives nullopt.
std::optional<SettingKey> setting_key_named(std::string_view name) {
    const auto& table = rules();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return static_cast<SettingKey>(i);
    }
    return std::nullopt;
}

SettingState setting_state(const Json& settings, SettingKey key) {
    const Json* found = nullptr;
    return state_of(settings, setting_rule(key), &found);
}

bool setting_flag(const Json& settings, SettingKey key) {
    const Json& value = read(settings, key);
    // The type check makes a key of another kind read as false, where get would throw.
    return value.is_boolean() && value.get<bool>();
}

long long setting_whole(const Json& settings, SettingKey key) {
    // A key without a value reads as 0, so an unsaved toolbar_x looks the same as a saved 0.
    // Callers that must tell them apart need the optional form.
    return setting_whole_or_none(settings, key).value_or(0);
}

std::optional<long long> setting_whole_or_none(const Json& settings, SettingKey key) {
    const Json& value = read(settings, key);
    if (!value.is_number()) return std::nullopt;
    return whole_of(value);
}

std::string setting_text(const Json& settings, SettingKey key) {
    // None and a stored empty text both come out as an empty string here.
    return setting_text_or_none(settings, key).value_or(std::string());
}

std::optional<std::string> setting_text_or_none(const Json& settings, SettingKey key) {
    const Json& value = read(settings, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Returns a copy, which the caller may change without touching the document or the default.
// Numbers come back as stored, with any fraction uncut.
Json setting_value(const Json& settings, SettingKey key) { return read(settings, key); }

namespace detail {
void reset_setting_reports() {
    for (auto& flag : reported) flag = false;
}
}  // namespace detail

}  // namespace lirevo
