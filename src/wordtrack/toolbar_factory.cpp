/*
 * Assembles the toolbar's script API on a platform that marks words: one word track is built on
 * the platform's overlay, renderer and clock, then shared with the highlight given to the reading
 * controller. The window manager receives two hooks, a theme refresh that redraws the track and a
 * factory for the caption window's API.
 */
#include "wordtrack/toolbar_factory.hpp"

#include "base/settings_store.hpp"
#include "core/shell/window_manager.hpp"
#include "reading/toolbar_api.hpp"
#include "wordtrack/caption_api.hpp"
#include "wordtrack/source_highlight.hpp"
#include "wordtrack/word_track.hpp"

namespace lirevo {

// The returned factory keeps a reference to the platform, so the platform must outlive it and the
// services it hands out.
ToolbarApiFactory word_track_toolbar_api_factory(Platform& platform) {
    return [&platform](RuntimeState& state, ToolbarGetter getter, WindowManager& manager,
                       SpeechServices& speech) -> std::shared_ptr<ToolbarControl> {
        auto api = std::make_shared<ToolbarApi>(state, getter, &manager, platform, speech);
        Desktop& desktop = *platform.desktop;
        WordTrackServices services{desktop,
                                   platform.make_overlay,
                                   make_frame_renderer(platform.text_raster),
                                   system_clock(),
                                   [] { return theme_accent_colours(load_settings()); },
                                   [getter, &desktop]() -> std::optional<int> {
                                       auto toolbar = getter ? getter() : nullptr;
                                       auto handle = toolbar ? toolbar->handle() : std::nullopt;
                                       if (!handle) return std::nullopt;
                                       return desktop.window_process_id(*handle);
                                   }};
        auto track = std::make_shared<WordTrack>(std::move(services));
        std::weak_ptr<WordTrack> weak = track;
        // The hook holds the track weakly: it must not keep it alive, and does nothing once the
        // track is gone.
        manager.word_track_refresh.set([weak] {
            if (auto alive = weak.lock()) alive->_refresh_word_track_theme();
        });
        manager.set_caption_api_factory(
            [&state](std::function<std::shared_ptr<WebWindow>()> get_window) {
                return std::make_shared<CaptionApi>(state, std::move(get_window));
            });
        api->controller().highlight.set(
            std::make_shared<SourceHighlight>(*platform.accessibility, track, manager));
        return api;
    };
}

}  // namespace lirevo
