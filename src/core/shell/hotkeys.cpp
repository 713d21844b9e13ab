#include "core/shell/hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/shell/terminal_windows.hpp"

namespace lirevo {

namespace {

// Pauses or resumes through the reading controls; false when there are none yet.
bool pause_reading(HotkeyTarget& target) {
    const auto controls = target.hotkey_reading_controls();
    if (!controls) return false;
    controls->pause();
    return true;
}

// Runs an operation of the toolbar's script API by name; false when the toolbar has none.
bool toolbar_operation(HotkeyTarget& target, const char* name) {
    const auto api = target.hotkey_toolbar_api();
    if (!api || !api->has_method(name)) return false;
    (void)api->invoke(name, Json::array());
    return true;
}

struct ActionEffect {
    const char* action;
    HotkeyEffect effect;
};

// The effect of each action but play/stop, which only sets the polling loop's flag.
constexpr ActionEffect HOTKEY_CALLBACKS_BY_ACTION[] = {
    {"pause", [](HotkeyTarget& m) { return pause_reading(m); }},
    {"dictionary",
     [](HotkeyTarget& m) {
         m.open_search(std::nullopt);
         return true;
     }},
    {"translate",
     [](HotkeyTarget& m) {
         m.open_translate();
         return true;
     }},
    {"summarize",
     [](HotkeyTarget& m) {
         m.open_summary();
         return true;
     }},
    {"ocr",
     [](HotkeyTarget& m) {
         m.open_ocr();
         return true;
     }},
    {"write", [](HotkeyTarget& m) { return toolbar_operation(m, "toggle_write_mode"); }},
    {"settings",
     [](HotkeyTarget& m) {
         // Without a settings dialog the window manager logs that, once.
         (void)m.open_settings();
         return true;
     }},
    {"toggle_toolbar",
     [](HotkeyTarget& m) {
         m.toggle_toolbar_visibility();
         return true;
     }},
    // The toolbar profiles are not part of the program yet.
    {"next_profile", [](HotkeyTarget&) { return false; }},
};

std::string trimmed_lower(const std::string& text) {
    const auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), is_blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
    std::string out = first < last ? std::string(first, last) : std::string();
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A text as log lines show it: long ones shortened.
std::string shown(const std::string& text) {
    if (text.size() <= detail::LOGGED_COMBINATION_MAX) return text;
    std::string cut = text.substr(0, detail::LOGGED_COMBINATION_MAX);
    // Never half a character.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
    return cut + "... (" + std::to_string(text.size()) + " bytes)";
}

// The first white-space-separated word of the text, the ends trimmed.
std::string first_word(const std::string& text) {
    const std::u32string codes = utf8::decode(text);
    auto begin = std::find_if_not(codes.begin(), codes.end(), utf8::is_space);
    auto end = std::find_if(begin, codes.end(), utf8::is_space);
    return utf8::encode(std::u32string(begin, end));
}

bool is_blank_text(const std::string& text) {
    const std::u32string codes = utf8::decode(text);
    return std::all_of(codes.begin(), codes.end(), utf8::is_space);
}

}  // namespace

HotkeyEffect hotkey_effect(const std::string& action) {
    for (const auto& entry : HOTKEY_CALLBACKS_BY_ACTION) {
        if (action == entry.action) return entry.effect;
    }
    return nullptr;
}

bool is_hotkey_action(const std::string& action) {
    return std::any_of(std::begin(HOTKEY_ACTIONS), std::end(HOTKEY_ACTIONS),
                       [&](const char* known) { return action == known; });
}

Hotkeys::Hotkeys(Keyboard& keyboard, Mouse& mouse, Clipboard& clipboard, Clock& clock,
                 std::function<void()> on_play_stop, Accessibility* accessibility, Desktop* desktop)
    : keyboard_(keyboard),
      mouse_(mouse),
      clipboard_(clipboard),
      clock_(clock),
      on_play_stop_(std::move(on_play_stop)),
      accessibility_(accessibility),
      desktop_(desktop) {}

Hotkeys::~Hotkeys() { detach(); }

void Hotkeys::detach() {
    {
        std::lock_guard lock(change_);
        for (const auto& [action, entry] : registered_)
            (void)keyboard_.unregister_hotkey(entry.first);
        registered_.clear();
    }
    std::optional<ListenerId> listener;
    {
        std::lock_guard lock(mouse_mutex_);
        listener = std::exchange(mouse_listener_, std::nullopt);
    }
    if (listener) mouse_.remove_click_listener(*listener);
}

void Hotkeys::set_exclusive(bool exclusive) {
    std::lock_guard lock(change_);
    keyboard_.set_hotkeys_exclusive(exclusive);
}

std::optional<std::string> Hotkeys::in_force(const std::string& action) const {
    std::lock_guard lock(change_);
    if (auto it = registered_.find(action); it != registered_.end()) return it->second.second;
    return std::nullopt;
}

// ---- registering ----

void Hotkeys::run_action(const std::string& action, HotkeyTarget& target) {
    // On the keyboard's hook thread: nothing may escape into it.
    try {
        const HotkeyEffect effect = hotkey_effect(action);
        if (effect && effect(target)) return;
        bool first = false;
        {
            std::lock_guard lock(missing_mutex_);
            first = reported_missing_.insert(action).second;
        }
        if (first) log_info("The " + action + " hotkey's action is not available");
    } catch (const std::exception& error) {
        log_error("Hotkey " + action + " failed: " + error.what());
    } catch (...) {
        log_error("Hotkey " + action + " failed");
    }
}

Result<std::string> Hotkeys::_add_action_hotkey(const std::string& action,
                                                const std::string& combination,
                                                HotkeyTarget& target) {
    std::lock_guard lock(change_);
    return register_locked(action, combination, target);
}

Result<std::string> Hotkeys::register_locked(const std::string& action,
                                             const std::string& combination, HotkeyTarget& target) {
    auto fail = [](std::string why) -> Result<std::string> { return Failure{std::move(why)}; };
    if (!is_hotkey_action(action)) return fail("unknown action");
    if (action != "play_stop" && !hotkey_effect(action)) return fail("the action has no effect");
    const auto canonical = keyboard_.normalize_combination(combination);
    if (!canonical) return fail("cannot parse the key combination");
    for (const auto& [other, entry] : registered_) {
        if (other != action && entry.second == *canonical) {
            return fail("it is already the hotkey of " + other);
        }
    }
    std::function<void()> callback;
    if (action == "play_stop") {
        callback = on_play_stop_;
    } else {
        callback = [this, action, &target] { run_action(action, target); };
    }
    auto id = keyboard_.register_hotkey(*canonical, std::move(callback));
    if (!id) return fail(id.error());
    if (auto old = registered_.find(action); old != registered_.end()) {
        (void)keyboard_.unregister_hotkey(old->second.first);
    }
    registered_[action] = {id.value(), *canonical};
    return *canonical;
}

void Hotkeys::_register_all_hotkeys(RuntimeState& state, HotkeyTarget& target) {
    std::lock_guard lock(change_);
    const HotkeyTable table = state.hotkeys.get();
    for (const auto& row : table) {
        // Named, not bound: a lambda below uses the action.
        const std::string& action = row.first;
        const std::string& entry = row.second;
        // Play/stop always has a hotkey, as the polling loop's key check does.
        const std::string combination = action == "play_stop" ? state.hotkey() : entry;
        if (trimmed_lower(combination).empty()) continue;
        // One that fails (unreadable, a key the keyboard lacks, another action's) is skipped
        // silently: the action has no hotkey until it is changed. Reading must always have a
        // key: a play/stop combination that fails falls back to f8 for this run (the stored
        // entry stays, as the user wrote it), and says so once.
        auto in_force = register_locked(action, combination, target);
        if (!in_force && action == "play_stop" && trimmed_lower(combination) != "f8") {
            const std::string why = in_force.error();
            in_force = register_locked(action, "f8", target);
            log_error("Play/stop hotkey " + shown(combination) + " cannot be used (" + why +
                      "); using f8" + (in_force ? "" : ", which cannot be used either"));
            if (in_force) {
                state.hotkeys.with([&](HotkeyTable& live) {
                    for (auto& [a, c] : live) {
                        if (a == action) c = *in_force;
                    }
                });
            }
            continue;
        }
        if (!in_force) continue;
        if (!entry.empty() && *in_force != entry) {
            state.hotkeys.with([&](HotkeyTable& live) {
                for (auto& [a, c] : live) {
                    if (a == action) c = *in_force;
                }
            });
        }
    }
}

void Hotkeys::save_table(RuntimeState& state) {
    Json hotkeys = Json::object();
    for (const auto& [action, combination] : state.hotkeys.get()) hotkeys[action] = combination;
    (void)update_settings([&](Json& settings) { settings["hotkeys"] = hotkeys; });
}

bool Hotkeys::_set_action_hotkey(RuntimeState& state, HotkeyTarget& target,
                                 const std::string& action,
                                 const std::optional<std::string>& text) {
    std::lock_guard lock(change_);
    // 1. Only the actions of the table.
    if (!is_hotkey_action(action)) {
        log_error("Failed to set " + shown(action) + " hotkey: not a hotkey action");
        return false;
    }
    std::string combination = trimmed_lower(text.value_or(""));
    if (action == "play_stop" && combination.empty()) combination = "f8";

    // 2. The old hotkey goes first, so that the new one may use the same keys.
    std::optional<std::string> old;
    if (auto it = registered_.find(action); it != registered_.end()) {
        old = it->second.second;
        (void)keyboard_.unregister_hotkey(it->second.first);
        registered_.erase(it);
    }
    auto set_entry = [&](const std::string& value) {
        state.hotkeys.with([&](HotkeyTable& table) {
            for (auto& [a, c] : table) {
                if (a == action) c = value;
            }
        });
    };

    // 3. Cleared.
    if (combination.empty()) {
        set_entry("");
        save_table(state);
        log_info("Hotkey for " + action + " cleared");
        return true;
    }

    // 4. The new one in force.
    const auto in_force = register_locked(action, combination, target);
    if (in_force) {
        set_entry(*in_force);
        save_table(state);
        log_info("Hotkey for " + action + " changed to: " + *in_force);
        return true;
    }

    // 5. Refused: the old one again.
    log_error("Failed to set " + action + " hotkey to " + shown(combination) + ": " +
              in_force.error());
    if (old) (void)register_locked(action, *old, target);
    return false;
}

// ---- recording ----

std::optional<std::string> Hotkeys::_capture_hotkey(RuntimeState&, HotkeyTarget&) {
    // 1. Every key event goes to the recording, none to an application (or another hotkey).
    auto recording = keyboard_.begin_recording();
    if (!recording) {
        log_error("Could not record a hotkey: the keyboard cannot be recorded");
        return std::nullopt;
    }
    // 2. The held keys in the order first pressed, and the deadline.
    std::vector<std::string> held;
    const auto deadline = clock_.monotonic() + detail::HOTKEY_CAPTURE_TIMEOUT_S;
    auto compose = [&](const std::vector<std::string>& names) -> std::string {
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : "+") + name;
        if (auto canonical = keyboard_.normalize_combination(joined)) return *canonical;
        return names.back();
    };
    // 3. Waits in short slices, so that the clock given decides when the time is up.
    while (clock_.monotonic() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            deadline - clock_.monotonic());
        const auto slice_end =
            std::chrono::steady_clock::now() +
            std::min<std::chrono::steady_clock::duration>(left, detail::HOTKEY_CAPTURE_SLICE);
        auto event = recording->next_event(slice_end);
        if (!event) {
            // Returned before its time: the recording has failed.
            if (std::chrono::steady_clock::now() < slice_end) return std::nullopt;
            continue;
        }
        if (event->name.empty()) continue;
        if (event->pressed) {
            // 4. A press joins the list once.
            if (std::find(held.begin(), held.end(), event->name) == held.end())
                held.push_back(event->name);
            continue;
        }
        // 5. The first release ends the recording.
        return compose(held.empty() ? std::vector<std::string>{event->name} : held);
    }
    // 6. The recording's hook goes with `recording`.
    return std::nullopt;
}

