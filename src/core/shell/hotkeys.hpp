#pragma once
// Global hotkeys, one per action, read from the settings and registered with the platform's
// keyboard; recording a new combination; changing one with a fall-back to the old one; and
// the mouse gesture (Shift + Ctrl + double-click on a word looks it up in the dictionary). The
// gesture takes the word under the pointer from the application's accessible text where it
// has one; elsewhere it copies the word the double-click selected.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/bridge/runtime_state.hpp"
#include "core/shell/reading_controls.hpp"
#include "platform/api/accessibility.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/keyboard.hpp"
#include "platform/api/mouse.hpp"
#include "platform/api/result.hpp"

namespace lirevo {

class ScriptApi;

namespace detail {
// The longest wait for a recorded hotkey.
inline constexpr std::chrono::seconds HOTKEY_CAPTURE_TIMEOUT_S{8};
// How long one wait for a recorded key lasts before the clock is asked again.
inline constexpr std::chrono::milliseconds HOTKEY_CAPTURE_SLICE{50};
// The mouse gesture: the greatest gap between its two clicks, the wait for the application
// to select the word, the longest wait for the copied word, and how often the clipboard is
// looked at meanwhile.
inline constexpr std::chrono::milliseconds MOUSE_DOUBLE_CLICK{400};
inline constexpr std::chrono::milliseconds MOUSE_SETTLE{150};
inline constexpr std::chrono::milliseconds MOUSE_COPY_WAIT{400};
inline constexpr std::chrono::milliseconds MOUSE_CLIPBOARD_POLL{20};
// The modifiers the gesture needs, as a combination text.
inline constexpr const char* MOUSE_GESTURE_KEYS = "ctrl+shift";
// Clipboard text that begins with this is the program's own copy.
inline constexpr const char* GESTURE_CLIPBOARD_MARKER = "__NJQTXH_ZRBX_HLTGX__";
// The synthetic copy: Shift, which the user holds, goes up; C goes down and up; Shift goes
// down again to match the key still held. With Ctrl held the application sees Ctrl+C.
inline const std::vector<KeyEvent> CTRL_C_INPUT_BATCH = {
    {"shift", false}, {"c", true}, {"c", false}, {"shift", true}};
// Longer texts are shortened in log lines.
inline constexpr std::size_t LOGGED_COMBINATION_MAX = 80;
}  // namespace detail

// What the hotkey actions and the mouse gesture act on. The window manager is one; the
// hotkeys know it only as this.
class HotkeyTarget {
  public:
    // The dictionary, looking up the word when one is given.
    virtual void open_search(const std::optional<std::string>& initial_word) = 0;
    virtual void open_translate() = 0;
    virtual void open_summary() = 0;
    virtual void open_ocr() = 0;
    // False while the program has no settings dialog.
    virtual bool open_settings() = 0;
    virtual void toggle_toolbar_visibility() = 0;
    // The toolbar's script API, whose operations some actions run; null until it exists.
    virtual std::shared_ptr<ScriptApi> hotkey_toolbar_api() = 0;
    // The reads' play/stop and pause; null until the toolbar's API exists.
    virtual std::shared_ptr<ReadingControls> hotkey_reading_controls() = 0;

  protected:
    ~HotkeyTarget() = default;
};

// What a hotkey action does; false when the facility it needs is not there (yet).
using HotkeyEffect = bool (*)(HotkeyTarget&);

// The effect of every action but "play_stop" (which sets the polling loop's flag); null
// for an unknown action.
HotkeyEffect hotkey_effect(const std::string& action);
bool is_hotkey_action(const std::string& action);

// The hotkeys in force, the recording, and the mouse gesture. One object, made at start-up;
// its methods may be called from any thread (hook threads, page-call threads).
class Hotkeys {
  public:
    // `on_play_stop` runs on the keyboard's hook thread when the play/stop combination is
    // released. Without `accessibility` the gesture always copies its word; with `desktop` it
    // first takes the word the application holds as its marked text, and never sends the copy
    // keys into a terminal.
    Hotkeys(Keyboard& keyboard, Mouse& mouse, Clipboard& clipboard, Clock& clock,
            std::function<void()> on_play_stop, Accessibility* accessibility = nullptr,
            Desktop* desktop = nullptr);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Registers one action's combination so that it fires on release; the canonical text in
    // force, or why it was refused (a text that cannot be parsed, a key the keyboard lacks, a
    // combination another action already has).
    Result<std::string> _add_action_hotkey(const std::string& action,
                                           const std::string& combination, HotkeyTarget& target);
    // Every non-empty entry of the table (play/stop: its entry or "f8"); an entry that fails
    // is skipped and logged, the rest are still registered. Entries in force are put into
    // canonical form in the table (not saved).
    void _register_all_hotkeys(RuntimeState& state, HotkeyTarget& target);
    // Changes one action's hotkey: true when the new one is in force (or the hotkey was
    // cleared), false when it was refused (the old one then stays in force).
    bool _set_action_hotkey(RuntimeState& state, HotkeyTarget& target, const std::string& action,
                            const std::optional<std::string>& text);
    // Records the next combination (the keys reach no application meanwhile); nullopt after
    // 8 seconds without a key release, or when the keyboard cannot be recorded.
    std::optional<std::string> _capture_hotkey(RuntimeState& state, HotkeyTarget& target);
    // Installs the mouse gesture; logs whether that worked.
    void _register_mouse_hotkey(HotkeyTarget& target);
    // The gesture's callback, on each left-button release, with the pointer's position when
    // the mouse tells it.
    void _on_mouse_click(HotkeyTarget& target, std::optional<ScreenPoint> at = std::nullopt);

    // Whether the hotkeys in force, and those registered later, take their keys from the
    // other applications, so that they reach this program alone (the settings key
    // "exclusive_hotkeys"). A key another program holds is watched as before.
    void set_exclusive(bool exclusive);

    // Removes every hotkey and the gesture of this object (before what they call goes).
    void detach();
    // The action's combination in force, or nullopt.
    std::optional<std::string> in_force(const std::string& action) const;

  private:
    void run_action(const std::string& action, HotkeyTarget& target);
    Result<std::string> register_locked(const std::string& action, const std::string& combination,
                                        HotkeyTarget& target);
    void save_table(RuntimeState& state);
    // The gesture's word from the accessible text under the point, trimmed as a copied one
    // is; nullopt when there is none there.
    std::optional<std::string> accessible_word(std::optional<ScreenPoint> at);
    // The gesture's word as the application copies it: the synthetic Ctrl+C and the wait for
    // the clipboard; nullopt when nothing came.
    std::optional<std::string> copied_word();

    Keyboard& keyboard_;
    Mouse& mouse_;
    Clipboard& clipboard_;
    Clock& clock_;
    std::function<void()> on_play_stop_;
    Accessibility* accessibility_;
    Desktop* desktop_;

    // Hotkeys in force: action to its id and canonical combination. Changes hold `change_`
    // for their whole course, so that two pages cannot interleave theirs.
    mutable std::recursive_mutex change_;
    std::map<std::string, std::pair<HotkeyId, std::string>> registered_;

    std::mutex missing_mutex_;
    std::set<std::string> reported_missing_;

    std::mutex mouse_mutex_;
    std::optional<ListenerId> mouse_listener_;
    std::optional<std::chrono::steady_clock::time_point> last_click_;
};

}  // namespace lirevo
