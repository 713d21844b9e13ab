// The reading controller on its own: every state against every input, the order of its
// events, and the end of a read reported by the reading thread itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/reading_controller.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Polls once a millisecond. The condition is tried before the deadline is looked at, so one that
// already holds succeeds whatever the timeout. No lock is held around `done`, which lets callers
// pass conditions that take a mutex themselves, such as `peek_events()`. A timeout gives false
// rather than a failure, so the caller has to assert on the result.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One line per event: "state idle>fetching", "status Found", "status! No text marked",
// "started", "sound on", "paused off", "over".
std::string describe(const ReadEvent& event) {
    using Kind = ReadEvent::Kind;
    switch (event.kind) {
        case Kind::state:
            return std::string("state ") + to_string(event.from) + ">" + to_string(event.to);
        case Kind::status: {
            std::string text = event.status.english;
            // Fills the placeholders of the status text: for a value named "n" it looks for "{n}"
            // and replaces name.size() + 2 = 3 characters, the two braces included. The first
            // occurrence is replaced, and a name the text does not contain is passed over.
            for (const auto& [name, value] : event.status.values) {
                const auto at = text.find("{" + name + "}");
                if (at != std::string::npos) text.replace(at, name.size() + 2, value);
            }
            return (event.status.is_error ? "status! " : "status ") + text;
        }
        case Kind::sound:
            return event.on ? "sound on" : "sound off";
        case Kind::paused:
            return event.on ? "paused on" : "paused off";
        // These two carry no data to print, so the line is the name of the kind itself. The
        // expected lists rely on it being exactly "started" and "over".
        case Kind::started:
        case Kind::over:
            return to_string(event.kind);
    }
    return "?";
}

// Gives configured texts; with `hold` set the hotkey's capture waits until `open()`, so that
// a test can act while the controller is fetching.
class ScriptedCapture final : public ReadCapture {
  public:
    // The two texts differ so that the "Reading: ..." status tells which way a read was fetched:
    // `play()` is expected to speak the recent text and `play_stop()` the front one.
    std::optional<std::string> recent = "Recent text.";
    std::optional<std::string> front = "Front text.";
    // Set it before the thread that captures is started: it is a plain bool, and the test writes
    // it without the mutex.
    bool hold = false;

    std::optional<std::string> text_from_recent_windows() override { return recent; }
    // Arrival is announced before the wait, so `wait_until_entered()` can return while this call
    // is still blocked. The wait gives up the mutex, which is what lets `open()` take it. With
    // `hold` unset the predicate is true at once and the text is returned without delay.
    std::optional<std::string> text_marked_in_front(bool) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold || opened_; });
        return front;
    }
    void scrub_clipboard_soon() override {}
    void scrub_clipboard() override {}
    void collapse_selection(std::optional<WindowHandle>,
                            const std::shared_ptr<TextRange>&) override {}

    bool wait_until_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    // There is no way back: once opened, later captures pass straight through, even with `hold`
    // still set.
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool opened_ = false;
};

// Marks that are always set up, recording what the controller asked and on which thread.
class RecordingHighlight final : public ReadHighlight {
  public:
    void begin_read() override { note("begin_read"); }
    bool show_captions() override { return false; }
    bool setup_marks(std::optional<WindowHandle>, const Json&,
                     std::shared_ptr<TextRange>& collapse) override {
        collapse.reset();
        note("setup_marks");
        return true;
    }
    // Takes the lock itself instead of calling `note()`, so that the thread and the call are
    // recorded together. Calling `note()` with the lock held would deadlock, as the mutex is not
    // recursive.
    void chunk_words(const std::vector<WordTiming>&, double, bool, bool) override {
        std::lock_guard lock(mutex);
        chunk_thread = std::this_thread::get_id();
        calls.push_back("chunk_words");
    }
    void set_paused(bool paused) override { note(paused ? "paused" : "resumed"); }
    void end_read() override { note("end_read"); }
    void foreground_changed_while_paused() override {}

    void note(const char* call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Public because the tests read `calls` and `chunk_thread` under it. Do not hold it while
    // calling the controller, whose calls on the marks need the same mutex.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::thread::id chunk_thread;
};

// Marks whose set-up steps wait at a gate until it opens: the start of a read (begin_read)
// and the location of the words (setup_marks).
class GatedHighlight final : public ReadHighlight {
  public:
    // Both flags are read without the mutex, when the arguments of `pass()` are evaluated, so set
    // them before the controller is given this object.
    bool hold_begin = false;
    bool hold_setup = false;