// ---- the mouse gesture ----

void Hotkeys::_register_mouse_hotkey(HotkeyTarget& target) {
    auto id = mouse_.add_click_listener(
        [this, &target](std::optional<ScreenPoint> at) { _on_mouse_click(target, at); });
    if (!id) {
        log_error("Failed to register mouse hotkey: " + id.error());
        return;
    }
    {
        std::lock_guard lock(mouse_mutex_);
        mouse_listener_ = id.value();
    }
    log_info("Mouse hotkey registered");
}

void Hotkeys::_on_mouse_click(HotkeyTarget& target, std::optional<ScreenPoint> at) {
    try {
        // 1. Only with Shift and Ctrl held.
        if (!keyboard_.is_combination_held(detail::MOUSE_GESTURE_KEYS).value_or(false)) return;
        // 2. The first click of a pair is only remembered.
        {
            std::lock_guard lock(mouse_mutex_);
            const auto now = clock_.monotonic();
            if (!last_click_ || now - *last_click_ >= detail::MOUSE_DOUBLE_CLICK) {
                last_click_ = now;
                return;
            }
            // 3. The second: a third click starts a new pair.
            last_click_.reset();
        }
        // 4. The word under the pointer in the application's accessible text, which Shift
        // cannot change (held, it makes the double-click extend the selection from the
        // caret); else the word the double-click selected, copied.
        std::optional<std::string> word = accessible_word(at);
        if (!word) word = copied_word();
        // 5. Looked up; the clipboard is left as it is (holding the copy, if one was made).
        if (word) target.open_search(*word);
    } catch (const std::exception& error) {
        // 6. The gesture stays installed.
        log_error(std::string("Mouse hotkey error: ") + error.what());
    } catch (...) {
        log_error("Mouse hotkey error: unknown error");
    }
}

