// The music stream and the espeak-ng local voice, played for real into SDL's disk driver: the
// driver writes everything the device plays to a file, in real time, so the tests look at what
// was heard. No sound card and no X server needed.
//
// The device is opened by the first use in the process, so `main` points SDL at this process's
// own file before anything opens it. `main` also keeps the device from closing when idle, so
// that every recording stays in one file; the idle-close tests shorten the delay themselves.

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "disk_audio.hpp"
#include "platform/linux/espeak_voice.hpp"
#include "platform/sdl_audio/audio_device.hpp"
#include "platform/sdl_audio/pcm_sound.hpp"
#include "platform/sdl_audio/sdl_music_stream.hpp"
#include "test_support.hpp"

// Compares what the audio code plays with reference speech made by the espeak-ng and lame
// programs. A typical test takes a Recording, marks a position in the device's output, acts on the
// stream, sound or voice, waits for more output, and measures the samples between two marks for
// their peak and their audible and loud time. The device, its output file and the idle-close delay
// belong to the whole process, so tests that run in one process share them. Sound that was already
// mixed still reaches the file after a pause, halt or stop, which is why silence is checked from
// 0.3 s after the mark.
extern char** environ;

namespace lirevo {
namespace {

using testing::disk_file;
using testing::LOUD;
using testing::Loudness;
using testing::measure;
using testing::Pcm;
using testing::Recording;
using testing::scratch;
using testing::SILENT;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a program with these arguments (no shell) and answers its exit code.
int run_program(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which outlive the call. The const_cast is there
    // because posix_spawnp takes non-const pointers, and the list must end in a null pointer.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH and passes on this process's environment. It returns an error
    // number, so anything but 0 means the program did not start.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit code and gives -1, so callers that compare with 0
    // see it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the value from the highest byte down: the bytes 80 BB 00 00 give 0xBB80, which is 48000.
// The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended. The caller
// must make sure that four bytes are there.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A 16-bit PCM WAV file as written by espeak-ng.
Pcm read_wav(const fs::path& path) {
    const std::string bytes = testing::read_file(path);
    Pcm pcm;
    // The chunks start after the 12-byte RIFF header: the tag, the file size and "WAVE".
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string tag = bytes.substr(at, 4);
        std::size_t size = le32(bytes, at + 4);
        if (tag == "fmt ") {
            // The chunk's body starts at + 8. The channel count is 2 bytes into it, of which the
            // low byte is enough here, and the sample rate is 4 bytes into it.
            pcm.channels = static_cast<unsigned char>(bytes[at + 10]);
            pcm.rate = static_cast<int>(le32(bytes, at + 12));
        } else if (tag == "data") {
            // A data size larger than the file is cut to the bytes that are really there, so the
            // copy below stays inside the buffer.
            size = std::min(size, bytes.size() - at - 8);
            pcm.samples.resize(size / 2);
            // The bytes are copied unchanged, which gives the right samples on a little-endian
            // machine.
            std::memcpy(pcm.samples.data(), bytes.data() + at + 8, pcm.samples.size() * 2);
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return pcm;
}

// Polls every 5 ms until the condition holds or the limit passes. The check after the deadline
// counts a condition that came true during the last sleep.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Compares the targets of the links in /proc/self/fd with the path, so the path must be absolute
// and written as the kernel reports it. A link that can't be read gives an empty path and does not
// match.
bool process_has_open(const fs::path& file) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(entry.path(), link_ec) == file) return true;
    }
    return false;
}

// ---- the device ----

TEST(AudioDevice, OpensOnceAndLeavesTheProcessSignalsAlone) {
    ASSERT_TRUE(audio::open_audio_device()) << audio::open_audio_device().error();
    EXPECT_TRUE(audio::open_audio_device());
    EXPECT_TRUE(audio::audio_device_open());
    // SIGTERM and SIGINT must still end the program.
    for (int signal_number : {SIGTERM, SIGINT}) {
        // With a null new action, sigaction only reads the current handler. SDL by default catches
        // these two signals to turn them into quit events, which would keep them from ending the
        // process.
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal_number, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal_number;
    }
}

// ---- the music stream ----

constexpr const char* MUSIC_TEXT =
    "This is the music stream test, spoken slowly, sentence after sentence.";

// The speech files and their measurements are made once for the suite and shared through static
// members, while each test gets a stream of its own.
class MusicStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        reference_wav_ = scratch() / "speech.wav";
        mp3_ = scratch() / "speech.mp3";
        ASSERT_EQ(
            run_program({"espeak-ng", "-s", "150", "-w", reference_wav_.string(), MUSIC_TEXT}), 0);
        ASSERT_EQ(run_program({"lame", "--quiet", reference_wav_.string(), mp3_.string()}), 0);
        // Measured from the WAV file, before the MP3 encoding, so the reference does not depend on
        // the decoder under test.
        reference_ = measure(read_wav(reference_wav_));
        // The tests pause or halt after 0.8 s and compare first seconds, so a shorter speech would
        // be over before they act.
        ASSERT_GT(reference_.audible_seconds, 2.0);
    }

    void SetUp() override { ASSERT_TRUE(music_.open()) << "no disk device"; }

    // Plays the loaded music to its end and answers what was heard.
    Loudness play_to_end(const Recording& recording) {
        // Marked before playback starts, so that the first samples are inside the measured range.
        const std::size_t from = recording.start();
        EXPECT_TRUE(music_.play_once());
        EXPECT_TRUE(eventually([&] { return !music_.playing(); })) << "the music never ended";
        // The end mark is taken after waiting for further output, so that sound mixed before
        // playing() turned false is measured too.
        return measure(recording.between(from, recording.wait_for_output()));
    }

    static inline fs::path reference_wav_;
    static inline fs::path mp3_;
    static inline Loudness reference_;
    audio::SdlMusicStream music_;
};

