#pragma once
// A block of PCM samples played once on a mixer channel of its own, beside the music stream.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"
#include "platform/sdl_audio/audio_device.hpp"

struct Mix_Chunk;

namespace lirevo::audio {

// Every method is safe to call from any thread. Destroying the sound stops it. A sound holds
// the audio device open for as long as it lives.
class PcmSound {
  public:
    // Converts signed 16-bit interleaved samples at `rate` Hz with `channels` channels to the
    // device's format, opening the device when it is closed. Fails when the device cannot be
    // opened or the samples cannot be converted.
    static Result<std::unique_ptr<PcmSound>> create(std::span<const std::int16_t> samples, int rate,
                                                    int channels);
    ~PcmSound();
    PcmSound(const PcmSound&) = delete;
    PcmSound& operator=(const PcmSound&) = delete;

    // Starts the sound once at `volume` (0.0 to 1.0) on a free channel. Starting it again
    // restarts it.
    Result<> start(double volume);
    // True from `start` until the sound has played to its end or was stopped; pausing does not
    // clear it.
    bool playing();
    // Pause and resume the sound; nothing happens when it is not playing.
    void pause();
    void resume();
    void stop();
    // Length of the sound in seconds.
    double duration_seconds() const { return duration_seconds_; }

  private:
    PcmSound() = default;
    bool owns_channel_locked() const;

    AudioDeviceHold hold_;  // released after the chunk is freed
    Mix_Chunk* chunk_ = nullptr;
    double duration_seconds_ = 0;
    int channel_ = -1;  // the channel of the last start; another sound may hold it since
};

}  // namespace lirevo::audio