std::optional<std::string> Hotkeys::accessible_word(std::optional<ScreenPoint> at) {
    if (!accessibility_ || !at) return std::nullopt;
    const auto text = accessibility_->word_at_point(*at);
    if (!text || is_blank_text(*text)) return std::nullopt;
    return first_word(*text);
}

std::optional<std::string> Hotkeys::copied_word() {
    clock_.sleep_for(detail::MOUSE_SETTLE);
    // What the double-click selected, where the application holds it apart from the
    // clipboard: no key is sent. A terminal gets no copy keys (they would interrupt or type).
    std::optional<WindowHandle> front;
    if (desktop_) {
        try {
            front = desktop_->foreground_window();
        } catch (...) {
        }
    }
    if (front) {
        std::optional<std::string> marked;
        try {
            marked = clipboard_.marked_text_in(*front);
        } catch (...) {
        }
        if (marked && !is_blank_text(*marked)) return first_word(*marked);
        if (is_terminal_window(*desktop_, accessibility_, *front)) return std::nullopt;
    }
    auto reference = clipboard_.sequence_number();
    if (!keyboard_.send_keys(detail::CTRL_C_INPUT_BATCH)) {
        log_error("Mouse hotkey error: the copy keys could not be sent");
        return std::nullopt;
    }
    // The copied word, or nothing after the wait.
    const auto deadline = clock_.monotonic() + detail::MOUSE_COPY_WAIT;
    for (;;) {
        const auto current = clipboard_.sequence_number();
        if (current != reference) {
            auto text = clipboard_.get_text();
            if (text && !is_blank_text(*text) &&
                text->rfind(detail::GESTURE_CLIPBOARD_MARKER, 0) != 0) {
                return first_word(*text);
            }
            reference = current;
        }
        if (clock_.monotonic() >= deadline) return std::nullopt;
        clock_.sleep_for(detail::MOUSE_CLIPBOARD_POLL);
    }
}

}  // namespace lirevo
