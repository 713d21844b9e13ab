// The speech engine's reads, pipeline, fallback and controls, on a fake music stream, a fake
// local voice and a synthesizer without network.

#include "speech/speech_engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "base/settings_store.hpp"
#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Exercises a speech engine end to end without network or sound: a fake synthesizer turns each
// chunk of text into an audio file, a fake music stream plays it, and a fake local voice speaks
// when the online path fails or a local profile is asked for. Most tests start a read on a second
// thread, wait for a state in one of the fakes, then pause, stop or release it and check what was
// played, spoken, logged and left on disk. The callback's calls are gathered under a mutex, since
// the reading thread writes them while the test thread looks. Tests that hold or endlessly play
// something must stop or release it, or set a short timeout, for the read to end.
struct ChunkCall {
    std::vector<WordTiming> words;
    double start_ms;
};

// The id fills both the second and the third field, and the last two stay empty, so a test chooses
// only the engine and the voice.
VoiceProfile voice(const std::string& engine, const std::string& id) {
    return VoiceProfile{engine, id, id, "", ""};
}

// The full stop counts towards the length: sentence(50, 'a') is 49 letters and a stop. The length
// must be at least 1, because 0 - 1 wraps around to the largest size and the string constructor
// throws.
std::string sentence(std::size_t length, char letter) {
    return std::string(length - 1, letter) + ".";
}

// Every test gets a new fixture, so fakes, log, settings folder and audio folder start fresh.
// Tests reach into the fakes directly to set durations and failures before a read and to count
// calls after it.
class SpeechEngineTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so the engine already knows the path of the audio folder,
    // which is only created here, before the first read. Settings and log go into the test's own
    // directory, and 60 ms a chunk keeps reads short yet long enough to observe.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        std::filesystem::create_directories(temp);
        fake.music->duration = 60ms;
    }
    std::string log() const { return testing::read_file(dir.path() / "config" / LOG_FILE); }
    // Counts audio files directly in the folder, empty ones included. It is the tests' measure of
    // cleanup: 0 after a read means that each chunk's file was deleted.
    std::size_t audio_files() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            if (entry.path().extension() == ".mp3") ++count;
        }
        return count;
    }
    // Reads with word timings on a thread of its own, collecting the callback's calls.
    std::future<void> read_async(const std::string& text) {
        // The explicit launch policy forces a real thread; a deferred task would only run at
        // get(), and the test could not act in the middle of a read. The text is captured by value
        // because the caller's string may be a temporary. The future's destructor waits for the
        // read, so a test cannot leave its fixture while the thread still uses it.
        return std::async(std::launch::async, [this, text] {
            engine.read_text_with_highlight(
                text, 160, std::nullopt, [this](const std::vector<WordTiming>& words, double ms) {
                    std::lock_guard lock(calls_mutex);
                    calls.push_back({words, ms});
                });
        });
    }
    // Returns a copy made under the lock, so the test can inspect it while the reading thread goes
    // on adding calls.
    std::vector<ChunkCall> chunk_calls() {
        std::lock_guard lock(calls_mutex);
        return calls;
    }
    // Waits (at most 5 s) for a condition another thread makes true.
    template <typename Fn>
    static bool eventually(Fn&& done) {
        // 500 tries 10 ms apart make the 5 s, and the check after the loop catches a condition
        // that came true during the last sleep. Callers use it in place of fixed sleeps so that a
        // slow machine only takes longer instead of failing.
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    // The order of these members matters: temp and fake are initialised from dir, and engine from
    // fake, synthesizer and temp. Destruction runs in reverse, so the engine goes before the fakes
    // it was given and the directory goes last.
    testing::TempDir dir;
    std::filesystem::path temp = dir.path() / "tmp";
    fake::FakePlatform fake{dir.path()};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, temp};
    std::mutex calls_mutex;
    std::vector<ChunkCall> calls;

    // Four chunks: two sentences of 50 in the first, then one sentence of 200 each.
    const std::string four_chunks = sentence(50, 'a') + " " + sentence(50, 'b') + " " +
                                    sentence(200, 'c') + " " + sentence(200, 'd') + " " +
                                    sentence(200, 'e');
};

