#pragma once
// Owner of every window except the toolbar itself: the dialogs (each open at most once), the
// caption bar and the word-mark overlay, and the program-wide switches that need a live
// window or a repaint of every window.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/runtime_state.hpp"
#include "core/shell/dialog_table.hpp"
#include "core/shell/hotkeys.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

class WebWindow;
class WebToolkit;
class ScriptApi;
class SpeechEngine;
class WindowManager;

using ToolbarGetter = std::function<std::shared_ptr<WebWindow>()>;

// What an open passes on to the dialog it makes.
struct DialogArguments {
    // Dictionary: the word to look up at once.
    std::optional<std::string> initial_word;
    // Update notice: the new version, its download address and what is new.
    std::string version;
    std::string download_url;
    Json highlights;
};

// What a dialog's script API is given when it is made. Every API gets the runtime state and a
// getter of its own window (looked up at each call); the rest depends on the dialog.
struct DialogInputs {
    RuntimeState& state;
    WindowManager& manager;
    ToolbarGetter get_toolbar_window;
    std::function<std::shared_ptr<WebWindow>()> get_window;
    // The dialog's close step; it also runs by itself when the window closes.
    std::function<void()> close_step;
    DialogArguments arguments;
};

// Makes a dialog's script API; null when it cannot be made.
using DialogApiFactory = std::function<std::shared_ptr<ScriptApi>(const DialogInputs&)>;
using DialogFactories = std::map<DialogKind, DialogApiFactory>;

namespace detail {
// Every toolbar button, in toolbar order.
inline constexpr const auto& ALL_TOOLBAR_BUTTON_IDS = TOOLBAR_BUTTON_IDS;
// The settings categories that may be remembered.
inline constexpr const char* SETTINGS_CATEGORIES[] = {"theme",   "general", "hotkeys",
                                                      "session", "support", "toolbar"};
// The room a window's frame (title bar and borders) takes beyond its page's size.
inline constexpr int FRAME_EXTRA_WIDTH = 8;
inline constexpr int FRAME_EXTRA_HEIGHT = 40;
// The space between the toolbar and a window moved clear of it.
inline constexpr int TOOLBAR_GAP = 8;
inline constexpr const char* EXAM_LOCKED_NOTICE =
    "Locked during exam mode - enter the unlock code in Settings";
}  // namespace detail

// A window's size and least size, in toolkit pixels.
struct WindowSize {
    int width, height, min_width, min_height;
};

class WindowManager : public HotkeyTarget {
  public:
    // `toolkit` makes the dialog windows (null: no dialog can open); `speech` is the engine
    // whose read the tool dialogs stop when they close (null: nothing to stop).
    WindowManager(RuntimeState& state, ToolbarGetter get_toolbar_window,
                  WebToolkit* toolkit = nullptr, SpeechEngine* speech = nullptr,
                  DialogFactories factories = {});
    // Waits briefly for close steps still running (they use this object).
    virtual ~WindowManager();

    RuntimeState& state;
    const ToolbarGetter get_toolbar_window;
    // The toolbar's script API, set right after construction; the hotkey actions that are its
    // operations run through it.
    Guarded<std::shared_ptr<ScriptApi>> toolbar_api;
    // The reads' play/stop and pause, which the hotkeys use; null until the toolbar's API exists.
    Guarded<std::shared_ptr<ReadingControls>> reading_controls;
    // The global hotkeys, set at start-up; null until then (changes are refused).
    Guarded<std::shared_ptr<Hotkeys>> hotkeys;

    // The one open instance of each window of the table; null while it is closed.
    Guarded<std::shared_ptr<WebWindow>>& dialog_window(DialogKind kind);

    // A row's script API maker; a dialog without one does not open (the log says so once,
    // nothing breaks).
    void set_dialog_factory(DialogKind kind, DialogApiFactory factory);

    // ---- opening a dialog, or bringing the open one back ----
    void open_translate() override;
    void open_summary() override;
    void open_ocr() override;
    // The dictionary; a word given is looked up (also in a dictionary already open).
    void open_search(const std::optional<std::string>& initial_word = std::nullopt) override;
    // The update notice; one already open is only brought back, its content stays.
    void open_update_available(const std::string& version, const std::string& download_url,
                               const Json& highlights = nullptr);
    // The settings window; false when it could not be opened, so that the toolbar's Settings
    // button can tell the user.
    bool open_settings() override;
    // The dialogs whose pages do not exist yet: each opens nothing and says so once in the
    // log.
    void open_toolbar_customize();
    void open_theme_mixer();
    // The steps every open shares, for any row of the table: the window open now (the one
    // brought back or the new one), or null when none could be opened or it was refused.
    std::shared_ptr<WebWindow> open_dialog(DialogKind kind, const DialogArguments& arguments = {});

    // Destroys every open dialog; a failure is ignored and the next one is tried. Then all are
    // forgotten. The caption bar is left to the shutdown.
    virtual void close_all_dialogs();
    // Closes the caption bar at shutdown.
    virtual void close_caption_overlay();

