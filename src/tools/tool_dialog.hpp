#pragma once
// What the script APIs of the summary, translation and OCR dialogs share: the ready record's
// common fields, the session statistics of a use, and closing the window.

#include <functional>
#include <memory>
#include <string>

#include "base/settings_store.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_manager.hpp"
#include "reading/reading_history.hpp"
#include "tools/dialog_speech.hpp"

namespace lirevo {

class SpeechEngine;

// The speech engine of the program, looked up when a dialog opens (it exists once start-up
// has made it); may give null.
using SpeechGetter = std::function<SpeechEngine*()>;

// The fields every tool dialog's ready record carries: "theme" (the payload of the current
// theme), "language" (the interface language, for the page's lang attribute), "initial_text"
// (""), and "texts" (the shared dialog texts in that language).
Json tool_dialog_ready_record(RuntimeState& state);

// A tool dialog's script API base: read-aloud and closing.
class ToolDialogApi : public ScriptApi {
  public:
    ToolDialogApi(std::string window_name, const DialogInputs& inputs, SpeechEngine* speech);

    void stop_speaking();
    // Stops speech if any, destroys the window and tells the window manager.
    void close();

    DialogSpeech& speech() { return speech_; }

  protected:
    RuntimeState& state;
    std::function<std::shared_ptr<WebWindow>()> _get_window;
    std::function<void()> _close_step;
    DialogSpeech speech_;
};

}  // namespace lirevo
