/*
 * Feeds the caption bar: the page fetches its texts, language and theme once through `ready`, and
 * `caption_patch` turns a chunk's word timings into the record the bar follows. Both page calls
 * for closing lead to the same hiding of the window.
 */
#include "wordtrack/caption_api.hpp"

#include "core/bridge/theme_push.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"

namespace lirevo {

CaptionApi::CaptionApi(RuntimeState& state, std::function<std::shared_ptr<WebWindow>()> get_window)
    : ScriptApi("caption"), state_(state), get_window_(std::move(get_window)) {
    expose("ready", &CaptionApi::ready, this);
    expose("dismiss", &CaptionApi::dismiss, this);
    // Escape on the page hides the bar as its close control does.
    expose("close", &CaptionApi::dismiss, this);
}

Json CaptionApi::ready() {
    const std::string language = state_.app_language.get();
    Json texts = Json::object();
    for (const auto& [key, english] : CAPTION_TEXTS) texts[key] = translate_text(english, language);
    // A theme that cannot be built stays null, so the page still gets its texts.
    Json theme = nullptr;
    try {
        theme = theme_payload();
    } catch (...) {
    }
    return Json{{"theme", theme}, {"texts", texts}, {"language", language}};
}

// The window is hidden, not destroyed, and a failure to hide it is dropped.
void CaptionApi::dismiss() {
    if (!get_window_) return;
    if (auto window = get_window_()) {
        try {
            (void)window->hide();
        } catch (...) {
        }
    }
}

Json caption_patch(const std::vector<WordTiming>& words, double chunk_start_ms) {
    std::string text;
    Json records = Json::array();
    for (const auto& word : words) {
        // The blank goes before a word once there is text, so "Hello" and "world" give "Hello
        // world" with no blank at either end.
        if (!text.empty()) text += ' ';
        text += word.text;
        records.push_back(
            {{"text", word.text}, {"start", word.start}, {"duration", word.duration}});
    }
    return Json{{"caption",
                 {{"active", true},
                  {"chunk_text", text},
                  {"words", records},
                  {"chunk_start_ms", chunk_start_ms}}}};
}

}  // namespace lirevo
