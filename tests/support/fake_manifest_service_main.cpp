// The loopback manifest site as a program, for the end-to-end tests and scripts.
//
//   lirevo_fake_manifest_service [--version V] [--url URL] [--highlight TEXT]...
//       [--time-limit SECONDS]
//
// Serves the manifest {"version": V, "url": URL, "highlights": [TEXT, ...]} at
// http://127.0.0.1:<n>/version.json and prints "PORT <n>" once it listens, then "REQUESTS <k>"
// each time the count of requests it has had grows. Runs until SIGINT
// or SIGTERM (exit 0) or the time limit (600 s unless given; exit 124).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_manifest_service.hpp"

namespace {

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr,
                 "lirevo_fake_manifest_service: %s\n"
                 "usage: lirevo_fake_manifest_service [--version V] [--url URL] "
                 "[--highlight TEXT]... [--time-limit SECONDS]\n",
                 message.c_str());
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string version = "9.9.9";
    std::string url = "https://lirevo.test/download";
    std::vector<std::string> highlights;
    long time_limit = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value of " + arg);
        const std::string value = argv[++i];
        if (arg == "--version") {
            version = value;
        } else if (arg == "--url") {
            url = value;
        } else if (arg == "--highlight") {
            highlights.push_back(value);
        } else if (arg == "--time-limit") {
            char* end = nullptr;
            time_limit = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || time_limit < 1 || time_limit > 86400) {
                usage("bad time limit");
            }
        } else {
            usage("unknown option " + arg);
        }
    }

    // The signals are taken by sigwait below, on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    lirevo::testing::FakeManifestService service;
    service.serve(lirevo::testing::FakeManifestService::manifest(version, url, highlights));
    std::printf("PORT %u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);

    std::thread([time_limit] {
        std::this_thread::sleep_for(std::chrono::seconds(time_limit));
        std::fprintf(stderr, "lirevo_fake_manifest_service: time limit reached\n");
        std::_Exit(124);
    }).detach();
    std::thread([&service] {
        std::size_t reported = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t count = service.request_count();
            if (count == reported) continue;
            reported = count;
            std::printf("REQUESTS %zu\n", count);
            std::fflush(stdout);
        }
    }).detach();
    int received = 0;
    sigwait(&signals, &received);
    std::fflush(nullptr);
    std::_Exit(0);
}
