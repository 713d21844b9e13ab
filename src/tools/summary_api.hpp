#pragma once
// The summary dialog's script API: summarize a text, its result history, and read-aloud.

#include <string>

#include "tools/tool_dialog.hpp"

namespace lirevo {

class SummaryApi final : public ToolDialogApi {
  public:
    SummaryApi(const DialogInputs& inputs, SpeechEngine* speech);

    // {"theme", "language", "initial_text", "texts"}; "initial_text" as the translation
    // dialog's.
    JsonObject ready();
    // The summary of the text with the count as sent (4 when not given); records it in the
    // summary history and counts the words in the session statistics. The dialog's screen
    // reader says the summary, or urgently that there is none.
    std::string summarize(const std::string& text, std::optional<long> num_sentences);
    // {"label", "at"} records, newest first.
    JsonArray get_history();
    // {"source", "summary"}, or null.
    Json load_history_entry(const Json& index);
    void speak(const std::string& text);
    void speak_with_highlight(const std::string& text);

  private:
    MarkedTextPrefill prefill_;
};

// The dialog factory the window manager is given.
DialogApiFactory summary_api_factory(SpeechGetter speech);

}  // namespace lirevo
