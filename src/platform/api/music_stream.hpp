#pragma once
// The audio library's single music stream: one loaded file at a time, played once.
//
// Calls may come from several threads (a read's player, pause and stop from the toolbar,
// a voice preview); implementations need no lock of the caller's.

#include <filesystem>

#include "platform/api/result.hpp"

namespace lirevo {

class MusicStream {
  public:
    virtual ~MusicStream() = default;
    // Opens the audio device (default output format). Later calls after a success do
    // nothing and succeed. Fails when there is no usable sound device.
    virtual Result<> open() = 0;
    // Loads the file as the stream's music, replacing (and freeing) any music loaded before.
    virtual Result<> load(const std::filesystem::path& file) = 0;
    // Volume 0.0 to 1.0, mapped onto the library's full scale.
    virtual void set_volume(double volume) = 0;
    // Starts the loaded music once.
    virtual Result<> play_once() = 0;
    // True while loaded music was started and has neither finished nor been halted. Pausing
    // does not clear it: ask `paused` as well.
    virtual bool playing() = 0;
    // True while started music is paused; false again once it is halted or freed.
    virtual bool paused() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void halt() = 0;
    // Frees the loaded music, which releases its file.
    virtual void free() = 0;
};

}  // namespace lirevo
