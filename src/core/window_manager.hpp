#pragma once
// Owner of every window except the toolbar itself.

#include <functional>
#include <memory>

#include "core/lirevo_ui_state.hpp"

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
};

}  // namespace lirevo
