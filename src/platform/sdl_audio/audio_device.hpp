#pragma once
// The process's one audio output device, shared by the music stream and the local voice.
//
// SDL_mixer keeps a single output for the whole process, and opening it a second time only
// counts references when the format is the same, so every user goes through this helper:
// the first successful call opens the device and it then stays open for the rest of the
// process.
//
// Output format: 24000 Hz (the online voice's MP3 rate, so its chunks need no resampling),
// signed 16-bit samples in the machine's byte order, two channels (the mixer's default, which
// every sound server accepts), 1024 sample frames per buffer (about 43 ms).

#include "platform/result.hpp"

namespace lirevo::audio {

namespace detail {
inline constexpr int OUTPUT_RATE = 24000;
inline constexpr int OUTPUT_CHANNELS = 2;
inline constexpr int OUTPUT_BUFFER_FRAMES = 1024;
}  // namespace detail

// Opens the device once per process; later calls after a success do nothing and succeed.
// A failure carries SDL's reason and is tried afresh by the next call. Thread-safe.
Result<> open_audio_device();

// True once `open_audio_device` has succeeded.
bool audio_device_open();

}  // namespace lirevo::audio
