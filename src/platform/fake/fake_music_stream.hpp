#pragma once
// A music stream that plays files for a set time in real time.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/music_stream.hpp"

namespace lirevo::fake {

// Plays "files" for a set time in real time, with pause, resume and halt as the audio
// library has them, and records every call.
class FakeMusicStream final : public MusicStream {
  public:
    std::string open_fails_with;              // non-empty: open fails
    std::string load_fails_with;              // non-empty: load fails
    std::chrono::milliseconds duration{100};  // of every file
    bool never_finishes = false;              // playing stays true until halted

    Result<> open() override;
    Result<> load(const std::filesystem::path& file) override;
    void set_volume(double volume) override;
    Result<> play_once() override;
    bool playing() override;
    bool paused() override;
    void pause() override;
    void resume() override;
    void halt() override;
    void free() override;

    // Content of every file at the moment it started to play, in order.
    std::vector<std::string> played() const;
    std::vector<std::string> calls() const;
    double volume() const;
    // Time the current music has been audible (pauses excluded).
    std::chrono::milliseconds audible_time() const;
    // How long each music had been audible when it was halted.
    std::vector<std::chrono::milliseconds> audible_at_halt() const;

  private:
    using Steady = std::chrono::steady_clock;
    std::chrono::milliseconds audible_locked() const;

    mutable std::mutex mutex_;
    bool opened_ = false;
    std::optional<std::string> loaded_;
    bool started_ = false;
    bool halted_ = false;
    bool paused_ = false;
    Steady::time_point started_at_{};
    Steady::time_point paused_at_{};
    Steady::duration paused_total_{};
    double volume_ = 1.0;
    std::vector<std::string> played_;
    std::vector<std::string> calls_;
    std::vector<std::chrono::milliseconds> audible_at_halt_;
};

}  // namespace lirevo::fake
