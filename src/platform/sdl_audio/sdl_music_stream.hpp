#pragma once
// The music stream on SDL_mixer's single music channel.

#include <memory>
#include <mutex>

#include "platform/api/music_stream.hpp"
#include "platform/sdl_audio/audio_device.hpp"

struct _Mix_Music;

namespace lirevo::audio {

// SDL_mixer has one music channel per process: make one of these and share it. Every call
// holds the object's lock, so the loaded music cannot be freed under a call from another
// thread. Mixer calls made while nothing is loaded do nothing. Loaded music holds the audio
// device open; `load` opens it again after it closed for being idle.
class SdlMusicStream final : public MusicStream {
  public:
    SdlMusicStream() = default;
    ~SdlMusicStream() override;
    SdlMusicStream(const SdlMusicStream&) = delete;
    SdlMusicStream& operator=(const SdlMusicStream&) = delete;

    Result<> open() override;
    // Frees the music loaded before, then loads the file; on failure nothing is loaded.
    Result<> load(const std::filesystem::path& file) override;
    // Kept and applied at once when the device is open, and again at every `play_once`
    // (opening the mixer resets its music volume).
    void set_volume(double volume) override;
    Result<> play_once() override;
    bool playing() override;
    // True while started music is paused (false once it has been halted or has finished).
    bool paused() override;
    void pause() override;
    void resume() override;
    void halt() override;
    void free() override;

  private:
    void free_locked();
    int mixer_volume() const;

    std::mutex mutex_;
    _Mix_Music* music_ = nullptr;
    AudioDeviceHold hold_;  // held exactly while `music_` is loaded
    double volume_ = 1.0;
};

std::unique_ptr<MusicStream> make_sdl_music_stream();

}  // namespace lirevo::audio
