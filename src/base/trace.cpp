/*
 * Appends timestamped event lines to one process-wide file. An atomic flag lets callers leave
 * early without a lock while the trace is off, and the mutex guards the stream.
 */
#include "base/trace.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

namespace lirevo {
namespace {

std::atomic<bool> enabled{false};
std::mutex file_mutex;
std::ofstream trace_file;

}  // namespace

void configure_trace(const std::filesystem::path& file) {
    std::lock_guard lock(file_mutex);
    enabled = false;
    if (trace_file.is_open()) trace_file.close();
    trace_file.clear();
    if (file.empty()) return;
    trace_file.open(file, std::ios::binary | std::ios::app);
    enabled = trace_file.is_open();
}

bool trace_enabled() { return enabled.load(std::memory_order_relaxed); }

void trace_event(std::string_view event, std::string_view detail) {
    if (!trace_enabled()) return;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    std::string line = std::to_string(now);
    line += ' ';
    line += event;
    if (!detail.empty()) {
        line += ' ';
        for (char c : detail.substr(0, 200)) line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    // The line is built before the lock is taken, so threads wait only for the write; lines of
    // different threads can therefore land slightly out of time order.
    std::lock_guard lock(file_mutex);
    // Asked again under the lock, since configure_trace may have closed the file after the
    // unlocked check.
    if (!trace_file.is_open()) return;
    // Written through at once: the program may end without running destructors.
    trace_file << line << std::flush;
}

}  // namespace lirevo
