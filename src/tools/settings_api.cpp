/*
 * Backs the settings dialog: it gives the page one full picture of the settings, stores the
 * choices made there, and exports or imports the settings as a JSON file. The detail helpers do
 * the checking and file work and know nothing of the dialog; the gallery functions build theme
 * cards from a settings document passed in, so one answer rests on one reading. The API methods
 * either hand a change to the window manager or write it to the settings themselves. Theme changes
 * and imports first ask whether exam mode is locked.
 */
#include "tools/settings_api.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <random>
#include <system_error>

#include "base/file_io.hpp"
#include "base/json_text.hpp"
#include "base/service_config.hpp"
#include "base/settings_model.hpp"
#include "base/utf8.hpp"
#include "core/bridge/runtime_state.hpp"
#include "language/localization.hpp"
#include "platform/api/browser.hpp"
#include "platform/api/user_store.hpp"
#include "platform/api/web.hpp"
#include "reading/reading_history.hpp"
#include "themes/theme_catalog.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

namespace detail {

// Both ready() and set_app_language() pass this list to dialog_chrome_texts(), so the page gets
// the same set of texts at opening and after a change of language. A text the page newly needs has
// to have its key added here.
const std::vector<std::string> SETTINGS_TEXT_KEYS = {
    "settings_title",
    "close",
    "app_language",
    "theme_section",
    "general_section",
    "language_region",
    "window_section",
    "start_with_windows",
    "start_with_system",
    "hotkey_section",
    "play_stop",
    "support_project",
    "support_nav",
    "support_hint",
    "join_discord_hint",
    "buy_me_coffee",
    "join_discord",
    "visit_website",
    "back_to_all_themes",
    "light_mode",
    "accent_color",
    "collection_default",
    "toolbar_section",
    "customize_toolbar",
    "open_theme_mixer",
    "always_on_top",
    "animations",
    "live_captions",
    "highlight_source_app",
    "highlight_show_line",
    "highlight_show_chip",
    "highlight_chip_size_label",
    "chip_size_small",
    "chip_size_medium",
    "chip_size_large",
    "hotkey_hint",
    "record_hotkey",
    "hotkeys_reach_only_lirevo",
    "hotkey_taken",
    "accessibility_section",
    "accessibility_hint",
    "dyslexia_font",
    "bionic_reading",
    "exam_mode_section",
    "exam_mode_hint",
    "create_exam_profile",
    "exam_lock_hint",
    "exam_pin_placeholder",
    "exam_hours_placeholder",
    "exam_auto_unlock_at",
    "lock_exam_mode",
    "exam_locked_hint",
    "exam_unlock_pin_placeholder",
    "unlock_exam_mode",
    "exam_profile_created",
    "exam_pin_too_short",
    "exam_wrong_pin",
    "exam_unlocked",
    "clear_hotkey",
    "press_keys_hint",
    "toolbar_profiles_label",
    "new_profile",
    "profile_name_placeholder",
    "create_profile",
    "cancel",
    "reading_stats_week",
    "reading_stats_total",
    "reading_stats_none",
    "reading_stats_streak",
    "daily_goal_label",
    "daily_goal_placeholder",
    "daily_goal_progress",
    "toolbar_appearance_section",
    "toolbar_compact_mode",
    "backup_section",
    "export_settings",
    "import_settings",
    "settings_exported",
    "settings_imported",
    "settings_import_error",
    "toggle_toolbar_label",
    "next_profile_hotkey_label",
    "save",
    "profile_apps_hint",
    "profile_apps_placeholder",
    "auto_save_section",
    "auto_save_translate_label",
    "auto_save_summarize_label",
    "auto_save_ocr_label",
    "auto_save_hint",
    "session_section",
    "session_nav",
    "session_words_read",
    "session_words_summarized",
    "session_words_translated",
    "session_ocr_extracts",
    "session_minutes_active",
    "session_most_used_feature",
    "session_most_used_profile",
    "session_theme",
    "session_flow",
    "session_none_yet",
    "session_explainer",
    "reading_stats_section",
    "not_available_yet",
};

namespace {

// Used on export and on import alike, so a key on the list neither leaves in a file nor comes in
// from one.
bool is_non_portable(const std::string& key) {
    return std::any_of(std::begin(NON_PORTABLE_SETTINGS_KEYS), std::end(NON_PORTABLE_SETTINGS_KEYS),
                       [&](const char* name) { return key == name; });
}

std::string system_message(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Walks sequence by sequence and stops at the first one that is not well formed. An empty text
// passes.
bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Sequence sequence = utf8::decode_at(text, at);
        if (!utf8::is_well_formed(sequence)) return false;
        at += sequence.length;
    }
    return true;
}

// How deep the arrays and objects of a value nest, the value itself counted; without recursion.
std::size_t nesting_depth(const Json& root) {
    std::size_t deepest = 0;
    // An explicit stack replaces recursion, so a deeply nested document cannot exhaust the call
    // stack. Each item carries its own depth: for {"a": [1]} the object is 1 and the array 2,
    // while the number at 3 is skipped as it holds nothing, so the answer is 2. A plain value
    // gives 0.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const auto& member : *value) pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

std::string random_suffix() {
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device source;
    std::string suffix;
    // The size of DIGITS includes the closing null character, hence the minus one: the remainder
    // runs from 0 to 35 and picks a digit or a lower-case letter.
    for (int i = 0; i < 12; ++i) suffix.push_back(DIGITS[source() % (sizeof(DIGITS) - 1)]);
    return suffix;
}

}  // namespace

// Copies the top-level members except the non-portable ones. Anything but an object exports as an
// empty object, so the result is a JSON object in each case and read_import_file() can take it
// back.
std::string settings_export_text(const Json& document) {
    Json portable = Json::object();
    if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            if (!is_non_portable(key)) portable[key] = value;
        }
    }
    // The replace handler puts a replacement character where a stored text is not valid UTF-8; the
    // default handler would throw and the export would fail.
    return portable.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Returns the empty text on success and otherwise the reason, which is shown to the page. The text
