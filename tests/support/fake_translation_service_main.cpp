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

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_translation_service.hpp"

namespace {

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr,
                 "lirevo_fake_translation_service: %s\n"
                 "usage: lirevo_fake_translation_service [--mode echo|refuse|reset|stall] "
                 "[--delay-ms N] [--time-limit SECONDS]\n",
                 message.c_str());
    std::_Exit(2);
}

long number(const std::string& value, long least, long most) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || n < least || n > most) usage("bad number " + value);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    using lirevo::testing::FakeReply;
    using lirevo::testing::FakeTranslationService;
    using lirevo::testing::HttpRequest;

    std::string mode = "echo";
    long delay_ms = 0;
    long time_limit = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value of " + arg);
        const std::string value = argv[++i];
        if (arg == "--mode") {
            mode = value;
            if (mode != "echo" && mode != "refuse" && mode != "reset" && mode != "stall") {
                usage("unknown mode " + mode);
            }
        } else if (arg == "--delay-ms") {
            delay_ms = number(value, 0, 600000);
        } else if (arg == "--time-limit") {
            time_limit = number(value, 1, 86400);
        } else {
            usage("unknown option " + arg);
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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

    std::thread([time_limit] {
        std::this_thread::sleep_for(std::chrono::seconds(time_limit));
        std::fprintf(stderr, "lirevo_fake_translation_service: time limit reached\n");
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