    void begin_read() override { pass(hold_begin, begin_entered_); }
    bool show_captions() override { return false; }
    bool setup_marks(std::optional<WindowHandle>, const Json&,
                     std::shared_ptr<TextRange>& collapse) override {
        collapse.reset();
        pass(hold_setup, setup_entered_);
        // `pass()` has dropped its lock on return, so it is taken again here. `setup_done_` turns
        // true only after the gate has let this call through, and chunks that sound while it waits
        // are therefore counted as earlier than the marks.
        std::lock_guard lock(mutex_);
        setup_done_ = true;
        return true;
    }
    // A chunk counts as early only if it was announced with `marks` true and the set-up had not
    // finished. Chunks without marks raise the total alone, so the two counts are equal only when
    // every chunk so far was both marked and early.
    void chunk_words(const std::vector<WordTiming>&, double, bool, bool marks) override {
        std::lock_guard lock(mutex_);
        ++chunks_;
        if (marks && !setup_done_) ++chunks_before_marks_;
    }
    void set_paused(bool) override {}
    void end_read() override {}
    void foreground_changed_while_paused() override {}

    bool wait_begin() { return wait_for(begin_entered_); }
    bool wait_setup() { return wait_for(setup_entered_); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int chunks_before_marks() {
        std::lock_guard lock(mutex_);
        return chunks_before_marks_;
    }
    int chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

  private:
    // Records the arrival even when nothing is held, so the wait functions work in either case.
    // Both steps wait on the same `open_`, so a single `open()` lets both through for good.
    void pass(bool hold, bool& entered) {
        std::unique_lock lock(mutex_);
        entered = true;
        changed_.notify_all();
        if (hold) changed_.wait(lock, [this] { return open_; });
    }
    // Takes the flag by reference because the predicate must read its current value under the lock
    // after each wake-up; a copy would stay false until the timeout.
    bool wait_for(bool& entered) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool begin_entered_ = false;
    bool setup_entered_ = false;
    bool setup_done_ = false;
    int chunks_ = 0;
    int chunks_before_marks_ = 0;
};

// A controller over the real speech engine on fakes: the online voice holds its first
// synthesis until released, so a read stays in progress as long as a case needs.
struct World {
    // The subscriber locks `mutex`, so no code here may call the controller while holding it. The
    // short music duration keeps the playing of a chunk from slowing down the many cases that
    // build a World.
    explicit World(const std::filesystem::path& dir) : fake(dir), engine_dir(dir) {
        synthesizer.hold_from = 1;
        fake.music->duration = 5ms;
        controller.subscribe([this](const ReadEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(describe(event));
        });
    }
    // The order matters. The capture and the synthesis are released first, since the fetching
    // thread could otherwise never be joined. The join comes before the stop because a capture
    // that has just been let through may go on to start a read, and that read has to be stopped
    // too. The last wait keeps the members alive until the background work is done.
    ~World() {
        capture.open();
        synthesizer.release();
        if (fetcher.joinable()) fetcher.join();
        // A paused read never ends by itself.
        controller.stop_reading();
        (void)wait_until([this] {
            return controller.background_work() == 0 && controller.state() != ReadState::fetching;
        });
    }
    // Empties the list as it returns it, so a test can drop the events of its preparation and then
    // compare just those of the step it is about.
    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // A copy that leaves the list in place, for polling without taking away what a later
    // `take_events()` has to compare.
    std::vector<std::string> peek_events() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool saw(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), line) != events.end();
    }
    // The hotkey on a thread of its own, held in the capture until the world ends.
    void fetch_on_a_thread() {
        // `hold` is set before the thread exists, so the thread is sure to see it. On return the
        // controller is inside the capture. Call this at most once per World: assigning to a
        // `std::thread` that is still joinable terminates the program.
        capture.hold = true;
        fetcher = std::thread([this] { controller.play_stop(); });
        ASSERT_TRUE(capture.wait_until_entered());
    }
    // Returns once the read has been accepted, its synthesis is held and the engine says it is
    // reading. From then on the read cannot finish by itself before `synthesizer.release()`, so a
    // test can act on it without racing against its end.
    void start_held_read() {
        ASSERT_TRUE(controller.start("Spoken words."));
        ASSERT_TRUE(synthesizer.wait_until_held());
        ASSERT_TRUE(wait_until([this] { return engine.is_reading.load(); }));
    }

