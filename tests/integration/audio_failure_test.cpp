// How the music stream and the local voice fail when there is no sound device or no espeak-ng
// data. Each test changes the environment before the first use of SDL or espeak-ng, which both
// start once per process: ctest runs every test in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/espeak_voice.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

// A second test in the same process would find SDL or espeak-ng already started.
bool first_in_process() {
    static int tests = 0;
    return tests++ == 0;
}

TEST(NoSoundDevice, OpenFailsWithSdlsReasonAndNothingPlays) {
    if (!first_in_process()) GTEST_SKIP() << "needs a process of its own";
    setenv("SDL_AUDIODRIVER", "lirevo-no-such-driver", 1);
    testing::TempDir dir;
    testing::write_file(dir / "chunk.mp3", "not played");

    audio::SdlMusicStream music;
    const Result<> opened = music.open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("lirevo-no-such-driver"), std::string::npos) << opened.error();
    EXPECT_FALSE(music.open()) << "still no device on the second try";
    EXPECT_FALSE(music.load(dir / "chunk.mp3"));
    EXPECT_FALSE(music.play_once());
    music.set_volume(0.5);
    music.pause();
    music.resume();
    music.halt();
    music.free();
    EXPECT_FALSE(music.playing());
    EXPECT_FALSE(music.paused());

    linux_backend::EspeakLocalVoice voice;
    bool word = false;
    const Result<> spoken = voice.speak("Nobody hears this.", 175, 1.0, "",
                                        [&](const LocalWordEvent&) { word = true; });
    EXPECT_FALSE(spoken);
    EXPECT_EQ(spoken.error(), opened.error());
    EXPECT_FALSE(word);
    EXPECT_TRUE(voice.voices().has_value()) << "listing the voices needs no device";
}

TEST(NoEspeakData, TheLocalVoiceIsUnavailable) {
    if (!first_in_process()) GTEST_SKIP() << "needs a process of its own";
    testing::TempDir empty;
    setenv("ESPEAK_DATA_PATH", empty.path().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    linux_backend::EspeakLocalVoice voice;
    EXPECT_FALSE(voice.voices().has_value());
    const Result<> spoken = voice.speak("Nobody hears this.", 175, 1.0, "", nullptr);
    EXPECT_FALSE(spoken);
    EXPECT_NE(spoken.error().find("espeak-ng could not start"), std::string::npos)
        << spoken.error();
    EXPECT_FALSE(voice.voices().has_value()) << "and stays so";
}

}  // namespace
}  // namespace lirevo