TEST_F(MusicStreamTest, PlaysTheFileOnceAtItsLength) {
    Recording recording;
    ASSERT_TRUE(music_.load(mp3_));
    music_.set_volume(1.0);
    const Loudness heard = play_to_end(recording);
    // The comparison is relative: for a reference of 4 s, anything from 3.6 to 4.4 s passes.
    EXPECT_NEAR(heard.audible_seconds, reference_.audible_seconds,
                0.1 * reference_.audible_seconds);
    EXPECT_NEAR(heard.loud_seconds, reference_.loud_seconds, 0.15 * reference_.loud_seconds);
    EXPECT_FALSE(music_.paused());
}

TEST_F(MusicStreamTest, PauseHoldsTheSoundBackAndResumePlaysTheRest) {
    Recording recording;
    ASSERT_TRUE(music_.load(mp3_));
    const std::size_t from = recording.start();
    ASSERT_TRUE(music_.play_once());
    recording.wait_for_output(0.8s);

    music_.pause();
    EXPECT_TRUE(music_.paused());
    EXPECT_TRUE(music_.playing()) << "a paused stream still counts as playing";
    // Marked after pause() has returned, so the range up to resumed_at holds the pause and, at its
    // start, what had been mixed before it.
    const std::size_t paused_at = recording.mark();
    recording.wait_for_output(1.2s);
    const std::size_t resumed_at = recording.mark();
    EXPECT_TRUE(music_.playing());
    music_.resume();
    EXPECT_FALSE(music_.paused());
    ASSERT_TRUE(eventually([&] { return !music_.playing(); }));
    const std::size_t to = recording.wait_for_output();

    // What the device wrote while paused (after what was already mixed) is silence.
    const Loudness held =
        measure(recording.between(paused_at + recording.bytes_for(0.3s), resumed_at));
    EXPECT_LE(held.peak, SILENT);
    // Nothing was skipped: the whole speech was heard, stretched by the pause.
    const Loudness heard = measure(recording.between(from, to));
    // The silence of the pause adds nothing to the loud time, so this shows that the speech before
    // and after the pause adds up to the whole.
    EXPECT_NEAR(heard.loud_seconds, reference_.loud_seconds, 0.15 * reference_.loud_seconds);
    // The audible time spans the pause. About 1.2 s was added, and asking for 1.0 s leaves some
    // slack for timing.
    EXPECT_GT(heard.audible_seconds, reference_.audible_seconds + 1.0);
}

