// Speech pipeline figures: the program's overhead to first audio and the gap between chunks.
//
// The speech engine reads through the real online voice client against the loopback voice
// service (wss://, certificate trusted by this program only) and plays through SDL2_mixer's
// music stream on SDL's "dummy" driver, which consumes audio in real time without a device.
// A thin wrapper around the music stream notes when each chunk starts playing.
//
// 1. First audio: from the read call to the start of chunk 1's playback, for 50 reads, each
//    stopped right after its first chunk started. Side by side, the floor: the same synthesis,
//    load and play done directly, without the engine.
// 2. Gap: from the end of one chunk's audio (its start plus its length) to the start of the
//    next, over a read of short chunks, with the service answering at once and with 300 ms of
//    latency per request. Side by side, the floor: the same files played back to back by a
//    loop that polls every millisecond.
//
// Prints a table; `--json FILE` also writes the figures. `--cold-device` lets the audio device
// close when idle and has every read wait for that, so every first chunk opens it again.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/settings_store.hpp"
#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/sdl_audio/audio_device.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lirevo::Result;

// The music stream, noting the moment each play starts.
class TimedMusic final : public lirevo::MusicStream {
  public:
    explicit TimedMusic(lirevo::MusicStream& real) : real_(real) {}
    Result<> open() override { return real_.open(); }
    Result<> load(const std::filesystem::path& file) override { return real_.load(file); }
    void set_volume(double volume) override { real_.set_volume(volume); }
    Result<> play_once() override {
        const Result<> started = real_.play_once();
        std::lock_guard lock(mutex_);
        starts_.push_back(Clock::now());
        return started;
    }
    bool playing() override { return real_.playing(); }
    bool paused() override { return real_.paused(); }
    void pause() override { real_.pause(); }
    void resume() override { real_.resume(); }
    void halt() override { real_.halt(); }
    void free() override { real_.free(); }

    std::vector<Clock::time_point> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        starts_.clear();
    }

  private:
    lirevo::MusicStream& real_;
    std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double at = p / 100.0 * (values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - low);
}

struct Figures {
    double p50 = 0, p95 = 0;
    std::size_t count = 0;
};

