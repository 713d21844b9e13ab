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
    std::string fail_with;  // non-empty: speak fails with this reason
    std::string name = "the fake local voice";
    std::string engine_name() const override { return name; }
    // How long each speech lasts unless stopped.
    std::chrono::milliseconds speech_duration{0};
    // Runs at the end of stop(), after the speech has been told to end: a caller that is
    // slow to go on after stopping.
    std::function<void()> after_stop;

    std::optional<std::vector<LocalVoiceInfo>> voices() override { return voice_list; }
    Result<> speak(const std::string& text, int rate_wpm, double volume,
                   const std::string& voice_id,
                   std::function<void(const LocalWordEvent&)> on_word) override;
    void stop() override;
    bool pause() override { return false; }
    bool resume() override { return false; }

    std::vector<Spoken> spoken() const;
    int stops() const;
    bool speaking() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Spoken> spoken_;
    bool speaking_ = false;
    bool stop_requested_ = false;
    int stops_ = 0;
};

}  // namespace lirevo::fake
