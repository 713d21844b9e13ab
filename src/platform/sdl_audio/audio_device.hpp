#pragma once
// The process's one audio output device, shared by the music stream and the local voice.
//
// SDL_mixer keeps a single output for the whole process, and opening it a second time only
// counts references when the format is the same, so every user goes through this helper.
//
// SDL runs the device's thread for as long as the device is open, even while nothing plays,
// so the device closes itself once nothing has held it for `IDLE_CLOSE_DELAY`: loaded music
// and every PcmSound hold it (`AudioDeviceHold`), and taking a hold opens it again. A closed
// device costs nothing; reopening it takes a few milliseconds.
//
// Output format: 24000 Hz (the online voice's MP3 rate, so its chunks need no resampling),
// signed 16-bit samples in the machine's byte order, two channels (the mixer's default, which
// every sound server accepts), 1024 sample frames per buffer (about 43 ms).

#include <chrono>
#include <functional>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo::audio {

namespace detail {
inline constexpr int OUTPUT_RATE = 24000;
inline constexpr int OUTPUT_CHANNELS = 2;
inline constexpr int OUTPUT_BUFFER_FRAMES = 1024;
inline constexpr std::chrono::milliseconds IDLE_CLOSE_DELAY{5000};
}  // namespace detail

// Opens the device when it is closed; succeeds at once when it is open. A failure carries
// SDL's reason and is tried afresh by the next call. Without a hold taken afterwards the
// device closes again after the idle delay. Thread-safe.
Result<> open_audio_device();

// True while the device is open.
bool audio_device_open();

// Keeps the device open while it lives. `acquire` opens the device when it is closed (a
// failure leaves the hold empty); `release` (and the destructor) lets it go, and the last
// release starts the idle delay. Not itself thread-safe: its owner guards it.
class AudioDeviceHold {
  public:
    AudioDeviceHold() = default;
    ~AudioDeviceHold() { release(); }
    AudioDeviceHold(const AudioDeviceHold&) = delete;
    AudioDeviceHold& operator=(const AudioDeviceHold&) = delete;

    Result<> acquire();
    void release();
    bool held() const { return held_; }

  private:
    bool held_ = false;
};

// Runs `work` on the audio module's own thread, which lives for the process, and returns when
// it has run (at once, inline, when called on that thread). SDL keeps per-thread data (its
// error text) for every thread that sets or clears an error, and frees it only for threads it
// started itself: the calls that do so (starting the audio system, loading a sound) go through
// here, so a program that reads on a new thread each time does not leave that data behind for
// every read.
void run_on_audio_thread(const std::function<void()>& work);

// How long the device stays open with no hold (the default is `IDLE_CLOSE_DELAY`). For tests
// and benchmarks; takes effect from the next release.
void set_idle_close_delay(std::chrono::milliseconds delay);

}  // namespace lirevo::audio
