#pragma once
// Background workers: detached threads that never keep the process alive, with a handle
// that tells whether the work is still running.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lirevo {

class Worker {
  public:
    Worker() = default;
    bool is_alive() const { return alive_.load(); }
    // Waits until the work has finished or the timeout passed; true when it finished.
    bool wait_for(std::chrono::milliseconds timeout) const;

    // Marks the work as finished; called by the thread that ran it.
    void finish();

  private:
    std::atomic<bool> alive_{true};
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
};

// Runs `work` on a new detached thread. Exceptions that escape `work` are swallowed.
std::shared_ptr<Worker> start_worker(std::function<void()> work);

}  // namespace lirevo