TEST_F(SpeechEngineTest, EveryChunkIsPlayedInOrderAndReportsItsWordsAsItStarts) {
    const std::string text = "One two three. " + sentence(120, 'x') + " Last words here.";
    // Taken from system_clock because the callback's start times are compared with it; a steady
    // clock counts from another origin and the comparison would mean nothing.
    const double before = std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    read_async(text).get();

    // The test splits the text with the engine's own function and expects the same chunks, in the
    // same order, both at the synthesizer and at the music stream.
    const auto chunks = _split_into_speech_chunks(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(fake.music->played(), chunks);
    EXPECT_EQ(synthesizer.texts(), chunks);
    EXPECT_EQ(synthesizer.rates(), (std::vector<std::string>{"+0%", "+0%"}));
    EXPECT_EQ(synthesizer.used_voices(), (std::vector<std::string>{EDGE_VOICE, EDGE_VOICE}));
    EXPECT_EQ(synthesizer.asked_words(), (std::vector<bool>{true, true}));
    const auto got = chunk_calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].words.size(), 3u);
    EXPECT_EQ(got[0].words[0].text, "One");
    EXPECT_EQ(got[1].words.back().text, "here.");
    EXPECT_GE(got[0].start_ms, before);  // the wall clock, in milliseconds
    // The first chunk sounds for 60 ms, so the second should start about that much later; asking
    // for 50 leaves room for timer and clock rounding. A start time taken when the chunk was
    // synthesized instead of played would fail here.
    EXPECT_GE(got[1].start_ms, got[0].start_ms + 50);
    EXPECT_FALSE(engine.is_reading);
    EXPECT_FALSE(engine.last_read_error.get());
    EXPECT_EQ(audio_files(), 0u);
    EXPECT_NE(log().find("Edge TTS: Split into 2 chunk(s) for pipelined playback"),
              std::string::npos);
    EXPECT_NE(log().find("Edge TTS: Generating audio for text: 'One two three. xxxxxxxxxxxxxxxxxx"
                         "xxxxxxxxxxxxxxxxx...'"),
              std::string::npos);
}

// One call per chunk is the rule even when the synthesizer names no words; the callback must
// therefore accept an empty sequence.
TEST_F(SpeechEngineTest, AChunkWithoutWordsStillCallsOnceWithAnEmptySequence) {
    synthesizer.report_words = false;
    read_async("Nothing is reported for this chunk.").get();
    const auto got = chunk_calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].words.empty());
}

// The rate is relative to 160 words a minute, which other reads here show as +0%: 200 is 40 more,
// and 40 / 160 gives +25%. Without a callback the synthesizer is not asked for word timings.
TEST_F(SpeechEngineTest, PlainReadsAskForNoWords) {
    engine.read_text("A plain read.", 200, voice("edge", "de-DE-KatjaNeural"));
    EXPECT_EQ(synthesizer.asked_words(), (std::vector<bool>{false}));
    EXPECT_EQ(synthesizer.rates(), (std::vector<std::string>{"+25%"}));
    EXPECT_EQ(synthesizer.used_voices(), (std::vector<std::string>{"de-DE-KatjaNeural"}));
    EXPECT_NE(log().find("Using Edge TTS with voice: de-DE-KatjaNeural"), std::string::npos);
}

// Blank text ends without a log line, while text made only of symbols leaves one. In neither case
// is anything synthesized, played, spoken or reported to the callback.
TEST_F(SpeechEngineTest, NothingSpeakableEndsTheReadSilently) {
    struct Case {
        std::string text;
        bool logs_symbols;
        // What the log line shows of the text (when it is logged).
        std::string shown;
    } cases[] = {
        {"", false, ""},
        {"   \t ", false, ""},
        {" \n\n \r\n ", false, ""},
        {"... !? ,;", true, "'... !? ,;'"},
        // A long selection of symbols: its start only, and its length.
        {std::string(100000, '-'), true, "'" + std::string(60, '-') + "' (100000 characters)"}};
    for (const auto& c : cases) {
        // Both ways of reading are tried, with and without a callback, since each must stop before
        // it reaches a voice.
        read_async(c.text).get();
        engine.read_text(c.text, 160, std::nullopt);
        EXPECT_TRUE(fake.music->played().empty()) << c.text;
        EXPECT_TRUE(fake.local_voice->spoken().empty()) << c.text;
        EXPECT_TRUE(chunk_calls().empty()) << c.text;
        EXPECT_FALSE(engine.is_reading);
        // The log grows over all the cases, so the search includes the shown text and the line
        // end: a line from an earlier case cannot be taken for this one. For blank text the needle
        // ends right after the colon and space, which must not occur.
        EXPECT_EQ(log().find("Text was empty or only symbols after cleanup: " + c.shown + "\n") !=
                      std::string::npos,
                  c.logs_symbols)
            << c.text.substr(0, 80);
    }
    EXPECT_EQ(synthesizer.requests(), 0);
}

