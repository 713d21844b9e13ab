// Whole reads, for real: the speech engine with the online voice client talking to the
// loopback voice service (over wss:// with a certificate only this test trusts), the
// SDL2_mixer music stream and the espeak-ng local voice, all playing into SDL's disk driver,
// whose output file tells what was heard and when.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/settings_store.hpp"
#include "disk_audio.hpp"
#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "platform/linux/espeak_voice.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using testing::Recording;

// The real local voice, remembering what it was asked to say.
class RecordingLocalVoice final : public LocalVoice {
  public:
    // One request as the engine made it. Rate and volume are passed on but not kept, so no test
    // can check them here.
    struct Spoken {
        std::string text;
        std::string voice_id;
    };
    std::optional<std::vector<LocalVoiceInfo>> voices() override { return real_->voices(); }
    Result<> speak(const std::string& text, int rate_wpm, double volume,
                   const std::string& voice_id,
                   std::function<void(const LocalWordEvent&)> on_word) override {
        {
            // The lock covers only the note and is let go before the real voice speaks: spoken()
            // can then be called from the test's thread while a sentence is still sounding.
            std::lock_guard lock(mutex_);
            spoken_.push_back({text, voice_id});
        }
        return real_->speak(text, rate_wpm, volume, voice_id, std::move(on_word));
    }
    Result<std::unique_ptr<LocalSpeech>> synthesize(const std::string& text, int rate_wpm,
                                                    const std::string& voice_id) override {
        {
            // Noted before the real call, so a request counts even when its synthesis fails. Both
            // ways of speaking write to the same list, in the order they were asked for.
            std::lock_guard lock(mutex_);
            spoken_.push_back({text, voice_id});
        }
        return real_->synthesize(text, rate_wpm, voice_id);
    }
    void stop() override { real_->stop(); }
    bool pause() override { return real_->pause(); }
    bool resume() override { return real_->resume(); }
    // Returns a copy made under the lock, so a test can walk through it while the engine's thread
    // adds more.
    std::vector<Spoken> spoken() {
        std::lock_guard lock(mutex_);
        return spoken_;
    }

  private:
    std::unique_ptr<LocalVoice> real_ = linux_backend::make_espeak_local_voice();
    std::mutex mutex_;
    std::vector<Spoken> spoken_;
};

// One call of the read's callback. An online read makes one for each chunk, with all its words;
// the local voice makes one for each word.
struct Chunk {
    std::vector<WordTiming> words;
    double start_ms;
};

// The chunks the engine makes of a text.
std::vector<std::string> chunks_of(const std::string& text) {
    // The expected chunks come from the engine's own functions rather than from fixed strings, so
    // the tests hold when the chunk limits change. The order matters: the limits apply to the text
    // as cleaned, not as given.
    return _split_into_speech_chunks(clean_text_for_online_voice(prepare_text_for_speech(text)));
}

std::vector<std::string> texts_of(const std::vector<WordTiming>& words) {
    std::vector<std::string> texts;
    for (const auto& word : words) texts.push_back(word.text);
    return texts;
}

