#pragma once
// Owner of every window except the toolbar itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/runtime_state.hpp"

namespace lirevo {

class WebWindow;
class ToolbarControl;

using ToolbarGetter = std::function<std::shared_ptr<WebWindow>()>;

class WindowManager {
  public:
    WindowManager(RuntimeState& state, ToolbarGetter get_toolbar_window);
    virtual ~WindowManager() = default;

    RuntimeState& state;
    const ToolbarGetter get_toolbar_window;
    // Set right after construction; used by hotkey actions.
    Guarded<std::shared_ptr<ToolbarControl>> toolbar_api;

    // Destroys every open dialog; a failure is ignored and the next one is tried.
    virtual void close_all_dialogs();
    // Closes the caption bar at shutdown.
    virtual void close_caption_overlay();

    // Repaints every open window with the theme payload (each window's built separately),
    // then lets the word-track overlay take the new accent colours. Throws
    // UnknownThemeError, before anything is sent, for an explicit id not in the table.
    void broadcast_theme(const std::optional<std::string>& theme_id = std::nullopt,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::optional<std::string>& accent = std::nullopt);
    // The open windows a broadcast repaints, in order: the toolbar, then the dialogs.
    virtual std::vector<std::shared_ptr<WebWindow>> theme_windows();
    // Rebuilds the word-track marks in the new accent colours; empty while no overlay exists.
    Guarded<std::function<void()>> word_track_refresh;
};

}  // namespace lirevo