// The first synthesis fails, so nothing has sounded and the local voice can take the whole text
// without repeating anything. A fallback that works leaves no read error; the failure shows only
// in the log.
TEST_F(SpeechEngineTest, FailureBeforeAnythingPlayedReadsTheWholeTextWithTheLocalVoice) {
    synthesizer.fail_from = 1;
    const std::string text = "First line\nsecond: line";
    read_async(text).get();
    // The fallback reports its words to the same callback, one word a call.
    std::vector<std::string> reported;
    for (const auto& call : chunk_calls()) {
        ASSERT_EQ(call.words.size(), 1u);
        reported.push_back(call.words[0].text);
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"First", "line", "second", "line"}));
    const auto spoken = fake.local_voice->spoken();
    ASSERT_EQ(spoken.size(), 1u);
    // The line break became a space, and the colon became a comma and a space in front of the
    // space already there, hence the two spaces. The word reports above still carry no
    // punctuation.
    EXPECT_EQ(spoken[0].text, "First line second,  line");
    EXPECT_EQ(spoken[0].voice_id, "");  // the default voice
    EXPECT_EQ(spoken[0].rate_wpm, 147);
    EXPECT_FALSE(engine.last_read_error.get());
    EXPECT_NE(
        log().find("Edge TTS (highlight) failed: synthesis 1 failed. Falling back to the fake "
                   "local voice\n"),
        std::string::npos);
}

// Two chunks are heard before the third synthesis fails. Reading the whole text with the local
// voice would repeat them, so the read just ends after the second, with no error set and no
// failure in the log.
TEST_F(SpeechEngineTest, FailureAfterAChunkPlayedEndsTheReadQuietly) {
    synthesizer.fail_from = 3;
    read_async(four_chunks).get();
    const auto chunks = _split_into_speech_chunks(four_chunks);
    EXPECT_EQ(fake.music->played(), (std::vector<std::string>{chunks[0], chunks[1]}));
    EXPECT_EQ(chunk_calls().size(), 2u);
    EXPECT_TRUE(fake.local_voice->spoken().empty());
    EXPECT_FALSE(engine.last_read_error.get());
    EXPECT_EQ(log().find("failed"), std::string::npos);
    EXPECT_EQ(audio_files(), 0u);
}

// Synthesis works in each case and the failure comes later: opening the device, loading the file,
// or the caller's own callback throwing. All three lead to one local reading, no read error and no
// leftover file.
TEST_F(SpeechEngineTest, PlaybackFailuresFallBackToTheLocalVoice) {
    struct Case {
        std::string what;
        std::function<void(fake::FakeMusicStream&)> arrange;
        ChunkWordsCallback callback;
    } cases[] = {
        {"no sound device", [](auto& music) { music.open_fails_with = "no device"; }, {}},
        {"file cannot be loaded", [](auto& music) { music.load_fails_with = "bad mp3"; }, {}},
        {"callback throws", [](auto&) {},
         [](const std::vector<WordTiming>&, double) { throw std::runtime_error("page gone"); }},
    };
    // Each case builds its own platform and engine, so a device that failed in one case does not
    // carry over to the next. The synthesizer and the audio folder are shared with the fixture.
    for (auto& c : cases) {
        testing::TempDir case_dir;
        fake::FakePlatform platform{case_dir.path()};
        platform.music->duration = 30ms;
        c.arrange(*platform.music);
        SpeechEngine local_engine{*platform.music, *platform.local_voice, synthesizer, temp};
        // Cases without a callback get one that does nothing, so all of them take the path with
        // word timings; calling an empty std::function would itself throw and blur which failure
        // is tested.
        ChunkWordsCallback callback =
            c.callback ? c.callback : [](const std::vector<WordTiming>&, double) {};
        local_engine.read_text_with_highlight("Some words.", 160, std::nullopt, callback);
        EXPECT_EQ(platform.local_voice->spoken().size(), 1u) << c.what;
        EXPECT_FALSE(local_engine.last_read_error.get()) << c.what;
        EXPECT_EQ(audio_files(), 0u) << c.what;
    }
}