// The voice service is shared by the whole suite, while each test has its own engine, client,
// local voice and folder. Reads run on a second thread and leave what they report in `chunks`,
// which the test polls through reported().
class SpeechPipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must exist before any fixture object does: the `client` member is initialised from
        // config(), which asks the service for its address and certificate settings.
        service = new testing::FakeVoiceService(testing::FakeVoiceServiceOptions{.tls = true});
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        // The folder has to be there before audio_files() is called: its directory_iterator throws
        // on a missing one.
        std::filesystem::create_directories(temp);
        // The service outlives each test, so a fault arranged by the one before would still be in
        // force. Every switch a test turns is put back here.
        service->set_refuse(false);
        service->set_close_after(std::nullopt);
        service->set_stall(testing::FakeVoiceStall::none);
        service->set_garbage(testing::FakeVoiceGarbage::none);
        service->set_word_boundaries(true);
        service->set_latency(0ms);
        ASSERT_TRUE(engine.ensure_audio_initialized());
        // A test may call SetUp again between its cases; the recorder from the first call is then
        // kept.
        if (!recorder) recorder.emplace();
    }
    void TearDown() override {
        // Stop first, then wait: without the stop the wait would last as long as the rest of the
        // text. The wait itself is needed because the callback uses `chunks` and its mutex, which
        // are destroyed before `read`. The future is not valid when no read was started or the
        // test has already called get().
        engine.stop_reading();
        if (read.valid()) read.wait();
    }

    // Short bounds, so that a service that stalls costs a test seconds. The 4 s for the whole
    // request also limits waits that each stay under 2 s.
    static OnlineVoiceConfig config() {
        OnlineVoiceConfig config = service->client_config();
        config.connect_timeout = 2s;
        config.read_timeout = 2s;
        config.request_timeout = 4s;
        return config;
    }
    // Counts the engine's chunk files now on disk. Tests use it both to see how far fetching has
    // got and to check that nothing is left behind.
    std::size_t audio_files() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            count += entry.path().extension() == ".mp3";
        }
        return count;
    }
    void read_with_words(const std::string& text) {
        // The text is copied into the task, as the caller's string may be gone before the read
        // ends. Assigning over a read that still runs would block until it finishes, since a
        // future from std::async waits for its task.
        read = std::async(std::launch::async, [this, text] {
            engine.read_text_with_highlight(
                text, 160, std::nullopt, [this](const std::vector<WordTiming>& words, double ms) {
                    std::lock_guard lock(chunks_mutex);
                    chunks.push_back({words, ms});
                });
        });
    }
    Recording& recording() { return *recorder; }
    std::vector<Chunk> reported() {
        std::lock_guard lock(chunks_mutex);
        return chunks;
    }
    // Seconds of the fake's audio for these chunks.
    static double audio_seconds(const std::vector<std::string>& texts) {
        // Sound only, without the gaps between chunks, and right only for reads in this voice at
        // this rate.
        double seconds = 0;
        for (const auto& text : texts) {
            seconds += testing::FakeVoiceService::audio_for(text, EDGE_VOICE, "+0%")->seconds;
        }
        return seconds;
    }
    template <typename Fn>
    static bool eventually(Fn&& done, std::chrono::milliseconds limit = 20s) {
        // The steady clock keeps the limit true when the system time is changed. The last call
        // after the loop catches a condition that came true during the final sleep.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    static testing::FakeVoiceService* service;
    testing::TempDir dir;
    // From here on the order of the members matters: `temp` is built from `dir`, and `engine` from
    // the four before it. They are destroyed in reverse, so the engine goes before the things it
    // was given.
    std::filesystem::path temp = dir.path() / "tmp";
    audio::SdlMusicStream music;
    RecordingLocalVoice local;
    OnlineVoiceClient client{config(), testing::linux_voice_network()};
    SpeechEngine engine{music, local, client, temp};
    std::future<void> read;
    std::mutex chunks_mutex;
    std::vector<Chunk> chunks;
    std::optional<Recording> recorder;  // made once the device is open

    // Two chunks: the first sentence alone fits the first chunk's limit, the second does not.
    const std::string two_chunks =
        "The first chunk is short. The second chunk is a little longer than that, and it "
        "keeps going for a while so that it cannot join the first one.";
};

testing::FakeVoiceService* SpeechPipeline::service = nullptr;

TEST_F(SpeechPipeline, EachChunkIsHeardAndReportsItsOwnWordsWhenItStarts) {
    const auto texts = chunks_of(two_chunks);
    ASSERT_EQ(texts.size(), 2u);
    // Positions in the recording, taken before and after the read, mark off the stretch of sound
    // that belongs to this test; the device is not opened afresh for it.
    const std::size_t from = recording().start();
    read_with_words(two_chunks);
    // get() also rethrows what the read threw on its thread, which wait() would hide.
    read.get();
    const std::size_t to = recording().wait_for_output();

    const auto got = reported();
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(texts_of(got[i].words), testing::FakeVoiceService::words_of(texts[i]));
        // Offsets count from the start of the chunk's own audio, in order, inside it.
        const double length = audio_seconds({texts[i]});
        // Starts may be equal but never go back. The end of each word is allowed 0.01 s past the
        // audio for rounding.
        double previous = 0;
        for (const auto& word : got[i].words) {
            EXPECT_GE(word.start, previous);
            EXPECT_LE(word.start + word.duration, length + 0.01);
            previous = word.start;
        }
    }
    const double expected = audio_seconds(texts);
    // The second chunk started once the first had been heard to its end.
    EXPECT_GE(got[1].start_ms - got[0].start_ms, audio_seconds({texts[0]}) * 1000 - 100);
    const auto heard = testing::measure(recording().between(from, to));
    // Loose bounds, as the recording has gaps and some delay. With 8 s of audio expected, more
    // than 2 s must be loud and the audible span must lie between 7 and 9 s.
    EXPECT_GT(heard.loud_seconds, expected * 0.25);
    EXPECT_LT(heard.audible_seconds, expected + 1.0);
    EXPECT_GT(heard.audible_seconds, expected - 1.0);
    // A fallback would make sound too and could pass the measurements above; this shows that the
    // online voice alone was heard.
    EXPECT_TRUE(local.spoken().empty());
    EXPECT_FALSE(engine.last_read_error.get());
    EXPECT_EQ(audio_files(), 0u);
}

