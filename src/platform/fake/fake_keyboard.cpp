/*
 * Keeps held keys, hotkeys, listeners, recorded events and sent events in memory behind one mutex,
 * so that a test can play the user while other code uses the keyboard interface. Callbacks run
 * with that mutex released, which lets them call the keyboard again. Hotkeys and held keys are
 * matched by exact text, so both sides have to spell a combination the same way. The count of live
 * recordings gates the rest: above zero, hotkeys and listeners get nothing.
 */
#include "platform/fake/fake_keyboard.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "platform/common/key_combination.hpp"

namespace lirevo::fake {

namespace {

// Empty parts are dropped, so "ctrl++c" gives "ctrl" and "c", and "+" alone gives no keys.
std::vector<std::string> split_keys(const std::string& combination) {
    std::vector<std::string> keys;
    std::string key;
    std::istringstream in(combination);
    while (std::getline(in, key, '+')) {
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

constexpr const char* NAMED_KEYS[] = {
    "space", "enter",     "esc",     "tab",       "backspace", "delete",       "insert",
    "home",  "end",       "page up", "page down", "left",      "right",        "up",
    "down",  "caps lock", "pause",   "menu",      "num lock",  "print screen", "scroll lock"};

bool known_key(const std::string& name) {
    if (common::is_modifier_name(name) ||
        std::find(std::begin(NAMED_KEYS), std::end(NAMED_KEYS), name) != std::end(NAMED_KEYS)) {
        return true;
    }
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        // Printable ASCII only. The space goes by its name "space", and '+' is the separator, so
        // neither is accepted as a character.
        return c > ' ' && c < 0x7f && c != '+';
    }
    // "f" alone was settled above as a letter. With one or two digits left, `std::stoi` cannot
    // throw; "f24" passes, "f0" and "f25" do not.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = std::stoi(name.substr(1));
        return n >= 1 && n <= 24;
    }
    return false;
}

// Changes ASCII letters only and keeps inner spaces: " Page Up " becomes "page up", as the key
// table has it. Text of nothing but spaces becomes empty.
std::string lowered_and_trimmed(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    return first == std::string::npos ? "" : name.substr(first, last - first + 1);
}

}  // namespace

class FakeRecording final : public KeyRecording {
  public:
    // `begin_recording` raises the count and still holds the keyboard's mutex here, so locking it
    // in this constructor would deadlock.
    explicit FakeRecording(FakeKeyboard& keyboard) : keyboard_(keyboard) {}
    // Gives the keys back once no other recording is left. The keyboard has to outlive this
    // object.
    ~FakeRecording() override {
        std::lock_guard lock(keyboard_.mutex_);
        --keyboard_.recordings_;
    }
    std::optional<KeyEvent> next_event(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(keyboard_.mutex_);
        // The condition is checked before waiting, so an event already queued is returned even
        // when the deadline has passed. Events queued before the recording began count too, and
        // unread ones stay for the next recording.
        if (!keyboard_.recorded_cv_.wait_until(lock, deadline,
                                               [this] { return !keyboard_.recorded_.empty(); })) {
            return std::nullopt;
        }
        KeyEvent event = keyboard_.recorded_.front();
        keyboard_.recorded_.pop_front();
        return event;
    }

  private:
    FakeKeyboard& keyboard_;
};

void FakeKeyboard::hold(const std::string& combination) {
    {
        std::lock_guard lock(mutex_);
        held_ = combination;
    }
    // Called after the lock is gone, since a callback that asks `is_combination_held` takes the
    // same non-recursive mutex.
    on_change_();
}

void FakeKeyboard::release_all() {
    {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    on_change_();
}

bool FakeKeyboard::watch_changes(std::function<void()> on_change) {
    if (!notifies_changes) return false;
    on_change_.set(std::move(on_change));
    return true;
}

int FakeKeyboard::fire_release(const std::string& combination) {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        // A recording takes every key from the program's hotkeys too.
        if (recordings_ > 0) return 0;
        // Registering a combination twice makes both entries fire. Because these are copies, a
        // hotkey that an earlier callback unregisters still runs in this round.
        for (auto& [id, entry] : hotkeys_) {
            if (entry.first == combination) callbacks.push_back(entry.second);
        }
    }
    for (auto& callback : callbacks) callback();
    return static_cast<int>(callbacks.size());
}

void FakeKeyboard::queue_recorded(const std::vector<KeyEvent>& events) {
    {
        std::lock_guard lock(mutex_);
        recorded_.insert(recorded_.end(), events.begin(), events.end());
    }
    recorded_cv_.notify_all();
}

void FakeKeyboard::emit_to_listeners(const KeyEvent& event) {
    std::vector<std::function<void(const KeyEvent&)>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (recordings_ > 0) return;
        for (auto& [id, callback] : listeners_) callbacks.push_back(callback);
    }
    for (auto& callback : callbacks) callback(event);
}

