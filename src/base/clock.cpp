/*
 * Implements the real clock on the standard library's system and steady clocks and a blocking
 * thread sleep, and hands out one stateless instance shared by all callers.
 */
#include "base/clock.hpp"

#include <thread>

namespace lirevo {
namespace {

class SystemClock final : public Clock {
  public:
    double wall_seconds() override {
        using namespace std::chrono;
        // Before "::" only types and namespaces are looked up, so this finds the std::chrono clock
        // despite the function of the same name.
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

Clock& system_clock() {
    // Built on the first call, which the language makes thread-safe; callers get a reference and
    // must not delete it.
    static SystemClock clock;
    return clock;
}

}  // namespace lirevo
