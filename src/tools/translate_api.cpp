/*
 * Serves the translation page: it exposes the calls by name, passes the text to the translation
 * service and keeps the remembered language pair and the history. A successful translation is
 * announced, recorded and counted in that order, before it is returned to the page. A translation
 * failure is announced and rethrown as a text key, which skips all those steps. Read-aloud goes to
 * the speech object of the base class.
 */
#include "tools/translate_api.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/settings_model.hpp"
#include "core/bridge/runtime_state.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "tools/result_history.hpp"
#include "tools/text_translation.hpp"

namespace lirevo {

// A failure of a kind other than `unreachable` falls under "service_error", including kinds added
// later.
const char* translation_failure_key(const TranslationError& error) {
    return error.kind() == TranslationError::Kind::unreachable ? "no_connection" : "service_error";
}

Json translation_language_options(const std::string& ui_language) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [code, english] : LANGUAGE_NAME_MAP) {
        const std::string name(english);
        entries.emplace_back(std::string(code),
                             known_translation(name, ui_language).value_or(name));
    }
    // Names compare byte by byte, so one starting with an accented letter comes after those
    // starting with A to Z. Equal names keep the order of the language map.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    Json options = Json::array();
    for (const auto& [code, name] : entries) options.push_back({{"code", code}, {"label", name}});
    return options;
}

TranslateApi::TranslateApi(const DialogInputs& inputs, SpeechEngine* speech)
    : ToolDialogApi("translate", inputs, speech), prefill_(inputs) {
    expose("ready", &TranslateApi::ready, this);
    expose("translate", &TranslateApi::translate, this);
    expose("persist_langs", &TranslateApi::persist_langs, this);
    expose("get_history", &TranslateApi::get_history, this);
    expose("load_history_entry", &TranslateApi::load_history_entry, this);
    expose("speak", &TranslateApi::speak, this);
    expose("speak_with_highlight", &TranslateApi::speak_with_highlight, this);
    expose("stop_speaking", &TranslateApi::stop_speaking, this);
    expose("close", &TranslateApi::close, this);
}

JsonObject TranslateApi::ready() {
    const Json settings = load_settings();
    Json record = {
        {"source_lang", setting_text(settings, SettingKey::translate_source_lang)},
        {"target_lang", setting_text(settings, SettingKey::translate_target_lang)},
        {"language_options", translation_language_options(state.app_language.get())},
    };
    const Json common = tool_dialog_ready_record(state);
    // The common fields overwrite fields of the same key, and they bring an empty "initial_text".
    // The prefill must therefore be written after this loop, or the captured text would be lost.
    for (auto it = common.begin(); it != common.end(); ++it) record[it.key()] = it.value();
    // This call also switches the prefill to pushing, so a text captured from now on reaches the
    // page as a patch.
    record["initial_text"] = prefill_.text_for_ready();
    return {record};
}

std::string TranslateApi::translate(const std::string& text, const std::string& source_lang,
                                    const std::string& target_lang) {
    std::string translated;
    try {
        translated = translate_document_text(text, source_lang, target_lang);
    } catch (const TranslationError& error) {
        // Logged already; the page is told which of its texts to show.
        announce_failure(translation_failure_key(error));
        // The service's own error text is replaced by the key. Leaving here keeps a failed
        // translation out of the history and the statistics.
        throw std::runtime_error(translation_failure_key(error));
    }
    announce_result("translation", translated);
    record_history_entry(HistoryFeature::translate, {{"source", text},
                                                     {"translated", translated},
                                                     {"source_lang", source_lang},
                                                     {"target_lang", target_lang}});
    // The words counted are those of the source text, not of the translation.
    const long words = static_cast<long>(count_words(text));
    state.session_stats.with([&](SessionStats& stats) { stats.words_translated += words; });
    state.record_session_activity("translate");
    return translated;
}

void TranslateApi::persist_langs(const std::string& source_lang, const std::string& target_lang) {
    // Both codes are set in one update, so the pair is stored together.
    update_settings([&](Json& settings) {
        settings["translate_source_lang"] = source_lang;
        settings["translate_target_lang"] = target_lang;
    });
}

// Inside the class the plain name finds this method; the qualifier reaches the free function of
// the same name.
JsonArray TranslateApi::get_history() { return {lirevo::get_history(HistoryFeature::translate)}; }

Json TranslateApi::load_history_entry(const Json& index) {
    return lirevo::load_history_entry(HistoryFeature::translate, index);
}

void TranslateApi::speak(const std::string& text, const std::optional<std::string>&) {
    speech_.speak(text);
}

void TranslateApi::speak_with_highlight(const std::string& text,
                                        const std::optional<std::string>&) {
    speech_.speak_with_highlight(text);
}

DialogApiFactory translate_api_factory(SpeechGetter speech) {
    // The getter is called each time a dialog is made, not when the factory is, so an engine
    // created in between is found. An empty getter gives a null engine.
    return [speech = std::move(speech)](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        return std::make_shared<TranslateApi>(inputs, speech ? speech() : nullptr);
    };
}

}  // namespace lirevo