TEST_F(MusicStreamTest, HaltStopsTheSoundAtOnce) {
    Recording recording;
    ASSERT_TRUE(music_.load(mp3_));
    const std::size_t from = recording.start();
    ASSERT_TRUE(music_.play_once());
    recording.wait_for_output(0.8s);
    music_.halt();
    EXPECT_FALSE(music_.playing());
    EXPECT_FALSE(music_.paused());
    // Marked once halt() has returned. The second of output that follows would contain speech if
    // the stream were still running.
    const std::size_t halted_at = recording.mark();
    const std::size_t to = recording.wait_for_output(1.0s);

    EXPECT_LE(measure(recording.between(halted_at + recording.bytes_for(0.3s), to)).peak, SILENT);
    // Only about 0.8 s of a speech longer than 2 s was played. A stream that ran to its end would
    // come close to 1.0 times the reference.
    EXPECT_LT(measure(recording.between(from, to)).loud_seconds, 0.7 * reference_.loud_seconds);
    // Halting a paused stream leaves it neither playing nor paused.
    ASSERT_TRUE(music_.play_once());
    // The music was started again without another load, since a halt keeps it loaded.
    music_.pause();
    music_.halt();
    EXPECT_FALSE(music_.playing());
    EXPECT_FALSE(music_.paused());
}

TEST_F(MusicStreamTest, VolumeScalesTheOutput) {
    Recording recording;
    ASSERT_TRUE(music_.load(mp3_));
    // The loudest sample of the first second, which is the same speech every time.
    auto first_second_peak = [&] {
        const std::size_t from = recording.start();
        EXPECT_TRUE(music_.play_once());
        recording.wait_for_output(1.0s);
        // Halting here lets the next call start from the beginning of the file again, so all the
        // peaks come from the same words.
        music_.halt();
        return measure(recording.between(from, recording.wait_for_output())).peak;
    };
    music_.set_volume(1.0);
    const int full = first_second_peak();
    // The ratios below divide by this peak, and a silent recording would make them meaningless.
    ASSERT_GT(full, LOUD);

    struct Case {
        double volume;
        double expected_ratio;
    };
    // Volumes outside 0 to 1 are expected to be clamped: 1.7 sounds like 1.0, and -0.2 is silent.
    for (const Case& c : {Case{0.5, 0.5}, Case{0.0, 0.0}, Case{1.7, 1.0}, Case{-0.2, 0.0}}) {
        music_.set_volume(c.volume);
        // With a full peak of 20000, volume 0.5 passes for peaks from 8400 to 11600.
        EXPECT_NEAR(static_cast<double>(first_second_peak()) / full, c.expected_ratio, 0.08)
            << c.volume;
    }

    // A change acts on the music that is playing.
    music_.set_volume(1.0);
    ASSERT_TRUE(music_.play_once());
    recording.wait_for_output(0.5s);
    music_.set_volume(0.0);
    // The range starts 0.3 s after the change, since sound already mixed at the old volume is
    // still written.
    const std::size_t quiet_from = recording.mark() + recording.bytes_for(0.3s);
    const std::size_t to = recording.wait_for_output(1.0s);
    EXPECT_LE(measure(recording.between(quiet_from, to)).peak, SILENT);
    music_.halt();
}

TEST_F(MusicStreamTest, FreeAndLoadReleaseTheFile) {
    const fs::path first = scratch() / "first.mp3";
    const fs::path second = scratch() / "second.mp3";
    fs::copy_file(mp3_, first, fs::copy_options::overwrite_existing);
    // Two copies under different names let the open-file checks tell which music the stream is
    // holding.
    fs::copy_file(mp3_, second, fs::copy_options::overwrite_existing);

    ASSERT_TRUE(music_.load(first));
    ASSERT_TRUE(music_.play_once());
    EXPECT_TRUE(process_has_open(first));
    ASSERT_TRUE(music_.load(second)) << "loading replaces the music, even while it plays";
    // The old file must be closed by the load itself, with no halt() or free() before it.
    EXPECT_FALSE(process_has_open(first));
    EXPECT_TRUE(process_has_open(second));
    EXPECT_FALSE(music_.playing());

    music_.free();
    EXPECT_FALSE(process_has_open(second));
    // Linux removes a file even while it is open, so the check above is the one that shows the
    // stream let go of it.
    EXPECT_TRUE(fs::remove(second));
    EXPECT_FALSE(music_.play_once()) << "nothing is loaded";
    music_.free();  // again: nothing to free
}

