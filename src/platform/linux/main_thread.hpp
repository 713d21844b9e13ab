#pragma once
// Running work on the GTK thread from any thread.

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace lirevo::linux_backend {

// Records the calling thread as the GTK thread.
void set_main_thread();
bool on_main_thread();

// Queues `work` on the GTK thread without waiting.
void post_to_main(std::function<void()> work);

// Runs `work` on the GTK thread and waits for its result; runs it at once when called there.
template <typename F>
auto run_on_main(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    post_to_main([task] { (*task)(); });
    return result.get();
}

}  // namespace lirevo::linux_backend
