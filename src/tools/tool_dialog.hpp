#pragma once
// What the script APIs of the summary, translation and OCR dialogs share: the ready record's
// common fields, the session statistics of a use, and closing the window.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

namespace detail {
// A result is said up to this many characters; the rest is in the dialog.
inline constexpr std::size_t ANNOUNCED_RESULT_MAX = 300;
}  // namespace detail

// What a dialog's screen reader says of a result: `label`, ": " and the result with every
// run of white space one blank, cut after ANNOUNCED_RESULT_MAX characters (at a blank when
// there is one in the last sixth) and then "…". Just the label for a blank result.
std::string announced_result(const std::string& label, const std::string& result);

// Has the window's screen reader say the text (WebWindow::announce); nothing without a window.
void announce_in(const std::shared_ptr<WebWindow>& window, const std::string& text, bool urgent);

// The text marked in another application when a text tool opens, for the page's text field
// to start from. The toolbar's capture copies it on a thread of its own while the window
// opens (the text tool waits for nothing); then the window is brought back to the front (the
// copy may have raised the source window). A text captured before the page asked for its
// ready record goes into that record; one captured later is pushed to the page as the patch
// {"marked_text": text}. The page fills its text field only while that is empty. Nothing comes
// when no text is marked, or without a toolbar API.
class MarkedTextPrefill {
  public:
    explicit MarkedTextPrefill(const DialogInputs& inputs);
    // For the ready record: the text captured so far ("" for none). From this call on, a text
    // captured later is pushed.
    std::string text_for_ready();

  private:
    struct Shared {
        std::mutex mutex;
        bool ready = false;
        std::optional<std::string> text;
        std::function<std::shared_ptr<WebWindow>()> get_window;
    };
    std::shared_ptr<Shared> shared_;
};

// A tool dialog's script API base: read-aloud and closing.
class ToolDialogApi : public ScriptApi {
  public:
    ToolDialogApi(std::string window_name, const DialogInputs& inputs, SpeechEngine* speech);

    void stop_speaking();
    // Stops speech if any, destroys the window and tells the window manager.
    void close();

    DialogSpeech& speech() { return speech_; }

  protected:
    // Has this dialog's screen reader say a result: the interface text of `label_key` and the
    // result (announced_result).
    void announce_result(const std::string& label_key, const std::string& result);
    // Has it say the interface text of `key`, urgently (a failure).
    void announce_failure(const std::string& key);

    RuntimeState& state;
    std::function<std::shared_ptr<WebWindow>()> _get_window;
    std::function<void()> _close_step;
    DialogSpeech speech_;
};

}  // namespace lirevo
