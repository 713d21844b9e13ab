/*
 * Serves the script side of the summary dialog: text from the page is summarised, recorded in
 * history, announced and counted in the session statistics, in that order. Past results come back
 * through the shared history functions under the summary feature, and reading aloud is passed to
 * the speech helper. A factory builds one object per dialog.
 */
#include "tools/summary_api.hpp"

#include <algorithm>
#include <climits>

#include "core/bridge/runtime_state.hpp"
#include "tools/result_history.hpp"
#include "tools/text_summarizer.hpp"

namespace lirevo {

SummaryApi::SummaryApi(const DialogInputs& inputs, SpeechEngine* speech)
    : ToolDialogApi("summary", inputs, speech), prefill_(inputs) {
    expose("ready", &SummaryApi::ready, this);
    expose("summarize", &SummaryApi::summarize, this);
    expose("get_history", &SummaryApi::get_history, this);
    expose("load_history_entry", &SummaryApi::load_history_entry, this);
    expose("speak", &SummaryApi::speak, this);
    expose("speak_with_highlight", &SummaryApi::speak_with_highlight, this);
    expose("stop_speaking", &SummaryApi::stop_speaking, this);
    expose("close", &SummaryApi::close, this);
}

JsonObject SummaryApi::ready() {
    Json record = tool_dialog_ready_record(state);
    record["initial_text"] = prefill_.text_for_ready();
    return {record};
}

std::string SummaryApi::summarize(const std::string& text, std::optional<long> num_sentences) {
    const long asked = num_sentences.value_or(DEFAULT_SUMMARY_SENTENCES);
    // Where long is wider than int, a plain cast could change the value; with a 32-bit int,
    // 3000000000 becomes 2147483647 here.
    const int count = static_cast<int>(std::clamp<long>(asked, INT_MIN, INT_MAX));
    const std::string summary = summarize_text(text, count);
    record_history_entry(HistoryFeature::summary, {{"source", text}, {"summary", summary}});
    if (summary.empty()) {
        announce_failure("could_not_summarize");
    } else {
        announce_result("summary_title", summary);
    }
    // Counts the source, not the summary: a 500-word text adds 500 even when the summary is empty.
    const long words = static_cast<long>(count_words(text));
    state.session_stats.with([&](SessionStats& stats) { stats.words_summarized += words; });
    state.record_session_activity("summarize");
    return summary;
}

// The lirevo:: qualifier is required, since the member's own name hides the free function.
JsonArray SummaryApi::get_history() { return {lirevo::get_history(HistoryFeature::summary)}; }

Json SummaryApi::load_history_entry(const Json& index) {
    return lirevo::load_history_entry(HistoryFeature::summary, index);
}

void SummaryApi::speak(const std::string& text) { speech_.speak(text); }

void SummaryApi::speak_with_highlight(const std::string& text) {
    speech_.speak_with_highlight(text);
}

DialogApiFactory summary_api_factory(SpeechGetter speech) {
    return [speech = std::move(speech)](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        // The getter runs at each dialog's creation, not when the factory is made; an empty getter
        // gives a null engine.
        return std::make_shared<SummaryApi>(inputs, speech ? speech() : nullptr);
    };
}

}  // namespace lirevo