    // ---- the caption bar ----
    // The caption window (the table's caption row): the existing one, or a new hidden one.
    // Null when it cannot be made.
    std::shared_ptr<WebWindow> open_caption_overlay();
    // Opens it if needed and shows it (a failure to show is ignored).
    std::shared_ptr<WebWindow> show_caption_overlay();
    void hide_caption_overlay();
    // Forgets the window (it has closed).
    void _clear_caption();
    // Makes the caption page's script API, given a getter of the caption window; without
    // one there is no caption bar.
    using CaptionApiFactory =
        std::function<std::shared_ptr<ScriptApi>(std::function<std::shared_ptr<WebWindow>()>)>;
    void set_caption_api_factory(CaptionApiFactory factory);
    // What happens once a window of the table has closed, whoever closed it: the tool dialogs
    // stop a read in progress, and each forgets its window (only that window: a newer one
    // stays).
    void _on_dialog_closed(DialogKind kind, const std::shared_ptr<WebWindow>& closed);
    // Runs work on a new background thread, so a close step never runs inside the toolkit's
    // closing event.
    virtual void _defer(std::function<void()> work);

    // ---- program-wide switches ----
    // Saves "always_on_top" and applies it to the toolbar at once; dialogs are not affected.
    void set_always_on_top(bool on_top);
    // Save their key, then repaint every window.
    void set_animations_enabled(bool enabled);
    void set_toolbar_compact(bool compact);
    void set_dyslexia_font(bool enabled);
    void set_bionic_reading(bool enabled);
    // Hides or shows the toolbar window (it stays alive); not saved.
    void toggle_toolbar_visibility() override;
    bool toolbar_hidden() const { return _toolbar_hidden.load(); }
    // Saves "settings_active_category" when the name is one of SETTINGS_CATEGORIES.
    void set_active_settings_category(const std::string& name);

    // ---- hotkeys (for the settings dialog) ----
    // Changes one action's hotkey; false when refused (the old one stays in force).
    bool set_action_hotkey(const std::string& action, const std::optional<std::string>& text);
    // Records the next key combination, waiting up to 8 seconds; nullopt without one.
    std::optional<std::string> capture_hotkey();
    // Saves "exclusive_hotkeys" and, at once, takes the hotkeys' keys from the other
    // applications (on) or lets them reach those again (off).
    void set_exclusive_hotkeys(bool exclusive);

    // ---- exam mode ----
    // Whether exam mode is locked: asks the exam lock once one is attached, else false.
    bool is_exam_locked();
    // Shows the exam-lock notice as an error status on the toolbar.
    void notify_exam_locked();
    void set_exam_lock_query(std::function<bool()> is_locked);

    // Repaints every open window with the theme payload (each window's built separately),
    // then lets the word-track overlay take the new accent colours. Throws
    // UnknownThemeError, before anything is sent, for an explicit id not in the table.
    void broadcast_theme(const std::optional<std::string>& theme_id = std::nullopt,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::optional<std::string>& accent = std::nullopt);
    // The open windows a broadcast repaints, in order: the toolbar, then the table's windows
    // in table order.
    virtual std::vector<std::shared_ptr<WebWindow>> theme_windows();

    // HotkeyTarget: the toolbar's script API.
    std::shared_ptr<ScriptApi> hotkey_toolbar_api() override { return toolbar_api.get(); }
    std::shared_ptr<ReadingControls> hotkey_reading_controls() override {
        return reading_controls.get();
    }
    // The work area of the monitor the toolbar is on; nullopt without a toolbar or when the
    // toolkit cannot tell.
    std::optional<Rect> toolbar_work_area();
    // Toolkit pixels per CSS pixel of the pages (see WebToolkit::page_scale); 1 without a
    // toolkit or with an answer out of reason.
    double page_scale();
    // The row's window size in toolkit pixels: its page's size at the page scale, no larger
    // than the toolbar's work area when the pages are zoomed.
    WindowSize window_size(const DialogSpec& row);
    // Where a new window of the row, of `size`, goes: the caption bar below the toolbar, a
    // dialog centred in the work area, each moved clear of the toolbar inside the work area.
    // nullopt: where the toolkit puts new windows.
    std::optional<Rect> place_beside_toolbar(const DialogSpec& row, const WindowSize& size);

    // Rebuilds the word-track marks in the new accent colours; empty while no overlay exists.
    Guarded<std::function<void()>> word_track_refresh;

  private:
    std::shared_ptr<WebWindow> toolbar() const;
    void set_repaint_switch(const char* key, bool value);
    // Makes a row's window with its script API, and remembers it; null when it cannot.
    std::shared_ptr<WebWindow> create_dialog_window(const DialogSpec& row,
                                                    const DialogArguments& arguments);
    // Destroys a row's window if one is open (a failure is ignored) and forgets it.
    void close_window(DialogKind kind);
    // Logs once per name that a dialog is not available.
    void report_missing(const std::string& name);

    WebToolkit* toolkit_;
    SpeechEngine* speech_;
    Guarded<DialogFactories> factories_;
    Guarded<std::function<bool()>> exam_lock_query_;
    std::array<Guarded<std::shared_ptr<WebWindow>>, DIALOG_COUNT> windows_;
    // One window of a row is made at a time.
    std::array<std::mutex, DIALOG_COUNT> open_mutexes_;
    Guarded<std::set<std::string>> reported_missing_;
    Guarded<std::vector<std::shared_ptr<Worker>>> close_steps_;
    std::atomic<bool> _toolbar_hidden{false};
};

}  // namespace lirevo
