// Soak of the reading loop: many read, pause, resume and stop cycles of the speech engine
// against an unreliable voice service, with the process's resources sampled as it goes.
//
//   speech_soak [--cycles N] [--report-every N] [--seed N] [--faults DROP:STALL:GARBAGE]
//               [--cycle-bound SECONDS] [--read-timeout-ms N] [--json FILE]
//
// The engine reads through the real online voice client (beast WebSocket over wss://, the
// fake's self-signed certificate trusted by this process only) from the loopback voice
// service, run as a program of its own (lirevo_fake_voice_service --random-faults), so the
// figures are this process's alone. Every connection of the service may drop, stall or send a
// broken message at a random point (percentages of --faults, default 3:1:3). Sound goes to
// SDL's disk driver (written to /dev/null, in real time).
//
// Each cycle starts a read of one of a few texts of 2 to 5 chunks with word timings, then at
// random moments pauses, resumes and stops it (or lets it be, or stops it while paused, or
// pauses before the first chunk has played). A cycle must end within --cycle-bound seconds
// (default 40: a stalled request ends at the client's read timeout, 10 s as in the program
// unless --read-timeout-ms says otherwise, and a stop waits for a request in flight, bounded by
// the request timeout of twice that); a cycle that does not is a hang.
// After each read: is_reading and is_paused are false.
//
// At the start (after 20 warm-up cycles) and every --report-every cycles (default 1000) it
// prints resident memory, the heap in use (malloc's live bytes, which unlike resident memory do
// not count freed memory an arena keeps), open descriptors, threads and temporary files (the
// engine's folder and the process's TMPDIR) of this process, and the service's resident memory
// and threads.
// Exit status: 0 when every cycle ended in time and every check held, 1 otherwise.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/settings_store.hpp"
#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "platform/sdl_audio/audio_device.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The local voice the engine falls back to: it "speaks" for a while unless stopped, and keeps
// no record, so that nothing of the soak's own grows.
class QuietLocalVoice final : public lirevo::LocalVoice {
  public:
    std::optional<std::vector<lirevo::LocalVoiceInfo>> voices() override {
        return std::vector<lirevo::LocalVoiceInfo>{{"en-us", "English (America)", {"en-us"}}};
    }
    lirevo::Result<> speak(const std::string&, int, double, const std::string&,
                           std::function<void(const lirevo::LocalWordEvent&)>) override {
        std::unique_lock lock(mutex_);
        stop_ = false;
        ++speeches_;
        stopped_.wait_for(lock, 150ms, [this] { return stop_; });
        return {};
    }
    // A speech of 150 ms that is silent.
    class QuietSpeech final : public lirevo::LocalSpeech {
      public:
        lirevo::Result<> start(double) override {
            began_ = Clock::now();
            started_ = true;
            return {};
        }
        bool playing() override { return started_ && !stopped_ && Clock::now() - began_ < 150ms; }
        bool stopped() override { return stopped_; }
        void pause() override {}
        void resume() override {}
        void stop() override { stopped_ = true; }
        double position_seconds() override {
            return started_ ? std::chrono::duration<double>(Clock::now() - began_).count() : 0;
        }
        double duration_seconds() const override { return 0.15; }
        const std::vector<lirevo::LocalWordEvent>& words() const override { return words_; }