// goes to a new file first and then takes the chosen name, so a failed write leaves an existing
// file of that name as it was.
std::string write_export_file(const std::filesystem::path& path, const std::string& text) {
    if (path.empty()) return "no file name";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "the chosen name is a folder";
    // Beside the chosen name, so that the rename stays on one file system.
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + random_suffix();
    // Cleared first, so that a value left by some earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    if (!write_new_file_flushed(temporary, text)) {
        // Taken before the clean-up, because removing the file may change errno.
        const int error = errno;
        std::filesystem::remove(temporary, ec);
        return error ? system_message(error) : std::string("the file could not be written");
    }
    // If the name cannot be replaced, the temporary file is removed so that no stray copy stays
    // beside the chosen one.
    if (const std::error_code renamed = replace_file(temporary, path)) {
        std::filesystem::remove(temporary, ec);
        return renamed.message();
    }
    return {};
}

// The checks run from cheap to costly: file type, size, encoding, JSON syntax, then shape and
// depth. A failure gives a null document with a reason; success gives the document with an empty
// error, which is what import_settings() tests for.
ImportRead read_import_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return {nullptr, ec.message()};
    // A FIFO or a device would block or never end; a folder has no text.
    if (!std::filesystem::is_regular_file(status)) return {nullptr, "not a regular file"};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {nullptr, ec.message()};
    // Checked before reading, so that a huge file is never loaded into memory just to be refused.
    if (size > SETTINGS_IMPORT_MAX_BYTES) return {nullptr, "the file is larger than 16 MiB"};
    std::string text;
    // Lets the case below tell a reason given by the system from none at all, where a general
    // sentence is used.
    errno = 0;
    switch (read_whole_file(path, text)) {
        case FileRead::done:
            break;
        case FileRead::not_opened:
            return {nullptr, errno ? system_message(errno) : std::string("cannot open the file")};
        case FileRead::failed:
            return {nullptr, "the file could not be read"};
    }
    // The file may have grown between the size check and the reading, so the limit is applied
    // again to what was really read.
    if (text.size() > SETTINGS_IMPORT_MAX_BYTES) return {nullptr, "the file is larger than 16 MiB"};
    if (!is_utf8(text)) return {nullptr, "the file is not UTF-8 text"};
    Json document;
    // The text is parsed a second time only to obtain a message. Should that parse accept what
    // read_json_text() refused, the general error is returned.
    if (!read_json_text(text, document)) {
        // The JSON library's own words for what is wrong.
        try {
            const Json ignored = Json::parse(text);
        } catch (const std::exception& error) {
            return {nullptr, error.what()};
        }
        return {nullptr, NOT_A_SETTINGS_FILE};
    }
    if (!document.is_object()) return {nullptr, NOT_A_SETTINGS_FILE};
    // A document the settings file could not hold would be moved aside at the next start.
    if (nesting_depth(document) > SETTINGS_MAX_DEPTH) return {nullptr, NOT_A_SETTINGS_FILE};
    return {std::move(document), {}};
}

