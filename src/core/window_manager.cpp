#include "core/window_manager.hpp"

namespace lirevo {

WindowManager::WindowManager(RuntimeState& state_, ToolbarGetter getter)
    : state(state_), get_toolbar_window(std::move(getter)) {}

void WindowManager::close_all_dialogs() {
    // No dialog windows exist yet.
}

void WindowManager::close_caption_overlay() {}

}  // namespace lirevo
