// The floor of the reading benchmark (reading_latency.py): the request a hotkey read makes for
// its first chunk, made directly against the same voice service, then load and play. No
// capture, no settings, no engine: what a read cannot do without.
//
//   reading_floor --services-file FILE --text-file FILE [--reads N]
//
// The services file names the voice service (the loopback one of the benchmark's session).
// The first chunk is the one the speech engine would send for the text. Prints one JSON
// object: "ms", the time of each read from the start of the request to the return of
// `play_once` (after one read that is not counted), and "chunk_chars".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/service_config.hpp"
#include "base/settings_store.hpp"
#include "linux_network.hpp"
#include "platform/sdl_audio/audio_device.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"

int main(int argc, char** argv) {
    std::string services, text_file;
    int reads = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--services-file") == 0 && i + 1 < argc) {
            services = argv[++i];
        } else if (std::strcmp(argv[i], "--text-file") == 0 && i + 1 < argc) {
            text_file = argv[++i];
        } else if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc) {
            reads = std::max(1, std::atoi(argv[++i]));
        } else {
            services.clear();
            break;
        }
    }
    if (services.empty() || text_file.empty()) {
        std::fprintf(stderr,
                     "usage: reading_floor --services-file FILE --text-file FILE [--reads N]\n");
        return 2;
    }
    std::ifstream in(text_file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (!in || text.empty()) {
        std::fprintf(stderr, "reading_floor: cannot read %s\n", text_file.c_str());
        return 2;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    lirevo::testing::TempDir dir;
    lirevo::configure_persistence(dir.path() / "config", nullptr, {});
    lirevo::configure_services(services);
    lirevo::OnlineVoiceClient client(lirevo::online_voice_config_from_services(),
                                     lirevo::testing::linux_voice_network());
    lirevo::audio::SdlMusicStream music;
    if (!lirevo::audio::open_audio_device()) {
        std::fprintf(stderr, "reading_floor: no audio device\n");
        return 1;
    }
    // What the engine sends first: the cleaned text's first chunk, at the speed's rate.
    const auto chunks = lirevo::_split_into_speech_chunks(
        lirevo::clean_text_for_online_voice(lirevo::prepare_text_for_speech(text)));
    if (chunks.empty()) return 1;
    const std::string rate = lirevo::rate_string(lirevo::rate_percent_for_speed(160));
    const auto file = dir.path() / "floor.mp3";

    std::vector<double> took;
    for (int i = 0; i < reads + 1; ++i) {
        std::ofstream(file).close();
        const auto begin = std::chrono::steady_clock::now();
        std::vector<lirevo::WordTiming> words;
        client.synthesize(chunks.front(), lirevo::EDGE_VOICE, rate, file, &words);
        (void)music.load(file);
        (void)music.play_once();
        const auto end = std::chrono::steady_clock::now();
        music.halt();
        music.free();
        if (i > 0) took.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::printf(
        "%s\n",
        nlohmann::json{{"ms", took}, {"chunk_chars", chunks.front().size()}}.dump().c_str());
    return 0;
}
