#pragma once
// A local voice that "speaks" for a set time and records what it was given.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/local_voice.hpp"

namespace lirevo::fake {

class FakeLocalVoice final : public LocalVoice {
  public:
    struct Spoken {
        std::string text;
        int rate_wpm;
        double volume;
        std::string voice_id;
    };
    std::optional<std::vector<LocalVoiceInfo>> voice_list =
        std::vector<LocalVoiceInfo>{{"en-us", "English (America)", {"en-us"}}};
    std::string fail_with;  // non-empty: speak and synthesize fail with this reason
    std::string name = "the fake local voice";
    std::string engine_name() const override { return name; }
    // How long each speech lasts unless stopped.
    std::chrono::milliseconds speech_duration{0};
    // Runs at the end of stop(), after the speech has been told to end: a caller that is
    // slow to go on after stopping.
    std::function<void()> after_stop;
    // The words a synthesized speech reports for its text; by default one per run of
    // non-space characters, spread evenly over the speech.
    std::function<std::vector<LocalWordEvent>(const std::string& text)> words_of;

    std::optional<std::vector<LocalVoiceInfo>> voices() override { return voice_list; }
    Result<> speak(const std::string& text, int rate_wpm, double volume,
                   const std::string& voice_id,
                   std::function<void(const LocalWordEvent&)> on_word) override;
    Result<std::unique_ptr<LocalSpeech>> synthesize(const std::string& text, int rate_wpm,
                                                    const std::string& voice_id) override;
    void stop() override;
    bool pause() override;
    bool resume() override;

    // What was spoken: each `speak`, and each synthesized speech once it started.
    std::vector<Spoken> spoken() const;
    // Every text given to `synthesize`, in order.
    std::vector<std::string> synthesized() const;
    // The most synthesized speeches that were alive at once.
    int most_alive() const;
    int stops() const;
    // A speech is playing (paused ones included).
    bool speaking() const;
    // A started speech is paused.
    bool paused() const;

    class Speech;

  private:
    friend class Speech;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Spoken> spoken_;
    std::vector<std::string> synthesized_;
    std::vector<Speech*> alive_;
    int most_alive_ = 0;
    bool speaking_ = false;
    bool stop_requested_ = false;
    int stops_ = 0;
};

}  // namespace lirevo::fake