    // The order of the members is part of the design. They are built from top to bottom, and the
    // engine's initializer uses the fakes, the synthesizer and the directory above it. They are
    // destroyed from bottom to top, so `mutex` and `events`, which the subscriber uses, outlive
    // the controller.
    fake::FakePlatform fake;
    std::filesystem::path engine_dir;
    testing::FakeClock clock;
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, engine_dir};
    ScriptedCapture capture;
    std::thread fetcher;
    std::mutex mutex;
    std::vector<std::string> events;
    // Last: stopped first.
    ReadingController controller{state, engine, &capture, false, clock};
};

class ReadStateTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so persistence is pointed at that test's own
    // temporary directory before any controller exists.
    void SetUp() override { configure_persistence(dir.path() / "config", nullptr, {}); }
    testing::TempDir dir;
};

// The ways a case can begin, which are not quite the controller's states: `fetching_after_stop` is
// also `ReadState::fetching`, but with the speech of a stopped read still held in the synthesizer.
// That is how a read can end while a capture is running.
enum class From { idle, fetching, fetching_after_stop, reading, paused, stopping };

const char* name_of(From from) {
    switch (from) {
        case From::idle:
            return "idle";
        case From::fetching:
            return "fetching";
        case From::fetching_after_stop:
            return "fetching after a stop";
        case From::reading:
            return "reading";
        case From::paused:
            return "paused";
        case From::stopping:
            return "stopping";
    }
    return "?";
}

// The last two are not calls on the controller. They are things that happen to the speech, brought
// about in `give()` by releasing the synthesizer, with or without failing voices.
enum class Input {
    play,
    play_stop,
    stop,
    pause,
    start_text,
    end_of_speech,
    failure_of_speech,
};

const char* name_of(Input input) {
    switch (input) {
        case Input::play:
            return "play";
        case Input::play_stop:
            return "play_stop";
        case Input::stop:
            return "stop";
        case Input::pause:
            return "pause";
        case Input::start_text:
            return "a history entry";
        case Input::end_of_speech:
            return "end of speech";
        case Input::failure_of_speech:
            return "failure of speech";
    }
    return "?";
}

// Brings a fresh World into the wanted state through the controller's public calls. A failed
// assertion in a helper leaves just that helper, so the caller has to check for a fatal failure
// before it goes on.
void enter(World& w, From from) {
    switch (from) {
        case From::idle:
            return;
        case From::fetching:
            return w.fetch_on_a_thread();
        case From::fetching_after_stop:
            w.start_held_read();
            w.controller.play_stop();
            // The next `play_stop()` begins a capture only if the first one has really left the
            // reading state. If it had not, the second call would act as a stop, and the wait for
            // the capture would run into its timeout.
            ASSERT_EQ(w.controller.state(), ReadState::stopping);
            return w.fetch_on_a_thread();
        case From::reading:
            return w.start_held_read();
        case From::paused:
            w.start_held_read();
            return w.controller.pause();
        case From::stopping:
            w.start_held_read();
            return w.controller.play_stop();
    }
}

// The input, and for the end of speech the wait until the read's work has ended.
void give(World& w, Input input, From from) {
    switch (input) {
        case Input::play:
            return w.controller.play();
        case Input::play_stop:
            return w.controller.play_stop();
        case Input::stop:
            return w.controller.stop();
        case Input::pause:
            return w.controller.pause();
        case Input::start_text:
            (void)w.controller.start("History text.");
            return;
        case Input::failure_of_speech:
            // The online and the local voice are both made to fail, so that neither is left to
            // speak the text. This happens before the release below, while a held read is still
            // waiting. From there on a failure takes the same path as a normal end.
            w.synthesizer.fail_from = 1;
            w.fake.local_voice->fail_with = "no local voice";
            [[fallthrough]];
        case Input::end_of_speech:
            // With no read in progress the speech is run directly on the engine. The join makes
            // sure it is over before the events are compared, and the table expects none, since
            // the controller did not start it.
            if (from == From::idle) {
                // Speech of a dialog, which the controller did not start.
                std::thread dialog([&w] { w.engine.read_text("A dialog's text.", 160, {}); });
                w.synthesizer.release();
                dialog.join();
                return;
            }
            w.synthesizer.release();
            // The final status closes each expected list of a finished or failed read, so once it
            // has arrived the lines before it are there too. `rfind(prefix, 0) == 0` tests for a
            // prefix. The caller has emptied the list beforehand, so a line from the preparation
            // cannot satisfy the wait.
            ASSERT_TRUE(wait_until([&w] {
                for (const auto& line : w.peek_events()) {
                    if (line.rfind("status Finished", 0) == 0 ||
                        line.rfind("status! Error", 0) == 0)
                        return true;
                }
                return false;
            })) << "the end of the read was not reported";
            return;
    }
}

