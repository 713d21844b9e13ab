#pragma once
// Doubles of the one-copy lock, the system's end requests and the shared file lock.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/api/file_lock.hpp"
#include "platform/api/process.hpp"

namespace lirevo::fake {

class FakeProcessControl final : public ProcessControl {
  public:
    // What the next claims answer.
    Claim claim_answer = Claim::first;
    std::string claim_error;
    // What raise_running_instance answers; how often it was asked.
    bool raise_answer = true;
    std::atomic<int> raise_calls{0};

    Claim claim_single_instance(std::string& error) override;
    bool raise_running_instance() override;
    void on_raise_request(std::function<void()> on_raise) override;
    void on_end_request(std::function<void()> on_end) override;
    // Counts the calls; `on_release` (set before the calls start) runs at each.
    void release_free_memory() override {
        if (on_release) on_release();
        ++memory_releases;
    }
    std::atomic<int> memory_releases{0};
    std::function<void()> on_release;

    // As another copy's start or the system would: run the handler given (false when none).
    bool request_raise();
    bool request_end();

  private:
    std::mutex mutex_;
    std::function<void()> on_raise_;
    std::function<void()> on_end_;
};

// A lock that counts what was asked of it; `refuse` makes every lock fail.
class FakeFileLock final : public FileLock {
  public:
    struct Counts {
        std::atomic<int> locks{0};
        std::atomic<int> unlocks{0};
        std::atomic<bool> refuse{false};
    };
    explicit FakeFileLock(Counts& counts) : counts_(counts) {}
    bool lock(std::chrono::milliseconds patience) override;
    void unlock() override;

  private:
    Counts& counts_;
};

}  // namespace lirevo::fake