// When the online voice and the local voice both fail, the read's error is the local one, the last
// thing tried. The online failure is still logged.
TEST_F(SpeechEngineTest, AFailingFallbackIsTheReadsError) {
    synthesizer.fail_from = 1;
    fake.local_voice->fail_with = "no local voices";
    engine.read_text("Hello.", 160, std::nullopt);
    EXPECT_EQ(engine.last_read_error.get(), "no local voices");
    EXPECT_NE(
        log().find("Edge TTS failed: synthesis 1 failed. Falling back to the fake local voice"),
        std::string::npos);
    EXPECT_NE(log().find("Read text failed: no local voices"), std::string::npos);
    // The next read starts with a clean slate.
    synthesizer.fail_from = 0;
    // The local voice is still set to fail here, so an absent error shows that the online read
    // worked again and that the old error was cleared.
    engine.read_text("Hello.", 160, std::nullopt);
    EXPECT_FALSE(engine.last_read_error.get());
}

TEST_F(SpeechEngineTest, StopDeletesTheChunksWaitingInTheQueue) {
    fake.music->never_finishes = true;
    auto read = read_async(four_chunks);
    // Chunk 1 plays, 2 and 3 wait in the queue, 4 is synthesized and waits for room.
    const bool queued =
        eventually([&] { return synthesizer.requests() == 4 && audio_files() == 4; });
    // Stop before the assertion can leave the test: the playing chunk never finishes, and the
    // future's destructor would otherwise wait for this read.
    if (!queued) engine.stop_reading();
    ASSERT_TRUE(queued);
    // Gives a wrongly started second chunk time to show up before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.music->played().size(), 1u);
    engine.stop_reading();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    // Polled rather than checked at once, so the deletion may finish a little after the read
    // returns.
    EXPECT_TRUE(eventually([&] { return audio_files() == 0; }));
    EXPECT_EQ(fake.music->played().size(), 1u);
    EXPECT_EQ(synthesizer.requests(), 4);  // the fifth chunk is never asked for
    EXPECT_TRUE(fake.local_voice->spoken().empty());
}

// The chunk needs 200 ms and the deadline is 300 ms, so the 700 ms pause passes the deadline only
// if paused time is counted. It must not be: the chunk goes on where it halted and the second
// follows.
TEST_F(SpeechEngineTest, APauseLongerThanTheTimeoutNeitherCutsNorSkipsTheChunk) {
    fake.music->duration = 200ms;
    engine.playback_timeout = 300ms;
    auto read = read_async("First chunk of words. " + sentence(150, 'z'));
    // Waits on the time actually heard, so the pause falls inside the chunk, after at least 60 of
    // its 200 ms, however late the read started.
    ASSERT_TRUE(eventually([&] { return fake.music->audible_time() >= 60ms; }));
    engine.pause_reading();
    std::this_thread::sleep_for(700ms);  // more than twice the timeout
    EXPECT_EQ(fake.music->played().size(), 1u);
    EXPECT_TRUE(fake.music->paused());
    engine.resume_reading();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(fake.music->played().size(), 2u);
    const auto halted = fake.music->audible_at_halt();
    ASSERT_EQ(halted.size(), 2u);
    EXPECT_EQ(halted[0], 200ms);  // the paused chunk played to its end
}

// Stopping clears the paused state without calling resume on the stream, which would let the
// halted chunk sound again for a moment.
TEST_F(SpeechEngineTest, StopDuringAPauseHaltsAndDoesNotResume) {
    fake.music->duration = 300ms;
    auto read = read_async(four_chunks);
    ASSERT_TRUE(eventually([&] { return fake.music->audible_time() >= 30ms; }));
    engine.pause_reading();
    ASSERT_TRUE(eventually([&] { return fake.music->paused(); }));
    engine.stop_reading();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(engine.is_paused);
    EXPECT_EQ(fake.music->played().size(), 1u);
    const auto all = fake.music->calls();
    EXPECT_EQ(std::count(all.begin(), all.end(), "resume"), 0);
    EXPECT_TRUE(eventually([&] { return audio_files() == 0; }));
}

// With 150 ms allowed, a chunk that never reports its end is cut and the next one still plays: the
// deadline ends a chunk, not the read.
TEST_F(SpeechEngineTest, AChunkThatNeverEndsIsCutAtTheDeadline) {
    fake.music->never_finishes = true;
    engine.playback_timeout = 150ms;
    read_async("One sentence here. " + sentence(150, 'q')).get();
    EXPECT_EQ(fake.music->played().size(), 2u);
}

// The first request is held and fails once released. The stop must come between the two: released
// first, the failure could start the local voice before the stop arrives. A failure that comes
// after a stop must not lead to a fallback.
TEST_F(SpeechEngineTest, AStoppedReadIsNotReadAgainByTheLocalVoice) {
    synthesizer.hold_from = 1;
    synthesizer.fail_from = 1;
    auto read = read_async("The user stops before any sound.");
    ASSERT_TRUE(synthesizer.wait_until_held());
    engine.stop_reading();
    synthesizer.release();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(fake.local_voice->spoken().empty());
}