// A reading thread is new for every read. SDL keeps data for each thread that sets its error
// text (loading sets it even on success) and frees it only for its own threads, so loads made
// on the caller's thread left about 170 bytes behind per thread for the life of the process.
TEST_F(MusicStreamTest, LoadsFromManyThreadsLeaveNothingBehind) {
    auto load_on_new_thread = [this] {
        std::thread([this] {
            EXPECT_TRUE(music_.load(mp3_));
            // The music is freed on the thread that loaded it, so no loaded file is left to be
            // counted as growth.
            music_.free();
        }).join();
    };
    // These first rounds let one-time allocations happen before the baseline is taken, where they
    // can't be mistaken for a leak.
    for (int i = 0; i < 20; ++i) load_on_new_thread();  // the mixer's and the decoder's own
    const auto in_use = [] {
        // The sum covers blocks in use in the allocator's arenas and blocks mapped separately, so
        // large allocations are counted as well.
        const struct mallinfo2 heap = ::mallinfo2();
        return heap.uordblks + heap.hblkhd;
    };
    const std::size_t before = in_use();
    constexpr int THREADS = 1000;
    for (int i = 0; i < THREADS; ++i) load_on_new_thread();
    const std::size_t after = in_use();
    // The sizes are unsigned: if the heap shrank, a plain subtraction would wrap round to a huge
    // number.
    const std::size_t grown = after > before ? after - before : 0;
    // The bound is 1000 * 32 = 32000 bytes. Losing 170 bytes per thread would come to 170000 and
    // fail clearly.
    EXPECT_LT(grown, THREADS * 32u)
        << grown << " bytes more in use after " << THREADS << " threads";
}

TEST_F(MusicStreamTest, LoadRefusesWhatIsNotAudio) {
    // The name ends in .mp3 so that the refusal has to come from the content, not from the
    // extension.
    const fs::path text = scratch() / "not-audio.mp3";
    testing::write_file(text, "these are words, not sound\n");
    for (const fs::path& file : {scratch() / "missing.mp3", text}) {
        const Result<> loaded = music_.load(file);
        EXPECT_FALSE(loaded) << file;
        // The error must name the file, whether it is missing or can't be decoded.
        EXPECT_NE(loaded.error().find(file.string()), std::string::npos) << loaded.error();
        EXPECT_FALSE(music_.play_once());
        EXPECT_FALSE(music_.playing());
    }
}

// ---- closing the device when idle ----

// SDL names the thread that feeds an open output device "SDLAudioP<n>".
bool sdl_audio_thread_running() {
    // Each thread of the process has an entry in /proc/self/task, and its comm file holds the
    // thread's name. The prefix matches whatever number SDL gave the device.
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        if (testing::read_file(task.path() / "comm").starts_with("SDLAudio")) return true;
    }
    return false;
}

TEST_F(MusicStreamTest, TheIdleDeviceClosesAndTheNextChunkStillPlaysCompletely) {
    // Short enough that the sleeps of 800 ms below outlast it: a device still open after them is
    // being held by something, not waiting for its delay.
    audio::set_idle_close_delay(300ms);
    {
        Recording recording;
        ASSERT_TRUE(music_.load(mp3_));
        play_to_end(recording);
    }
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(audio::audio_device_open()) << "loaded music holds the device";
    music_.free();
    // Closing happens in the background after the delay, so it is polled for. The thread check
    // then confirms that SDL really shut the device down and that more than a flag changed.
    ASSERT_TRUE(eventually([] { return !audio::audio_device_open(); }, 5s));
    EXPECT_TRUE(eventually([] { return !sdl_audio_thread_running(); }, 5s))
        << "the device's thread still runs";

    // The music stream's next load opens the device again and the chunk plays in full.
    ASSERT_TRUE(music_.load(mp3_));
    EXPECT_TRUE(audio::audio_device_open());
    {
        // The recording is made after load() has reopened the device, because SDL's disk driver
        // starts its file afresh at every opening and earlier marks no longer apply.
        Recording recording;
        const Loudness heard = play_to_end(recording);
        EXPECT_NEAR(heard.audible_seconds, reference_.audible_seconds,
                    0.1 * reference_.audible_seconds);
        EXPECT_NEAR(heard.loud_seconds, reference_.loud_seconds, 0.15 * reference_.loud_seconds);
    }
    music_.free();
    ASSERT_TRUE(eventually([] { return !audio::audio_device_open(); }, 5s));

    // So does the local voice's sound.
    const Pcm pcm = read_wav(reference_wav_);
    // Creating the sound opens the device, before start() is called.
    auto created = audio::PcmSound::create(pcm.samples, pcm.rate, pcm.channels);
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<audio::PcmSound> sound = std::move(created).value();
    EXPECT_TRUE(audio::audio_device_open());
    Recording recording;
    const std::size_t from = recording.start();
    ASSERT_TRUE(sound->start(1.0));
    ASSERT_TRUE(eventually([&] { return !sound->playing(); }));
    const Loudness heard = measure(recording.between(from, recording.wait_for_output()));
    EXPECT_NEAR(heard.audible_seconds, reference_.audible_seconds,
                0.1 * reference_.audible_seconds);
    // Playback has ended by now, so what keeps the device open through the delay is the PcmSound
    // object itself, until reset() destroys it.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(audio::audio_device_open()) << "a live sound holds the device";
    sound.reset();
    EXPECT_TRUE(eventually([] { return !audio::audio_device_open(); }, 5s));
}

