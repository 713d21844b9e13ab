#include "platform/fake/fake_keyboard.hpp"

#include <sstream>

namespace lirevo::fake {

namespace {

std::vector<std::string> split_keys(const std::string& combination) {
    std::vector<std::string> keys;
    std::string key;
    std::istringstream in(combination);
    while (std::getline(in, key, '+')) {
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

}  // namespace

class FakeRecording final : public KeyRecording {
  public:
    explicit FakeRecording(FakeKeyboard& keyboard) : keyboard_(keyboard) {}
    ~FakeRecording() override {
        std::lock_guard lock(keyboard_.mutex_);
        --keyboard_.recordings_;
    }
    std::optional<KeyEvent> next_event(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(keyboard_.mutex_);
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
    auto keys = split_keys(text);
    if (keys.empty()) return std::nullopt;
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    return joined;
}

std::optional<bool> FakeKeyboard::is_combination_held(const std::string& combination) {
    std::lock_guard lock(mutex_);
    ++state_queries;
    if (fail_state_query) return std::nullopt;
    return !held_.empty() && held_ == combination;
}

Result<HotkeyId> FakeKeyboard::register_hotkey(const std::string& combination,
                                               std::function<void()> on_release) {
    std::lock_guard lock(mutex_);
    if (auto it = refuse.find(combination); it != refuse.end()) return Failure{it->second};
    if (split_keys(combination).empty()) return Failure{"empty key combination"};
    const HotkeyId id = next_id_++;
    hotkeys_[id] = {combination, std::move(on_release)};
    return id;
}

bool FakeKeyboard::unregister_hotkey(HotkeyId id) {
    std::lock_guard lock(mutex_);
    return hotkeys_.erase(id) != 0;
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
    return true;
}

bool FakeKeyboard::send_combination(const std::string& combination) {
    auto keys = split_keys(combination);
    std::vector<KeyEvent> events;
    for (const auto& key : keys) events.push_back({key, true});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back({*it, false});
    if (!send_keys(events)) return false;
    if (on_combination_sent) on_combination_sent(combination);
    return true;
}

std::unique_ptr<KeyRecording> FakeKeyboard::begin_recording() {
    std::lock_guard lock(mutex_);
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
