/*
 * Stands in for a speech engine by blocking the speaking thread for a set duration, which stop()
 * can cut short from another thread.
 */
#include "platform/fake/fake_local_voice.hpp"

namespace lirevo::fake {

Result<> FakeLocalVoice::speak(const std::string& text, int rate_wpm, double volume,
                               const std::string& voice_id,
                               std::function<void(const LocalWordEvent&)>) {
    std::unique_lock lock(mutex_);
    if (!fail_with.empty()) return Failure{fail_with};
    spoken_.push_back({text, rate_wpm, volume, voice_id});
    speaking_ = true;
    // Clears a request left by an earlier stop, which would otherwise end this speech at once.
    stop_requested_ = false;
    // The wait releases the mutex, so stop() and the getters work during speech. Both a full
    // duration and a stop end in success.
    stopped_.wait_for(lock, speech_duration, [this] { return stop_requested_; });
    speaking_ = false;
    return Result<>::success();
}

void FakeLocalVoice::stop() {
    {
        std::lock_guard lock(mutex_);
        ++stops_;
        stop_requested_ = true;
        stopped_.notify_all();
    }
    if (after_stop) after_stop();
}

std::vector<FakeLocalVoice::Spoken> FakeLocalVoice::spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}

int FakeLocalVoice::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool FakeLocalVoice::speaking() const {
    std::lock_guard lock(mutex_);
    return speaking_;
}

}  // namespace lirevo::fake