TEST(AudioDeviceIdleClose, UsersOnSeveralThreadsRaceTheCloserSafely) {
    // With no delay the device closes at every last release, while other threads open it.
    // The threads make their first sounds together: the first conversion in the process is
    // where SDL picks its converters, once, without a lock of its own.
    audio::set_idle_close_delay(0ms);
    const std::vector<std::int16_t> samples(2400, 3000);  // 0.1 s at 24 kHz, mono
    constexpr int THREADS = 3;
    // Holds every thread back until all three have arrived, so that their first create() calls
    // overlap.
    std::latch ready(THREADS);
    std::vector<std::thread> threads;
    std::mutex reasons_mutex;
    std::vector<std::string> reasons;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            ready.arrive_and_wait();
            for (int i = 0; i < 30; ++i) {
                auto created = audio::PcmSound::create(samples, 24000, 1);
                // A failed create() is turned into the same kind of result as a failed start(), so
                // both are collected in one place.
                Result<> started = created ? created.value()->start(0.2) : Failure{created.error()};
                if (!started) {
                    std::lock_guard lock(reasons_mutex);
                    reasons.push_back(started.error());
                    continue;
                }
                // Owned by this round of the loop: its destruction at the end of the round
                // releases the device, which with no delay may close it while another thread is
                // opening it.
                std::unique_ptr<audio::PcmSound> sound = std::move(created).value();
                // In 10 of the 30 rounds the sound plays for a moment, while in the others it is
                // stopped at once. This varies the point at which the releases meet the openings.
                if (i % 3 == 0) std::this_thread::sleep_for(2ms);
                (void)sound->playing();
                sound->stop();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(reasons.empty()) << reasons.size() << " failed, first: " << reasons.front();
    EXPECT_TRUE(eventually([] { return !audio::audio_device_open(); }, 5s));
}

// ---- the espeak-ng voice ----

std::vector<char32_t> decode(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. The text is expected to be
        // well-formed UTF-8, as a stray continuation byte would be read as a lead.
        const int extra = lead < 0x80 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
        // The mask keeps the lead's payload bits. For C3 A9, extra is 1, C3 & 1F is 3, and (3 <<
        // 6) | 29 gives E9, which is "é".
        char32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// The words of a text without the punctuation after them, in code points.
std::vector<std::u32string> words_of(const std::string& text) {
    std::vector<std::u32string> words;
    std::u32string word;
    // The added space ends the last word, which would otherwise not be stored.
    for (char32_t c : decode(text + " ")) {
        if (c != U' ') {
            word += c;
            continue;
        }
        while (!word.empty() &&
               std::u32string_view(U",.;:!?").find(word.back()) != std::u32string_view::npos) {
            word.pop_back();
        }
        // Double spaces and punctuation standing alone leave nothing here and do not count as
        // words.
        if (!word.empty()) words.push_back(word);
        word.clear();
    }
    return words;
}

// Checks that the events name the words of the text, in order, each once.
void expect_words_of(const std::string& text, const std::vector<LocalWordEvent>& events) {
    const std::vector<char32_t> code_points = decode(text);
    const std::vector<std::u32string> words = words_of(text);
    // A failed ASSERT leaves only this helper, and the calling test goes on. It does keep the loop
    // below from indexing past the events.
    ASSERT_EQ(events.size(), words.size()) << text;
    int previous_end = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const LocalWordEvent& event = events[i];
        // Words may not overlap or go backwards: in "one two" the first ends at 3 and the second
        // starts at 4.
        ASSERT_GE(event.offset, previous_end) << text << " word " << i;
        // Checked before the iterators are built, since a range beyond the text would read outside
        // the vector.
        ASSERT_LE(static_cast<std::size_t>(event.offset + event.length), code_points.size());
        EXPECT_EQ(std::u32string(code_points.begin() + event.offset,
                                 code_points.begin() + event.offset + event.length),
                  words[i])
            << text << " word " << i;
        previous_end = event.offset + event.length;
    }
}

// Pairs the position the voice claims for a word with the time its callback really ran, so that
// the two can be compared.
struct HeardWord {
    LocalWordEvent event;
    double after_seconds;  // since `speak` was called
};

class EspeakVoiceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(audio::open_audio_device()); }

    struct Spoken {
        Result<> status;
        std::vector<HeardWord> words;
        Loudness heard;
    };

    // Speaks on the calling thread and returns once the speech is over and its sound has been
    // written and measured. The word list is read only after speak() has returned.
    Spoken speak(const std::string& text, int rate = 175, double volume = 1.0,
                 const std::string& voice_id = "") {
        Recording recording;
        Spoken result;
        const std::size_t from = recording.start();
        const auto called = std::chrono::steady_clock::now();
        result.status = voice_.speak(text, rate, volume, voice_id, [&](const LocalWordEvent& e) {
            const std::chrono::duration<double> after = std::chrono::steady_clock::now() - called;
            result.words.push_back({e, after.count()});
        });
        result.heard = measure(recording.between(from, recording.wait_for_output()));
        return result;
    }

    linux_backend::EspeakLocalVoice voice_;
};

