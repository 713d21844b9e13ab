#pragma once
// What SDL's disk audio driver heard: it writes everything the device plays to a file, in
// real time (silence while nothing plays). A test process points SDL at the file before the
// device is first opened:
//   setenv("SDL_AUDIODRIVER", "disk", 1);
//   setenv("SDL_DISKAUDIOFILE", lirevo::testing::disk_file().c_str(), 1);

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace lirevo::testing {

namespace disk_audio_detail {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
}  // namespace disk_audio_detail
using namespace disk_audio_detail;

// Samples at or below this are silence; above `LOUD` they are speech.
constexpr int SILENT = 64;
constexpr int LOUD = 1000;

inline TempDir& scratch() {
    static TempDir dir;
    return dir;
}

inline fs::path disk_file() { return scratch() / "device-output.raw"; }

// Signed 16-bit interleaved samples.
struct Pcm {
    int rate = 0;
    int channels = 1;
    std::vector<std::int16_t> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    int level(std::size_t frame) const {
        int level = 0;
        for (int c = 0; c < channels; ++c) {
            level = std::max(level, std::abs(static_cast<int>(samples[frame * channels + c])));
        }
        return level;
    }
};

struct Loudness {
    double audible_seconds = 0;  // from the first loud frame to the last
    double loud_seconds = 0;     // time spent loud
    int peak = 0;
};

inline Loudness measure(const Pcm& pcm) {
    Loudness result;
    std::size_t first = pcm.frames(), last = 0, loud = 0;
    for (std::size_t i = 0; i < pcm.frames(); ++i) {
        const int level = pcm.level(i);
        result.peak = std::max(result.peak, level);
        if (level > LOUD) {
            first = std::min(first, i);
            last = i;
            ++loud;
        }
    }
    if (loud > 0) result.audible_seconds = static_cast<double>(last - first + 1) / pcm.rate;
    result.loud_seconds = static_cast<double>(loud) / pcm.rate;
    return result;
}

// What the device has written to the disk driver's file.
class Recording {
  public:
    Recording() {
        Uint16 format = 0;
        EXPECT_NE(Mix_QuerySpec(&rate_, &format, &channels_), 0) << "the device is not open";
        EXPECT_EQ(format, AUDIO_S16SYS);
    }
    std::size_t frame_bytes() const { return static_cast<std::size_t>(channels_) * 2; }
    std::size_t bytes_for(std::chrono::duration<double> time) const {
        return static_cast<std::size_t>(time.count() * rate_) * frame_bytes();
    }
    // Bytes written so far.
    std::size_t mark() const {
        std::error_code ec;
        const auto size = fs::file_size(disk_file(), ec);
        return ec ? 0 : size / frame_bytes() * frame_bytes();
    }
    // Waits until the device has written `time` more of output (it writes silence when
    // nothing plays), so that whatever was mixed before the call is in the file.
    std::size_t wait_for_output(std::chrono::duration<double> time = 0.3s) const {
        const std::size_t target = mark() + bytes_for(time);
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (mark() < target && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(mark(), target) << "the device stopped writing";
        return mark();
    }
    // Where a new measurement begins: after the output of whatever played before.
    std::size_t start() const { return wait_for_output(); }
    Pcm between(std::size_t from, std::size_t to) const {
        Pcm pcm;
        pcm.rate = rate_;
        pcm.channels = channels_;
        std::ifstream in(disk_file(), std::ios::binary);
        if (to <= from) return pcm;
        pcm.samples.resize((to - from) / 2);
        in.seekg(static_cast<std::streamoff>(from));
        in.read(reinterpret_cast<char*>(pcm.samples.data()),
                static_cast<std::streamsize>(pcm.samples.size() * 2));
        pcm.samples.resize(static_cast<std::size_t>(in.gcount()) / 2);
        return pcm;
    }

  private:
    int rate_ = 0;
    int channels_ = 0;
};

}  // namespace lirevo::testing