TEST_F(SpeechPipeline, AChunkWithoutWordBoundariesStillReportsOnce) {
    // The callback is also the sign that a chunk has started, so it must come with an empty word
    // list rather than not at all.
    service->set_word_boundaries(false);
    read_with_words(two_chunks);
    read.get();
    const auto got = reported();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].words.empty());
    EXPECT_TRUE(got[1].words.empty());
}

TEST_F(SpeechPipeline, FailuresBeforeAnySoundReadTheWholeTextWithTheLocalVoice) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"upgrade refused", [] { service->set_refuse(true); }},
        {"garbage", [] { service->set_garbage(testing::FakeVoiceGarbage::binary_frame); }},
        {"closed at once", [] { service->set_close_after(service->syntheses()); }},
    };
    for (const auto& c : cases) {
        // Clears the fault of the case before; a refusal left on would hide the garbage and the
        // early close behind it.
        SetUp();
        c.arrange();
        const std::size_t from = recording().start();
        // Runs on the test's own thread and returns when the read is over. The line break in the
        // text must reach the voice as a space.
        engine.read_text("Hello from\nthe fallback voice.", 160, std::nullopt);
        const std::size_t to = recording().wait_for_output();
        const auto spoken = local.spoken();
        ASSERT_FALSE(spoken.empty()) << c.what;
        // The list grows over the three cases, so the newest entry is this one's. The total of
        // three after the loop shows that each case spoke once, with the whole text in one
        // request.
        EXPECT_EQ(spoken.back().text, "Hello from the fallback voice.") << c.what;
        EXPECT_EQ(spoken.back().voice_id, "") << c.what;
        EXPECT_GT(testing::measure(recording().between(from, to)).loud_seconds, 0.5) << c.what;
        EXPECT_FALSE(engine.last_read_error.get()) << c.what;
        EXPECT_EQ(audio_files(), 0u) << c.what;
    }
    EXPECT_EQ(local.spoken().size(), 3u);
}

// Offline: the local voice reads instead, reports its words to the read's callback, and a
// pause holds it (no sound, no word, the read goes on) until the resume.
TEST_F(SpeechPipeline, TheLocalFallbackReportsItsWordsAndPausesAndResumes) {
    service->set_refuse(true);
    const std::string text =
        "I didn't think a well-known voice would pause. It waits for the resume, then goes on "
        "with every word that is left of this sentence, and of the next one as well.";
    recording().start();
    read_with_words(text);
    // Three words in, the voice is surely speaking and most of the text is still to come, so the
    // pause falls in the middle of speech.
    ASSERT_TRUE(eventually([&] { return reported().size() >= 3; }));
    engine.pause_reading();
    const std::size_t paused_at = recording().mark();
    std::this_thread::sleep_for(300ms);  // a word due at the pause may still come
    const std::size_t words_at_pause = reported().size();
    std::this_thread::sleep_for(1700ms);
    const std::size_t resumed_at = recording().mark();
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "a pause does not end the read";
    EXPECT_TRUE(engine.is_reading);
    EXPECT_EQ(reported().size(), words_at_pause) << "no word while paused";
    engine.resume_reading();
    ASSERT_EQ(read.wait_for(60s), std::future_status::ready);
    read.get();
    const std::size_t to = recording().wait_for_output();

    // The first 0.3 s after the pause are left out: sound already handed to the device still comes
    // out. From there to the resume even the peak must stay silent.
    EXPECT_LE(
        testing::measure(recording().between(paused_at + recording().bytes_for(0.3s), resumed_at))
            .peak,
        testing::SILENT);
    EXPECT_GT(testing::measure(recording().between(resumed_at, to)).loud_seconds, 1.0);
    // Whole words of the text, one a call, each once, in order.
    std::vector<std::string> words;
    for (const auto& chunk : reported()) {
        ASSERT_EQ(chunk.words.size(), 1u);
        words.push_back(chunk.words[0].text);
    }
    // What the callback should have given: the text split at blanks, without full stops and commas
    // at the end. "pause." becomes "pause", while "didn't" and "well-known" stay whole.
    std::vector<std::string> expected;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        while (!word.empty() && std::string(".,").find(word.back()) != std::string::npos) {
            word.pop_back();
        }
        expected.push_back(word);
    }
    EXPECT_EQ(words, expected);
    EXPECT_FALSE(engine.last_read_error.get());
}

