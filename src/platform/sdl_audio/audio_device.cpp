#include "platform/sdl_audio/audio_device.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <mutex>
#include <string>

namespace lirevo::audio {
namespace {

std::mutex& device_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<bool>& device_is_open() {
    static std::atomic<bool> open{false};
    return open;
}

}  // namespace

Result<> open_audio_device() {
    std::lock_guard lock(device_mutex());
    if (device_is_open().load()) return Result<>::success();

    // SDL would otherwise take over SIGINT and SIGTERM (turning them into events nobody
    // reads), and the program could no longer be ended by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return Failure{std::string("cannot start the audio system: ") + SDL_GetError()};
    }
    // Loads the MP3 decoder ahead of the first chunk; SDL_mixer may also decode MP3 without a
    // separate library, so a failure here is not one.
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(detail::OUTPUT_RATE, MIX_DEFAULT_FORMAT, detail::OUTPUT_CHANNELS,
                      detail::OUTPUT_BUFFER_FRAMES) != 0) {
        std::string why = Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Failure{"cannot open the audio device: " + why};
    }
    device_is_open().store(true);
    return Result<>::success();
}

bool audio_device_open() { return device_is_open().load(); }

}  // namespace lirevo::audio
