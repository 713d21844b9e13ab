/*
 * Instance claims answer from fields the test sets, while raise and end handlers are stored under
 * a mutex and run on the thread that requests them. The file lock counts into a Counts object held
 * by reference, which must outlive it.
 */
#include "platform/fake/fake_process.hpp"

namespace lirevo::fake {

ProcessControl::Claim FakeProcessControl::claim_single_instance(std::string& error) {
    error = claim_error;
    return claim_answer;
}

bool FakeProcessControl::raise_running_instance() {
    ++raise_calls;
    return raise_answer;
}

void FakeProcessControl::on_raise_request(std::function<void()> on_raise) {
    std::lock_guard lock(mutex_);
    on_raise_ = std::move(on_raise);
}

void FakeProcessControl::on_end_request(std::function<void()> on_end) {
    std::lock_guard lock(mutex_);
    on_end_ = std::move(on_end);
}

bool FakeProcessControl::request_raise() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it runs with the lock released: a handler may then register another one
        // without deadlocking.
        handler = on_raise_;
    }
    if (!handler) return false;
    handler();
    return true;
}

bool FakeProcessControl::request_end() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = on_end_;
    }
    if (!handler) return false;
    handler();
    return true;
}

bool FakeFileLock::lock(std::chrono::milliseconds) {
    // A refused attempt is not counted, and the given patience is never waited out.
    if (counts_.refuse) return false;
    ++counts_.locks;
    return true;
}

void FakeFileLock::unlock() { ++counts_.unlocks; }

}  // namespace lirevo::fake
