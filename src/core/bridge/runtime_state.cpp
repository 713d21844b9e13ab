/*
 * Builds the JSON text records the pages receive, sends state patches to a window, and keeps the
 * session counts and the hotkey table. Counts and hotkeys are searched and changed inside one
 * `with` callback of their guard, which keeps a lookup together with the write that depends on it.
 * The text builders store nothing and look their texts up again on each call.
 */
#include "core/bridge/runtime_state.hpp"

#include <algorithm>

#include "language/localization.hpp"
#include "platform/api/web.hpp"

namespace lirevo {

namespace detail {
// The key names also become the JSON names that dialog_chrome_texts returns, so renaming one
// changes what a page receives.
const std::vector<std::string> DIALOG_TEXT_KEYS = {
    "close",
    "settings_title",
    "app_language",
    "dictionary_search",
    "type_word",
    "type_word_search_prompt",
    "no_word_entered",
    "searching",
    "word_not_found",
    "search",
    "translate",
    "translation",
    "original",
    "auto_detect",
    "type_or_paste_to_translate",
    "translating",
    "translation_error",
    "no_connection",
    "service_error",
    "summary_title",
    "summarize",
    "length",
    "sentences",
    "type_or_paste_to_summarize",
    "summarizing",
    "could_not_summarize",
    "copy",
    "read_aloud",
    "stop_tooltip",
    "my_words",
    "no_saved_words",
    "remove_word",
    "history_label",
    "no_history_yet",
    "reflow_paragraphs",
    "smart_highlights",
    "swap_languages",
};
}  // namespace detail

HotkeyTable default_hotkey_table() {
    HotkeyTable table;
    for (const char* action : HOTKEY_ACTIONS) table.emplace_back(action, "");
    // Relies on HOTKEY_ACTIONS listing play_stop first; another order would give f8 to a different
    // action.
    table.front().second = "f8";
    return table;
}

RuntimeState::RuntimeState(Clock& clock) : session_started_at(clock.wall_seconds()) {}

void RuntimeState::record_session_activity(const std::string& feature) {
    session_stats.with([&](SessionStats& stats) {
        ++stats.feature_counts[feature];
        // feature_counts keeps the full total while flow forgets: the 21st entry pushes out the
        // first.
        stats.flow.push_back(feature);
        while (stats.flow.size() > FLOW_MAX) stats.flow.pop_front();
    });
}

std::string RuntimeState::hotkey() const {
    return hotkeys.with([](const HotkeyTable& table) -> std::string {
        for (const auto& [action, combination] : table) {
            if (action == "play_stop") return combination.empty() ? "f8" : combination;
        }
        return "f8";
    });
}

// Stores an empty combination as it is; hotkey() then reports "f8" for it.
void RuntimeState::set_hotkey(const std::string& combination) {
    hotkeys.with([&](HotkeyTable& table) {
        for (auto& [action, value] : table) {
            if (action == "play_stop") {
                value = combination;
                return;
            }
        }
        // Inserted in front to keep the play/stop action first, as in HOTKEY_ACTIONS.
        table.insert(table.begin(), {"play_stop", combination});
    });
}

// The patch is evaluated as script, and ASCII-only output turns characters such as U+2028 into
// escapes.
void push_state(const std::shared_ptr<WebWindow>& window, const Json& patch) {
    if (!window) return;
    // Invalid UTF-8 is replaced rather than thrown on.
    (void)window->apply_state(
        patch.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace));
}

// Bytes above 0x7F pass unchanged, so multi-byte characters stay whole: "ctrl+é" becomes "CTRL+é".
std::string upper_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; });
    return text;
}

Json toolbar_texts(const std::string& language, const std::string& hotkey) {
    const std::string shown_hotkey = upper_ascii(hotkey.empty() ? std::string("F8") : hotkey);
    Json captions = Json::object();
    for (const ToolbarButton& button : TOOLBAR_BUTTONS) {
        captions[button.id] = translate_text(button.caption, language);
    }
    // Captions follow TOOLBAR_BUTTONS, but this list is written by hand: a button added there gets
    // a caption, yet no tooltip until it has an entry here.
    Json tooltips = {
        {"play", translate_text("Play", language) + " (" + shown_hotkey + ")"},
        {"stop", get_text("stop_tooltip", language)},
        {"pause", get_text("pause_tooltip", language)},
        {"speed", get_text("speed_tooltip", language)},
        {"voice", get_text("voice_tooltip", language)},
        {"dictionary", get_text("search_tooltip", language)},
        {"translate", translate_text("Translate selected or typed text", language)},
        {"summarize", translate_text("Summarize a long text down to key sentences", language)},
        {"ocr", translate_text("Read text out of a screenshot or image", language)},
        {"write", get_text("write_tooltip", language)},
        {"settings", get_text("settings_tooltip", language)},
    };
    Json record = {{"captions", captions}, {"tooltips", tooltips}};
    // These sit at the top level beside captions and tooltips, so a key with either name would
    // replace that object.
    for (const char* key : {"reading_speed", "wpm", "language", "voice", "recently_read",
                            "nothing_read_yet", "minimize", "close", "move_toolbar",
                            "words_per_minute", "preview_voice", "stop_preview"}) {
        record[key] = get_text(key, language);
    }
    return record;
}

Json dialog_chrome_texts(const std::string& language, const std::vector<std::string>& keys) {
    // Binds to one of two lists that both last for the whole call, so neither is copied; a key
    // given twice still yields one entry.
    const std::vector<std::string>& list = keys.empty() ? detail::DIALOG_TEXT_KEYS : keys;
    Json texts = Json::object();
    for (const auto& key : list) texts[key] = get_text(key, language);
    return texts;
}

}  // namespace lirevo