TEST_F(ReadStateTest, EveryStateAgainstEveryInput) {
    using V = std::vector<std::string>;
    const V finished = {"sound off", "over", "status Finished reading (F8)"};
    // "Found" comes after "sound on": the search for recent text reports its success once the read
    // is running. The hotkey's list below has no such closing status.
    const V reads_recent = {"status FINDING...",
                            "state fetching>reading",
                            "status Reading: Recent text.",
                            "started",
                            "sound on",
                            "status Found"};
    const V reads_front = {"status Fetching text...", "state fetching>reading",
                           "status Reading: Front text.", "started", "sound on"};
    const V reads_history = {"status Reading: History text.", "started", "sound on"};
    // `rest` is taken by value, so the shared lists stay unchanged. With "state idle>fetching" and
    // the six lines of `reads_recent` the result has seven lines, the state change first.
    auto with_state_first = [](const char* change, V rest) {
        rest.insert(rest.begin(), change);
        return rest;
    };
    auto history_from = [&](const char* change) { return with_state_first(change, reads_history); };
    // `events` is the complete list that the input may cause, in order. An empty list is therefore
    // a check in itself: the input must be ignored without any report.
    struct Case {
        From from;
        Input input;
        ReadState after;
        V events;
    };
    const V nothing_to_pause = {"status! Nothing to pause"};
    // The two ways to stop differ on purpose in this table. `stop()` reports "sound off",
    // "Stopped" and "over" at once, while `play_stop()` reports just the change to stopping and
    // leaves the rest to the end of the read. Combinations that cannot occur are left out, such as
    // the end of speech while fetching with no earlier read.
    const std::vector<Case> cases = {
        // idle
        {From::idle, Input::play, ReadState::reading,
         with_state_first("state idle>fetching", reads_recent)},
        {From::idle, Input::play_stop, ReadState::reading,
         with_state_first("state idle>fetching", reads_front)},
        {From::idle, Input::stop, ReadState::idle, {}},
        {From::idle, Input::pause, ReadState::idle, nothing_to_pause},
        {From::idle, Input::start_text, ReadState::reading, history_from("state idle>reading")},
        {From::idle, Input::end_of_speech, ReadState::idle, {}},
        {From::idle, Input::failure_of_speech, ReadState::idle, {}},
        // fetching: no speech yet, and one capture at a time
        {From::fetching, Input::play, ReadState::fetching, {}},
        {From::fetching, Input::play_stop, ReadState::fetching, {}},
        {From::fetching, Input::stop, ReadState::fetching, {}},
        {From::fetching, Input::pause, ReadState::fetching, nothing_to_pause},
        {From::fetching, Input::start_text, ReadState::fetching, {}},
        // the stopped read ends while the next capture runs: reported, the capture goes on
        {From::fetching_after_stop, Input::end_of_speech, ReadState::fetching, finished},
        {From::fetching_after_stop, Input::failure_of_speech, ReadState::fetching, finished},
        // reading
        {From::reading, Input::play, ReadState::reading, {}},
        {From::reading, Input::play_stop, ReadState::stopping, {"state reading>stopping"}},
        {From::reading,
         Input::stop,
         ReadState::stopping,
         {"state reading>stopping", "sound off", "status Stopped", "over"}},
        {From::reading,
         Input::pause,
         ReadState::paused,
         {"state reading>paused", "paused on", "status Paused"}},
        {From::reading, Input::start_text, ReadState::reading, {}},
        {From::reading, Input::end_of_speech, ReadState::idle,
         with_state_first("state reading>idle", finished)},
        {From::reading,
         Input::failure_of_speech,
         ReadState::idle,
         {"state reading>idle", "sound off", "over", "status! Error reading text"}},
        // paused (paused speech never ends by itself: the player waits for the resume)
        {From::paused, Input::play, ReadState::paused, {}},
        {From::paused, Input::play_stop, ReadState::stopping, {"state paused>stopping"}},
        {From::paused,
         Input::stop,
         ReadState::stopping,
         {"state paused>stopping", "sound off", "status Stopped", "over"}},
        {From::paused,
         Input::pause,
         ReadState::reading,
         {"state paused>reading", "paused off", "status Resumed"}},
        {From::paused, Input::start_text, ReadState::paused, {}},
        // stopping: the next read may begin at once; a stopped read reports no failure
        {From::stopping, Input::play, ReadState::reading,
         with_state_first("state stopping>fetching", reads_recent)},
        {From::stopping, Input::play_stop, ReadState::reading,
         with_state_first("state stopping>fetching", reads_front)},
        {From::stopping, Input::stop, ReadState::stopping, {}},
        {From::stopping, Input::pause, ReadState::stopping, nothing_to_pause},
        {From::stopping, Input::start_text, ReadState::reading,
         history_from("state stopping>reading")},
        {From::stopping, Input::end_of_speech, ReadState::idle,
         with_state_first("state stopping>idle", finished)},
        {From::stopping, Input::failure_of_speech, ReadState::idle,
         with_state_first("state stopping>idle", finished)},
    };
    // Each case gets a World of its own, so neither a held read nor a released synthesizer carries
    // over to the next one. The trace names the pair, for example "reading x pause", in any
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.from)) + " x " + name_of(c.input));
        World w(dir.path());
        enter(w, c.from);
        // Without this check a case whose preparation failed would go on from the wrong state and
        // report misleading differences. It leaves the whole test, so the cases after it are not
        // run.
        if (::testing::Test::HasFatalFailure()) return;
        (void)w.take_events();
        give(w, c.input, c.from);
        EXPECT_EQ(w.controller.state(), c.after);
        // Apart from the two ends of speech, `give()` returns without waiting. The comparison thus
        // also requires that everything up to "sound on" has been reported by the time the
        // controller's call returns.
        EXPECT_EQ(w.take_events(), c.events);
    }
}