// Values outside 0 to 1 are moved to the nearer end: 1.7 is stored as 1.0 and -0.2 as 0.0. Once
// audio is initialised a new volume reaches the stream at once, and a following read leaves it in
// place.
TEST_F(SpeechEngineTest, VolumeIsClampedAndAppliedToPlayingMusic) {
    struct Case {
        double in, stored;
    } cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.35, 0.35}, {1.0, 1.0}};
    for (const auto& c : cases) {
        engine.set_speech_volume(c.in);
        EXPECT_DOUBLE_EQ(engine.speech_volume, c.stored) << c.in;
    }
    ASSERT_TRUE(engine.ensure_audio_initialized());
    engine.set_speech_volume(0.25);
    EXPECT_DOUBLE_EQ(fake.music->volume(), 0.25);
    engine.read_text("Quietly now.", 160, std::nullopt);
    EXPECT_DOUBLE_EQ(fake.music->volume(), 0.25);
}

TEST_F(SpeechEngineTest, LocalVoiceReadsPauseAndResume) {
    fake.local_voice->speech_duration = 400ms;
    engine.set_speech_volume(0.5);
    // Atomic because the callback counts while the test thread reads. It is declared before the
    // future, so if an assertion leaves the test early, the future's destructor waits for the read
    // while the counter still exists.
    std::atomic<int> words{0};
    auto read = std::async(std::launch::async, [&] {
        engine.read_text_with_highlight("Local words: here", 100, voice("windows", "gmw/en"),
                                        [&](const std::vector<WordTiming>&, double) { ++words; });
    });
    ASSERT_TRUE(eventually([&] { return words.load() >= 1; }));
    engine.pause_reading();
    ASSERT_TRUE(eventually([&] { return fake.local_voice->paused(); }));
    const int words_at_pause = words.load();
    std::this_thread::sleep_for(700ms);  // longer than the whole speech
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "a pause does not end the read";
    EXPECT_TRUE(engine.is_reading);
    EXPECT_EQ(words.load(), words_at_pause) << "no word while paused";
    engine.resume_reading();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(words.load(), 3);
    const auto spoken = fake.local_voice->spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].text, "Local words,  here");  // commas kept for the local voice
    EXPECT_EQ(spoken[0].voice_id, "gmw/en");
    EXPECT_EQ(spoken[0].rate_wpm, 110);
    EXPECT_DOUBLE_EQ(spoken[0].volume, 0.5);
    // The voice came to its own end after the resume; no stop was used to pause it or to finish
    // the read.
    EXPECT_EQ(fake.local_voice->stops(), 0);
    EXPECT_EQ(synthesizer.requests(), 0);
    EXPECT_EQ(engine.current_engine.load(), nullptr);
    EXPECT_NE(log().find("Using the fake local voice with voice: gmw/en"), std::string::npos);
}

// A long text: the local voice is given one chunk at a time, never the whole text, a few
// chunks ahead of the one playing at most; every word of the text is reported in order.
TEST_F(SpeechEngineTest, LongLocalReadsGoChunkByChunkAndReportEveryWord) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string word = "w" + std::to_string(i);
        // Every ninth word ends a sentence and every fiftieth a line, and the sentence wins where
        // both fall together: w449 is followed by a full stop and a space, w49 by a line break.
        text += word + (i % 9 == 8 ? ". " : i % 50 == 49 ? "\n" : " ");
        expected.push_back(word);
    }
    std::vector<std::string> reported;
    engine.read_text_with_highlight(text, 160, voice("windows", ""),
                                    [&](const std::vector<WordTiming>& words, double) {
                                        for (const auto& w : words) reported.push_back(w.text);
                                    });
    const auto asked = fake.local_voice->synthesized();
    // The text has about 17,200 characters; at no more than 220 a chunk that makes some 78 chunks,
    // so 50 is a loose lower bound.
    ASSERT_GT(asked.size(), 50u);
    std::string joined;
    for (const auto& chunk : asked) {
        EXPECT_LE(utf8_length(chunk), detail::CHUNK_MAX_CHARS) << chunk;
        joined += (joined.empty() ? "" : " ") + chunk;
    }
    // Joining the chunks with single spaces gives back the prepared text exactly, so cuts fall
    // only at spaces and nothing is lost, repeated or reordered.
    EXPECT_EQ(joined, prepare_text_for_speech(text));
    // The two beyond the lookahead are the chunk being spoken and one already synthesized that
    // waits for room in the queue.
    EXPECT_LE(fake.local_voice->most_alive(), static_cast<int>(detail::CHUNK_LOOKAHEAD) + 2);
    EXPECT_EQ(reported, expected);
    EXPECT_FALSE(engine.last_read_error.get());
}

