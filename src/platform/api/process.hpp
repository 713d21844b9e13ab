#pragma once
// The program as one process among the user's others: one running copy per user, and
// requests from outside to end it.

#include <functional>
#include <string>

namespace lirevo {

class ProcessControl {
  public:
    virtual ~ProcessControl() = default;

    enum class Claim {
        first,            // this process is the user's one copy and stays so until it ends
        already_running,  // another copy of the user runs
        failed,           // could not tell: the caller goes on as the first
    };
    // Claims the user's one-copy lock. `error` says why when the answer is `failed`; with
    // `first`, a non-empty `error` says why other copies will not be able to raise this one.
    virtual Claim claim_single_instance(std::string& error) = 0;
    // From a second copy: asks the running copy to bring its toolbar to the front. False when
    // it could not be reached.
    virtual bool raise_running_instance() = 0;
    // In the first copy: `on_raise` runs, on a thread of the backend's, whenever another copy
    // asks for the front. Call after a `first` claim.
    virtual void on_raise_request(std::function<void()> on_raise) = 0;
    // `on_end` runs on the toolkit's thread, once the event loop runs, whenever the system
    // asks the program to end (on Linux SIGTERM, SIGINT and SIGHUP; a log-out).
    virtual void on_end_request(std::function<void()> on_end) = 0;
    // Gives the memory the process has freed back to the system where its allocator keeps
    // it (the work of a large read, freed on threads that have ended, stays with their heaps
    // otherwise). Nothing where there is no such thing to do.
    virtual void release_free_memory() {}
};

}  // namespace lirevo
