#pragma once
// What the shell's own inputs ask of reads: the play/stop and pause hotkeys, and shutdown.
// The reading controller (reading/reading_controller.hpp) gives it; the shell never sees more.

namespace lirevo {

class ReadingControls {
  public:
    virtual ~ReadingControls() = default;
    // The play/stop action: stops a read in progress, else reads the text marked in the
    // application in front (or the last text read when nothing is marked).
    virtual void play_stop() = 0;
    // Pauses a read, or resumes a paused one.
    virtual void pause() = 0;
    // Whether speech is sounding (a read of any window, dialogs included), and stopping it.
    virtual bool is_reading() = 0;
    virtual void stop_reading() = 0;
};

}  // namespace lirevo