// A long text: the local voice is handed chunks within the chunk limit, a few at most before
// the one playing, and a stop ends the read at once.
TEST_F(SpeechPipeline, ALongLocalReadIsSpokenChunkByChunk) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "This is sentence " + std::to_string(i) + " of a very long text.\n";
    }  // 50 000 words
    read = std::async(std::launch::async, [&] {
        // The profile asks for the local voice outright: the service is in working order here, yet
        // the read must not go to it.
        engine.read_text_with_highlight(text, 160, VoiceProfile{"windows", "", "", "", ""},
                                        [this](const std::vector<WordTiming>& words, double ms) {
                                            std::lock_guard lock(chunks_mutex);
                                            chunks.push_back({words, ms});
                                        });
    });
    ASSERT_TRUE(eventually([&] { return reported().size() >= 12; }));
    const std::size_t from = recording().mark();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(testing::measure(recording().between(from, recording().mark())).loud_seconds, 0.3);
    const auto asked = local.spoken();
    ASSERT_GE(asked.size(), 2u);
    // Only a dozen words or so have been spoken by now, so a longer list would mean that synthesis
    // runs through the text without waiting for playback.
    EXPECT_LE(asked.size(), detail::CHUNK_LOOKAHEAD + 3) << "synthesis keeps just ahead";
    for (const auto& chunk : asked) EXPECT_LE(utf8_length(chunk.text), detail::CHUNK_MAX_CHARS);
    const auto chunks = _split_for_local_voice(prepare_text_for_speech(text));
    // Compared from the first chunk on, so one that was skipped, repeated or out of order shows up
    // as a mismatch.
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].text, chunks[i]);
    // The words of the whole text, in order, from the first.
    const auto got = reported();
    std::istringstream in(text);
    // Twelve words are certain to be there. A sentence has nine, so the check passes the full stop
    // of "text." and the line break, and ends at "sentence" in the second one.
    for (std::size_t i = 0; i < 12; ++i) {
        std::string word;
        in >> word;
        if (word.back() == '.') word.pop_back();
        ASSERT_EQ(got[i].words.size(), 1u);
        EXPECT_EQ(got[i].words[0].text, word) << i;
    }
    engine.stop_reading();
    // The text left would take far longer than 5 s to speak, so only the stop can have ended the
    // read.
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(engine.last_read_error.get());
}

TEST_F(SpeechPipeline, AFailureOnTheThirdChunkEndsTheReadAfterTheSecond) {
    const std::string text = two_chunks + " " + two_chunks;
    const auto texts = chunks_of(text);
    ASSERT_GE(texts.size(), 3u);
    // Two more syntheses are let through from the present count, and the third is closed.
    service->set_close_after(service->syntheses() + 2);
    read_with_words(text);
    read.get();
    EXPECT_EQ(reported().size(), 2u);
    // Once something has been heard the local voice must not step in: it would begin the text
    // again from the start.
    EXPECT_TRUE(local.spoken().empty());
    EXPECT_FALSE(engine.last_read_error.get());
    EXPECT_EQ(audio_files(), 0u);
}

TEST_F(SpeechPipeline, StopWithTwoChunksQueuedDeletesTheirFiles) {
    const std::string sentence =
        "This sentence is long enough to be a chunk of its own once the first chunk is full, "
        "which it will be because every sentence here is close to the limit of a chunk.";
    std::string text;
    for (int i = 0; i < 6; ++i) text += sentence + " ";
    // More chunks than the four files awaited below, so that the count stops at four because the
    // queue is full and not because the text has run out.
    ASSERT_GE(chunks_of(text).size(), 5u);
    read_with_words(text);
    // One plays, two wait in the queue, a fourth waits for room.
    ASSERT_TRUE(eventually([&] { return audio_files() == 4; }));
    ASSERT_EQ(reported().size(), 1u);
    engine.stop_reading();
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    // Polled rather than checked once, as the files may go a moment after the read itself has
    // ended.
    EXPECT_TRUE(eventually([&] { return audio_files() == 0; }, 5s));
    EXPECT_EQ(reported().size(), 1u);
    // Nothing is heard after the stop.
    const std::size_t from = recording().start();
    const std::size_t to = recording().wait_for_output(0.5s);
    EXPECT_EQ(testing::measure(recording().between(from, to)).loud_seconds, 0);
}