// A whole read: the order of the events and of the calls on the marks, and the end reported
// by the thread that spoke, without anything sleeping on the controller's clock.
TEST_F(ReadStateTest, TheReadingThreadReportsTheEndOfItsOwnRead) {
    World w(dir.path());
    // Zero turns the holding off, so this read runs to its end without a release.
    w.synthesizer.hold_from = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::mutex sleeps_mutex;
    // Installed before the read starts, so a sleep on this clock at any point of the read is
    // recorded. The hook has a mutex of its own because it may run on whichever thread sleeps.
    w.clock.before_sleep = [&](std::chrono::nanoseconds duration) {
        std::lock_guard lock(sleeps_mutex);
        sleeps.push_back(duration);
    };
    auto highlight = std::make_shared<RecordingHighlight>();
    // Marks need the word track; a controller of its own, with the same world.
    ReadingController controller(w.state, w.engine, &w.capture, true, w.clock);
    controller.highlight.set(highlight);
    std::mutex mutex;
    std::vector<std::string> events;
    std::thread::id end_thread;
    controller.subscribe([&](const ReadEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(describe(event));
        // Taken inside the callback, so it is the thread that delivers the event. It is compared
        // below with the thread that announced the spoken words.
        if (event.kind == ReadEvent::Kind::over) end_thread = std::this_thread::get_id();
    });

    ASSERT_TRUE(controller.start("Two words."));
    // Waiting for the state to become idle would be too early: "state reading>idle" comes before
    // "sound off", "over" and the final status, and the comparison could miss those three.
    ASSERT_TRUE(wait_until([&] { return controller.background_work() == 0; }));

    std::lock_guard lock(mutex);
    EXPECT_EQ(events,
              (std::vector<std::string>{"state idle>reading", "status Reading: Two words.",
                                        "started", "sound on", "state reading>idle", "sound off",
                                        "over", "status Finished reading (F8)"}));
    EXPECT_EQ(controller.state(), ReadState::idle);
    std::lock_guard calls_lock(highlight->mutex);
    // The marks are set up beside the speech, before or after the chunk starts.
    std::vector<std::string> calls = highlight->calls;
    // `std::erase` returns how many elements it removed, so this line checks that the marks were
    // set up exactly once and also takes the call out of the copy. Whether it came before or after
    // "chunk_words", the same three calls remain, and their order is fixed.
    EXPECT_EQ(std::erase(calls, "setup_marks"), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"begin_read", "chunk_words", "end_read"}));
    EXPECT_EQ(end_thread, highlight->chunk_thread)
        << "the end is reported on the reading thread, not by a watcher";
    std::lock_guard sleeps_lock(sleeps_mutex);
    EXPECT_TRUE(sleeps.empty()) << "something waited on the clock for the end";
}

