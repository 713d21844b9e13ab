/*
 * Holds the English interface texts and looks them up by key. UI_TEXTS owns the table, get_text
 * finds an entry in a map built from it, and the result then passes through translate_text, which
 * at present hands it back unchanged whatever the target language. A lookup therefore needs no
 * file, no network and no set-up call beforehand.
 */
#include "language/lirevo_localization.hpp"

#include <unordered_map>

namespace lirevo {

const std::vector<std::pair<std::string, std::string>>& UI_TEXTS() {
    // Built at the first call and kept until the program exits, so the returned reference stays
    // good for callers that hold it. A vector of pairs keeps the written order, which a hash map
    // would lose.
    static const std::vector<std::pair<std::string, std::string>> texts = {
        // Toolbar
        {"stop_tooltip", "Stop"},
        {"pause_tooltip", "Pause/Resume"},
        {"speed_tooltip", "Adjust reading speed"},
        {"voice_tooltip", "Select language & voice"},
        {"search_tooltip", "Search clipboard text"},
        {"write_tooltip", "Read while writing mode"},
        {"settings_tooltip", "Settings"},
        {"reading_speed", "Reading speed"},
        {"wpm", "wpm"},
        {"language", "Language"},
        {"voice", "VOICE"},
        {"recently_read", "Recently read"},
        {"nothing_read_yet", "Nothing read yet"},
        // Translate, summary and dictionary dialogs
        {"close", "Close"},
        {"settings_title", "Settings"},
        {"app_language", "App Language"},
        {"dictionary_search", "Dictionary Search"},
        {"type_word", "Type a word..."},
        {"type_word_search_prompt", "Type a word and press Enter to search"},
        {"no_word_entered", "Please enter a word"},
        {"searching", "Searching..."},
        {"word_not_found", "Word not found"},
        {"search", "Search"},
        {"translate", "Translate"},
        {"translation", "Translation"},
        {"original", "Original"},
        {"auto_detect", "Auto-detect"},
        {"type_or_paste_to_translate", "Type or paste text to translate."},
        {"translating", "Translating\u2026"},
        {"translation_error", "Translation error"},
        {"summary_title", "Summary"},
        {"summarize", "Summarize"},
        {"length", "Length"},
        {"sentences", "sentences"},
        {"type_or_paste_to_summarize", "Type or paste text above, then summarize."},
        {"summarizing", "Summarizing\u2026"},
        {"could_not_summarize", "Could not summarize this text."},
        {"copy", "Copy"},
        {"read_aloud", "Read aloud"},
        {"my_words", "My words"},
        {"no_saved_words", "No saved words yet - tap the star next to a word to save it."},
        {"remove_word", "Remove"},
        {"history_label", "Recent"},
        {"no_history_yet", "Nothing here yet."},
        {"reflow_paragraphs", "Reflow paragraphs"},
        {"smart_highlights", "Smart Highlights (marks long words/sentences)"},
        {"swap_languages", "Swap languages"},
    };
    return texts;
}

std::string translate_text(const std::string& text, const std::string& /*target_lang*/) {
    // Only English is built in so far: every text is shown as written.
    return text;
}

std::string get_text(const std::string& key, const std::string& target_lang) {
    // A copy of the table made once, at the first lookup. If a key were listed twice, the earlier
    // entry would win, because building the map from a range skips keys it already has.
    static const std::unordered_map<std::string, std::string> by_key(UI_TEXTS().begin(),
                                                                     UI_TEXTS().end());
    auto it = by_key.find(key);
    // The match is exact, including case: "wpm" gives "wpm" and "voice" gives "VOICE", while
    // "Voice" is not in the table and comes back as "Voice".
    return translate_text(it == by_key.end() ? key : it->second, target_lang);
}

}  // namespace lirevo