// Merges at the top level only: an imported member replaces the stored one whole, nested objects
// included, and settings the file does not mention stay. With {"a": 1, "b": 2} stored and {"b": 3}
// imported, where neither key is on the non-portable list, the result is {"a": 1, "b": 3}.
void merge_imported_settings(Json& settings, const Json& imported) {
    if (!settings.is_object()) settings = Json::object();
    if (!imported.is_object()) return;
    for (const auto& [key, value] : imported.items()) {
        if (!is_non_portable(key)) settings[key] = value;
    }
}

// Blanks around the word and its capitals do not matter: " Large " gives "large". Anything else
// gives nullopt, on which the caller leaves the setting alone.
std::optional<std::string> chip_size_from(const std::string& size) {
    std::string wanted = utf8::trim(size);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (wanted == "small" || wanted == "medium" || wanted == "large") return wanted;
    return std::nullopt;
}

// Takes a JSON number or a text of decimal digits with an optional sign. 12.9 gives 12, " +2500 "
// gives 2500 and "-5" gives 0. Texts such as "1e3" or "12.5", booleans and null give nullopt,
// which means no change, unlike 0, which is a goal that gets stored.
std::optional<long long> daily_goal_from(const Json& value) {
    // Beyond this a double no longer holds every whole number; the settings table's range.
    constexpr double MOST = 9.0e15;
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        number = std::trunc(number);
    } else if (value.is_string()) {
        const std::string text = utf8::trim(value.get<std::string>());
        std::size_t at = 0;
        bool negative = false;
        // Steps past the sign in both cases but notes only a minus; a sign with nothing after it
        // is refused by the next check.
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        // At most 16 digits after the sign, leading zeros included. This keeps std::stod far from
        // its overflow, and a value such as 9999999999999999 is brought down by the clamp at the
        // end.
        if (at == text.size() || text.size() - at > 16) return std::nullopt;
        for (std::size_t i = at; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
        }
        number = std::stod(text.substr(at));
        if (negative) number = -number;
    } else {
        return std::nullopt;
    }
    // The clamp has to come before the cast, since converting a double outside the range of long
    // long is undefined. A number such as 1e300 ends as 9000000000000000.
    return static_cast<long long>(std::clamp(number, 0.0, MOST));
}

}  // namespace detail

// ---- the gallery's records ----

std::string collection_display_name(const std::string& collection) {
    // A name from the table wins; the code below only makes up a readable one for a collection
    // without an entry.
    for (const auto& [key, name] : COLLECTION_NAMES) {
        if (collection == key) return name;
    }
    // Underscores become blanks and the first letter of each part becomes a capital: "deep_sea"
    // gives "Deep Sea". Other letters stay as they are, so "my_RGB" gives "My RGB".
    std::string name = collection;
    bool word_start = true;
    for (char& c : name) {
        if (c == '_') {
            c = ' ';
            word_start = true;
        } else if (word_start) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A blank found at the start of a word keeps the flag set, so the letter after it
            // still gets its capital.
            word_start = c == ' ';
        }
    }
    return name;
}