TEST_F(EspeakVoiceTest, ListsVoicesWithTheirLanguages) {
    const auto voices = voice_.voices();
    ASSERT_TRUE(voices.has_value());
    ASSERT_GT(voices->size(), 10u);
    const auto american = std::find_if(voices->begin(), voices->end(),
                                       [](const LocalVoiceInfo& v) { return v.id == "gmw/en-US"; });
    ASSERT_NE(american, voices->end());
    EXPECT_EQ(american->name, "English (America)");
    EXPECT_EQ(american->languages, (std::vector<std::string>{"en-US", "en"}));
    for (const auto& voice : *voices) {
        EXPECT_FALSE(voice.id.empty());
        EXPECT_FALSE(voice.name.empty()) << voice.id;
        EXPECT_FALSE(voice.languages.empty()) << voice.id;
        for (const auto& language : voice.languages) EXPECT_FALSE(language.empty()) << voice.id;
    }
}

TEST_F(EspeakVoiceTest, SpeaksAsLongAsEspeakItselfInEveryFormOfVoiceName) {
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    const fs::path wav = scratch() / "reference.wav";
    // The espeak-ng program speaks the same text with the same voice and rate, so the lengths can
    // be compared directly.
    ASSERT_EQ(run_program({"espeak-ng", "-v", "en-us", "-s", "175", "-w", wav.string(), text}), 0);
    const Loudness reference = measure(read_wav(wav));
    ASSERT_GT(reference.audible_seconds, 1.5);

    // One voice under three names: its id, its display name and its language tag in lower case.
    for (const std::string voice : {"gmw/en-US", "English (America)", "en-us"}) {
        const Spoken spoken = speak(text, 175, 1.0, voice);
        ASSERT_TRUE(spoken.status) << voice << ": " << spoken.status.error();
        EXPECT_NEAR(spoken.heard.audible_seconds, reference.audible_seconds,
                    0.1 * reference.audible_seconds)
            << voice;
        EXPECT_GT(spoken.heard.peak, LOUD) << voice;
    }
    // The default voice may differ from the reference voice, so only a minimum length is asked
    // for.
    const Spoken with_default = speak(text);
    ASSERT_TRUE(with_default.status) << with_default.status.error();
    EXPECT_GT(with_default.heard.audible_seconds, 1.5);
}