      private:
        std::atomic<bool> started_{false};
        std::atomic<bool> stopped_{false};
        Clock::time_point began_{};
        std::vector<lirevo::LocalWordEvent> words_;
    };
    lirevo::Result<std::unique_ptr<lirevo::LocalSpeech>> synthesize(const std::string&, int,
                                                                    const std::string&) override {
        std::lock_guard lock(mutex_);
        ++speeches_;
        return std::unique_ptr<lirevo::LocalSpeech>(std::make_unique<QuietSpeech>());
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopped_.notify_all();
    }
    bool pause() override { return false; }
    bool resume() override { return false; }
    int speeches() {
        std::lock_guard lock(mutex_);
        return speeches_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    int speeches_ = 0;
};

struct Sample {
    long cycle = 0;
    long rss_kib = 0, fds = 0, threads = 0, temp_files = 0;
    long service_rss_kib = 0, service_threads = 0;
    long heap_in_use_kib = 0;  // malloc's bytes handed out and not yet freed, every arena
};

long status_field(int pid, const char* name) {
    std::ifstream in(pid == 0 ? std::string("/proc/self/status")
                              : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

long count_entries(const fs::path& dir) {
    long count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

long open_fds() {
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
        --count;  // the listing's own descriptor
    }
    return count;
}

// The texts read in turn: 2 to 5 chunks each (the first chunk at most 110 characters).
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {
        "The river rose in the night. By morning the lower road was under water and the ferry "
        "had stopped. People waited on the bank with their bags and their bicycles.",
        "She opened the letter at the kitchen table. It was short, and it said nothing she had "
        "not guessed. Still, she read it twice before she folded it again. Outside, the bus "
        "went past without stopping. The kettle began to sing. She let it.",
        "Count the steps: one, two, three. Then turn left at the old mill and follow the wall "
        "until it ends. There is a gate there, green once, now mostly rust. Push it; it opens "
        "if you lift it a little. The garden behind it has not been tended for years, but the "
        "apple trees still bear fruit every autumn, and nobody picks it.",
        "Short texts matter too. This one has two chunks at most, and then it is done.",
    };
    return all;
}

struct Options {
    long cycles = 10000;
    long report_every = 1000;
    std::uint32_t seed = 15;
    std::string faults = "3:1:3";
    int cycle_bound_s = 40;
    int read_timeout_ms = 10000;
    std::string json;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: speech_soak [--cycles N] [--report-every N] [--seed N] "
                 "[--faults DROP:STALL:GARBAGE] [--cycle-bound SECONDS] [--read-timeout-ms N] "
                 "[--json FILE]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--cycles") {
            options.cycles = std::max(1L, std::atol(value.c_str()));
        } else if (arg == "--report-every") {
            options.report_every = std::max(1L, std::atol(value.c_str()));
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--faults") {
            options.faults = value;
        } else if (arg == "--cycle-bound") {
            options.cycle_bound_s = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--read-timeout-ms") {
            options.read_timeout_ms = std::max(100, std::atoi(value.c_str()));
        } else if (arg == "--json") {
            options.json = value;
        } else {
            usage();
        }
    }
    return options;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    lirevo::testing::TempDir scratch;
    const fs::path services = scratch / "services.json";
    lirevo::testing::FakeVoiceProgram service(
        {"--tls", "--services-file", services.string(), "--random-faults",
         std::to_string(options.seed) + ":" + options.faults, "--time-limit", "86400"});

    // Everything temporary of this process (not the service's) goes to a folder of its own,
    // counted below.
    const fs::path tmp = scratch / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    lirevo::configure_persistence(scratch / "config", nullptr, {});
    const fs::path engine_temp = scratch / "speech";
    fs::create_directories(engine_temp);

    // The "voice" section the service wrote: its address, credentials and certificate.
    lirevo::OnlineVoiceConfig config;
    {
        std::ifstream in(services);
        const nlohmann::json voice =
            nlohmann::json::parse(in, nullptr, false).value("voice", nlohmann::json::object());
        config.url = voice.value("url", "");
        config.trusted_client_token = voice.value("trusted_client_token", "");
        config.browser_version = voice.value("browser_version", "");
        config.ca_file = voice.value("ca_file", "");
    }
    // A stall costs the client's wait for a message; the whole request is bounded at twice it.
    config.read_timeout = std::chrono::milliseconds(options.read_timeout_ms);
    config.connect_timeout = config.read_timeout;
    config.request_timeout = 2 * config.read_timeout;

    lirevo::OnlineVoiceClient client(config, lirevo::testing::linux_voice_network());
    lirevo::audio::SdlMusicStream music;
    QuietLocalVoice local;
    lirevo::SpeechEngine engine(music, local, client, engine_temp);
    if (!engine.ensure_audio_initialized()) {
        std::fprintf(stderr, "speech_soak: no audio device\n");
        return 1;
    }
    const lirevo::VoiceProfile profile{"edge", lirevo::EDGE_VOICE, "Aria", "en-US", "English"};

    std::mt19937 random(options.seed);
    auto pick_ms = [&](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
    };

