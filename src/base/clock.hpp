#pragma once
// The one injectable clock of the core: wall time, monotonic time and sleeping, so tests of
// delays, deadlines and edges can run on a clock of their own.

#include <chrono>

namespace lirevo {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, with a fraction.
    virtual double wall_seconds() = 0;
    // Monotonic time, for durations.
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The real clock.
Clock& system_clock();

}  // namespace lirevo
