// The loopback fake of the online voice service as a program, for the page host and scripts.
//
//   lirevo_fake_voice_service [--port N] [--tls] [--refuse] [--clock-offset SECONDS]
//       [--close-after N] [--stall before-answer|after-audio]
//       [--garbage binary-frame|text-message|metadata-json] [--no-words] [--latency-ms N]
//       [--services-file PATH] [--credentials-from FILE] [--time-limit SECONDS]
//       [--random-faults SEED:DROP:STALL:GARBAGE]
//
// Prints "PORT <n>" once it listens on 127.0.0.1:<n> (with --tls also "CA <file>", the
// certificate to trust). --services-file writes a services file whose "voice" section points
// at the fake (LIREVO_SERVICES_FILE can name it). --credentials-from takes the trusted client
// token and the browser version from the "voice" section of a services file (such as
// config/services.json), so that any client carrying the real service's credentials can be
// pointed at the fake over ws:// or wss://. Runs until SIGINT or SIGTERM (exit 0) or the
// time limit (600 s unless given; exit 124). --random-faults has each connection drop, stall or
// answer garbage at a random point with the given percentages (FakeVoiceFaults); the counts of
// the faults made are printed on stderr when the program ends.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_voice_service.hpp"
#include "service_program.hpp"

namespace {

using lirevo::testing::FakeVoiceFaults;
using lirevo::testing::FakeVoiceGarbage;
using lirevo::testing::FakeVoiceService;
using lirevo::testing::FakeVoiceServiceOptions;
using lirevo::testing::FakeVoiceStall;

constexpr lirevo::testing::ServiceProgram PROGRAM = {
    "lirevo_fake_voice_service",
    "usage: lirevo_fake_voice_service [--port N] [--tls] [--refuse]\n"
    "  [--clock-offset SECONDS] [--close-after N]\n"
    "  [--stall before-answer|after-audio]\n"
    "  [--garbage binary-frame|text-message|metadata-json] [--no-words]\n"
    "  [--latency-ms N] [--services-file PATH] [--credentials-from FILE]\n"
    "  [--time-limit SECONDS] [--random-faults SEED:DROP:STALL:GARBAGE]\n"};

[[noreturn]] void usage(const std::string& message) { PROGRAM.fail(message); }

long number(const std::string& text, long low, long high) {
    return PROGRAM.number(text, low, high);
}

// The "voice" section's token and browser version of a services file.
void take_credentials(const std::string& file, FakeVoiceServiceOptions& options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) usage("cannot read " + file);
    const nlohmann::json services = nlohmann::json::parse(in, nullptr, false);
    const auto text = [&](const char* key) -> std::string {
        if (services.is_discarded() || !services.is_object() || !services.contains("voice") ||
            !services["voice"].is_object() || !services["voice"].contains(key) ||
            !services["voice"][key].is_string() ||
            services["voice"][key].get_ref<const std::string&>().empty()) {
            usage(file + " has no voice." + key);
        }
        return services["voice"][key].get<std::string>();
    };
    options.trusted_client_token = text("trusted_client_token");
    options.browser_version = text("browser_version");
}

}  // namespace

