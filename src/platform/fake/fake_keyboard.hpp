#pragma once
// A keyboard whose keys, hotkeys, recordings and listeners a test drives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/change_watch.hpp"
#include "platform/api/keyboard.hpp"

namespace lirevo::fake {

// Keyboard: keys held by the test, hotkeys that fire when the test releases them, a log of
// synthetic input, and recordings fed from a queue. Combination texts take the real
// keyboards' canonical form. While a recording runs, keys reach neither the hotkeys nor the
// listeners, and no combination counts as held.
class FakeKeyboard final : public Keyboard {
  public:
    // The combinations whose keys are held now; the state query answers from it.
    void hold(const std::string& combination);
    void release_all();
    // Fires every registered hotkey of the combination, as its release would.
    int fire_release(const std::string& combination);
    // Keys a recording will see, in order.
    void queue_recorded(const std::vector<KeyEvent>& events);
    // Feeds a key event to every listener.
    void emit_to_listeners(const KeyEvent& event);
    std::vector<KeyEvent> sent() const;
    std::vector<std::string> registered() const;  // combinations currently registered
    bool fail_state_query = false;
    bool fail_send = false;
    // When set before `watch_changes`, the keyboard reports every `hold` and `release_all`.
    bool notifies_changes = false;
    // Combinations `register_hotkey` refuses, with the reason given.
    std::map<std::string, std::string> refuse;
    // `begin_recording` fails.
    bool fail_recording = false;
    int recording_starts = 0;
    int remove_all_calls = 0;
    int state_queries = 0;
    // Called with each combination `send_combination` sent (set before the code under test
    // runs); the platform bundle passes it on to the clipboard's copy hook.
    std::function<void(const std::string& combination)> on_combination_sent;
    // Called with every batch `send_keys` sent (set before the code under test runs).
    std::function<void(const std::vector<KeyEvent>& events)> on_keys_sent;

    std::optional<std::string> normalize_combination(const std::string& text) override;
    std::optional<bool> is_combination_held(const std::string& combination) override;
    bool watch_changes(std::function<void()> on_change) override;
    Result<HotkeyId> register_hotkey(const std::string& combination,
                                     std::function<void()> on_release) override;
    bool unregister_hotkey(HotkeyId id) override;
    void set_hotkeys_exclusive(bool exclusive) override;
    // Whether the hotkeys are to take their keys from the other applications.
    bool hotkeys_exclusive() const;
    void remove_all_hooks() override;
    bool send_keys(const std::vector<KeyEvent>& events) override;
    bool send_combination(const std::string& combination) override;
    std::unique_ptr<KeyRecording> begin_recording() override;
    std::optional<ListenerId> add_listener(std::function<void(const KeyEvent&)> callback) override;
    void remove_listener(ListenerId id) override;

    bool recording_active() const;

  private:
    friend class FakeRecording;
    mutable std::mutex mutex_;
    std::condition_variable recorded_cv_;
    std::string held_;
    ChangeCallback on_change_;
    std::map<HotkeyId, std::pair<std::string, std::function<void()>>> hotkeys_;
    std::map<ListenerId, std::function<void(const KeyEvent&)>> listeners_;
    std::deque<KeyEvent> recorded_;
    std::vector<KeyEvent> sent_;
    std::uint64_t next_id_ = 1;
    int recordings_ = 0;
    bool exclusive_ = false;
};

}  // namespace lirevo::fake