// Speech lasts 5 s and the read must end within 2 s of the stop, so it cannot pass by simply
// waiting for the chunk to finish. The text is far longer than what may be prepared ahead, which
// leaves plenty to synthesize wrongly after the stop.
TEST_F(SpeechEngineTest, StopEndsALongLocalReadMidway) {
    fake.local_voice->speech_duration = 5s;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Word number " + std::to_string(i) + ". ";
    auto read =
        std::async(std::launch::async, [&] { engine.read_text(text, 160, voice("windows", "")); });
    ASSERT_TRUE(eventually([&] { return fake.local_voice->speaking(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(fake.local_voice->synthesized().size(), detail::CHUNK_LOOKAHEAD + 2);
    engine.stop_reading();
    ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(fake.local_voice->speaking());
    EXPECT_EQ(fake.local_voice->spoken().size(), 1u);
    // Counted after the read returned and again 100 ms later; a worker still running would raise
    // the number.
    const std::size_t asked = fake.local_voice->synthesized().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.local_voice->synthesized().size(), asked) << "nothing is synthesized after";
}

TEST_F(SpeechEngineTest, LocalChunksCutRunsWithoutSpacesAfterAClauseMark) {
    const std::string clause = "\u65e5\u672c\u8a9e\u306e\u6587\u3067\u3059\u3002";  // 8 code points
    std::string run;
    for (int i = 0; i < 60; ++i) run += clause;  // 480 code points, no space
    // A run of 480 code points needs three pieces under the limit of 220. For example, 27 whole
    // clauses make 216, so it can go as 216, 216 and 48, which with the short sentence gives the
    // four chunks.
    const auto chunks = _split_for_local_voice("Short one. " + run);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0], "Short one.");
    std::string joined;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_LE(utf8_length(chunks[i]), detail::CHUNK_MAX_CHARS);
        if (i + 1 < chunks.size()) {
            // The mark takes three bytes in UTF-8, so the last three bytes are compared. The final
            // piece is exempt, since it ends where the text ends.
            EXPECT_EQ(chunks[i].substr(chunks[i].size() - 3), "\u3002");
        }
        joined += chunks[i];
    }
    EXPECT_EQ(joined, run);
    // With no mark at all, the run is cut at the limit.
    const auto plain = _split_for_local_voice(std::string(500, 'x'));
    EXPECT_EQ(plain, (std::vector<std::string>{std::string(220, 'x'), std::string(220, 'x'),
                                               std::string(60, 'x')}));
}