Json theme_card_in(const Json& settings, const std::string& theme_id) {
    const ThemeRecord& theme = THEMES.at(theme_id);
    const bool active = active_theme_id_in(settings) == theme.id;
    // The active theme as it shows now; another one in its dark look, with its accent in force.
    const Palette palette =
        active ? resolve_palette_in(settings, theme.id, std::nullopt, std::nullopt)
               : resolve_palette_in(settings, theme.id, DEFAULT_VARIANT, std::nullopt);
    // A palette that is no object, or lacks the token, gives an empty text, so the card still has
    // its four swatch members.
    auto colour = [&](const char* token) {
        return palette.is_object() ? palette.value(token, "") : std::string();
    };
    return Json{
        {"id", theme.id},
        {"name", theme.name},
        {"kicker", "Theme"},
        {"is_active", active},
        {"ambient_fx", theme.ambient_fx.empty() ? std::string("ember") : theme.ambient_fx},
        {"swatch",
         {{"panel", colour("panel")},
          {"bg", colour("bg")},
          {"accent", colour("accent")},
          {"text_heading", colour("text_heading")}}},
    };
}

Json collection_card_in(const Json& settings, const std::string& collection) {
    const std::string active = active_theme_id_in(settings);
    Json swatches = Json::array();
    bool holds_active = false;
    // The loop goes on after the fourth swatch because the active theme may come later in the
    // collection, and the card must still be marked active.
    for (const std::string& id : collection_theme_ids(collection)) {
        if (id == active) holds_active = true;
        if (swatches.size() < 4) {
            const Palette palette = resolve_palette_in(settings, id, DEFAULT_VARIANT, std::nullopt);
            swatches.push_back(palette.is_object() ? palette.value("accent", "") : std::string());
        }
    }
    return Json{{"scope", collection},
                {"name", collection_display_name(collection)},
                {"kicker", "Collection"},
                {"is_active", holds_active},
                {"swatches", std::move(swatches)}};
}

// The accent members are present only for a theme whose accent can be changed, so a reader has to
// check "customizable_accent" first. A theme without an accent in force gives an empty
// "current_accent".
Json active_theme_detail_in(const Json& settings) {
    const ThemeRecord& theme = THEMES.at(active_theme_id_in(settings));
    Json detail = {{"description", theme.description},
                   {"supports_light_dark", theme.supports_light_dark},
                   {"is_light", active_variant_in(settings) == "light"},
                   {"customizable_accent", theme.customizable_accent}};
    if (theme.customizable_accent) {
        detail["accent_presets"] = theme.accent_presets;
        detail["current_accent"] = upper_ascii(active_accent_in(settings, theme.id).value_or(""));
    }
    return detail;
}

// A theme without a collection gets a card here; the others are reached through their collection's
// card and collection_themes().
Json standalone_theme_cards_in(const Json& settings) {
    Json cards = Json::array();
    for (const ThemeRecord& theme : THEMES) {
        if (!theme.collection) cards.push_back(theme_card_in(settings, theme.id));
    }
    return cards;
}

Json collection_cards_in(const Json& settings) {
    Json cards = Json::array();
    for (const auto& [key, name] : COLLECTION_NAMES)
        cards.push_back(collection_card_in(settings, key));
    return cards;
}

// ---- the API ----

