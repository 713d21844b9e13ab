#pragma once
// The settings window's script API: the record the page is built from, one operation per
// control, the theme gallery, and export and import of the settings file.
//
// The object keeps no state of its own: every call reads the settings document or the runtime
// state afresh, and every change is one update_settings cycle. What needs a live window (the
// toolbar's on-top state, the repaint of every window, hotkeys) goes through the window
// manager. Toolbar profiles and exam mode have no manager operations yet: their calls answer
// null or false.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_manager.hpp"

namespace lirevo {

class Browser;
class UserStore;

namespace detail {
// The categories of the page, in the order its list shows them. "backup" is shown but never
// remembered (the window manager keeps only its own six).
inline constexpr const char* SETTINGS_PAGE_CATEGORIES[] = {
    "general", "theme", "hotkeys", "session", "support", "toolbar", "backup"};
// Every text key of the settings page.
extern const std::vector<std::string> SETTINGS_TEXT_KEYS;
// The three support links of the services file's "support" section, in the order shown.
inline constexpr const char* SUPPORT_LINK_NAMES[] = {"website", "donate", "community"};
// An imported file larger than this is refused unread.
inline constexpr std::uintmax_t SETTINGS_IMPORT_MAX_BYTES = 16u << 20;
// The keys that only make sense on one machine: never exported, never imported.
inline constexpr const char* NON_PORTABLE_SETTINGS_KEYS[] = {"toolbar_x", "toolbar_y"};
inline constexpr const char* EXPORT_FILE_NAME = "lirevo_settings.json";
inline constexpr const char* EXAM_LOCKED_ERROR = "Locked during exam mode";
inline constexpr const char* NOT_A_SETTINGS_FILE = "not a valid Lirevo settings file";

// The export file's text: the document less the non-portable keys, 2-space indent, members in
// their order, non-ASCII characters as they are (what is not UTF-8 becomes U+FFFD).
std::string settings_export_text(const Json& document);
// Writes the text to `path` through a temporary file beside it and a rename, so that the name
// never holds a part-written file. Empty on success, else the system's message.
std::string write_export_file(const std::filesystem::path& path, const std::string& text);
// Reads an import file: a regular file of at most SETTINGS_IMPORT_MAX_BYTES, UTF-8, JSON, an
// object at the top, nested no deeper than a settings file may be. The object, or the reason
// it cannot be used.
struct ImportRead {
    Json document;
    std::string error;  // empty when `document` is the file's object
};
ImportRead read_import_file(const std::filesystem::path& path);
// Sets every portable key of `imported` in `settings`, whatever its value's kind.
void merge_imported_settings(Json& settings, const Json& imported);

// Chip size, daily goal: the stored value a page's argument gives, or nullopt when the call
// is to be ignored.
std::optional<std::string> chip_size_from(const std::string& size);
std::optional<long long> daily_goal_from(const Json& value);
}  // namespace detail

// What the settings window needs beyond the window manager.
struct SettingsServices {
    Browser* browser = nullptr;  // opens the support links; null: they open nothing
    // Says how the system names the log-in start (the label of its switch); null: Windows.
    UserStore* user_store = nullptr;
};

class SettingsApi final : public ScriptApi {
  public:
    SettingsApi(const DialogInputs& inputs, SettingsServices services);

    // The whole record the page is built from.
    JsonObject ready();

    // ---- theme gallery ----
    // {"name", "themes"}: the collection's display name and its themes' cards.
    JsonObject collection_themes(const std::string& collection);
    // Make the theme active (a missing or unsupported variant is dark), repaint every window;
    // the rebuilt record. Locked exam mode: the notice, nothing changes.
    JsonObject apply_theme(const std::string& theme_id, const std::optional<std::string>& variant);
    // Store the accent (upper case) for the active theme when it has a pickable one, repaint
    // every window; the rebuilt record.
    JsonObject set_accent(const std::string& colour);

    // ---- general ----
    // {"app_language", "texts", "action_captions"}; the toolbar relabels itself at once.
    JsonObject set_app_language(const std::string& code);
    void set_always_on_top(bool on_top);
    void set_animations_enabled(bool enabled);
    void set_toolbar_compact(bool compact);
    void set_exclusive_hotkeys(bool exclusive);
    void set_dyslexia_font(bool enabled);
    void set_bionic_reading(bool enabled);
    void set_show_captions(bool enabled);
    void set_highlight_in_source_app(bool enabled);
    void set_highlight_show_line(bool enabled);
    void set_highlight_show_chip(bool enabled);
    void set_highlight_chip_size(const std::string& size);
    void set_auto_save(const std::string& feature, bool enabled);
    bool set_start_with_windows(bool enabled);

    // ---- hotkeys ----
    bool set_action_hotkey(const std::string& action, const std::optional<std::string>& text);
    std::optional<std::string> capture_hotkey();

    // ---- session, statistics, category ----
    JsonObject get_session_stats();
    void set_daily_word_goal(const Json& value);
    void set_active_settings_category(const std::string& category);

    // ---- windows, links, backup ----
    void open_toolbar_customize();
    void open_theme_mixer();
    void open_url(const std::string& address);
    // {"saved_to"}, {"cancelled": true} or {"error"}.
    JsonObject export_settings();
    // {"imported": true}, {"cancelled": true} or {"error"}.
    JsonObject import_settings();
    void close();

    // True, after showing the locked notice on the toolbar, while exam mode is locked.
    bool _exam_locked();
    void _repaint_all();

  private:
    void store_flag(const char* key, bool value);
    Json action_captions(const std::string& language) const;
    // The configured support links, by name; absent ones are left out.
    Json support_links() const;

    RuntimeState& state;
    WindowManager& manager;
    ToolbarGetter get_toolbar_window;
    std::function<std::shared_ptr<WebWindow>()> get_window;
    std::function<void()> close_step;
    SettingsServices services;
};

// The gallery's records, from a settings document (for the start record and its tests).
Json theme_card_in(const Json& settings, const std::string& theme_id);
Json collection_card_in(const Json& settings, const std::string& collection);
Json active_theme_detail_in(const Json& settings);
Json standalone_theme_cards_in(const Json& settings);
Json collection_cards_in(const Json& settings);
// A collection's display name: its entry of COLLECTION_NAMES, else the key with each word
// capitalised.
std::string collection_display_name(const std::string& collection);

// The dialog factory the window manager is given.
DialogApiFactory settings_api_factory(SettingsServices services);

}  // namespace lirevo