Figures figures(const std::vector<double>& values) {
    return {percentile(values, 50), percentile(values, 95), values.size()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string json_path;
    int reads = 50;
    bool cold_device = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc) {
            reads = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--cold-device") == 0) {
            cold_device = true;
        } else {
            std::fprintf(stderr,
                         "usage: speech_pipeline [--reads N] [--cold-device] [--json FILE]\n");
            return 2;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The device closes 200 ms after nothing holds it, and each read waits until it has:
    // the first audio after the device closed for being idle. The floor keeps an open device.
    if (cold_device) lirevo::audio::set_idle_close_delay(std::chrono::milliseconds(200));

    lirevo::testing::TempDir dir;
    lirevo::configure_persistence(dir.path() / "config", nullptr, {});
    const auto temp = dir.path() / "tmp";
    std::filesystem::create_directories(temp);

    lirevo::testing::FakeVoiceService service(
        lirevo::testing::FakeVoiceServiceOptions{.tls = true});
    lirevo::OnlineVoiceClient client(service.client_config(),
                                     lirevo::testing::linux_voice_network());
    lirevo::audio::SdlMusicStream sdl;
    TimedMusic music(sdl);
    lirevo::fake::FakeLocalVoice local;
    lirevo::SpeechEngine engine(music, local, client, temp);
    if (!engine.ensure_audio_initialized()) {
        std::fprintf(stderr, "speech_pipeline: no audio device\n");
        return 1;
    }

    // ---- 1. first audio ----
    const std::string text =
        "Reading starts with a short first chunk. Then the rest of the text follows in longer "
        "chunks, synthesized while the first one plays.";
    const auto first_chunk = lirevo::_split_into_speech_chunks(text).front();
    const std::string voice = lirevo::EDGE_VOICE;
    lirevo::testing::FakeVoiceService::audio_for(first_chunk, voice, "+0%");  // made once

    std::vector<double> program, floor;
    for (int i = 0; i < reads + 1; ++i) {  // the first pair warms up
        music.clear();
        while (cold_device && lirevo::audio::audio_device_open()) {
            std::this_thread::sleep_for(1ms);
        }
        const auto begin = Clock::now();
        std::thread reader([&] {
            engine.read_text_with_highlight(text, 160, std::nullopt,
                                            [](const std::vector<lirevo::WordTiming>&, double) {});
        });
        while (music.starts().empty()) std::this_thread::sleep_for(200us);
        const double took = ms(music.starts().front() - begin);
        engine.stop_reading();
        reader.join();

        // The floor: one synthesis into a file, load, play.
        const auto file = temp / "floor.mp3";
        std::ofstream(file).close();
        (void)lirevo::audio::open_audio_device();
        const auto floor_begin = Clock::now();
        std::vector<lirevo::WordTiming> words;
        client.synthesize(first_chunk, voice, "+0%", file, &words);
        (void)sdl.load(file);
        (void)sdl.play_once();
        const double floor_took = ms(Clock::now() - floor_begin);
        sdl.halt();
        sdl.free();
        std::filesystem::remove(file);
        if (i > 0) {
            program.push_back(took);
            floor.push_back(floor_took);
        }
    }

    // ---- 2. gaps between chunks ----
    std::vector<std::string> chunks;
    for (const char* word : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                             "ten", "eleven"}) {
        chunks.push_back(std::string("This is chunk number ") + word + ".");
    }
    std::vector<double> seconds;
    for (const auto& chunk : chunks) {
        seconds.push_back(
            lirevo::testing::FakeVoiceService::audio_for(chunk, voice, "+0%")->seconds);
    }
    auto gaps_with = [&](std::chrono::milliseconds latency) {
        service.set_latency(latency);
        music.clear();
        engine.is_reading = true;
        engine._play_chunks_pipelined(chunks, voice, 0, 30s, nullptr);
        engine.is_reading = false;
        const auto starts = music.starts();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const auto end = starts[i - 1] + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds[i - 1]));
            gaps.push_back(ms(starts[i] - end));
        }
        return gaps;
    };
    const auto gaps_now = gaps_with(0ms);
    const auto gaps_slow = gaps_with(300ms);

    // The floor of a gap: the same files, synthesized beforehand, played back to back by a
    // loop that polls every millisecond. What remains is the audio's own: the MP3's encoder
    // padding and the device buffer.
    service.set_latency(0ms);
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        files.push_back(temp / ("floor-" + std::to_string(i) + ".mp3"));
        std::ofstream(files.back()).close();
        client.synthesize(chunks[i], voice, "+0%", files.back(), nullptr);
    }
    music.clear();
    for (const auto& file : files) {
        (void)music.load(file);
        (void)music.play_once();
        while (music.playing()) std::this_thread::sleep_for(1ms);
        music.halt();
        music.free();
    }
    std::vector<double> gaps_floor;
    {
        const auto starts = music.starts();
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const auto end = starts[i - 1] + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds[i - 1]));
            gaps_floor.push_back(ms(starts[i] - end));
        }
    }
    for (const auto& file : files) std::filesystem::remove(file);

    const Figures p = figures(program), f = figures(floor);
    const Figures g0 = figures(gaps_now), g300 = figures(gaps_slow), gf = figures(gaps_floor);
    std::printf("first audio over %zu reads (ms)   p50      p95\n", p.count);
    std::printf("  lirevo                        %7.2f  %7.2f\n", p.p50, p.p95);
    std::printf("  floor (synthesize+load+play)  %7.2f  %7.2f\n", f.p50, f.p95);
    std::printf("  ratio lirevo/floor            %7.2f  %7.2f\n", p.p50 / f.p50, p.p95 / f.p95);
    std::printf("gap between chunks over %zu gaps (ms)  p50      p95\n", g0.count);
    std::printf("  service answers at once       %7.2f  %7.2f\n", g0.p50, g0.p95);
    std::printf("  300 ms latency per request    %7.2f  %7.2f\n", g300.p50, g300.p95);
    std::printf("  floor (back to back, 1 ms poll)%6.2f  %7.2f\n", gf.p50, gf.p95);
    std::printf("  ratio at once / floor         %7.2f  %7.2f\n", g0.p50 / gf.p50, g0.p95 / gf.p95);
    std::printf("  ratio 300 ms / floor          %7.2f  %7.2f\n", g300.p50 / gf.p50,
                g300.p95 / gf.p95);

    if (!json_path.empty()) {
        nlohmann::json out = {
            {"first_audio_ms",
             {{"lirevo", {{"p50", p.p50}, {"p95", p.p95}}},
              {"floor", {{"p50", f.p50}, {"p95", f.p95}}},
              {"reads", p.count}}},
            {"gap_ms",
             {{"latency_0", {{"p50", g0.p50}, {"p95", g0.p95}}},
              {"latency_300", {{"p50", g300.p50}, {"p95", g300.p95}}},
              {"floor", {{"p50", gf.p50}, {"p95", gf.p95}}},
              {"gaps", g0.count}}},
        };
        std::ofstream(json_path) << out.dump(2) << "\n";
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