    std::vector<Sample> samples;
    auto sample = [&](long cycle) {
        Sample s;
        s.cycle = cycle;
        s.rss_kib = status_field(0, "VmRSS");
        s.threads = status_field(0, "Threads");
        s.fds = open_fds();
        s.temp_files = count_entries(engine_temp) + count_entries(tmp);
        s.service_rss_kib = status_field(service.pid(), "VmRSS");
        s.service_threads = status_field(service.pid(), "Threads");
        const struct mallinfo2 heap = ::mallinfo2();
        s.heap_in_use_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
        samples.push_back(s);
        std::printf(
            "%7ld cycles  rss %7.1f MiB  heap in use %6.2f MiB  fds %3ld  threads %3ld  "
            "temp files %3ld   service rss %6.1f MiB threads %3ld\n",
            cycle, s.rss_kib / 1024.0, s.heap_in_use_kib / 1024.0, s.fds, s.threads, s.temp_files,
            s.service_rss_kib / 1024.0, s.service_threads);
        std::fflush(stdout);
    };

    struct Counts {
        long cycles = 0, chunks = 0, first_chunk_seen = 0, stopped_paused = 0, let_run = 0,
             paused_early = 0, fallbacks = 0, errors = 0, bad_state = 0;
        double longest_cycle_s = 0, longest_stop_s = 0;
        std::vector<double> stop_seconds;
    } counts;
    // The run's own records take their room now, so that the heap figures are the engine's.
    counts.stop_seconds.reserve(static_cast<std::size_t>(options.cycles) + 20);
    samples.reserve(static_cast<std::size_t>(options.cycles / options.report_every) + 2);
    bool failed = false;
    const auto bound = std::chrono::seconds(options.cycle_bound_s);
    const long warm_up = 20;
    const auto run_start = Clock::now();

    for (long cycle = 0; cycle < warm_up + options.cycles && !failed; ++cycle) {
        if (cycle == warm_up) sample(0);
        const std::string& text = texts()[cycle % texts().size()];
        const auto cycle_start = Clock::now();
        std::atomic<int> chunks{0};
        std::atomic<bool> done{false};
        std::mutex done_mutex;
        std::condition_variable done_cv;
        const int fallbacks_before = local.speeches();
        std::thread reader([&] {
            engine.read_text_with_highlight(
                text, 160, profile,
                [&](const std::vector<lirevo::WordTiming>&, double) { ++chunks; });
            std::lock_guard lock(done_mutex);
            done = true;
            done_cv.notify_all();
        });
        auto wait_done = [&](Clock::duration limit) {
            std::unique_lock lock(done_mutex);
            return done_cv.wait_for(lock, limit, [&] { return done.load(); });
        };
        // Until the first chunk plays, the read ends, or 25 s (a stalled first request).
        auto wait_first = [&] {
            const auto limit = Clock::now() + 25s;
            while (chunks == 0 && !done && Clock::now() < limit) std::this_thread::sleep_for(2ms);
        };

        const int plan = std::uniform_int_distribution<int>(0, 9)(random);
        Clock::time_point stop_at{};
        if (plan == 0) {
            // Paused before anything played, resumed, then stopped once playing.
            engine.pause_reading();
            std::this_thread::sleep_for(pick_ms(0, 50));
            engine.resume_reading();
            ++counts.paused_early;
            wait_first();
            std::this_thread::sleep_for(pick_ms(0, 20));
            stop_at = Clock::now();
            engine.stop_reading();
        } else if (plan == 1 && &text == &texts().back()) {
            // The short text is left to play to its end.
            ++counts.let_run;
        } else {
            wait_first();
            std::this_thread::sleep_for(pick_ms(0, 20));
            engine.pause_reading();
            std::this_thread::sleep_for(pick_ms(0, 60));
            if (plan == 2) {
                ++counts.stopped_paused;
            } else {
                engine.resume_reading();
                std::this_thread::sleep_for(pick_ms(0, 20));
            }
            stop_at = Clock::now();
            engine.stop_reading();
        }
        const auto remaining = bound - (Clock::now() - cycle_start);
        if (!wait_done(std::max<Clock::duration>(remaining, 0s))) {
            std::fprintf(stderr,
                         "speech_soak: cycle %ld did not end within %d s (hang); is_reading %d "
                         "is_paused %d\n",
                         cycle, options.cycle_bound_s, int(engine.is_reading.load()),
                         int(engine.is_paused.load()));
            std::fflush(nullptr);
            std::_Exit(1);  // the reader cannot be joined
        }
        reader.join();
        if (cycle >= warm_up) {
            ++counts.cycles;
            counts.chunks += chunks;
            if (chunks > 0) ++counts.first_chunk_seen;
            if (local.speeches() != fallbacks_before) ++counts.fallbacks;
            if (engine.last_read_error.get()) ++counts.errors;
            counts.longest_cycle_s = std::max(counts.longest_cycle_s, seconds_since(cycle_start));
            if (stop_at != Clock::time_point{}) {
                const double stop_s = seconds_since(stop_at);
                counts.stop_seconds.push_back(stop_s);
                counts.longest_stop_s = std::max(counts.longest_stop_s, stop_s);
            }
        }
        if (engine.is_reading || engine.is_paused) {
            ++counts.bad_state;
            std::fprintf(stderr, "speech_soak: cycle %ld ended with is_reading %d is_paused %d\n",
                         cycle, int(engine.is_reading.load()), int(engine.is_paused.load()));
            failed = true;
        }
        const long done_cycles = cycle - warm_up + 1;
        if (cycle >= warm_up && done_cycles % options.report_every == 0) sample(done_cycles);
    }

