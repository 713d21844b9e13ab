#pragma once
// Windows of other applications, their processes, and the screens.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/types.hpp"

namespace lirevo {

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Makes window positions and sizes physical pixels for this process. False when the
    // system refused (the program then goes on as it is).
    virtual bool make_dpi_aware() = 0;

    // The window that has the keyboard focus, as its toplevel; nullopt when there is none or
    // the query failed.
    virtual std::optional<WindowHandle> foreground_window() = 0;

    // Whether this desktop keeps the answer of `foreground_window` from events: then it
    // calls `on_change` (on any thread) whenever that answer may have changed, and answers
    // true; otherwise (the default) it keeps nothing and answers false, and the caller polls.
    // A later call replaces the callback; an empty one stops the calls.
    virtual bool watch_changes(std::function<void()> on_change) {
        (void)on_change;
        return false;
    }

    // The window's title (UTF-8); nullopt when the window is gone or the query failed.
    virtual std::optional<std::string> window_title(WindowHandle window) = 0;

    // The window's outer rectangle on screen; nullopt on failure.
    virtual std::optional<Rect> window_rect(WindowHandle window) = 0;

    // Id of the process that owns the window; nullopt when unknown.
    virtual std::optional<int> window_process_id(WindowHandle window) = 0;

    // Lower-cased file name of the executable of a process ("gedit", "chrome.exe");
    // nullopt when it cannot be read.
    virtual std::optional<std::string> process_executable_name(int process_id) = 0;

    // The names of the window's class as its application gave them (X11: the instance and
    // class of WM_CLASS, "xterm" and "XTerm"); empty when unknown (the default).
    virtual std::vector<std::string> window_class_names(WindowHandle window) {
        (void)window;
        return {};
    }

    // Whether the handle still names an existing window.
    virtual bool is_window(WindowHandle window) = 0;

    // Whether the window is minimised; nullopt when that cannot be told.
    virtual std::optional<bool> is_minimized(WindowHandle window) {
        (void)window;
        return std::nullopt;
    }

    // Restores the window from minimised or maximised state and makes it the foreground
    // window. False when that failed.
    virtual bool restore_and_activate(WindowHandle window) = 0;

    // The connected screens; nullopt when they cannot be queried.
    virtual std::optional<std::vector<Screen>> screens() = 0;
};

}  // namespace lirevo