int main(int argc, char** argv) {
    PROGRAM.answer_help(argc, argv);
    FakeVoiceServiceOptions options;
    bool refuse = false, words = true;
    long clock_offset = 0, latency_ms = 0, time_limit = 600, close_after = -1;
    FakeVoiceStall stall = FakeVoiceStall::none;
    FakeVoiceGarbage garbage = FakeVoiceGarbage::none;
    std::string services_file;
    std::optional<FakeVoiceFaults> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--port") {
            options.port = static_cast<unsigned short>(number(value(), 0, 65535));
        } else if (arg == "--tls") {
            options.tls = true;
            options.host = "localhost";
        } else if (arg == "--refuse") {
            refuse = true;
        } else if (arg == "--clock-offset") {
            clock_offset = number(value(), -86400 * 365, 86400 * 365);
        } else if (arg == "--close-after") {
            close_after = number(value(), 0, 1000000);
        } else if (arg == "--stall") {
            const std::string kind = value();
            if (kind == "before-answer") {
                stall = FakeVoiceStall::before_answer;
            } else if (kind == "after-audio") {
                stall = FakeVoiceStall::after_audio;
            } else {
                usage("unknown stall " + kind);
            }
        } else if (arg == "--garbage") {
            const std::string kind = value();
            if (kind == "binary-frame") {
                garbage = FakeVoiceGarbage::binary_frame;
            } else if (kind == "text-message") {
                garbage = FakeVoiceGarbage::text_message;
            } else if (kind == "metadata-json") {
                garbage = FakeVoiceGarbage::metadata_json;
            } else {
                usage("unknown garbage " + kind);
            }
        } else if (arg == "--no-words") {
            words = false;
        } else if (arg == "--latency-ms") {
            latency_ms = number(value(), 0, 600000);
        } else if (arg == "--services-file") {
            services_file = value();
        } else if (arg == "--credentials-from") {
            take_credentials(value(), options);
        } else if (arg == "--random-faults") {
            const std::string spec = value();
            std::vector<long> parts;
            std::size_t begin = 0;
            for (;;) {
                const std::size_t colon = spec.find(':', begin);
                parts.push_back(number(spec.substr(begin, colon - begin), 0, 4294967295L));
                if (colon == std::string::npos) break;
                begin = colon + 1;
            }
            if (parts.size() != 4 || parts[1] + parts[2] + parts[3] > 100) {
                usage("--random-faults wants SEED:DROP:STALL:GARBAGE, percentages up to 100");
            }
            faults = FakeVoiceFaults{static_cast<std::uint32_t>(parts[0]), int(parts[1]),
                                     int(parts[2]), int(parts[3])};
        } else if (arg == "--time-limit") {
            time_limit = number(value(), 1, 86400);
        } else {
            usage("unknown option " + arg);
        }
    }

    // Signals are taken by sigwait below, not by handlers.
    const sigset_t signals = lirevo::testing::block_stop_signals();

    int exit_code = 0;
    try {
        FakeVoiceService service(options);
        service.set_refuse(refuse);
        service.set_clock_offset(std::chrono::seconds(clock_offset));
        if (close_after >= 0) service.set_close_after(int(close_after));
        service.set_stall(stall);
        service.set_garbage(garbage);
        service.set_word_boundaries(words);
        service.set_latency(std::chrono::milliseconds(latency_ms));
        service.set_random_faults(faults);

        if (!services_file.empty()) {
            const lirevo::OnlineVoiceConfig config = service.client_config();
            nlohmann::ordered_json voice = {{"url", config.url},
                                            {"trusted_client_token", config.trusted_client_token},
                                            {"browser_version", config.browser_version}};
            if (!config.ca_file.empty()) voice["ca_file"] = config.ca_file.string();
            std::ofstream out(services_file, std::ios::binary | std::ios::trunc);
            out << nlohmann::ordered_json{{"voice", voice}}.dump(2) << '\n';
            if (!out) usage("cannot write " + services_file);
        }
        std::printf("PORT %u\n", static_cast<unsigned>(service.port()));
        if (options.tls) std::printf("CA %s\n", service.ca_file().c_str());
        std::fflush(stdout);

        // The time limit ends the program the way a signal does, so that the certificate's
        // folder and the audio cache are removed as well.
        static std::atomic<bool> timed_out{false};
        std::thread([time_limit] {
            std::this_thread::sleep_for(std::chrono::seconds(time_limit));
            std::fprintf(stderr, "lirevo_fake_voice_service: time limit of %ld s reached\n",
                         time_limit);
            timed_out = true;
            ::kill(::getpid(), SIGTERM);
        }).detach();
        int signal = 0;
        sigwait(&signals, &signal);
        if (timed_out) exit_code = 124;
        if (faults) {
            const auto counts = service.fault_counts();
            std::fprintf(stderr,
                         "lirevo_fake_voice_service: %d connections, %d dropped, %d stalled, "
                         "%d with garbage\n",
                         counts.connections, counts.drops, counts.stalls, counts.garbage);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lirevo_fake_voice_service: %s\n", e.what());
        return 2;
    }
    return exit_code;
}