SettingsApi::SettingsApi(const DialogInputs& inputs, SettingsServices services_)
    : ScriptApi("settings"),
      state(inputs.state),
      manager(inputs.manager),
      get_toolbar_window(inputs.get_toolbar_window),
      get_window(inputs.get_window),
      close_step(inputs.close_step),
      services(services_) {
    // The page calls the methods by these texts, so they have to match the page's script, not just
    // the C++ names.
    expose("ready", &SettingsApi::ready, this);
    expose("collection_themes", &SettingsApi::collection_themes, this);
    expose("apply_theme", &SettingsApi::apply_theme, this);
    expose("set_accent", &SettingsApi::set_accent, this);
    expose("set_app_language", &SettingsApi::set_app_language, this);
    expose("set_always_on_top", &SettingsApi::set_always_on_top, this);
    expose("set_animations_enabled", &SettingsApi::set_animations_enabled, this);
    expose("set_toolbar_compact", &SettingsApi::set_toolbar_compact, this);
    expose("set_exclusive_hotkeys", &SettingsApi::set_exclusive_hotkeys, this);
    expose("set_dyslexia_font", &SettingsApi::set_dyslexia_font, this);
    expose("set_bionic_reading", &SettingsApi::set_bionic_reading, this);
    expose("set_show_captions", &SettingsApi::set_show_captions, this);
    expose("set_highlight_in_source_app", &SettingsApi::set_highlight_in_source_app, this);
    expose("set_highlight_show_line", &SettingsApi::set_highlight_show_line, this);
    expose("set_highlight_show_chip", &SettingsApi::set_highlight_show_chip, this);
    expose("set_highlight_chip_size", &SettingsApi::set_highlight_chip_size, this);
    expose("set_auto_save", &SettingsApi::set_auto_save, this);
    expose("set_start_with_windows", &SettingsApi::set_start_with_windows, this);
    expose("set_action_hotkey", &SettingsApi::set_action_hotkey, this);
    expose("capture_hotkey", &SettingsApi::capture_hotkey, this);
    expose("get_session_stats", &SettingsApi::get_session_stats, this);
    expose("set_daily_word_goal", &SettingsApi::set_daily_word_goal, this);
    expose("set_active_settings_category", &SettingsApi::set_active_settings_category, this);
    expose("open_toolbar_customize", &SettingsApi::open_toolbar_customize, this);
    expose("open_theme_mixer", &SettingsApi::open_theme_mixer, this);
    expose("open_url", &SettingsApi::open_url, this);
    expose("export_settings", &SettingsApi::export_settings, this);
    expose("import_settings", &SettingsApi::import_settings, this);
    expose("close", &SettingsApi::close, this);
    // Toolbar profiles and exam mode: the window manager has no such operations yet, so each
    // answers as it does without one.
    expose("create_toolbar_profile",
           [](const Json&) -> std::optional<std::string> { return std::nullopt; });
    expose("select_toolbar_profile", [](const Json&) { return false; });
    expose("delete_toolbar_profile", [](const Json&) { return false; });
    expose("set_profile_auto_apps", [](const Json&, const Json&) { return false; });
    expose("create_exam_profile", []() -> std::optional<std::string> { return std::nullopt; });
    expose("set_exam_lock", [](const Json&, const std::optional<Json>&) { return false; });
    expose("unlock_exam_lock", [](const Json&) { return false; });
}

// Taken from the toolbar's own texts, so that the dialog and the toolbar name an action alike. An
// empty object stands in when there are no captions.
Json SettingsApi::action_captions(const std::string& language) const {
    const Json texts = toolbar_texts(language, state.hotkey());
    return texts.value("captions", Json::object());
}

// Only the known names with a non-empty text are passed on. open_url() checks against this same
// result, so a link dropped here can neither be shown by the page nor opened.
Json SettingsApi::support_links() const {
    const Json section = service_config("support");
    Json links = Json::object();
    for (const char* name : detail::SUPPORT_LINK_NAMES) {
        if (section.contains(name) && section[name].is_string() &&
            !section[name].get<std::string>().empty()) {
            links[name] = section[name];
        }
    }
    return links;
}

