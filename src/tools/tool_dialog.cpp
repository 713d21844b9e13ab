#include "tools/tool_dialog.hpp"

#include "core/bridge/runtime_state.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"

namespace lirevo {

Json tool_dialog_ready_record(RuntimeState& state) {
    const std::string language = state.app_language.get();
    Json theme;
    try {
        theme = theme_payload();
    } catch (const std::exception& error) {
        log_error(std::string("Could not build the theme payload: ") + error.what());
        theme = nullptr;
    }
    return {{"theme", theme},
            {"language", language},
            {"initial_text", ""},
            {"texts", dialog_chrome_texts(language)}};
}

ToolDialogApi::ToolDialogApi(std::string window_name, const DialogInputs& inputs,
                             SpeechEngine* speech)
    : ScriptApi(std::move(window_name)),
      state(inputs.state),
      _get_window(inputs.get_window),
      _close_step(inputs.close_step),
      speech_(inputs.state, speech, inputs.get_toolbar_window, inputs.get_window) {}

void ToolDialogApi::stop_speaking() { speech_.stop_speaking(); }

void ToolDialogApi::close() {
    speech_.stop_speaking();
    if (_get_window) {
        if (auto window = _get_window()) {
            try {
                window->destroy();
            } catch (...) {
            }
        }
    }
    if (_close_step) _close_step();
}

}  // namespace lirevo
