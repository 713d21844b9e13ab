/*
 * Passes a test's left clicks to the registered listeners, copying the callbacks under the mutex
 * and running them after its release, so a listener may add or remove listeners.
 */
#include "platform/fake/fake_mouse.hpp"

#include <vector>

namespace lirevo::fake {

void FakeMouse::click(std::optional<ScreenPoint> at) {
    std::vector<ClickListener> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, callback] : listeners_) callbacks.push_back(callback);
    }
    for (auto& callback : callbacks) callback(at);
}

Result<ListenerId> FakeMouse::add_click_listener(ClickListener on_left_release) {
    std::lock_guard lock(mutex_);
    // A refused listener uses up no id.
    if (fail_install) return Failure{"no mouse hook"};
    const ListenerId id = next_++;
    listeners_[id] = std::move(on_left_release);
    return id;
}

void FakeMouse::remove_click_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

}  // namespace lirevo::fake