TEST_F(SpeechPipeline, APauseLongerThanTheTimeoutHoldsTheChunkAndItPlaysToItsEnd) {
    // Two short chunks; the timeout is longer than either, the pause longer than the timeout.
    const std::string text =
        "The first of two short chunks comes right here. The second one follows it and is a "
        "little longer before it ends.";
    const auto texts = chunks_of(text);
    ASSERT_EQ(texts.size(), 2u);
    const double longest = std::max(audio_seconds({texts[0]}), audio_seconds({texts[1]}));
    // One second more than the longer chunk, so neither reaches the timeout by playing. If that
    // chunk lasts 3.2 s, the timeout is 4.2 s and the pause 5.2 s: were paused time counted, the
    // first chunk would be cut off.
    engine.playback_timeout = std::chrono::milliseconds(static_cast<int>(longest * 1000) + 1000);
    const auto pause_for = engine.playback_timeout + 1s;

    const std::size_t from = recording().start();
    read_with_words(text);
    ASSERT_TRUE(eventually([&] { return reported().size() == 1; }));
    // Lets a little of the first chunk be heard, so there is sound before the pause to compare
    // with.
    recording().wait_for_output(0.4s);
    engine.pause_reading();
    // The mark is taken after this wait, so sound still on its way at the pause is not held
    // against the silence that follows.
    const std::size_t paused_at = recording().wait_for_output(0.3s);
    std::this_thread::sleep_for(pause_for);
    const std::size_t resumed_at = recording().mark();
    EXPECT_EQ(reported().size(), 1u) << "the paused chunk was skipped";
    engine.resume_reading();
    read.get();
    const std::size_t to = recording().wait_for_output();

    EXPECT_EQ(testing::measure(recording().between(paused_at, resumed_at)).loud_seconds, 0)
        << "sound while paused";
    ASSERT_EQ(reported().size(), 2u);
    // More was heard after the pause than before it: the rest of the first chunk and the second.
    const auto after = testing::measure(recording().between(resumed_at, to));
    const auto before = testing::measure(recording().between(from, paused_at));
    const auto whole = testing::measure(recording().between(from, to));
    EXPECT_GT(after.loud_seconds, before.loud_seconds);
    // Both chunks were heard whole: the span of sound covers both and the pause.
    EXPECT_GT(whole.audible_seconds,
              audio_seconds(texts) + std::chrono::duration<double>(pause_for).count() - 1.5);
}

TEST_F(SpeechPipeline, StopDuringAPauseEndsTheReadWithoutResuming) {
    read_with_words(two_chunks);
    ASSERT_TRUE(eventually([&] { return reported().size() == 1; }));
    engine.pause_reading();
    std::this_thread::sleep_for(300ms);
    engine.stop_reading();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    // The stop must clear the pause as well, or the engine would still count as paused with no
    // read left to resume.
    EXPECT_FALSE(engine.is_paused);
    EXPECT_EQ(reported().size(), 1u);
    const std::size_t from = recording().start();
    const std::size_t to = recording().wait_for_output(0.5s);
    EXPECT_EQ(testing::measure(recording().between(from, to)).loud_seconds, 0);
}

TEST_F(SpeechPipeline, AStalledServiceEndsInTheFallbackWithinTheBound) {
    service->set_stall(testing::FakeVoiceStall::before_answer);
    const auto started = std::chrono::steady_clock::now();
    engine.read_text("Nobody answers this.", 160, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    // Ends the test here when the list is empty, before its first entry is used.
    ASSERT_EQ(local.spoken().size(), 1u);
    EXPECT_EQ(local.spoken()[0].text, "Nobody answers this.");
    // The request's bound is 4 s; the local voice then speaks for about a second.
    EXPECT_LT(took, 12s);
    // The reason for the fallback is looked for in the log, which SetUp placed in this test's own
    // config folder.
    EXPECT_NE(testing::read_file(dir.path() / "config" / LOG_FILE).find("Edge TTS failed: "),
              std::string::npos);
}

}  // namespace
}  // namespace lirevo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Set before any test runs, since SDL reads both variables when SetUp opens the audio device.
    // The last argument replaces a driver already chosen in the environment, which would play
    // aloud and leave nothing to measure.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", lirevo::testing::disk_file().c_str(), 1);
    return RUN_ALL_TESTS();
}
