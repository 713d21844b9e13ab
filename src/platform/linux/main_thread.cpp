#include "platform/linux/main_thread.hpp"

namespace lirevo::linux_backend {
namespace {
std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (...) {
        // Nothing may cross GTK's C frames; work whose outcome matters carries it back itself
        // (run_on_main's task holds its exception for the waiting thread).
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work) {
    // Always queued (never run in the calling thread, even while no loop owns the context).
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                    free_posted);
}

}  // namespace lirevo::linux_backend
