/*
 * Imitates speech by letting time pass, in two ways. `speak` blocks its caller until the set
 * duration is over or `stop` wakes it, while `synthesize` hands out a speech object that works out
 * its position from the steady clock, without a thread or timer. The voice keeps raw pointers to
 * the living speeches, so that `stop`, `pause` and `resume` reach them, and a speech removes
 * itself when destroyed. The voice's mutex is taken before a speech's own, so a speech must not
 * lock the voice while holding its own.
 */
#include "platform/fake/fake_local_voice.hpp"

#include <algorithm>

namespace lirevo::fake {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One event per run of non-space characters, its length without the punctuation after it
// (as espeak-ng reports them).
std::vector<LocalWordEvent> spread_words(const std::string& text, double seconds) {
    // "Hi, you" over 2 seconds gives start 0, length 2 at 0.0 s and start 4, length 3 at 1.0 s.
    std::vector<LocalWordEvent> words;
    int offset = 0;  // in code points
    int start = -1;
    int word_end = -1;
    auto close = [&](int end) {
        // A run of punctuation alone, such as "...", leaves `word_end` at -1 and keeps its full
        // length. Punctuation inside a word is counted: "3.5" has length 3.
        if (start >= 0) words.push_back({start, (word_end > start ? word_end : end) - start, 0.0});
        start = -1;
        word_end = -1;
    };
    for (unsigned char c : text) {
        // UTF-8 continuation bytes are skipped, so a character of several bytes moves the offset
        // by one.
        if ((c & 0xc0) == 0x80) continue;
        const bool punctuation =
            c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
        if (c == ' ') {
            close(offset);
        } else {
            if (start < 0) start = offset;
            if (!punctuation) word_end = offset + 1;
        }
        ++offset;
    }
    close(offset);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i].start_seconds =
            seconds * static_cast<double>(i) / static_cast<double>(words.size());
    }
    return words;
}

}  // namespace