    // Late synthesizers of the last reads finish their requests (at most the request timeout),
    // then the folder is looked at once more.
    const auto settle_limit = Clock::now() + 25s;
    while (count_entries(engine_temp) > 0 && Clock::now() < settle_limit) {
        std::this_thread::sleep_for(100ms);
    }
    const long left_behind = count_entries(engine_temp);

    std::sort(counts.stop_seconds.begin(), counts.stop_seconds.end());
    auto stop_percentile = [&](double p) {
        if (counts.stop_seconds.empty()) return 0.0;
        return counts.stop_seconds[std::min(
            counts.stop_seconds.size() - 1,
            static_cast<std::size_t>(p / 100.0 * double(counts.stop_seconds.size())))];
    };
    const double total_s = seconds_since(run_start);
    std::printf(
        "%ld cycles in %.0f s: %ld chunks played, %ld cycles reached a chunk, %ld fell back to "
        "the local voice, %ld read errors; %ld paused before the first chunk, %ld stopped while "
        "paused, %ld left to finish\n"
        "stop to end of read: p50 %.3f s, p99 %.3f s, max %.3f s; longest cycle %.3f s\n"
        "temporary files left in the engine's folder after the run: %ld\n",
        counts.cycles, total_s, counts.chunks, counts.first_chunk_seen, counts.fallbacks,
        counts.errors, counts.paused_early, counts.stopped_paused, counts.let_run,
        stop_percentile(50), stop_percentile(99), counts.longest_stop_s, counts.longest_cycle_s,
        left_behind);
    if (left_behind != 0) failed = true;

    // Why reads fell back: the distinct messages of the log's fallback lines, counted.
    {
        std::ifstream log(scratch / "config" / lirevo::LOG_FILE);
        std::map<std::string, long> reasons;
        std::string line;
        const std::string marker = "failed: ";
        while (std::getline(log, line)) {
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;
            std::string reason = line.substr(at + marker.size());
            if (const auto end = reason.find(". Falling back"); end != std::string::npos) {
                reason.resize(end);
            }
            ++reasons[reason];
        }
        for (const auto& [reason, count] : reasons)
            std::printf("%6ld x %s\n", count, reason.c_str());
    }

    if (!options.json.empty()) {
        nlohmann::ordered_json out;
        out["cycles"] = counts.cycles;
        out["seconds"] = total_s;
        out["faults"] = options.faults;
        out["seed"] = options.seed;
        out["chunks"] = counts.chunks;
        out["fallbacks"] = counts.fallbacks;
        out["read_errors"] = counts.errors;
        out["stop_p50_s"] = stop_percentile(50);
        out["stop_p99_s"] = stop_percentile(99);
        out["stop_max_s"] = counts.longest_stop_s;
        out["longest_cycle_s"] = counts.longest_cycle_s;
        out["left_behind"] = left_behind;
        for (const Sample& s : samples) {
            out["samples"].push_back({{"cycle", s.cycle},
                                      {"rss_kib", s.rss_kib},
                                      {"heap_in_use_kib", s.heap_in_use_kib},
                                      {"fds", s.fds},
                                      {"threads", s.threads},
                                      {"temp_files", s.temp_files},
                                      {"service_rss_kib", s.service_rss_kib},
                                      {"service_threads", s.service_threads}});
        }
        std::ofstream(options.json) << out.dump(2) << '\n';
    }
    return failed ? 1 : 0;
}