// After a stop, a newer read owns the toolbar: the stopped read's end, coming later, is not
// reported, so the newer read's state and controls stay as they are.
TEST_F(ReadStateTest, TheEndOfAStoppedReadIsNotReportedOnceANewerReadStarted) {
    World w(dir.path());
    w.start_held_read();
    // Leaves the first read stopping, with its synthesis still held, a state in which a new read
    // is accepted. Both reads are unfinished when the synthesizer is released below.
    w.controller.play_stop();
    ASSERT_TRUE(w.controller.start("Second text."));
    (void)w.take_events();
    w.synthesizer.release();
    // Zero background work means that the stopped read has ended as well. A wrongly reported end
    // of it would already be in the list, as a second "over".
    ASSERT_TRUE(wait_until([&] { return w.controller.background_work() == 0; }));
    // Only the second read's end.
    EXPECT_EQ(w.take_events(), (std::vector<std::string>{"state reading>idle", "sound off", "over",
                                                         "status Finished reading (F8)"}));
}

// Pause goes to the engine, the runtime state and the marks together, and a dialog's speech
// is paused like the controller's own (without a state of its own).
TEST_F(ReadStateTest, PauseKeepsEveryFlagInStep) {
    World w(dir.path());
    auto highlight = std::make_shared<RecordingHighlight>();
    w.controller.highlight.set(highlight);
    w.start_held_read();
    w.controller.pause();
    EXPECT_TRUE(w.state.is_paused);
    EXPECT_TRUE(w.engine.is_paused);
    w.controller.pause();
    EXPECT_FALSE(w.state.is_paused);
    EXPECT_FALSE(w.engine.is_paused);
    // Paused once more so that the stop meets a paused read. It has to clear both flags itself,
    // and the marks go from "paused" straight to "end_read" without a "resumed" in between.
    w.controller.pause();
    w.controller.stop();
    EXPECT_FALSE(w.state.is_paused);
    EXPECT_FALSE(w.engine.is_paused);
    {
        std::lock_guard lock(highlight->mutex);
        // No "chunk_words" appears because the synthesis is held throughout, so no chunk has
        // started.
        EXPECT_EQ(highlight->calls, (std::vector<std::string>{"begin_read", "paused", "resumed",
                                                              "paused", "end_read"}));
    }
    // The first read has to be finished before the second part, whose controller works on the same
    // `w.state`.
    w.synthesizer.release();
    ASSERT_TRUE(wait_until([&] { return w.controller.background_work() == 0; }));

    // A dialog's speech.
    testing::FakeSynthesizer held;
    // A synthesizer and an engine of their own, because the World's synthesizer has already been
    // released and would not keep the dialog's speech in progress.
    held.hold_from = 1;
    SpeechEngine dialog_engine{*w.fake.music, *w.fake.local_voice, held, w.engine_dir};
    ReadingController controller(w.state, dialog_engine, nullptr, false, w.clock);
    std::vector<std::string> events;
    controller.subscribe([&](const ReadEvent& event) { events.push_back(describe(event)); });
    std::thread dialog([&] { dialog_engine.read_text("A dialog's text.", 160, {}); });
    ASSERT_TRUE(held.wait_until_held());
    ASSERT_TRUE(wait_until([&] { return dialog_engine.is_reading.load(); }));
    // The controller is idle here, as in the table's "Nothing to pause" case. What differs is that
    // the engine is speaking, and that is enough for the pause to take effect. The controller's
    // own state stays idle.
    controller.pause();
    EXPECT_TRUE(dialog_engine.is_paused);
    EXPECT_EQ(events, (std::vector<std::string>{"paused on", "status Paused"}));
    EXPECT_EQ(controller.state(), ReadState::idle);
    // Paused speech does not end by itself, so it is stopped first and the synthesis released
    // after that. Without both steps the join below could wait forever.
    controller.stop();
    held.release();
    dialog.join();
}

}  // namespace
}  // namespace lirevo

