#pragma once
// The translation dialog's script API: translate a text, the language pair it remembers,
// the result history, and read-aloud.
//
// `translate` is the one page call that fails: when the service fails, it throws, and the page's
// call is rejected (kind "failed") with the message naming the interface text of the failure:
// "no_connection" when the service could not be reached, "service_error" when it answered with
// an error status or an answer that could not be read.

#include <optional>
#include <string>

#include "tools/tool_dialog.hpp"

namespace lirevo {

class TranslationError;

// The interface text key a failed translation shows: "no_connection" or "service_error".
const char* translation_failure_key(const TranslationError& error);

class TranslateApi final : public ToolDialogApi {
  public:
    TranslateApi(const DialogInputs& inputs, SpeechEngine* speech);

    // {"source_lang", "target_lang", "language_options": [{"code", "label"}...] sorted by
    // English name, "theme", "language", "initial_text", "texts"}; "initial_text" is the
    // text marked in another application when the dialog opened, if it was copied by then
    // (MarkedTextPrefill), else "".
    JsonObject ready();
    // The translation; throws when the translation fails (nothing recorded then), with the
    // failure's text key as its message. The dialog's screen reader says the translation, or
    // urgently the failure's text.
    std::string translate(const std::string& text, const std::string& source_lang,
                          const std::string& target_lang);
    // Stores the pair in translate_source_lang and translate_target_lang.
    void persist_langs(const std::string& source_lang, const std::string& target_lang);
    JsonArray get_history();
    // {"source", "translated", "source_lang", "target_lang"}, or null.
    Json load_history_entry(const Json& index);
    // The language code is accepted and not used: speech uses the current voice.
    void speak(const std::string& text, const std::optional<std::string>& lang_code);
    void speak_with_highlight(const std::string& text, const std::optional<std::string>& lang_code);

  private:
    MarkedTextPrefill prefill_;
};

// The language options of the translate and OCR dialogs: every entry of the language list,
// named in the interface language where the tables know the name, sorted by that name.
Json translation_language_options(const std::string& ui_language = "en");

DialogApiFactory translate_api_factory(SpeechGetter speech);

}  // namespace lirevo