TEST_F(EspeakVoiceTest, ReportsEachWordWhenItIsReached) {
    // Offsets count code points, not bytes.
    for (const std::string text : {"one two three four", "Café naïve résumé, voilà encore."}) {
        const Spoken spoken = speak(text);
        ASSERT_TRUE(spoken.status) << spoken.status.error();
        std::vector<LocalWordEvent> events;
        for (const HeardWord& word : spoken.words) events.push_back(word.event);
        expect_words_of(text, events);
        // Needed in addition to the helper's own checks, because a failure there does not end this
        // test and events.back() is used below.
        ASSERT_FALSE(events.empty());
        for (std::size_t i = 0; i < spoken.words.size(); ++i) {
            const HeardWord& word = spoken.words[i];
            if (i > 0) {
                EXPECT_GT(word.event.start_seconds, spoken.words[i - 1].event.start_seconds)
                    << text << " word " << i;
            }
            // Not before the playback got there.
            EXPECT_GE(word.after_seconds, word.event.start_seconds) << text << " word " << i;
        }
        // The last word has to start while the speech can still be heard.
        EXPECT_LT(events.back().start_seconds, spoken.heard.audible_seconds);
    }
}

TEST_F(EspeakVoiceTest, RateChangesTheLength) {
    const std::string text = "Reading at a different speed changes how long this takes.";
    const Spoken slow = speak(text, 100);
    const Spoken fast = speak(text, 300);
    ASSERT_TRUE(slow.status && fast.status);
    // Both lists must have entries before back() is called on them.
    ASSERT_FALSE(slow.words.empty() || fast.words.empty());
    // Three times the rate would ideally take a third of the time. The limit of 0.6 leaves room
    // for pauses that do not shrink in step.
    EXPECT_LT(fast.heard.audible_seconds, 0.6 * slow.heard.audible_seconds);
    EXPECT_LT(fast.words.back().event.start_seconds, 0.6 * slow.words.back().event.start_seconds);
}

TEST_F(EspeakVoiceTest, VolumeScalesThePlayback) {
    const std::string text = "Loud, then quiet.";
    const Spoken full = speak(text, 175, 1.0);
    const Spoken half = speak(text, 175, 0.5);
    const Spoken none = speak(text, 175, 0.0);
    ASSERT_TRUE(full.status && half.status && none.status);
    ASSERT_GT(full.heard.peak, LOUD);
    EXPECT_NEAR(static_cast<double>(half.heard.peak) / full.heard.peak, 0.5, 0.08);
    EXPECT_LE(none.heard.peak, SILENT);
    // Volume changes what is heard and not the progress of the speech, so callers can follow the
    // words even when muted.
    EXPECT_EQ(none.words.size(), full.words.size()) << "silent speech still reports its words";
}

TEST_F(EspeakVoiceTest, UnknownVoicesFailWithoutSound) {
    for (const std::string voice :
         {"no-such-voice", "/etc/passwd", "../../../../etc/passwd", "mb/mb-us1"}) {
        const Spoken spoken = speak("This must not be heard.", 175, 1.0, voice);
        EXPECT_FALSE(spoken.status) << voice;
        // The error must repeat the name that was asked for. The names written like file paths
        // have to fail in the same way as a plain unknown one.
        EXPECT_NE(spoken.status.error().find(voice), std::string::npos) << spoken.status.error();
        EXPECT_TRUE(spoken.words.empty()) << voice;
        EXPECT_LE(spoken.heard.peak, SILENT) << voice;
    }
    // The voice still works afterwards, in the default voice.
    EXPECT_TRUE(speak("Still here.").status);
}

std::string long_text() {
    std::string text;
    // Twenty sentences of ten words make 200 words, over a minute of speech at 175 words a minute,
    // so a test can stop it long before its end.
    for (int i = 0; i < 20; ++i) text += "This sentence is one of many in a long text. ";
    return text;
}

