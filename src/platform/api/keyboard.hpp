#pragma once
// Global keyboard: hotkeys, key state, synthetic input, recording and listening.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// One key going down or up, named as in key combination texts ("ctrl", "shift", "f8", "a").
struct KeyEvent {
    std::string name;
    bool pressed = true;  // false for a release
};

using HotkeyId = std::uint64_t;
using ListenerId = std::uint64_t;

// A running recording: every key event is taken away from the applications until the
// object is destroyed, which removes the recording hook.
class KeyRecording {
  public:
    virtual ~KeyRecording() = default;
    // The next key event, waiting no longer than the deadline; nullopt at the deadline or
    // when the hook failed.
    virtual std::optional<KeyEvent> next_event(std::chrono::steady_clock::time_point deadline) = 0;
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // Puts a key combination text ("ctrl+shift+p") into canonical form (modifiers first,
    // lower case); nullopt when the text names a key this keyboard does not know.
    virtual std::optional<std::string> normalize_combination(const std::string& text) = 0;

    // Whether every key of the combination is held down at this moment; nullopt when the
    // state cannot be read or the text cannot be parsed.
    virtual std::optional<bool> is_combination_held(const std::string& combination) = 0;

    // Whether this keyboard keeps the key state that `is_combination_held` answers from
    // events: then it calls `on_change` (on any thread) whenever a key goes down or up, and
    // answers true; otherwise (the default) it answers false and the caller polls. A later
    // call replaces the callback; an empty one stops the calls.
    virtual bool watch_changes(std::function<void()> on_change) {
        (void)on_change;
        return false;
    }

    // Registers a global hotkey that calls `on_release` (on a hook thread) when the
    // combination is released, without taking the keys from other applications (unless the
    // hotkeys are exclusive, below); its id. On failure the reason (for example an unknown key
    // name).
    virtual Result<HotkeyId> register_hotkey(const std::string& combination,
                                             std::function<void()> on_release) = 0;

    // Removes one hotkey. False when it was not registered.
    virtual bool unregister_hotkey(HotkeyId id) = 0;

    // Whether the registered hotkeys, and those registered later, also take their keys from
    // the other applications (off at first): while on, a hotkey's key reaches this program
    // alone. A key that another program has taken already, or a combination that cannot be
    // taken as one key (modifiers alone), is watched as when off; the keyboard logs that once
    // per combination. A keyboard that cannot take keys ignores the call.
    virtual void set_hotkeys_exclusive(bool exclusive) { (void)exclusive; }

    // Removes every hotkey, recording and listener of this program; failures are ignored.
    virtual void remove_all_hooks() = 0;

    // Sends key events as if typed, in order. False when the system refused any.
    virtual bool send_keys(const std::vector<KeyEvent>& events) = 0;

    // Sends the combination as press of each key in order, then release in reverse order.
    // False when a key is unknown or the system refused the input.
    virtual bool send_combination(const std::string& combination) = 0;

    // Starts recording keys (they reach no application meanwhile); nullptr on failure.
    virtual std::unique_ptr<KeyRecording> begin_recording() = 0;

    // Watches every key event without taking it from the applications (read-while-writing).
    // The callback runs on a hook thread. nullopt when the listener cannot be installed.
    virtual std::optional<ListenerId> add_listener(
        std::function<void(const KeyEvent&)> callback) = 0;
    // An unknown id is ignored.
    virtual void remove_listener(ListenerId id) = 0;
};

}  // namespace lirevo