// The local voice names parts of some words, at offsets into them (as espeak-ng does): each
// is reported as the whole word of the text it falls in, once, without the punctuation
// around it.
TEST_F(SpeechEngineTest, LocalWordPartsAreReportedAsTheirWholeWords) {
    // Offsets and lengths count code points, not bytes, which the Cyrillic and accented cases
    // would expose. In the price case 9 and 10 both fall inside 3.5, and 22 and 23 inside 1,000,
    // so each number appears once.
    struct Case {
        std::string chunk;
        std::vector<LocalWordEvent> events;  // offset, length in code points
        std::vector<std::string> words;
    } cases[] = {
        {"I didn't go.", {{0, 1}, {2, 4}, {9, 2}}, {"I", "didn't", "go"}},
        {"a well-known man", {{0, 1}, {2, 4}, {13, 3}}, {"a", "well-known", "man"}},
        {"It costs 3.5 dollars, 1,000 or so.",
         {{0, 2}, {3, 5}, {9, 3}, {10, 3}, {10, 3}, {13, 7}, {22, 2}, {23, 2}, {28, 2}, {31, 2}},
         {"It", "costs", "3.5", "dollars", "1,000", "or", "so"}},
        {"O'Neill's state-of-the-art, done",
         {{0, 1}, {10, 5}, {28, 4}},
         {"O'Neill's", "state-of-the-art", "done"}},
        {"rock'n'roll x86-64", {{0, 4}, {12, 1}, {13, 2}, {15, 2}}, {"rock'n'roll", "x86-64"}},
        {"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!",
         {{0, 6}, {8, 3}},
         {"\u041f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440"}},
        {"na\u00efve (caf\u00e9)", {{0, 5}, {7, 4}}, {"na\u00efve", "caf\u00e9"}},
        // A run without spaces is one word, however often it is named.
        {"\u65e5\u672c\u8a9e\u3067\u3059\u3002 \u6b21",
         {{0, 5}, {0, 5}, {2, 1}, {7, 1}},
         {"\u65e5\u672c\u8a9e\u3067\u3059\u3002", "\u6b21"}},
        // Offsets on a space name the next word; past the end, none.
        {"one  two", {{4, 1}, {20, 2}}, {"one", "two"}},
        // Words the voice spoke as part of another come between their neighbours, and after
        // the last.
        {"waits for the resume, and so on",
         {{0, 5}, {6, 3}, {14, 6}, {22, 3}},
         {"waits", "for", "the", "resume", "and", "so", "on"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // Words without an event are filled in as well: in "one  two" the only usable event is at
        // 4, a space, which names "two", and "one" is still reported before it.
        for (const auto& word : _local_chunk_words(c.chunk, c.events)) got.push_back(word.text);
        EXPECT_EQ(got, c.words) << c.chunk;
    }
}

// The second read is asked for while the first is sounding for 150 ms, and must still be waiting
// 50 ms later. It is neither dropped nor mixed in: it plays whole after the first.
TEST_F(SpeechEngineTest, ReadsNeverOverlap) {
    fake.music->duration = 150ms;
    auto first = read_async("First read.");
    ASSERT_TRUE(eventually([&] { return fake.music->played().size() == 1; }));
    auto second = std::async(std::launch::async,
                             [&] { engine.read_text("Second read.", 160, std::nullopt); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    first.get();
    second.get();
    EXPECT_EQ(fake.music->played(), (std::vector<std::string>{"First read.", "Second read."}));
}

// A text longer than the part prepared at once: every word is asked for once, in order, the
// first chunk within its own limit, and the read stops like any other.
TEST_F(SpeechEngineTest, ALongTextIsSpokenWholeThoughPreparedInTwoParts) {
    fake.music->duration = 1ms;
    std::string text;
    for (int line = 0; line < 600; ++line) {
        text += "Line " + std::to_string(line) + " has: a few (short) words; that is all.\n";
    }
    // Guards the test itself: if the part prepared first grew past this text of roughly 28,700
    // bytes, the seam between the two parts would no longer be tested.
    ASSERT_GT(text.size(), detail::ONLINE_HEAD_BYTES);
    engine.read_text(text, 160, std::nullopt);
    // Comparing words split at white space ignores where chunks were cut and how they were joined,
    // and leaves only lost, repeated, changed or reordered words to fail.
    auto words_of = [](const std::string& spoken) {
        std::vector<std::string> words;
        std::istringstream split(spoken);
        for (std::string word; split >> word;) words.push_back(word);
        return words;
    };
    std::vector<std::string> asked;
    for (const auto& chunk : synthesizer.texts()) {
        for (auto& word : words_of(chunk)) asked.push_back(std::move(word));
    }
    // The expected words come from preparing the whole text in one go, so preparing it in two
    // parts must not change the result at the seam.
    EXPECT_EQ(asked, words_of(clean_text_for_online_voice(prepare_text_for_speech(text))));
    ASSERT_FALSE(synthesizer.texts().empty());
    EXPECT_LE(utf8_length(synthesizer.texts().front()), detail::CHUNK_FIRST_MAX_CHARS);
    EXPECT_EQ(fake.music->played().size(), synthesizer.texts().size());
}

// A stop ends the read that sounds and every read waiting for it; a read asked for after the
// stop, or one given the stop count of a moment before it, is decided by that count.
TEST_F(SpeechEngineTest, AStopEndsTheReadsWaitingBehindTheOneItStops) {
    synthesizer.hold_from = 1;
    auto first = read_async("First read.");
    ASSERT_TRUE(synthesizer.wait_until_held());
    auto waiting = std::async(std::launch::async,
                              [&] { engine.read_text("Waiting read.", 160, std::nullopt); });
    const std::uint64_t before_stop = engine.stop_count();
    // Besides showing that the read is blocked, these 50 ms let it be called before the stop.
    // Called later, it would count as a new read and be spoken.
    ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    engine.stop_reading();
    synthesizer.release();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(synthesizer.requests(), 1) << "the waiting read was synthesized";
    EXPECT_TRUE(fake.music->played().empty());
    EXPECT_TRUE(fake.local_voice->spoken().empty());

    // This call comes after the stop but carries the count from before it, so it is refused
    // without a request. The next call passes no count and is read as usual.
    engine.read_text("Claimed before the stop.", 160, std::nullopt, before_stop);
    EXPECT_EQ(synthesizer.requests(), 1);
    engine.read_text("After the stop.", 160, std::nullopt);
    EXPECT_EQ(fake.music->played(), (std::vector<std::string>{"After the stop."}));
}

// The sentence follows the part of the voice id before the dash: "de" and "fr" have their own.
// "pt" has none here and "nodash" names no language, so both get the English one.
TEST_F(SpeechEngineTest, PreviewSpeaksTheSentenceOfTheVoicesLanguage) {
    struct Case {
        VoiceProfile profile;
        std::string online_text;  // empty: the local voice speaks
        std::string local_text;
        std::string local_voice;
    } cases[] = {
        {voice("edge", "de-DE-KatjaNeural"),
         "Der schnelle braune Fuchs springt \u00fcber den faulen "
         "Hund. Dies ist ein Sprachbeispiel.",
         "", ""},
        {voice("edge", "pt-BR-FranciscaNeural"),
         "The quick brown fox jumps over the lazy dog. This is "
         "a voice preview sample.",
         "", ""},
        {voice("windows", "fr-FR-x"), "",
         "Le rapide renard brun saute par-dessus le chien paresseux. "
         "Ceci est un exemple de voix.",
         "fr-FR-x"},
        {voice("windows", "nodash"), "",
         "The quick brown fox jumps over the lazy dog. This is a "
         "voice preview sample.",
         "nodash"},
    };
    for (const auto& c : cases) {
        // New fakes for each case, so the recorded texts and voices belong to this preview alone.
        testing::FakeSynthesizer synth;
        fake::FakePlatform platform{dir.path()};
        SpeechEngine preview_engine{*platform.music, *platform.local_voice, synth, temp};
        preview_engine.preview_voice(c.profile);
        if (!c.online_text.empty()) {
            EXPECT_EQ(synth.texts(), std::vector<std::string>{c.online_text}) << c.profile.voice_id;
            EXPECT_EQ(platform.music->played(), std::vector<std::string>{c.online_text});
            EXPECT_EQ(synth.asked_words(), std::vector<bool>{false});
        } else {
            const auto spoken = platform.local_voice->spoken();
            ASSERT_EQ(spoken.size(), 1u) << c.profile.voice_id;
            EXPECT_EQ(spoken[0].text, c.local_text);
            EXPECT_EQ(spoken[0].voice_id, c.local_voice);
        }
        EXPECT_FALSE(preview_engine.is_reading);
    }
    EXPECT_EQ(audio_files(), 0u);
}

// The online voice's id is not handed on: the local voice gets an empty id and the English
// sentence. The one failure is logged twice, once as an error and once as a failed preview.
TEST_F(SpeechEngineTest, AFailedOnlinePreviewSpeaksEnglishWithTheDefaultLocalVoice) {
    synthesizer.fail_from = 1;
    engine.preview_voice(voice("edge", "da-DK-ChristelNeural"));
    const auto spoken = fake.local_voice->spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].text,
              "The quick brown fox jumps over the lazy dog. This is a voice preview sample.");
    EXPECT_EQ(spoken[0].voice_id, "");
    EXPECT_NE(log().find("Previewing Edge TTS voice: da-DK-ChristelNeural"), std::string::npos);
    EXPECT_NE(log().find("Edge TTS preview error: synthesis 1 failed"), std::string::npos);
    EXPECT_NE(log().find("Edge TTS preview failed: synthesis 1 failed"), std::string::npos);
    EXPECT_EQ(audio_files(), 0u);
    // No profile: nothing at all.
    engine.preview_voice(std::nullopt);
    EXPECT_EQ(fake.local_voice->spoken().size(), 1u);
}

// The file is created along with its name, empty, so a second call made before anything is written
// still gets another name. Removing an empty path does nothing and does not throw, and removing
// one file leaves the other alone.
TEST_F(SpeechEngineTest, TemporaryFilesAreNewEmptyAndUnique) {
    const auto a = engine.new_temp_audio_file();
    const auto b = engine.new_temp_audio_file();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.extension(), ".mp3");
    EXPECT_EQ(std::filesystem::file_size(a), 0u);
    engine._remove_temp_file(a);
    engine._remove_temp_file("");
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
}

}  // namespace
}  // namespace lirevo
