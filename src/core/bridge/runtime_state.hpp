#pragma once
// The program's live, unsaved state, the text payloads of the pages, and state patches.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/settings_store.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

class WebWindow;

struct LanguageChoice {
    const char* code;
    const char* label;  // in the language itself; never translated
};

// The interface languages, in the order the settings offer them.
inline constexpr LanguageChoice LANGUAGE_CHOICES[] = {
    {"en", "English"},       {"da", "Dansk"},        {"de", "Deutsch"},
    {"fr", "Fran\u00e7ais"}, {"es", "Espa\u00f1ol"}, {"nl", "Nederlands"},
    {"sv", "Svenska"},       {"no", "Norsk"},        {"pl", "Polski"},
};

// Hotkey actions, in order, with the play/stop action first.
inline constexpr const char* HOTKEY_ACTIONS[] = {
    "play_stop", "pause", "dictionary", "translate",      "summarize",
    "ocr",       "write", "settings",   "toggle_toolbar", "next_profile",
};

namespace detail {
// Text keys every tool dialog receives when it names no list of its own.
extern const std::vector<std::string> DIALOG_TEXT_KEYS;
}  // namespace detail

// Usage of this session; never saved.
struct SessionStats {
    long words_read = 0;
    long words_summarized = 0;
    long words_translated = 0;
    long ocr_extracts = 0;
    // In the order each name was first counted (ties of "most used" go to the earlier one).
    nlohmann::ordered_map<std::string, long> feature_counts;
    nlohmann::ordered_map<std::string, long> profile_counts;
    std::deque<std::string> flow;  // oldest first, at most 20
};

// An ordered table from hotkey action to its key combination text ("" for none).
using HotkeyTable = std::vector<std::pair<std::string, std::string>>;
HotkeyTable default_hotkey_table();

// One instance, created at start-up and shared by every script API, the window manager and
// the workers. Flags and numbers are atomic; texts, handles and containers are guarded, so
// each write is seen whole by other threads.
class RuntimeState {
  public:
    explicit RuntimeState(Clock& clock = system_clock());

    static constexpr size_t RECENT_WINDOWS_MAX = 6;
    static constexpr size_t FLOW_MAX = 20;

    std::atomic<int> speed{160};
    std::atomic<int> volume{100};
    Guarded<std::optional<VoiceProfile>> selected_voice_profile;
    Guarded<std::vector<std::pair<std::string, VoiceProfile>>> voice_profiles;
    std::atomic<bool> is_paused{false};
    std::atomic<bool> read_while_writing_enabled{false};
    Guarded<std::string> status_text{std::string("Ready - mark text to read")};
    Guarded<HotkeyTable> hotkeys{default_hotkey_table()};
    Guarded<std::string> app_language{std::string("en")};
    Guarded<std::string> last_captured_text;
    Guarded<std::string> last_successful_text;
    Guarded<std::optional<WindowHandle>> last_external_hwnd;
    std::atomic<double> last_external_hwnd_time{0};
    Guarded<std::optional<WindowHandle>> preferred_source_hwnd;
    std::atomic<double> preferred_source_hwnd_time{0};
    // (window, seen-at seconds), most recent last, at most RECENT_WINDOWS_MAX.
    Guarded<std::deque<std::pair<WindowHandle, double>>> recent_external_hwnds;
    Guarded<std::shared_ptr<Worker>> reading_thread;
    Guarded<std::string> read_while_writing_buffer;
    Guarded<std::optional<double>> last_keystroke_time;
    std::atomic<bool> read_while_writing_chunk_touched_password_field{false};
    Guarded<std::shared_ptr<Worker>> keyboard_listener_thread;
    Guarded<std::shared_ptr<Worker>> read_while_writing_check_thread;
    const double session_started_at;
    Guarded<SessionStats> session_stats;

    // Counts one use of a feature and appends it to the flow (keeping the last 20).
    void record_session_activity(const std::string& feature);

    // The play/stop combination, "f8" when that entry is empty or missing.
    std::string hotkey() const;
    void set_hotkey(const std::string& combination);
};

// Hands the patch to the window's page (`WebWindow::apply_state`, which evaluates
// "window.__lirevo_apply_state(<patch>)"). A null window, a page not yet loaded or a window
// that has gone: nothing happens, nothing is logged.
void push_state(const std::shared_ptr<WebWindow>& window, const Json& patch);

// The toolbar's text record in an interface language; the hotkey is shown upper-cased in
// the Play tooltip (empty: "F8").
Json toolbar_texts(const std::string& language, const std::string& hotkey = "F8");

// Text key to text in the language, for the given keys (none or empty: the shared dialog
// list).
Json dialog_chrome_texts(const std::string& language, const std::vector<std::string>& keys = {});

// Upper-cases ASCII letters, as hotkeys are shown.
std::string upper_ascii(std::string text);

}  // namespace lirevo