std::vector<KeyEvent> FakeKeyboard::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeKeyboard::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> combinations;
    for (const auto& [id, entry] : hotkeys_) combinations.push_back(entry.first);
    return combinations;
}

bool FakeKeyboard::recording_active() const {
    std::lock_guard lock(mutex_);
    return recordings_ > 0;
}

std::optional<std::string> FakeKeyboard::normalize_combination(const std::string& text) {
    // The same form as the real keyboards: lower case, modifiers first in a fixed order, each
    // key once, every name known.
    auto keys = split_keys(text);
    for (auto& key : keys) key = lowered_and_trimmed(key);
    return common::canonical_key_combination(keys, known_key);
}

std::optional<bool> FakeKeyboard::is_combination_held(const std::string& combination) {
    std::lock_guard lock(mutex_);
    // Counted before the early answers, so failed queries count too.
    ++state_queries;
    if (fail_state_query) return std::nullopt;
    // While recording, no key counts as held for the program.
    if (recordings_ > 0) return false;
    // Compares whole texts: with "ctrl+c" held, "ctrl" answers false.
    return !held_.empty() && held_ == combination;
}

Result<HotkeyId> FakeKeyboard::register_hotkey(const std::string& combination,
                                               std::function<void()> on_release) {
    std::lock_guard lock(mutex_);
    if (auto it = refuse.find(combination); it != refuse.end()) return Failure{it->second};
    if (split_keys(combination).empty()) return Failure{"empty key combination"};
    // Hotkeys and listeners draw from one counter that `remove_all_hooks` does not reset, so an
    // old id cannot remove a later entry.
    const HotkeyId id = next_id_++;
    hotkeys_[id] = {combination, std::move(on_release)};
    return id;
}

bool FakeKeyboard::unregister_hotkey(HotkeyId id) {
    std::lock_guard lock(mutex_);
    return hotkeys_.erase(id) != 0;
}

void FakeKeyboard::set_hotkeys_exclusive(bool exclusive) {
    std::lock_guard lock(mutex_);
    exclusive_ = exclusive;
}

bool FakeKeyboard::hotkeys_exclusive() const {
    std::lock_guard lock(mutex_);
    return exclusive_;
}

void FakeKeyboard::remove_all_hooks() {
    std::lock_guard lock(mutex_);
    hotkeys_.clear();
    listeners_.clear();
    ++remove_all_calls;
}

bool FakeKeyboard::send_keys(const std::vector<KeyEvent>& events) {
    {
        std::lock_guard lock(mutex_);
        if (fail_send) return false;
        sent_.insert(sent_.end(), events.begin(), events.end());
    }
    if (on_keys_sent) on_keys_sent(events);
    return true;
}

bool FakeKeyboard::send_combination(const std::string& combination) {
    auto keys = split_keys(combination);
    std::vector<KeyEvent> events;
    // "ctrl+c" becomes ctrl true, c true, c false, ctrl false, the second half in reverse order.
    // `on_keys_sent` runs before `on_combination_sent`, and neither runs when sending fails.
    for (const auto& key : keys) events.push_back({key, true});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back({*it, false});
    if (!send_keys(events)) return false;
    if (on_combination_sent) on_combination_sent(combination);
    return true;
}

std::unique_ptr<KeyRecording> FakeKeyboard::begin_recording() {
    std::lock_guard lock(mutex_);
    // Counts refused attempts as well.
    ++recording_starts;
    if (fail_recording) return nullptr;
    ++recordings_;
    return std::make_unique<FakeRecording>(*this);
}

std::optional<ListenerId> FakeKeyboard::add_listener(
    std::function<void(const KeyEvent&)> callback) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    listeners_[id] = std::move(callback);
    return id;
}

void FakeKeyboard::remove_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

}  // namespace lirevo::fake
