#pragma once
// The system's own speech synthesizer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/result.hpp"

namespace lirevo {

struct LocalVoiceInfo {
    std::string id;                      // identifier to pass back to `speak`
    std::string name;                    // display name
    std::vector<std::string> languages;  // language tags, region in capitals ("en-US", "da")
};

// A word being spoken: its character offset and length in the spoken text (code points)
// and its time from the start of the speech.
struct LocalWordEvent {
    int offset = 0;
    int length = 0;
    double start_seconds = 0;
};

// A text the voice has synthesized, played once when started. Every method is safe to call
// from any thread; destroying it stops it. The voice that made it outlives it.
class LocalSpeech {
  public:
    virtual ~LocalSpeech() = default;
    // Starts the playback at `volume` (0.0 to 1.0). On failure the reason.
    virtual Result<> start(double volume) = 0;
    // True from `start` until it has played to its end or was stopped; a pause does not
    // clear it.
    virtual bool playing() = 0;
    // True once it was stopped, by its own `stop` or its voice's.
    virtual bool stopped() = 0;
    // Pause and resume the playback; harmless when it is not playing or already so.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Seconds played since `start`, paused time not counted.
    virtual double position_seconds() = 0;
    // Its length in seconds.
    virtual double duration_seconds() const = 0;
    // Its words, in spoken order, with offsets in code points of the synthesized text (as
    // `speak` reports them).
    virtual const std::vector<LocalWordEvent>& words() const = 0;
};

class LocalVoice {
  public:
    virtual ~LocalVoice() = default;
    // The synthesizer's name as the log shows it ("espeak-ng").
    virtual std::string engine_name() const { return "the local speech engine"; }
    // Installed voices; nullopt when the synthesizer is not available.
    virtual std::optional<std::vector<LocalVoiceInfo>> voices() = 0;
    // Speaks the text and blocks until it has been spoken or stopped. Rate in words per
    // minute, volume 0.0 to 1.0, voice by identifier (empty: the default voice). `on_word`
    // may be empty; it runs on the calling thread as the playback reaches each word. A speech
    // ended by `stop` is a success. On failure the reason.
    virtual Result<> speak(const std::string& text, int rate_wpm, double volume,
                           const std::string& voice_id,
                           std::function<void(const LocalWordEvent&)> on_word) = 0;
    // Synthesizes the text to be played later; the rate and voice as for `speak`. A null
    // speech (a success) when there is nothing to hear. On failure the reason.
    virtual Result<std::unique_ptr<LocalSpeech>> synthesize(const std::string& text, int rate_wpm,
                                                            const std::string& voice_id) = 0;
    // Ends the speech in progress, and every started LocalSpeech of this voice; `speak` then
    // returns. Safe when nothing is spoken.
    virtual void stop() = 0;
    // Pauses and resumes the speech in progress and every started LocalSpeech. False when
    // there is none.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
};

}  // namespace lirevo