TEST_F(EspeakVoiceTest, StopFromAnotherThreadEndsTheSpeech) {
    Recording recording;
    std::promise<void> first_word;
    std::atomic<int> words{0};
    auto spoken = std::async(std::launch::async, [&] {
        return voice_.speak(long_text(), 175, 1.0, "", [&](const LocalWordEvent&) {
            // fetch_add returns the count before the addition, so the promise is set once only.
            // Setting it a second time would throw.
            if (words.fetch_add(1) == 0) first_word.set_value();
        });
    });
    // Waiting for the first word makes sure that stop() meets a speech in progress.
    ASSERT_EQ(first_word.get_future().wait_for(20s), std::future_status::ready);
    recording.wait_for_output(0.5s);
    voice_.stop();
    const std::size_t stopped_at = recording.mark();
    ASSERT_EQ(spoken.wait_for(5s), std::future_status::ready) << "speak did not return";
    // Being stopped counts as success, not as an error.
    EXPECT_TRUE(spoken.get());
    const int heard_words = words.load();
    // At about three words a second, 40 words would take more than ten seconds, so this only fails
    // if the speech ran on.
    EXPECT_LT(heard_words, 40);

    const std::size_t to = recording.wait_for_output(1.0s);
    EXPECT_LE(measure(recording.between(stopped_at + recording.bytes_for(0.3s), to)).peak, SILENT);
    EXPECT_EQ(words.load(), heard_words) << "no word after the stop";
    voice_.stop();  // nothing in progress: harmless
}

TEST_F(EspeakVoiceTest, TwoSpeechesPlayTogetherAndOneStopEndsBoth) {
    Recording recording;
    std::atomic<int> first_words{0}, second_words{0};
    auto speak_counting = [&](std::atomic<int>& words) {
        return std::async(std::launch::async, [&] {
            return voice_.speak(long_text(), 175, 1.0, "",
                                [&](const LocalWordEvent&) { words.fetch_add(1); });
        });
    };
    auto first = speak_counting(first_words);
    auto second = speak_counting(second_words);
    // Both counts must pass 2 before the stop, which shows that neither speech waits for the other
    // to finish.
    ASSERT_TRUE(eventually([&] { return first_words.load() > 2 && second_words.load() > 2; }))
        << "both speeches play";
    voice_.stop();
    const std::size_t stopped_at = recording.mark();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    const std::size_t to = recording.wait_for_output(1.0s);
    EXPECT_LE(measure(recording.between(stopped_at + recording.bytes_for(0.3s), to)).peak, SILENT);
}

TEST_F(EspeakVoiceTest, PauseHoldsTheSpeechAndResumeFinishesIt) {
    EXPECT_FALSE(voice_.pause()) << "nothing to pause";
    EXPECT_FALSE(voice_.resume());

    Recording recording;
    const std::string text =
        "Some words come first, then a pause, and after it comes everything else.";
    std::promise<void> first_word;
    std::mutex mutex;
    std::vector<LocalWordEvent> words;
    auto spoken = std::async(std::launch::async, [&] {
        return voice_.speak(text, 175, 1.0, "", [&](const LocalWordEvent& e) {
            std::lock_guard lock(mutex);
            words.push_back(e);
            // The size is 1 after the first word only, so the promise is set once.
            if (words.size() == 1) first_word.set_value();
        });
    });
    ASSERT_EQ(first_word.get_future().wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(voice_.pause());
    const std::size_t paused_at = recording.mark();
    // Counted under the lock after pause() has returned, so a word reported just before that is
    // part of the baseline.
    const std::size_t words_at_pause = [&] {
        std::lock_guard lock(mutex);
        return words.size();
    }();
    recording.wait_for_output(1.2s);
    const std::size_t resumed_at = recording.mark();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(words.size(), words_at_pause) << "no word while paused";
    }
    // A wait of zero only asks whether speak() has returned.
    EXPECT_EQ(spoken.wait_for(0s), std::future_status::timeout) << "a pause does not end it";
    ASSERT_TRUE(voice_.resume());
    ASSERT_EQ(spoken.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(spoken.get());

    EXPECT_LE(measure(recording.between(paused_at + recording.bytes_for(0.3s), resumed_at)).peak,
              SILENT);
    std::lock_guard lock(mutex);
    // Across the pause every word must have been reported once and in order, with none lost or
    // repeated on resuming.
    expect_words_of(text, words);
}

TEST_F(EspeakVoiceTest, NothingToSayReturnsAtOnce) {
    const Spoken spoken = speak("");
    // Empty text is a success with no words, not an error.
    EXPECT_TRUE(spoken.status);
    EXPECT_TRUE(spoken.words.empty());
    EXPECT_LE(spoken.heard.peak, SILENT);
}

}  // namespace
}  // namespace lirevo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // setenv copies the value, so the temporary string may go away after the call.
    setenv("SDL_DISKAUDIOFILE", lirevo::testing::disk_file().c_str(), 1);
    lirevo::audio::set_idle_close_delay(std::chrono::hours(1));
    return RUN_ALL_TESTS();
}
