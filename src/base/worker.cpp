#include "base/worker.hpp"

#include <thread>

namespace lirevo {

bool Worker::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, timeout, [this] { return !alive_.load(); });
}

void Worker::finish() {
    {
        std::lock_guard lock(mutex_);
        alive_ = false;
    }
    finished_.notify_all();
}

std::shared_ptr<Worker> start_worker(std::function<void()> work) {
    auto worker = std::make_shared<Worker>();
    std::thread([worker, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // The work logs at its own edge; what escapes it ends this worker, not the process.
        }
        worker->finish();
    }).detach();
    return worker;
}

}  // namespace lirevo
