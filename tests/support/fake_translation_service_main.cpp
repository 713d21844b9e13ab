// The loopback translation service as a program, for the end-to-end tests and for trying the
// translation dialog by hand.
//
//   lirevo_fake_translation_service [--mode echo|refuse|reset|stall] [--delay-ms N]
//       [--time-limit SECONDS]
//
// echo (the default) answers "<tl>:<q>" as one sentence; refuse answers 503; reset resets the
// connection; stall never answers. --delay-ms holds every answer back that long. Prints
// "PORT <n>" once it listens, then "REQUESTS <k>" each time the count of requests it has had
// grows. Runs until SIGINT or SIGTERM (exit 0) or the time limit (600 s unless given; exit 124).

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fake_translation_service.hpp"
#include "service_program.hpp"

namespace {

constexpr lirevo::testing::ServiceProgram PROGRAM = {
    "lirevo_fake_translation_service",
    "usage: lirevo_fake_translation_service [--mode echo|refuse|reset|stall] [--delay-ms N] "
    "[--time-limit SECONDS]\n"};

}  // namespace

int main(int argc, char** argv) {
    PROGRAM.answer_help(argc, argv);
    using lirevo::testing::FakeReply;
    using lirevo::testing::FakeTranslationService;
    using lirevo::testing::HttpRequest;

    std::string mode = "echo";
    long delay_ms = 0;
    long time_limit = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) PROGRAM.fail("missing value of " + arg);
        const std::string value = argv[++i];
        if (arg == "--mode") {
            mode = value;
            if (mode != "echo" && mode != "refuse" && mode != "reset" && mode != "stall") {
                PROGRAM.fail("unknown mode " + mode);
            }
        } else if (arg == "--delay-ms") {
            delay_ms = PROGRAM.number(value, 0, 600000);
        } else if (arg == "--time-limit") {
            time_limit = PROGRAM.number(value, 1, 86400);
        } else {
            PROGRAM.fail("unknown option " + arg);
        }
    }

    const sigset_t signals = lirevo::testing::block_stop_signals();

    FakeTranslationService service;
    service.set_handler([mode, delay_ms](const HttpRequest& request) {
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        FakeReply reply;
        if (mode == "refuse") return FakeReply::json("{\"error\":\"unavailable\"}", 503);
        if (mode == "reset") {
            reply.mode = FakeReply::Mode::reset;
            return reply;
        }
        if (mode == "stall") {
            reply.mode = FakeReply::Mode::stall;
            return reply;
        }
        return FakeTranslationService::echo(request);
    });
    std::printf("PORT %u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);

    PROGRAM.exit_after(time_limit);
    lirevo::testing::report_requests([&service] { return service.request_count(); });
    lirevo::testing::exit_on_stop_signal(signals);
}