namespace lirevo {
namespace {

// Stop and the hotkey while a read is still being set up ("Reading: " shows, no speech yet):
// the read ends there and is never spoken, and nothing unlocks the controls after the stop.
TEST_F(ReadStateTest, AStopWhileTheReadIsSetUpEndsItBeforeAnySpeech) {
    // `stop` is a plain function pointer, so the lambdas in the table must not capture anything.
    // `last_status` differs because the Stop button reports "Stopped" at once and the later end
    // adds no status, while after the hotkey the end itself is what gets reported.
    struct Case {
        const char* name;
        void (*stop)(ReadingController&);
        const char* last_status;
    };
    const Case cases[] = {
        {"the Stop button", [](ReadingController& c) { c.stop(); }, "status Stopped"},
        {"the hotkey", [](ReadingController& c) { c.play_stop(); }, "status Finished reading (F8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(dir.path());
        w.synthesizer.hold_from = 0;
        auto gate = std::make_shared<GatedHighlight>();
        gate->hold_begin = true;
        ReadingController controller(w.state, w.engine, &w.capture, true, w.clock);
        controller.highlight.set(gate);
        std::mutex mutex;
        std::vector<std::string> events;
        controller.subscribe([&](const ReadEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(describe(event));
        });
        // The start is held inside `begin_read`, so it runs on a thread of its own and leaves this
        // one free to stop the read.
        std::thread starter([&] { (void)controller.start("Never spoken."); });
        // Without this wait the stop could come before the read has begun. It would then meet an
        // idle controller, and the read would be spoken after all.
        ASSERT_TRUE(gate->wait_begin());
        c.stop(controller);
        // Reliable because the gate is still closed: the read cannot finish its set-up, and so
        // cannot reach idle, before `open()`.
        EXPECT_EQ(controller.state(), ReadState::stopping);
        gate->open();
        starter.join();
        ASSERT_TRUE(wait_until([&] { return controller.background_work() == 0; }));

        EXPECT_EQ(controller.state(), ReadState::idle);
        EXPECT_EQ(w.synthesizer.requests(), 0) << "the stopped read asked for speech";
        EXPECT_TRUE(w.fake.music->played().empty());
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::count(events.begin(), events.end(), "sound on"), 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 0);
        // The prefix "status" picks up errors ("status! ...") as well and leaves out the "state
        // ..." lines. An error reported after the stop would therefore become the last status and
        // fail the comparison.
        std::vector<std::string> statuses;
        for (const auto& line : events) {
            if (line.rfind("status", 0) == 0) statuses.push_back(line);
        }
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), c.last_status);
    }
}

// Locating the words never holds the speech up: the first chunk sounds while the marks are
// still being set up, and the read's start does not wait for them.
TEST_F(ReadStateTest, TheSpeechStartsWhileTheMarksAreStillSetUp) {
    World w(dir.path());
    w.synthesizer.hold_from = 0;
    auto gate = std::make_shared<GatedHighlight>();
    gate->hold_setup = true;
    ReadingController controller(w.state, w.engine, &w.capture, true, w.clock);
    controller.highlight.set(gate);
    // Run asynchronously so that a start which does wait for the marks shows up as a timeout after
    // five seconds instead of hanging the test.
    auto started = std::async(std::launch::async, [&] { return controller.start("Two words."); });
    const bool returned = started.wait_for(5s) == std::future_status::ready;
    // The checks up to `open()` are EXPECT and not ASSERT for a reason. The destructor of a future
    // from `std::async` waits for its task, so returning early with the gate still closed could
    // block forever if the start is waiting for the marks.
    EXPECT_TRUE(returned) << "the start of the read waited for the marks";
    EXPECT_TRUE(gate->wait_setup());
    EXPECT_TRUE(wait_until([&] { return gate->chunks() > 0; }, 5s))
        << "no chunk sounded while the marks were set up";
    // The gate is still closed, so the set-up cannot have finished. Equal counts then show that
    // the chunks heard so far were announced with marks wanted, not with the marks given up.
    EXPECT_EQ(gate->chunks_before_marks(), gate->chunks());
    gate->open();
    EXPECT_TRUE(started.get());
    ASSERT_TRUE(wait_until([&] { return controller.background_work() == 0; }));
    EXPECT_EQ(controller.state(), ReadState::idle);
}

}  // namespace
}  // namespace lirevo
