// Stopping reads whose speech waits on a service that never answers: the reading controller
// over the real speech engine and online voice client, against the loopback voice service run
// as a program that accepts each connection and then says nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/settings_store.hpp"
#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "platform/fake/fake_local_voice.hpp"
#include "platform/fake/fake_music_stream.hpp"
#include "reading/reading_controller.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// The same marked text at every capture.
class SameText final : public ReadCapture {
  public:
    std::optional<std::string> text_from_recent_windows() override { return text; }
    std::optional<std::string> text_marked_in_front(bool) override { return text; }
    void scrub_clipboard_soon() override {}
    void scrub_clipboard() override {}
    void collapse_selection(std::optional<WindowHandle>,
                            const std::shared_ptr<TextRange>&) override {}
    std::string text = "Nobody answers this sentence, however long the reader waits for it.";
};

std::size_t thread_count() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

template <typename Fn>
bool eventually(Fn&& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(StalledReads, EveryStopEndsItsReadAndTheReadsBehindItAndLeavesNoThreads) {
    testing::TempDir dir;
    configure_persistence(dir.path() / "config", nullptr, {});
    std::filesystem::create_directories(dir.path() / "tmp");
    testing::FakeVoiceProgram service({"--stall", "before-answer"});
    ASSERT_NE(service.port(), 0);
    OnlineVoiceConfig config;
    config.url = "ws://127.0.0.1:" + std::to_string(service.port());
    config.trusted_client_token = testing::FAKE_VOICE_TOKEN;
    config.browser_version = testing::FAKE_VOICE_BROWSER_VERSION;
    // The client's own bounds (10 s for any one wait) are far longer than this test waits:
    // only a stop can end these reads in time.
    OnlineVoiceClient client{config, testing::linux_voice_network()};
    fake::FakeMusicStream music;
    fake::FakeLocalVoice local;
    SpeechEngine engine{music, local, client, dir.path() / "tmp"};
    RuntimeState state;
    SameText capture;
    ReadingController controller{state, engine, &capture, false};

    // The press that starts a read, then the one that stops it as soon as its speech waits
    // on the service (or after a moment, when it never gets that far).
    auto cycle = [&] {
        controller.play_stop();
        (void)eventually([&] { return engine.is_reading.load(); }, 300ms);
        controller.play_stop();
    };
    auto settled = [&] {
        return controller.background_work() == 0 && controller.state() == ReadState::idle;
    };
    cycle();
    ASSERT_TRUE(eventually(settled, 3s)) << "a stopped read still runs";
    const std::size_t before = thread_count();

    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_TRUE(eventually(settled, 3s)) << "stopped reads still run";
    EXPECT_TRUE(eventually([&] { return thread_count() <= before; }, 3s))
        << thread_count() << " threads after 20 stopped reads, " << before << " before";
    std::printf("threads: %zu before 20 stalled start/stop cycles, %zu after\n", before,
                thread_count());
    // Nothing runs that could still speak: no sound now or a while later.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(local.spoken().empty()) << local.spoken().front().text;
    EXPECT_TRUE(music.played().empty());
    EXPECT_FALSE(engine.is_reading);
}

}  // namespace
}  // namespace lirevo
