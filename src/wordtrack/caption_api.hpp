#pragma once
// The caption bar's script API. The bar shows the chunk being spoken and highlights its words
// by its own clock from the chunk's word timings (the "caption" patch).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_types.hpp"
#include "core/bridge/runtime_state.hpp"
#include "core/bridge/script_bridge.hpp"

namespace lirevo {

class WebWindow;

// The English texts of the caption page, by key.
inline constexpr std::pair<const char*, const char*> CAPTION_TEXTS[] = {
    {"caption_region", "Now reading"},
    {"caption_close", "Hide captions"},
    {"caption_waiting", "Waiting for speech..."},
};

class CaptionApi : public ScriptApi {
  public:
    CaptionApi(RuntimeState& state, std::function<std::shared_ptr<WebWindow>()> get_window);

    // {"theme": the theme payload, "texts", "language"}.
    Json ready();
    // The bar's own close control: hides the window; the read goes on.
    void dismiss();

  private:
    RuntimeState& state_;
    std::function<std::shared_ptr<WebWindow>()> get_window_;
};

// The "caption" patch of one chunk: its words' texts joined by single spaces, the records as
// they came, and the chunk's start in epoch milliseconds.
Json caption_patch(const std::vector<WordTiming>& words, double chunk_start_ms);

}  // namespace lirevo