// Reads the settings once and builds the flags, cards and profiles from that one document, so
// those parts agree with each other. The theme payload, hotkeys, language and session figures come
// from elsewhere.
JsonObject SettingsApi::ready() {
    const Json settings = load_settings();
    const std::string language = state.app_language.get();
    Json theme;
    // A theme that cannot be built is logged and sent as null, so the dialog still gets the rest
    // of its data.
    try {
        theme = theme_payload();
    } catch (const std::exception& error) {
        log_error(std::string("Could not build the theme payload: ") + error.what());
        theme = nullptr;
    }
    Json hotkeys = Json::object();
    for (const auto& [action, combination] : state.hotkeys.get()) hotkeys[action] = combination;
    Json languages = Json::array();
    for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
        languages.push_back({{"code", choice.code}, {"label", choice.label}});
    }
    Json profiles = Json::array();
    const Json stored_profiles = setting_value(settings, SettingKey::toolbar_profiles);
    if (stored_profiles.is_array()) {
        for (const Json& profile : stored_profiles) {
            // A stored profile without a text name is left out, and one whose "auto_apps" is no
            // array is sent with an empty list, so the page can rely on both members.
            if (!profile.is_object() || !profile.contains("name") || !profile["name"].is_string())
                continue;
            const Json apps = profile.value("auto_apps", Json::array());
            profiles.push_back(
                {{"name", profile["name"]}, {"auto_apps", apps.is_array() ? apps : Json::array()}});
        }
    }
    const auto active_profile = setting_text_or_none(settings, SettingKey::active_toolbar_profile);
    const bool locked = manager.is_exam_locked();
    return JsonObject{Json{
        {"theme", theme},
        {"standalone_themes", standalone_theme_cards_in(settings)},
        {"collections", collection_cards_in(settings)},
        {"active_detail", active_theme_detail_in(settings)},
        {"active_theme_id", active_theme_id_in(settings)},
        {"hotkeys", hotkeys},
        {"action_captions", action_captions(language)},
        {"start_with_windows", get_startup_with_windows()},
        {"always_on_top", setting_flag(settings, SettingKey::always_on_top)},
        {"animations_enabled", setting_flag(settings, SettingKey::animations_enabled)},
        {"toolbar_compact", setting_flag(settings, SettingKey::toolbar_compact)},
        {"exclusive_hotkeys", setting_flag(settings, SettingKey::exclusive_hotkeys)},
        {"show_captions", setting_flag(settings, SettingKey::show_captions)},
        {"dyslexia_font", setting_flag(settings, SettingKey::dyslexia_font)},
        {"bionic_reading", setting_flag(settings, SettingKey::bionic_reading)},
        {"highlight_in_source_app", setting_flag(settings, SettingKey::highlight_in_source_app)},
        {"highlight_show_line", setting_flag(settings, SettingKey::highlight_show_line)},
        {"highlight_show_chip", setting_flag(settings, SettingKey::highlight_show_chip)},
        {"highlight_chip_size", setting_text(settings, SettingKey::highlight_chip_size)},
        {"exam_lock_enabled", locked},
        {"exam_lock_until", nullptr},
        {"auto_save_translate", setting_flag(settings, SettingKey::auto_save_translate)},
        {"auto_save_summarize", setting_flag(settings, SettingKey::auto_save_summarize)},
        {"auto_save_ocr", setting_flag(settings, SettingKey::auto_save_ocr)},
        {"session_stats", _session_stats_payload(state)},
        {"active_category", setting_text(settings, SettingKey::settings_active_category)},
        {"toolbar_profiles", profiles},
        {"active_toolbar_profile", active_profile ? Json(*active_profile) : Json(nullptr)},
        {"reading_stats", _reading_stats_payload(settings)},
        {"app_language", language},
        // For the page's lang attribute, as every dialog has it.
        {"language", language},
        {"language_options", languages},
        {"support_links", support_links()},
        // Which text names the start-up entry on this system.
        {"start_label_key", services.user_store && !services.user_store->login_start_is_windows()
                                ? "start_with_system"
                                : "start_with_windows"},
        {"texts", dialog_chrome_texts(language, detail::SETTINGS_TEXT_KEYS)},
    }};
}

// ---- theme gallery ----

JsonObject SettingsApi::collection_themes(const std::string& collection) {
    const Json settings = load_settings();
    Json cards = Json::array();
    for (const std::string& id : collection_theme_ids(collection)) {
        cards.push_back(theme_card_in(settings, id));
    }
    return JsonObject{
        Json{{"name", collection_display_name(collection)}, {"themes", std::move(cards)}}};
}

JsonObject SettingsApi::apply_theme(const std::string& theme_id,
                                    const std::optional<std::string>& variant) {
    // While exam mode is locked nothing is stored, yet the page gets the full picture as after a
    // real change and so falls back to the theme in force.
    if (_exam_locked()) return ready();
    set_active_theme(theme_id, variant);
    _repaint_all();
    return ready();
}

JsonObject SettingsApi::set_accent(const std::string& colour) {
    if (_exam_locked()) return ready();
    const std::string active = get_active_theme_id();
    // A theme with a fixed accent ignores the colour. The capitals match the form in which
    // "current_accent" is reported.
    if (THEMES.at(active).customizable_accent) set_theme_accent(active, upper_ascii(colour));
    _repaint_all();
    return ready();
}

// The choice is already stored when this runs, so a failure to repaint is logged and the caller
// can still answer the page.
void SettingsApi::_repaint_all() {
    try {
        manager.broadcast_theme();
    } catch (const std::exception& error) {
        log_error(std::string("Could not repaint the windows: ") + error.what());
    }
}

// More than a question: when locked it also has the window manager announce the lock, so call it
// once per action the user takes. ready() asks the manager directly for that reason, as opening
// the dialog should raise no notice.
bool SettingsApi::_exam_locked() {
    if (!manager.is_exam_locked()) return false;
    manager.notify_exam_locked();
    return true;
}

