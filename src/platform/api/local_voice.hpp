#pragma once
// The system's own speech synthesizer.

#include <functional>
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
    // Ends the speech in progress; `speak` then returns. Safe when nothing is spoken.
    virtual void stop() = 0;
    // Pauses and resumes the speech in progress. False when there is none.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
};

}  // namespace lirevo
