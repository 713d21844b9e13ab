#include "core/shell/window_manager.hpp"

#include "core/bridge/theme_push.hpp"
#include "platform/web.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

WindowManager::WindowManager(RuntimeState& state_, ToolbarGetter getter)
    : state(state_), get_toolbar_window(std::move(getter)) {}

void WindowManager::close_all_dialogs() {
    // No dialog windows exist yet.
}

void WindowManager::close_caption_overlay() {}

std::vector<std::shared_ptr<WebWindow>> WindowManager::theme_windows() {
    std::vector<std::shared_ptr<WebWindow>> windows;
    if (auto toolbar = get_toolbar_window ? get_toolbar_window() : nullptr) {
        if (toolbar->alive()) windows.push_back(std::move(toolbar));
    }
    // The dialogs follow here, in the order translate, settings, summary, dictionary, OCR,
    // update-available, customize-toolbar, caption bar, theme mixer, as they come to exist.
    return windows;
}

void WindowManager::broadcast_theme(const std::optional<std::string>& theme_id,
                                    const std::optional<std::string>& variant,
                                    const std::optional<std::string>& accent) {
    if (theme_id && !THEMES.contains(*theme_id)) throw UnknownThemeError(*theme_id);
    for (const auto& window : theme_windows()) push_theme(window, theme_id, variant, accent);
    if (auto refresh = word_track_refresh.get()) refresh();
}

}  // namespace lirevo
