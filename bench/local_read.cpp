// One read with the local voice (espeak-ng through SDL2_mixer on SDL's "dummy" driver, which
// consumes audio in real time without a device), as the program reads when offline or with a
// local voice chosen: the speech engine with its word callback.
//
//   local_read --words N [--seconds S]
//
// Reads a text of N words (sentences of ten words) for S seconds of speech (default 10), then
// stops. Prints one JSON line: the words, the milliseconds from the read call to the first
// word reported, the words reported, and the process's peak resident memory (VmHWM, KiB) with
// its resident memory before the read. bench/local_read.py runs it for several sizes.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/settings_store.hpp"
#include "platform/linux/espeak_voice.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "speech/speech_engine.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// An online voice that is never used: the read names the local voice.
class NoOnlineVoice final : public lirevo::OnlineSynthesizer {
  public:
    void synthesize(const std::string&, const std::string&, const std::string&,
                    const std::filesystem::path&, std::vector<lirevo::WordTiming>*) override {
        throw std::runtime_error("offline");
    }
    std::vector<std::string> voice_list() override { return {}; }
};

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    long words = 30;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--words") == 0) words = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lirevo-local-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "tmp");
    lirevo::configure_persistence(folder / "config", nullptr, {});

    std::string text;
    for (long i = 0; i < words; ++i) {
        text += i % 10 == 9 ? "sentence. " : (i % 10 == 0 ? "This " : "word ");
    }

    lirevo::audio::SdlMusicStream music;
    lirevo::linux_backend::EspeakLocalVoice voice;
    NoOnlineVoice online;
    lirevo::SpeechEngine engine{music, voice, online, folder / "tmp"};
    (void)engine.ensure_audio_initialized();
    const long rss_before = status_kib("VmRSS:");

    std::atomic<long> reported{0};
    std::atomic<double> first_ms{-1};
    const auto called = SteadyClock::now();
    auto read = std::async(std::launch::async, [&] {
        engine.read_text_with_highlight(
            text, 160, lirevo::VoiceProfile{"windows", "", "", "", ""},
            [&](const std::vector<lirevo::WordTiming>&, double) {
                if (reported.fetch_add(1) == 0) {
                    first_ms =
                        std::chrono::duration<double, std::milli>(SteadyClock::now() - called)
                            .count();
                }
            });
    });
    (void)read.wait_for(std::chrono::duration<double>(seconds));
    engine.stop_reading();
    read.get();

    const nlohmann::json result = {{"words", words},
                                   {"first_word_ms", first_ms.load()},
                                   {"words_reported", reported.load()},
                                   {"rss_before_kib", rss_before},
                                   {"peak_rss_kib", status_kib("VmHWM:")},
                                   {"error", engine.last_read_error.get().value_or("")}};
    std::printf("%s\n", result.dump().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