// ---- general ----

JsonObject SettingsApi::set_app_language(const std::string& code) {
    // The running state changes first, then the stored setting, and the toolbar is told last. The
    // texts are built from `code` itself, so they do not depend on either having been updated.
    state.app_language.set(code);
    (void)update_settings([&code](Json& settings) { settings["app_language"] = code; });
    // The sentence is translated on its own (the built-in tables have it); the hotkey is no
    // word of any language.
    const std::string ready_line = translate_text("Ready - mark text to read", code) + " (" +
                                   upper_ascii(state.hotkey()) + ")";
    state.status_text.set(ready_line);
    const Json toolbar = toolbar_texts(code, state.hotkey());
    // The toolbar gets its new status line, texts and language in one push. The dialog is not
    // pushed to; its texts travel in the return value.
    push_state(get_toolbar_window ? get_toolbar_window() : nullptr,
               {{"status", {{"text", ready_line}, {"is_error", false}}},
                {"texts", toolbar},
                {"language", code}});
    return JsonObject{Json{{"app_language", code},
                           {"texts", dialog_chrome_texts(code, detail::SETTINGS_TEXT_KEYS)},
                           {"action_captions", toolbar.value("captions", Json::object())}}};
}

// For switches that are simply written to the settings under `key`. Those that the window manager
// carries out go through the manager instead.
void SettingsApi::store_flag(const char* key, bool value) {
    (void)update_settings([key, value](Json& settings) { settings[key] = value; });
}

// This setter and the next five hand the value to the window manager and write nothing here. The
// captions and highlight switches after them only store a flag.
void SettingsApi::set_always_on_top(bool on_top) { manager.set_always_on_top(on_top); }
void SettingsApi::set_animations_enabled(bool enabled) { manager.set_animations_enabled(enabled); }
void SettingsApi::set_toolbar_compact(bool compact) { manager.set_toolbar_compact(compact); }
void SettingsApi::set_exclusive_hotkeys(bool exclusive) {
    manager.set_exclusive_hotkeys(exclusive);
}
void SettingsApi::set_dyslexia_font(bool enabled) { manager.set_dyslexia_font(enabled); }
void SettingsApi::set_bionic_reading(bool enabled) { manager.set_bionic_reading(enabled); }
void SettingsApi::set_show_captions(bool enabled) { store_flag("show_captions", enabled); }
void SettingsApi::set_highlight_in_source_app(bool enabled) {
    store_flag("highlight_in_source_app", enabled);
}
void SettingsApi::set_highlight_show_line(bool enabled) {
    store_flag("highlight_show_line", enabled);
}
void SettingsApi::set_highlight_show_chip(bool enabled) {
    store_flag("highlight_show_chip", enabled);
}

void SettingsApi::set_highlight_chip_size(const std::string& size) {
    // An unknown size is ignored and the stored one kept, so this method writes nothing but the
    // three known sizes.
    const auto wanted = detail::chip_size_from(size);
    if (!wanted) return;
    (void)update_settings([&](Json& settings) { settings["highlight_chip_size"] = *wanted; });
}

void SettingsApi::set_auto_save(const std::string& feature, bool enabled) {
    // The feature name becomes part of the settings key, so only these three are let through;
    // "ocr" gives "auto_save_ocr". Without the check the page could create settings under made-up
    // names.
    if (feature != "translate" && feature != "summarize" && feature != "ocr") return;
    const std::string key = "auto_save_" + feature;
    (void)update_settings([&](Json& settings) { settings[key] = enabled; });
}

bool SettingsApi::set_start_with_windows(bool enabled) { return set_startup_with_windows(enabled); }

// ---- hotkeys ----

bool SettingsApi::set_action_hotkey(const std::string& action,
                                    const std::optional<std::string>& text) {
    return manager.set_action_hotkey(action, text);
}

std::optional<std::string> SettingsApi::capture_hotkey() { return manager.capture_hotkey(); }

// ---- session, statistics, category ----

JsonObject SettingsApi::get_session_stats() { return JsonObject{_session_stats_payload(state)}; }

