#pragma once
// Helpers shared by the unit and integration tests.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.hpp"

namespace lirevo::testing {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lirevo-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A clock that moves only when something sleeps on it. `on_sleep` runs after each sleep
// with the new time, so a test can script the world as time passes; `before_sleep` runs
// first with the length of the sleep, on the sleeping thread, so a test can hold one sleeper.
class FakeClock final : public Clock {
  public:
    // `real_pause`: how long each sleep also waits in real time, so that a loop sleeping on
    // this clock does not spin.
    explicit FakeClock(std::chrono::nanoseconds real_pause = {}) : real_pause_(real_pause) {}

    double wall_seconds() override {
        std::lock_guard lock(mutex_);
        return wall_start_ + std::chrono::duration<double>(elapsed_).count();
    }
    std::chrono::steady_clock::time_point monotonic() override {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::time_point{} + elapsed_;
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (auto before = before_sleep) before(duration);
        std::function<void(std::chrono::nanoseconds)> hook;
        std::chrono::nanoseconds now;
        {
            std::lock_guard lock(mutex_);
            elapsed_ += duration;
            now = elapsed_;
            hook = on_sleep;
        }
        if (hook) hook(now);
        if (real_pause_.count() > 0) std::this_thread::sleep_for(real_pause_);
    }
    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard lock(mutex_);
        elapsed_ += duration;
    }
    std::function<void(std::chrono::nanoseconds elapsed)> on_sleep;
    // Replaces `on_sleep` while other threads may be sleeping on this clock.
    void set_on_sleep(std::function<void(std::chrono::nanoseconds elapsed)> hook) {
        std::lock_guard lock(mutex_);
        on_sleep = std::move(hook);
    }
    // Runs on the sleeping thread with the duration asked for, before the clock moves: lets a
    // test hold one timer until the world has reached a given point. Set before use.
    std::function<void(std::chrono::nanoseconds duration)> before_sleep;

  private:
    const std::chrono::nanoseconds real_pause_;
    std::mutex mutex_;
    double wall_start_ = 1'700'000'000.0;
    std::chrono::nanoseconds elapsed_{0};
};

}  // namespace lirevo::testing
