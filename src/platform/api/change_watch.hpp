#pragma once
// How an event-fed service tells its caller that the state its queries answer from changed.

#include <functional>
#include <mutex>
#include <utility>

namespace lirevo {

// The callback given to a service's `watch_changes`. Replacing it waits for a call in
// progress, so once it has been replaced (or cleared) the old one is never called again.
class ChangeCallback {
  public:
    void set(std::function<void()> on_change) {
        std::lock_guard lock(mutex_);
        on_change_ = std::move(on_change);
    }
    // Calls the callback, if any; from any thread.
    void operator()() {
        std::lock_guard lock(mutex_);
        if (on_change_) on_change_();
    }

  private:
    std::mutex mutex_;
    std::function<void()> on_change_;
};

}  // namespace lirevo
