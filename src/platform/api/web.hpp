#pragma once
// Native windows that host one web page each, and the script bridge into them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// Why a page's call has no result. The page's promise rejects with the kind and the message;
// an operation that answers a neutral result (null, false, an unchanged record) by its own
// rule has not failed.
enum class CallErrorKind {
    unknown_method,  // no operation of that name is open to the page (or the page has none)
    bad_arguments,   // the arguments are not a JSON list, or do not fit the operation
    failed,          // the operation itself failed
};

struct CallError {
    CallErrorKind kind = CallErrorKind::failed;
    std::string message;
    bool operator==(const CallError&) const = default;
};

// The answer to a page's call: the result as JSON text, or why the call failed.
using CallAnswer = Result<std::string, CallError>;

// What a window's page can call. The toolkit hands every call of the page to `call` on the
// toolkit's thread; the receiver answers later, from any thread, through `reply`. `reply`
// may be called once; calling it after the window is gone does nothing.
class ScriptReceiver {
  public:
    virtual ~ScriptReceiver() = default;
    virtual void call(const std::string& method, const std::string& args_json,
                      std::function<void(CallAnswer answer)> reply) = 0;
};

struct FileFilter {
    std::string label;                  // "JSON files (*.json)"
    std::vector<std::string> patterns;  // {"*.json"}
};

struct WindowOptions {
    std::string title;
    std::string page;  // path of the page below the web folder, "index.html", "dialogs/x.html"
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> x;  // position; both unset: the toolkit centres the window
    std::optional<int> y;
    bool frameless = false;
    bool on_top = false;
    bool resizable = true;
    bool hidden = false;
    // Whether showing the window gives it the keyboard focus. A bar that appears beside the
    // application the user works in (the caption bar) leaves the focus there; it can still be
    // focused by a click.
    bool take_focus = true;
    // The page's ambient animation is drawn by the toolkit over the page when it can (see
    // platform/api/ambient.hpp); the page is told so and only describes it.
    bool native_ambient = false;
    std::shared_ptr<ScriptReceiver> api;  // may be null: the page can call nothing
};

class WebWindow {
  public:
    virtual ~WebWindow() = default;
    // Each operation below may be called from any thread; the toolkit carries it out on its
    // own thread. Each answers false (or nullopt) when the window has gone.
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool minimize() = 0;
    virtual bool resize(int width, int height) = 0;
    virtual bool move(int x, int y) = 0;
    virtual bool set_on_top(bool on_top) = 0;
    // Dark or light native title bar. False when the system has no such switch.
    virtual bool set_dark_title_bar(bool dark) = 0;
    // The window's outer rectangle on screen (left, top, width, height).
    virtual std::optional<Rect> rect() = 0;
    // Runs script text in the page, without waiting for it. False when the window is gone or
    // its page cannot take scripts.
    virtual bool evaluate_script(const std::string& script) = 0;
    // Hands a state patch (a JSON object as text) to the page's `__lirevo_apply_state`,
    // without waiting for it; false as `evaluate_script`.
    virtual bool apply_state(const std::string& patch_json) = 0;
    // Has the user's screen reader say `text` (a status that changed, a result that arrived)
    // through an accessible object of the toolkit's own on this window, without moving the
    // focus. `urgent`: an error, said as an alert (assertive); otherwise a notice (polite).
    // A page's live regions are not relied on: some engines raise no event for them. False
    // when the window is gone or the toolkit has no such object (the default).
    virtual bool announce(const std::string& text, bool urgent) {
        (void)text;
        (void)urgent;
        return false;
    }
    // Destroys the window; its closing handler runs first. Safe to call more than once.
    virtual void destroy() = 0;
    // Whether the window still exists.
    virtual bool alive() = 0;
    // The native handle, as other windows see it; nullopt when not (yet) mapped.
    virtual std::optional<WindowHandle> handle() = 0;
    // Called once, on the toolkit's thread, when the window is closing for any reason (its
    // own close control, `destroy`, the system).
    virtual void set_closing_handler(std::function<void()> handler) = 0;
    // Native file dialogs owned by this window; they block the calling thread (never the
    // toolkit's thread) until the user chose. nullopt when cancelled or failed.
    virtual std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> save_file_dialog(const std::string& proposed_name,
                                                        const std::vector<FileFilter>& filters) = 0;
};

class WebToolkit {
  public:
    virtual ~WebToolkit() = default;
    // Makes only an element that is itself marked as a drag region start a window drag (not
    // its children). Call before creating windows.
    virtual void set_drag_region_self_only(bool self_only) = 0;  // cannot fail
    // Creates a window; from any thread. nullptr when it could not be created.
    virtual std::shared_ptr<WebWindow> create_window(const WindowOptions& options) = 0;
    // The connected screens; nullopt when they cannot be queried.
    virtual std::optional<std::vector<Screen>> screens() = 0;
    // The work area of each connected monitor: the monitor less the panels and docks the
    // desktop keeps free, in the units window positions and sizes are given in (`move`,
    // `resize`, `rect`). nullopt when they cannot be queried; by default the screens.
    virtual std::optional<std::vector<Rect>> work_areas() { return screens(); }
    // Toolkit pixels per CSS pixel of the pages: the system's text scale zooms every page, so
    // a page's measured size times this is the window size it needs. 1 by default.
    virtual double page_scale() { return 1.0; }
    // Runs the event loop on the calling thread until every window is gone. False when the
    // loop failed to start or ended by an error.
    virtual bool run_event_loop(bool developer_tools) = 0;
};

}  // namespace lirevo