void SettingsApi::set_daily_word_goal(const Json& value) {
    const auto goal = detail::daily_goal_from(value);
    // An unusable value leaves the stored goal as it is; a negative one arrives here as 0 and is
    // stored.
    if (!goal) return;
    (void)update_settings([goal](Json& settings) { settings["daily_word_goal"] = *goal; });
}

void SettingsApi::set_active_settings_category(const std::string& category) {
    manager.set_active_settings_category(category);
}

// ---- windows, links, backup ----

void SettingsApi::open_toolbar_customize() { manager.open_toolbar_customize(); }
void SettingsApi::open_theme_mixer() { manager.open_theme_mixer(); }

// Opens only an address that exactly equals one of the configured support links, so the page
// cannot send the browser elsewhere. Even a missing final slash makes it a different address, and
// then nothing happens. Without a browser service a matching link is ignored too.
void SettingsApi::open_url(const std::string& address) {
    const Json links = support_links();
    for (const auto& [name, link] : links.items()) {
        if (link == address) {
            if (services.browser) (void)services.browser->open_url(address);
            return;
        }
    }
}

namespace {
const std::vector<FileFilter>& settings_file_filters() {
    static const std::vector<FileFilter> filters = {{"JSON files (*.json)", {"*.json"}},
                                                    {"All files (*.*)", {"*"}}};
    return filters;
}

// The file dialogs name files in UTF-8; a path made from narrow text would take the system's
// code page on Windows instead.
std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
}  // namespace

// The answer holds exactly one member: "saved_to" on success, "cancelled" when no name was chosen,
// or "error" with the reason. Closing the file dialog is thus not reported as a failure.
JsonObject SettingsApi::export_settings() {
    const auto window = get_window ? get_window() : nullptr;
    if (!window) return JsonObject{Json{{"error", "no window"}}};
    const auto chosen = window->save_file_dialog(detail::EXPORT_FILE_NAME, settings_file_filters());
    if (!chosen || chosen->empty()) return JsonObject{Json{{"cancelled", true}}};
    const std::string failure = detail::write_export_file(
        path_from_utf8(*chosen), detail::settings_export_text(load_settings()));
    if (!failure.empty()) {
        log_error("Could not export the settings: " + failure);
        return JsonObject{Json{{"error", failure}}};
    }
    return JsonObject{Json{{"saved_to", *chosen}}};
}

JsonObject SettingsApi::import_settings() {
    // Asked before the file dialog opens, so a locked user is not made to choose a file in vain.
    if (_exam_locked()) return JsonObject{Json{{"error", detail::EXAM_LOCKED_ERROR}}};
    const auto window = get_window ? get_window() : nullptr;
    if (!window) return JsonObject{Json{{"error", "no window"}}};
    const auto chosen = window->open_file_dialog(settings_file_filters());
    // The open dialog gives a list, of which only the first name is used; no list, an empty list
    // and an empty name all count as cancelled.
    if (!chosen || chosen->empty() || chosen->front().empty()) {
        return JsonObject{Json{{"cancelled", true}}};
    }
    // The file is read and checked completely before the settings update begins, so a bad file
    // changes nothing and the update itself is only a merge.
    const detail::ImportRead read = detail::read_import_file(path_from_utf8(chosen->front()));
    if (!read.error.empty()) {
        log_error("Could not import the settings: " + read.error);
        return JsonObject{Json{{"error", read.error}}};
    }
    if (!update_settings(
            [&](Json& settings) { detail::merge_imported_settings(settings, read.document); })) {
        return JsonObject{Json{{"error", "the settings could not be saved"}}};
    }
    return JsonObject{Json{{"imported", true}}};
}

// An exception from destroying the window is swallowed so that the closing step still runs;
// without that the step would be skipped.
void SettingsApi::close() {
    if (get_window) {
        if (auto window = get_window()) {
            try {
                window->destroy();
            } catch (...) {
            }
        }
    }
    if (close_step) close_step();
}

// The services are copied into the factory, which makes a new API object for each dialog opened.
// The objects that the services point to have to live as long as those dialogs.
DialogApiFactory settings_api_factory(SettingsServices services) {
    return [services](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        return std::make_shared<SettingsApi>(inputs, services);
    };
}

}  // namespace lirevo
