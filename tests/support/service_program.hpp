#pragma once
// What the loopback services' programs share: usage errors, whole-number options, the stop
// signals, the time limit and the report of the request count.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace lirevo::testing {

struct ServiceProgram {
    const char* name;   // the program's name, which leads its messages
    const char* usage;  // the usage lines, each ending in a line break

    // "<name>: <message>" and the usage lines on standard error; exit status 2.
    [[noreturn]] void fail(const std::string& message) const {
        std::fprintf(stderr, "%s: %s\n%s", name, message.c_str(), usage);
        std::_Exit(2);
    }

    // With --help or -h among the arguments: the usage lines on standard output; exit status 0.
    void answer_help(int argc, char** argv) const {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::fputs(usage, stdout);
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
    }

    // The text as a whole number from least to most; anything else fails with the message
    // ("bad number <text>" unless given).
    long number(const std::string& text, long least, long most,
                const std::string& message = {}) const {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0' || value < least || value > most) {
            fail(message.empty() ? "bad number " + text : message);
        }
        return value;
    }

    // Ends the program with status 124 once `seconds` have passed, saying so on standard error.
    void exit_after(long seconds) const {
        std::thread([name = name, seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::fprintf(stderr, "%s: time limit reached\n", name);
            std::_Exit(124);
        }).detach();
    }
};

// Blocks SIGINT and SIGTERM on this thread and the threads it starts from now on, so that
// only sigwait on the set takes them.
inline sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Prints "REQUESTS <k>" on standard output each time the count grows (looked at every 20 ms).
inline void report_requests(std::function<std::size_t()> count) {
    std::thread([count = std::move(count)] {
        std::size_t reported = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t now = count();
            if (now == reported) continue;
            reported = now;
            std::printf("REQUESTS %zu\n", now);
            std::fflush(stdout);
        }
    }).detach();
}

// Waits for one of the blocked stop signals, then ends the program with status 0.
[[noreturn]] inline void exit_on_stop_signal(const sigset_t& signals) {
    int received = 0;
    sigwait(&signals, &received);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lirevo::testing
