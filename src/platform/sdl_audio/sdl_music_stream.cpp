/*
 * Plays one loaded piece of music at a time through SDL_mixer. Loading takes a hold on the audio
 * device and then opens the file; freeing undoes both in reverse order, so a loaded piece and the
 * hold come and go together. Loading and starting run on the audio thread, while the other mixer
 * calls are made directly under the object's lock.
 */
#include "platform/sdl_audio/sdl_music_stream.hpp"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/trace.hpp"
#include "platform/sdl_audio/audio_device.hpp"

namespace lirevo::audio {

SdlMusicStream::~SdlMusicStream() {
    std::lock_guard lock(mutex_);
    // Calls the variant without locking: `mutex_` is not recursive, so `free()` would lock it a
    // second time here.
    free_locked();
}

Result<> SdlMusicStream::open() { return open_audio_device(); }

Result<> SdlMusicStream::load(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    free_locked();
    if (Result<> held = hold_.acquire(); !held) return held;
    // SDL takes file names in UTF-8 on every system.
    const std::u8string name = file.u8string();
    // Loading sets SDL's error text even when it succeeds (while it probes the format).
    std::string why;
    // SDL keeps its error text per thread, so it must be read inside the same task as the failed
    // call. `music_` and `why` are used right after this, so the task must have finished by then.
    run_on_audio_thread([&] {
        music_ = Mix_LoadMUS(reinterpret_cast<const char*>(name.c_str()));
        if (music_ == nullptr) why = Mix_GetError();
    });
    if (music_ == nullptr) {
        // Without music nothing else would give the hold back, since `free_locked` returns early
        // when `music_` is null.
        hold_.release();
        return Failure{"cannot load " + file.string() + ": " + why};
    }
    return Result<>::success();
}

void SdlMusicStream::set_volume(double volume) {
    std::lock_guard lock(mutex_);
    // NaN is caught first because std::clamp would pass it through to the rounding in
    // `mixer_volume`. 1.7 becomes 1.0 and -0.2 becomes 0.0.
    volume_ = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
    if (audio_device_open()) Mix_VolumeMusic(mixer_volume());
}

Result<> SdlMusicStream::play_once() {
    std::lock_guard lock(mutex_);
    if (music_ == nullptr) return Failure{"no music is loaded"};
    Mix_VolumeMusic(mixer_volume());
    int played = 0;
    std::string why;
    run_on_audio_thread([&] {
        // A loop count of 0 plays the piece once, without repeats.
        played = Mix_PlayMusic(music_, 0);
        if (played != 0) why = Mix_GetError();
    });
    if (played != 0) return Failure{"cannot play the music: " + why};
    trace_event("music_play");
    return Result<>::success();
}

bool SdlMusicStream::playing() {
    std::lock_guard lock(mutex_);
    // Stays true while the music is paused, because the mixer counts paused music as playing.
    return music_ != nullptr && Mix_PlayingMusic() != 0;
}

bool SdlMusicStream::paused() {
    std::lock_guard lock(mutex_);
    // The mixer keeps its paused flag after a halt and after the end of the music.
    return music_ != nullptr && Mix_PausedMusic() != 0 && Mix_PlayingMusic() != 0;
}

void SdlMusicStream::pause() {
    std::lock_guard lock(mutex_);
    if (music_ != nullptr) Mix_PauseMusic();
}

void SdlMusicStream::resume() {
    std::lock_guard lock(mutex_);
    if (music_ != nullptr) Mix_ResumeMusic();
}

void SdlMusicStream::halt() {
    std::lock_guard lock(mutex_);
    if (music_ != nullptr) Mix_HaltMusic();
}

void SdlMusicStream::free() {
    std::lock_guard lock(mutex_);
    free_locked();
}

void SdlMusicStream::free_locked() {
    if (music_ == nullptr) return;
    Mix_FreeMusic(music_);  // halts it first when it is playing
    music_ = nullptr;
    hold_.release();
}

int SdlMusicStream::mixer_volume() const {
    // Scales to the mixer's 0 to 128 steps: 0.5 gives 64, and 0.3 gives 38.4, rounded to 38.
    return static_cast<int>(std::lround(volume_ * MIX_MAX_VOLUME));
}

std::unique_ptr<MusicStream> make_sdl_music_stream() { return std::make_unique<SdlMusicStream>(); }

}  // namespace lirevo::audio
