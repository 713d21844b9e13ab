// The loopback manifest site as a program, for the end-to-end tests and scripts.
//
//   lirevo_fake_manifest_service [--version V] [--url URL] [--highlight TEXT]...
//       [--time-limit SECONDS]
//
// Serves the manifest {"version": V, "url": URL, "highlights": [TEXT, ...]} at
// http://127.0.0.1:<n>/version.json and prints "PORT <n>" once it listens, then "REQUESTS <k>"
// each time the count of requests it has had grows. Runs until SIGINT
// or SIGTERM (exit 0) or the time limit (600 s unless given; exit 124).

#include <cstdio>
#include <string>
#include <vector>

#include "fake_manifest_service.hpp"
#include "service_program.hpp"

namespace {

constexpr lirevo::testing::ServiceProgram PROGRAM = {
    "lirevo_fake_manifest_service",
    "usage: lirevo_fake_manifest_service [--version V] [--url URL] [--highlight TEXT]... "
    "[--time-limit SECONDS]\n"};

}  // namespace

int main(int argc, char** argv) {
    PROGRAM.answer_help(argc, argv);
    std::string version = "9.9.9";
    std::string url = "https://lirevo.test/download";
    std::vector<std::string> highlights;
    long time_limit = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) PROGRAM.fail("missing value of " + arg);
        const std::string value = argv[++i];
        if (arg == "--version") {
            version = value;
        } else if (arg == "--url") {
            url = value;
        } else if (arg == "--highlight") {
            highlights.push_back(value);
        } else if (arg == "--time-limit") {
            time_limit = PROGRAM.number(value, 1, 86400, "bad time limit");
        } else {
            PROGRAM.fail("unknown option " + arg);
        }
    }

    // The signals are taken by sigwait below, on this thread only.
    const sigset_t signals = lirevo::testing::block_stop_signals();

    lirevo::testing::FakeManifestService service;
    service.serve(lirevo::testing::FakeManifestService::manifest(version, url, highlights));
    std::printf("PORT %u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);

    PROGRAM.exit_after(time_limit);
    lirevo::testing::report_requests([&service] { return service.request_count(); });
    lirevo::testing::exit_on_stop_signal(signals);
}