// Plays for the voice's speech duration on the steady clock.
class FakeLocalVoice::Speech final : public LocalSpeech {
  public:
    Speech(FakeLocalVoice& voice, Spoken spoken, std::chrono::milliseconds duration,
           std::vector<LocalWordEvent> words)
        : voice_(voice),
          spoken_(std::move(spoken)),
          duration_(duration),
          words_(std::move(words)) {}
    // The voice has to outlive its speeches. Erasing under the voice's mutex keeps a concurrent
    // `stop` from reaching a destroyed speech.
    ~Speech() override {
        std::lock_guard lock(voice_.mutex_);
        std::erase(voice_.alive_, this);
    }
    Result<> start(double volume) override {
        {
            // The volume is known only now, so the record is completed on a copy. This lock ends
            // before the speech's own is taken, which keeps the lock order.
            std::lock_guard lock(voice_.mutex_);
            Spoken spoken = spoken_;
            spoken.volume = volume;
            voice_.spoken_.push_back(std::move(spoken));
        }
        std::lock_guard lock(mutex_);
        started_ = true;
        began_ = SteadyClock::now();
        return Result<>::success();
    }
    bool playing() override {
        std::lock_guard lock(mutex_);
        // A speech paused midway still counts as playing, as its position stands still below the
        // duration.
        return started_ && !stopped_ && position_locked() < duration_;
    }
    bool stopped() override {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    bool paused() {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    void pause() override {
        std::lock_guard lock(mutex_);
        // A second pause must not move `paused_at_`, or the position would jump ahead by the time
        // already spent paused.
        if (!started_ || stopped_ || paused_) return;
        paused_ = true;
        paused_at_ = SteadyClock::now();
    }
    void resume() override {
        std::lock_guard lock(mutex_);
        if (!paused_) return;
        paused_ = false;
        held_ += SteadyClock::now() - paused_at_;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    double position_seconds() override {
        std::lock_guard lock(mutex_);
        return std::chrono::duration<double>(position_locked()).count();
    }
    double duration_seconds() const override {
        return std::chrono::duration<double>(duration_).count();
    }
    const std::vector<LocalWordEvent>& words() const override { return words_; }

  private:
    // Started at 0 ms, paused at 300 and asked at 500, it gives 500 - 0 - 0 - 200 = 300. After a
    // resume at 500 `held_` is 200, so at 600 it gives 400.
    SteadyClock::duration position_locked() const {
        if (!started_) return {};
        const auto now = SteadyClock::now();
        return now - began_ - held_ - (paused_ ? now - paused_at_ : SteadyClock::duration{});
    }

    FakeLocalVoice& voice_;
    const Spoken spoken_;
    const std::chrono::milliseconds duration_;
    const std::vector<LocalWordEvent> words_;
    std::mutex mutex_;
    bool started_ = false;
    bool stopped_ = false;
    bool paused_ = false;
    SteadyClock::time_point began_{};
    SteadyClock::time_point paused_at_{};
    SteadyClock::duration held_{};
};

Result<> FakeLocalVoice::speak(const std::string& text, int rate_wpm, double volume,
                               const std::string& voice_id,
                               std::function<void(const LocalWordEvent&)>) {
    std::unique_lock lock(mutex_);
    if (!fail_with.empty()) return Failure{fail_with};
    spoken_.push_back({text, rate_wpm, volume, voice_id});
    speaking_ = true;
    stop_requested_ = false;
    // Waiting releases the mutex, so `stop` can get in, and the condition guards against spurious
    // wake-ups. A speech cut short still returns success.
    stopped_.wait_for(lock, speech_duration, [this] { return stop_requested_; });
    speaking_ = false;
    return Result<>::success();
}

Result<std::unique_ptr<LocalSpeech>> FakeLocalVoice::synthesize(const std::string& text,
                                                                int rate_wpm,
                                                                const std::string& voice_id) {
    std::lock_guard lock(mutex_);
    if (!fail_with.empty()) return Failure{fail_with};
    synthesized_.push_back(text);
    // Success with a null pointer, which callers must check for. The text is already recorded.
    if (text.empty()) return std::unique_ptr<LocalSpeech>{};
    const double seconds = std::chrono::duration<double>(speech_duration).count();
    // `words_of` runs with the mutex held, so it must not call the voice.
    auto speech =
        std::make_unique<Speech>(*this, Spoken{text, rate_wpm, 0.0, voice_id}, speech_duration,
                                 words_of ? words_of(text) : spread_words(text, seconds));
    alive_.push_back(speech.get());
    most_alive_ = std::max(most_alive_, static_cast<int>(alive_.size()));
    return std::unique_ptr<LocalSpeech>(std::move(speech));
}

void FakeLocalVoice::stop() {
    {
        std::lock_guard lock(mutex_);
        ++stops_;
        stop_requested_ = true;
        for (Speech* speech : alive_) speech->stop();
        stopped_.notify_all();
    }
    // Runs outside the lock, so a slow hook does not hold up other calls.
    if (after_stop) after_stop();
}

bool FakeLocalVoice::pause() {
    std::lock_guard lock(mutex_);
    for (Speech* speech : alive_) speech->pause();
    // True for a living speech object even if it has not started.
    return speaking_ || !alive_.empty();
}

bool FakeLocalVoice::resume() {
    std::lock_guard lock(mutex_);
    for (Speech* speech : alive_) speech->resume();
    return speaking_ || !alive_.empty();
}

std::vector<FakeLocalVoice::Spoken> FakeLocalVoice::spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}

std::vector<std::string> FakeLocalVoice::synthesized() const {
    std::lock_guard lock(mutex_);
    return synthesized_;
}

int FakeLocalVoice::most_alive() const {
    std::lock_guard lock(mutex_);
    return most_alive_;
}

int FakeLocalVoice::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool FakeLocalVoice::speaking() const {
    std::lock_guard lock(mutex_);
    if (speaking_) return true;
    return std::any_of(alive_.begin(), alive_.end(),
                       [](Speech* speech) { return speech->playing(); });
}

bool FakeLocalVoice::paused() const {
    std::lock_guard lock(mutex_);
    return std::any_of(alive_.begin(), alive_.end(),
                       [](Speech* speech) { return speech->paused(); });
}

}  // namespace lirevo::fake
