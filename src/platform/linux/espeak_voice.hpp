#pragma once
// The local voice on Linux: espeak-ng synthesizes into memory and the samples play through
// the process's audio device (SDL_mixer), on a channel beside the music stream.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/api/local_voice.hpp"

namespace lirevo::linux_backend {

// espeak-ng starts on first use, once per process; every call into it holds one process-wide
// lock (the library is not thread-safe). Several objects may exist; they share that engine.
//
// `speak`:
// - the rate is passed to espeak-ng as words per minute, within espeak-ng's own range
//   (80 to 450); the volume scales the playback;
// - the voice is an identifier from `voices()` (such as "gmw/en-US"), a voice name from it,
//   or a language code ("en-us"); empty means espeak-ng's default voice, "en". Anything else
//   fails as an unknown voice; in particular no file path is handed to espeak-ng;
// - the whole text is synthesized first (espeak-ng runs hundreds of times faster than
//   speech), then played; `speak` returns when the audio has played to its end or was
//   stopped. A stopped speech is a success.
// - `on_word` runs on the speaking thread when the playback reaches each word, in the order
//   espeak-ng reports them: offset and length in code points of `text` (0-based, kept within
//   the text), `start_seconds` from the start of the speech. Words with no length are not
//   reported. After a stop no further word is reported; after the audio has played out, any
//   word not reported yet is reported before `speak` returns.
// - failures: no audio device, espeak-ng could not start (missing data), unknown voice.
//
// `synthesize` does the synthesis of `speak` and hands back the sound and its words for the
// caller to play; its words are not reported by the voice (the caller reads them and the
// position). Its sound is held in memory until the speech is destroyed, so callers give it
// short texts.
//
// `stop`, `pause` and `resume` act on every speech in progress (two threads may speak at
// once, each on a channel of its own), and on every started synthesized speech. A pause during
// synthesis holds the playback of `speak` back until `resume`.
class EspeakLocalVoice final : public LocalVoice {
  public:
    EspeakLocalVoice() = default;
    EspeakLocalVoice(const EspeakLocalVoice&) = delete;
    EspeakLocalVoice& operator=(const EspeakLocalVoice&) = delete;

    std::string engine_name() const override { return "espeak-ng"; }
    std::optional<std::vector<LocalVoiceInfo>> voices() override;
    Result<> speak(const std::string& text, int rate_wpm, double volume,
                   const std::string& voice_id,
                   std::function<void(const LocalWordEvent&)> on_word) override;
    Result<std::unique_ptr<LocalSpeech>> synthesize(const std::string& text, int rate_wpm,
                                                    const std::string& voice_id) override;
    void stop() override;
    bool pause() override;
    bool resume() override;

    struct Speech;
    class SynthesizedSpeech;

  private:
    friend class SynthesizedSpeech;
    std::mutex mutex_;  // guards speeches_ and started_
    std::vector<std::shared_ptr<Speech>> speeches_;
    std::vector<SynthesizedSpeech*> started_;
};

std::unique_ptr<LocalVoice> make_espeak_local_voice();

}  // namespace lirevo::linux_backend
