/*
 * Sends a text to the online translator and judges the answer by how many of the source's distinct
 * words come back in it. The public entry starts an attempt with the retry allowed, and that
 * attempt calls itself at most once more with the retry off. No state is kept here between calls.
 */
#include "tools/text_translation.hpp"

#include <set>

#include "base/settings_store.hpp"
#include "language/online_translation_client.hpp"
#include "speech/speech_engine.hpp"
#include "tools/result_history.hpp"
#include "tools/text_words.hpp"

namespace lirevo {

namespace {

std::set<std::string> distinct_words(const std::string& text) {
    std::vector<std::string> words = lower_words(text);
    return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

std::string attempt(const std::string& text, const std::string& source_lang,
                    const std::string& target_lang, bool retry) {
    if (is_blank(text)) return {};
    // Defaults are filled in before the overlap test, which compares the codes and must see "auto"
    // rather than an empty one.
    const std::string source = source_lang.empty() ? DEFAULT_SOURCE_LANG : source_lang;
    const std::string target = target_lang.empty() ? DEFAULT_TARGET_LANG : target_lang;
    log_info("Translating document text (" + source + " -> " + target +
             "): " + cut_to_chars(text, 40) + "...");
    std::string answer;
    try {
        answer = translate_online(text, source, target).text;
    } catch (const std::exception& error) {
        log_error(std::string("Document translation error: ") + error.what());
        throw;
    }
    if (retry && _looks_untranslated(text, answer, source, target)) {
        log_info("Translation looked partial/untranslated - retrying once");
        try {
            // Passing false ends the recursion, so the second answer is returned without being
            // tested, even if it is no better.
            return attempt(text, source_lang, target_lang, false);
        } catch (...) {
            return answer;
        }
    }
    return answer;
}

}  // namespace

bool _looks_untranslated(const std::string& source, const std::string& answer,
                         const std::string& source_lang, const std::string& target_lang) {
    if (is_blank(answer)) return true;
    // Comes after the blank check, so an empty answer is retried even for equal codes.
    if (source_lang == target_lang && source_lang != "auto") return false;
    const std::set<std::string> source_words = distinct_words(source);
    if (source_words.size() < detail::UNTRANSLATED_MIN_WORDS) return false;
    const std::set<std::string> answer_words = distinct_words(answer);
    std::size_t shared = 0;
    for (const std::string& word : source_words) shared += answer_words.count(word);
    // Words found only in the answer don't count: 6 of 7 source words shared (0.857) looks
    // untranslated, 5 of 6 (0.833) does not.
    return static_cast<double>(shared) / static_cast<double>(source_words.size()) >=
           detail::UNTRANSLATED_OVERLAP;
}

std::string translate_document_text(const std::string& text, const std::string& source_lang,
                                    const std::string& target_lang) {
    return attempt(text, source_lang, target_lang, true);
}

}  // namespace lirevo
