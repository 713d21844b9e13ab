/*
 * Simulates music playback against the steady clock without producing sound. A file has to be
 * loaded after a successful open, and playing it notes the start time; whether it still plays is
 * worked out from elapsed time when asked, with no thread or timer behind it. Pauses are
 * subtracted from that time. Most control calls are logged by name before their checks, so the log
 * also holds calls that failed or had no effect.
 */
#include "platform/fake/fake_music_stream.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lirevo::fake {

Result<> FakeMusicStream::open() {
    std::lock_guard lock(mutex_);
    calls_.push_back("open");
    if (!open_fails_with.empty()) return Failure{open_fails_with};
    opened_ = true;
    return Result<>::success();
}

Result<> FakeMusicStream::load(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    calls_.push_back("load");
    if (!opened_) return Failure{"audio device not open"};
    if (!load_fails_with.empty()) return Failure{load_fails_with};
    std::ifstream in(file, std::ios::binary);
    if (!in) return Failure{"cannot open " + file.string()};
    std::stringstream content;
    content << in.rdbuf();
    // Keeps the content itself, so playing no longer depends on the file once it is loaded.
    loaded_ = content.str();
    started_ = false;
    halted_ = false;
    paused_ = false;
    return Result<>::success();
}

void FakeMusicStream::set_volume(double volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

Result<> FakeMusicStream::play_once() {
    std::lock_guard lock(mutex_);
    calls_.push_back("play");
    if (!loaded_) return Failure{"nothing loaded"};
    started_ = true;
    halted_ = false;
    paused_ = false;
    started_at_ = Steady::now();
    // Each start measures afresh; pauses of the previous music must not shorten this one's time.
    paused_total_ = {};
    played_.push_back(*loaded_);
    return Result<>::success();
}

// Expects the caller to hold the mutex. Started at 0 ms, paused at 30, resumed at 50 and asked at
// 90, it gives 90 - 0 - 20 = 70 ms. During a pause the end point is the moment the pause began, so
// the result stands still.
std::chrono::milliseconds FakeMusicStream::audible_locked() const {
    if (!started_) return {};
    const auto until = paused_ ? paused_at_ : Steady::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - started_at_ -
                                                                 paused_total_);
}

bool FakeMusicStream::playing() {
    std::lock_guard lock(mutex_);
    if (!started_ || halted_) return false;
    // Paused music still counts as playing, however long the pause lasts.
    return never_finishes || paused_ || audible_locked() < duration;
}

bool FakeMusicStream::paused() {
    std::lock_guard lock(mutex_);
    return started_ && !halted_ && paused_;
}

void FakeMusicStream::pause() {
    std::lock_guard lock(mutex_);
    calls_.push_back("pause");
    // A second pause must not move the pause's start, or the time already spent paused would count
    // as audible.
    if (!started_ || halted_ || paused_) return;
    paused_ = true;
    paused_at_ = Steady::now();
}

void FakeMusicStream::resume() {
    std::lock_guard lock(mutex_);
    calls_.push_back("resume");
    if (!paused_) return;
    paused_ = false;
    paused_total_ += Steady::now() - paused_at_;
}

void FakeMusicStream::halt() {
    std::lock_guard lock(mutex_);
    calls_.push_back("halt");
    if (started_ && !halted_) {
        // Measured before the paused flag is cleared below, since a paused stream has to be
        // measured up to its pause. The cap covers a halt after the natural end: 130 ms elapsed of
        // a 100 ms file is noted as 100.
        audible_at_halt_.push_back(std::min(audible_locked(), duration));
        halted_ = true;
    }
    paused_ = false;
}

void FakeMusicStream::free() {
    std::lock_guard lock(mutex_);
    calls_.push_back("free");
    loaded_.reset();
    // Also brings the audible time back to zero; another load is needed before playing again.
    started_ = false;
}

std::vector<std::string> FakeMusicStream::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

std::vector<std::string> FakeMusicStream::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

double FakeMusicStream::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::vector<std::chrono::milliseconds> FakeMusicStream::audible_at_halt() const {
    std::lock_guard lock(mutex_);
    return audible_at_halt_;
}

std::chrono::milliseconds FakeMusicStream::audible_time() const {
    std::lock_guard lock(mutex_);
    return audible_locked();
}

}  // namespace lirevo::fake
