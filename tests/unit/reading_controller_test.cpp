// The toolbar's reads on the fake platform: capture, statuses, pause and stop, the end of a
// read.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <latch>
#include <thread>

#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/text_capture.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

struct Status {
    std::string text;
    bool is_error = false;
    // Compares the text and the error flag together, so a status with the right words but the
    // wrong flag fails a test.
    bool operator==(const Status&) const = default;
};

// Lets a failed comparison print the statuses in readable form.
std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << '"' << s.text << '"' << (s.is_error ? " (error)" : "");
}

// Polls on the real steady clock, so the tests' own clock has no effect on the timeout. The
// condition is tested before the deadline, which means that it is tried at least once and that a
// change during the last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The API with a toolbar window whose patches are kept, a text editor that copies its
// selection when it is in front, and a voice that holds a read until the test releases it
// when asked to. The capture runs on a clock of its own; speech on the real one.
class ReadingTest : public ::testing::Test {
  protected:
    // Files and translations go to the temporary directory before any test acts. There are two
    // desktop windows: one stands for an outside application, the other has the toolbar's title
    // and counts as the program's own.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        configure_localization(dir.path() / "data", clock);
        WindowOptions options;
        options.title = "Lirevo";
        options.page = "index.html";
        toolbar = fake.web->create_window(options);
        editor = fake.desktop->add_window("notes.txt - Editor");
        own = fake.desktop->add_window("Lirevo");
        fake.clipboard->on_copy_shortcut = [this](const std::string& combination) {
            std::lock_guard lock(mutex);
            auto front = fake.desktop->foreground_window();
            // Nothing is copied when no window is in front or the keys are not the ones this
            // application accepts. The clipboard then keeps what it had, which the capture must
            // take as a copy that failed.
            if (!front || combination != copies_on) return;
            if (auto it = selections.find(*front); it != selections.end()) {
                fake.clipboard->put(it->second);
            }
        };
    }
    // The voice is released first, so that a read which a test left held can end while the API is
    // taken down. The translator is cleared after the API, when it is no longer needed for a
    // status.
    void TearDown() override {
        synthesizer.release();
        api.reset();
        set_online_translator({});
        configure_localization({});
    }

    void select(WindowHandle window, const std::string& text) {
        // The copy callback reads the selections under the same mutex and may run on a capture's
        // thread.
        std::lock_guard lock(mutex);
        selections[window] = text;
    }
    // One polling pass with `window` in front, `seconds` after the previous one.
    void pass(WindowHandle window, double seconds = 0.025) {
        // The clock moves before the poll, so the window is noted at the new time. After
        // pass(editor) and pass(own, 2.0), the editor was last seen two seconds ago.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds)));
        fake.desktop->set_foreground(window);
        api->track_last_external_window();
    }
    // Waits until the read and everything it started have ended. The bound only catches a
    // hang: a stopped read still prepares its whole text, and a megabyte of it takes several
    // seconds in a ThreadSanitizer build.
    void settle() {
        // The end of the read alone isn't enough: status resets and translations run on as
        // background work and can still push patches. A failed assertion here leaves just this
        // helper, and the calling test goes on with its checks.
        ASSERT_TRUE(
            wait_until([this] { return !engine.is_reading && api->background_work() == 0; }, 30s))
            << "the read did not end";
    }
    // Returns the patches in the order they were pushed to the present toolbar window. A test that
    // replaces the window starts again with an empty list.
    std::vector<Json> patches() const {
        std::vector<Json> out;
        auto* window = dynamic_cast<fake::FakeWebWindow*>(toolbar.get());
        for (const auto& text : window->patches()) out.push_back(Json::parse(text));
        return out;
    }
    // The statuses pushed so far, without the ready status the reset timer sets.
    std::vector<Status> statuses(bool with_ready = false) const {
        std::vector<Status> out;
        for (const auto& patch : patches()) {
            if (!patch.contains("status")) continue;
            Status s{patch["status"]["text"], patch["status"]["is_error"]};
            // The ready status comes from a timer, so where it falls among the others isn't fixed.
            // Leaving it out keeps the expected lists the same from run to run; the text is
            // matched by its start because the hotkey follows.
            if (!with_ready && s.text.rfind("Ready - mark text to read", 0) == 0) continue;
            out.push_back(s);
        }
        return out;
    }
    // Lists a value for each patch that has the key, even if it equals the one before. It
    // therefore shows pushes, not changes.
    std::vector<Json> values_of(const char* key) const {
        std::vector<Json> out;
        for (const auto& patch : patches()) {
            if (patch.contains(key)) out.push_back(patch[key]);
        }
        return out;
    }
    std::vector<std::string> spoken() { return synthesizer.texts(); }
    // What the toolbar had the screen reader say, as statuses (urgent as errors).
    std::vector<Status> said() const {
        std::vector<Status> out;
        auto* window = dynamic_cast<fake::FakeWebWindow*>(toolbar.get());
        for (const auto& a : window->announcements()) out.push_back({a.text, a.urgent});
        return out;
    }

    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    // The synthesizer, engine and catalogue are built in this order because each later one takes
    // references to earlier ones.
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path()};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    // The API gets this through a function that reads the member at each call, so a test may put a
    // new window here for the next API.
    std::shared_ptr<WebWindow> toolbar;
    WindowHandle editor = 0;
    WindowHandle own = 0;
    std::mutex mutex;
    // Under mutex, as is the lookup in the copy callback.
    std::map<WindowHandle, std::string> selections;
    // The one key combination that the application in front accepts for copying. A test changes it
    // to make the first attempt fail.
    std::string copies_on = "ctrl+c";
    // Declared last, so it is destroyed before the engine, state and clock it uses.
    std::unique_ptr<ToolbarApi> api = std::make_unique<ToolbarApi>(
        state, [this] { return toolbar; }, nullptr, fake.platform, speech, clock);
};

TEST_F(ReadingTest, TheHotkeyReadsTheMarkedTextAndScrubsTheClipboard) {
    select(editor, "Hello   there,\nreader.");
    pass(editor);
    api->hotkey_fired();
    settle();

    // The preview in the status has its white space collapsed to single spaces, while the stored
    // text further down keeps the original spaces and line break.
    EXPECT_EQ(statuses(), (std::vector<Status>{{"Fetching text..."},
                                               {"Reading: Hello there, reader."},
                                               {"Finished reading (F8)"}}));
    ASSERT_FALSE(spoken().empty());
    EXPECT_NE(spoken().front().find("Hello there"), std::string::npos);
    EXPECT_EQ(fake.clipboard->text().value_or(""), "") << "the copy does not stay behind";
    EXPECT_EQ(state.preferred_source_hwnd.get(), editor);
    EXPECT_EQ(state.last_successful_text.get(), "Hello   there,\nreader.");
    // The playback controls are unlocked when the read starts and locked again when it ends; the
    // pulsing of the Play button follows the same two moments.
    EXPECT_EQ(values_of("playback"), (std::vector<Json>{{{"locked", false}}, {{"locked", true}}}));
    EXPECT_EQ(values_of("play_pulsing"), (std::vector<Json>{true, false}));
    EXPECT_EQ(state.status_text.get(), "Finished reading (F8)");
}

// What the hotkey does when the capture finds nothing, or cannot be made.
TEST_F(ReadingTest, HotkeyCapturesThatFindNothing) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<Status> statuses;
        bool keys_sent;
        std::string clipboard_after;
    };
    // A failed capture falls back to the last text that was read, and just without one does it end
    // in an error. The clipboard is emptied after a capture that gave text, but "older copy" and
    // the copied white space stay. In the password row no key is sent, so the marked text can't
    // reach the clipboard at all.
    const std::vector<Case> cases = {
        {"nothing marked and nothing read before",
         [this] { fake.clipboard->put("older copy"); },
         {{"Fetching text..."}, {"No text marked", true}},
         true,
         "older copy"},
        {"only white space marked",
         [this] { select(editor, " \n "); },
         {{"Fetching text..."}, {"No text marked", true}},
         true,
         " \n "},
        {"nothing marked after a read: the last text again",
         [this] { state.last_successful_text.set("Read before."); },
         {{"Fetching text..."},
          {"Using last marked text"},
          {"Reading: Read before."},
          {"Finished reading (F8)"}},
         true,
         ""},
        {"a password field has the focus: nothing is copied",
         [this] {
             select(editor, "hunter2");
             fake.accessibility->password_focused = true;
         },
         {{"Fetching text..."}, {"No text marked", true}},
         false,
         ""},
        {"only ctrl+insert copies",
         [this] {
             select(editor, "From insert.");
             copies_on = "ctrl+insert";
         },
         {{"Fetching text..."}, {"Reading: From insert."}, {"Finished reading (F8)"}},
         true,
         ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh world for each row.
        api.reset();
        // Left over from an earlier row, this text would be read again where "No text marked" is
        // expected.
        state.last_successful_text.set("");
        state.last_captured_text.set("");
        fake.accessibility->password_focused = false;
        fake.clipboard->put(std::nullopt);
        copies_on = "ctrl+c";
        {
            std::lock_guard lock(mutex);
            selections.clear();
        }
        WindowOptions options;
        options.title = "Lirevo";
        toolbar = fake.web->create_window(options);
        api = std::make_unique<ToolbarApi>(
            state, [this] { return toolbar; }, nullptr, fake.platform, speech, clock);
        // The keyboard keeps its record for the whole test, so a row is judged by what was added
        // after this point.
        const auto keys_before = fake.keyboard->sent().size();

        row.setup();
        pass(editor);
        api->hotkey_fired();
        settle();
        EXPECT_EQ(statuses(), row.statuses);
        // Tests whether keys were sent, not how many, because the row that accepts just
        // ctrl+insert may need more than one attempt.
        EXPECT_EQ(fake.keyboard->sent().size() > keys_before, row.keys_sent);
        EXPECT_EQ(fake.clipboard->text().value_or(""), row.clipboard_after);
    }
}

// The hotkey where the application holds its marked text apart from the clipboard, and in a
// terminal, which is never sent a key.
TEST_F(ReadingTest, HotkeyCapturesWithoutCopyKeys) {
    struct Case {
        const char* name;
        bool terminal;
        std::optional<std::string> marked;  // held by the window in front
        std::vector<Status> statuses;
        std::string clipboard_after;
    };
    const std::string terminal_status = status::TERMINAL_UNMARKED;
    const std::vector<Case> cases = {
        {"an editor holding the text: read, the user's copy of the same text stays",
         false,
         "Hello there.",
         {{"Fetching text..."}, {"Reading: Hello there."}, {"Finished reading (F8)"}},
         "Hello there."},
        {"a terminal holding the text: read",
         true,
         "tail -f app.log",
         {{"Fetching text..."}, {"Reading: tail -f app.log"}, {"Finished reading (F8)"}},
         "Hello there."},
        {"a terminal with nothing marked: says so and reads nothing, not even the last text",
         true,
         std::nullopt,
         {{"Fetching text..."}, {terminal_status, true}},
         "Hello there."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        api.reset();
        WindowOptions options;
        options.title = "Lirevo";
        toolbar = fake.web->create_window(options);
        api = std::make_unique<ToolbarApi>(
            state, [this] { return toolbar; }, nullptr, fake.platform, speech, clock);
        // Gives the fallback something to read. The last row expects it to stay unread, because a
        // terminal with nothing marked must not repeat an older text.
        state.last_successful_text.set("Read before.");
        const WindowHandle front = fake.desktop->add_window(row.terminal ? "bash" : "notes.txt");
        // The class names make the window a terminal for the capture, here xterm; the other rows
        // use a plain editor's class.
        fake.desktop->set_class_names(front, row.terminal
                                                 ? std::vector<std::string>{"xterm", "XTerm"}
                                                 : std::vector<std::string>{"gedit"});
        // A decoy: this text reaches the clipboard just through a copy shortcut. If a key were
        // sent, it could show up in the status and in the clipboard.
        select(front, "Copied by keys.");
        // Sets the text that the window holds as marked, apart from the clipboard. An empty value
        // stands for nothing marked.
        fake.clipboard->mark({front}, row.marked);
        fake.clipboard->put("Hello there.");  // the user's own copy
        const auto spoken_before = spoken().size();
        const auto keys_before = fake.keyboard->sent().size();

        pass(front);
        api->hotkey_fired();
        settle();
        EXPECT_EQ(statuses(), row.statuses);
        EXPECT_EQ(fake.keyboard->sent().size(), keys_before) << "a key went to the application";
        // In the first row the captured text equals the user's own copy. It must still be there
        // afterwards, because the capture didn't put it on the clipboard.
        EXPECT_EQ(fake.clipboard->text().value_or(""), row.clipboard_after);
        EXPECT_EQ(spoken().size() > spoken_before, row.marked.has_value());
    }
    fake.clipboard->mark({}, std::nullopt);
}

TEST_F(ReadingTest, PlayAndTheSelectionCollapseSendNoKeyToATerminal) {
    const WindowHandle terminal = fake.desktop->add_window("bash");
    fake.desktop->set_class_names(terminal, {"urxvt", "URxvt"});
    select(terminal, "Copied by keys.");
    pass(terminal);
    // Putting the toolbar in front makes the terminal the most recent outside window, as it is
    // when Play is clicked.
    pass(own, 1.0);
    const auto keys_before = fake.keyboard->sent().size();
    // The selection could be had just by a copy key, which a terminal isn't sent, so the result is
    // empty. Two lines on, the same call finds the text once the terminal holds it as marked.
    EXPECT_EQ(api->_copy_from_recent_external_windows(), std::nullopt);
    fake.clipboard->mark({terminal}, "echo marked");
    EXPECT_EQ(api->_copy_from_recent_external_windows(), "echo marked");
    EXPECT_EQ(fake.keyboard->sent().size(), keys_before);

    fake.desktop->set_foreground(terminal);
    api->_collapse_source_selection(terminal);
    EXPECT_EQ(fake.keyboard->sent().size(), keys_before) << "the arrow key reached the terminal";
    fake.desktop->set_foreground(editor);
    api->_collapse_source_selection(editor);
    // The count starts before the terminal was tried, so the two new entries belong to the editor
    // alone.
    EXPECT_EQ(fake.keyboard->sent().size(), keys_before + 2) << "an editor's selection collapses";

    // Where the accessible text can collapse it, no key goes (the key may reach a pane
    // handle that took the focus instead of the text).
    fake.accessibility->set_selection(editor, "Selected in the editor.");
    fake.accessibility->collapsible = true;
    // The range of the accessible selection goes along with the window. With it, the selection is
    // collapsed through the accessibility service, so the key count stays where it was.
    api->_collapse_source_selection(editor, fake.accessibility->selection_in_window(editor)->range);
    EXPECT_EQ(fake.keyboard->sent().size(), keys_before + 2);
    EXPECT_EQ(fake.accessibility->collapses, 1);
    EXPECT_EQ(fake.accessibility->selection_in_window(editor), std::nullopt);
    fake.accessibility->collapsible = false;
    fake.clipboard->mark({}, std::nullopt);
}

TEST_F(ReadingTest, TheHotkeyDuringAReadStopsItWithTheFinishedStatus) {
    // The voice keeps the read open until release is called, so the second press is sure to come
    // in the middle of it.
    synthesizer.hold_from = 1;
    select(editor, "A long passage.");
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(synthesizer.wait_until_held());
    const auto keys = fake.keyboard->sent().size();

    api->hotkey_fired();
    EXPECT_EQ(fake.keyboard->sent().size(), keys) << "a stop copies nothing";
    // Tested before the voice is released: the stop must end the read without waiting for the
    // voice to return.
    EXPECT_FALSE(engine.is_reading);
    synthesizer.release();
    settle();
    // The finished status appears once, although both the second press and the read's own end
    // could report it. A stop by hotkey doesn't show "Stopped", unlike the Stop button.
    EXPECT_EQ(statuses(),
              (std::vector<Status>{
                  {"Fetching text..."}, {"Reading: A long passage."}, {"Finished reading (F8)"}}));
    EXPECT_EQ(values_of("play_pulsing").back(), false);
}

TEST_F(ReadingTest, PlayCopiesFromTheWindowUsedJustBeforeTheToolbar) {
    select(editor, "Marked in the editor.");
    pass(editor);
    pass(own, 2.0);  // the click into the toolbar
    api->play();
    settle();

    const auto shown = statuses();
    // The reset after "Found" comes while the read goes on: the read's status comes back.
    EXPECT_EQ(shown, (std::vector<Status>{{"FINDING..."},
                                          {"Reading: Marked in the editor."},
                                          {"Found"},
                                          {"Reading: Marked in the editor."},
                                          {"Finished reading (F8)"}}));
    // The default list drops the ready status, which is the very thing to look for here, so the
    // full list is needed.
    const auto all = statuses(/*with_ready=*/true);
    EXPECT_EQ(std::find(all.begin(), all.end(), Status{"Ready - mark text to read (F8)"}),
              all.end())
        << "the ready status hid the read in progress";
    EXPECT_EQ(fake.desktop->foreground_window(), editor) << "the editor was brought back";
    EXPECT_EQ(state.preferred_source_hwnd.get(), editor);
    EXPECT_EQ(fake.clipboard->text().value_or(""), "");
}

TEST_F(ReadingTest, PlayFallsBackToTheClipboardWhenNoRecentWindowGivesText) {
    // The status reset after "No text found" would end its 0.9 s on this clock at once and
    // replace the fallback's statuses; it is held until the read is over, as real time would.
    std::latch read_over(1);
    // Runs before a sleep on the test's clock. It holds back the one sleep whose length is the
    // "not found" reset and lets other sleeps pass at once.
    clock.before_sleep = [&](std::chrono::nanoseconds duration) {
        // The expected length goes through the same conversion from seconds in double, so that the
        // two nanosecond counts can be equal.
        if (duration == std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::duration<double>(detail::NOT_FOUND_RESET_SECONDS))) {
            read_over.wait();
        }
    };
    fake.clipboard->put("Copied earlier.");
    // No outside window has been in front in this test, so the search over recent windows has
    // nothing to try and Play turns to the clipboard.
    pass(own);
    api->play();
    // Watches the statuses instead of calling settle, because the reset held at the latch may
    // still count as background work and would keep settle waiting.
    const bool finished = wait_until([&] {
        const auto shown = statuses();
        return !shown.empty() && shown.back().text == "Finished reading (F8)";
    });
    // Opened before the assertion. If the test left here with the latch closed, the thread in
    // before_sleep would go on waiting for a latch that no longer exists.
    read_over.count_down();
    ASSERT_TRUE(finished) << "the read did not end";
    settle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{"FINDING..."},
                                               {"No text found"},
                                               {"Fetching text..."},
                                               {"Reading: Copied earlier."},
                                               {"Finished reading (F8)"}}));
    EXPECT_EQ(state.preferred_source_hwnd.get(), std::nullopt) << "the toolbar is no source";
}

TEST_F(ReadingTest, PlayWhileAReadRunsChangesNothing) {
    synthesizer.hold_from = 1;
    select(editor, "First.");
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(synthesizer.wait_until_held());
    // Counted with the ready status included, so that Play can't slip in a status of that kind
    // unnoticed.
    const auto before = statuses(true).size();
    api->play();
    EXPECT_EQ(statuses(true).size(), before);
    EXPECT_TRUE(engine.is_reading);
}

// Which remembered windows the Play button tries: seen at most 10 seconds ago, the first two.
TEST_F(ReadingTest, RecentWindowCandidates) {
    struct Case {
        const char* name;
        double age;        // seconds since the marked window was last in front
        int visits_after;  // other outside windows visited after it
        bool found;
    };
    const std::vector<Case> cases = {
        {"seen 9 seconds ago", 9.0, 0, true},
        {"seen 11 seconds ago", 11.0, 0, false},
        {"second most recent", 1.0, 1, true},
        {"third most recent is not tried", 1.0, 2, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears the remembered windows, since the windows of earlier rows would otherwise take
        // places among the candidates.
        state.preferred_source_hwnd.set(std::nullopt);
        state.recent_external_hwnds.set({});
        state.last_external_hwnd.set(std::nullopt);
        const WindowHandle marked = fake.desktop->add_window(std::string("marked ") + row.name);
        select(marked, "Text of the marked window.");
        pass(marked);
        // Each visit brings a new window to the front, 25 ms after the one before. These windows
        // have no selection, so a try on one gives nothing and the search moves on. With two
        // visits the marked window is 1.05 seconds old, well within the time limit, and is missed
        // just for being third.
        for (int i = 0; i < row.visits_after; ++i) pass(fake.desktop->add_window("other"));
        pass(own, row.age);
        const auto text = api->_copy_from_recent_external_windows();
        EXPECT_EQ(text.has_value(), row.found);
        // The window that gave the text becomes the preferred source, and a search without a
        // result leaves that empty.
        EXPECT_EQ(state.preferred_source_hwnd.get(),
                  row.found ? std::optional<WindowHandle>(marked) : std::nullopt);
    }
}

TEST_F(ReadingTest, AWindowThatIsGoneIsSkippedForTheNextCandidate) {
    const WindowHandle closed = fake.desktop->add_window("closed soon");
    select(editor, "Still here.");
    pass(editor);
    pass(closed);
    // The closed window was seen after the editor and so comes first in the search. It must be
    // passed over without ending the search.
    fake.desktop->remove_window(closed);
    pass(own);
    EXPECT_EQ(api->_copy_from_recent_external_windows(), "Still here.");
}

TEST_F(ReadingTest, TheScrubClearsOnlyTheCapturedText) {
    // The clipboard and the captured text are compared with runs of white space made equal, so
    // "two words" with a line end matches a capture with two spaces. Text that begins with the
    // program's own marker is cleared as well. With nothing captured, nothing is cleared.
    const std::vector<std::tuple<std::optional<std::string>, std::string, bool>> cases = {
        {"two words\n", "two  words", true},
        {"two\n\twords", "two words", true},
        {"something else", "two words", false},
        {std::string(detail::CLIPBOARD_MARKER) + "own", "two words", true},
        {std::nullopt, "two words", false},
        {"kept", "", false},  // nothing captured yet
    };
    for (const auto& [clipboard, captured, cleared] : cases) {
        SCOPED_TRACE(clipboard.value_or("(none)"));
        fake.clipboard->put(clipboard);
        state.last_captured_text.set(captured);
        api->_scrub_program_clipboard();
        // A clipboard that was empty from the start reads as empty afterwards too, whatever the
        // scrub did, so that row expects true although its cleared is false.
        EXPECT_EQ(fake.clipboard->text().value_or("") == "", cleared || !clipboard);
    }
}

TEST_F(ReadingTest, PauseResumeAndStop) {
    api->pause();
    EXPECT_EQ(statuses().back(), (Status{"Nothing to pause", true}));

    synthesizer.hold_from = 1;
    select(editor, "Paused text.");
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(synthesizer.wait_until_held());
    // The same call pauses and resumes by turns. The third call leaves the read paused, so that
    // stop is tested on a paused read and must clear the pause as well.
    api->pause();
    EXPECT_TRUE(state.is_paused);
    api->pause();
    EXPECT_FALSE(state.is_paused);
    api->pause();
    api->stop();
    EXPECT_FALSE(state.is_paused);
    EXPECT_FALSE(engine.is_reading);
    synthesizer.release();
    settle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{"Nothing to pause", true},
                                               {"Fetching text..."},
                                               {"Reading: Paused text."},
                                               {"Paused"},
                                               {"Resumed"},
                                               {"Paused"},
                                               {"Stopped"}}));
    // One entry for each push, so equal neighbours such as the last two are expected and don't
    // stand for a change of state.
    EXPECT_EQ(values_of("is_paused"), (std::vector<Json>{false, true, false, true, false, false}));
    // Unlike a pause without a read, which is an error, a stop without one shows the plain
    // "Stopped".
    api->stop();  // nothing to stop
    EXPECT_EQ(statuses().back(), (Status{"Stopped"}));
}

// With the local voice too, Pause holds the read (it does not end it) until Resume.
TEST_F(ReadingTest, PauseHoldsALocalReadUntilResume) {
    // Choosing this profile sends the read to the local voice instead of the synthesizer, so
    // hold_from has no part in this test.
    state.selected_voice_profile.set(VoiceProfile{"windows", "en-us", "English", "en-US", ""});
    fake.local_voice->speech_duration = 300ms;
    select(editor, "Paused local text.");
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(wait_until([this] { return fake.local_voice->speaking(); }));
    api->pause();
    // The speech lasts 300 ms of real time. If the pause didn't hold it, the read would be over
    // within these 800 ms and the next check would fail.
    std::this_thread::sleep_for(800ms);  // longer than the whole speech
    EXPECT_TRUE(engine.is_reading);
    EXPECT_TRUE(state.is_paused);
    EXPECT_TRUE(fake.local_voice->paused());
    api->pause();
    ASSERT_TRUE(wait_until([this] { return !engine.is_reading.load(); }));
    settle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{"Fetching text..."},
                                               {"Reading: Paused local text."},
                                               {"Paused"},
                                               {"Resumed"},
                                               {"Finished reading (F8)"}}));
}

// Stop ends the read, whose thread is then over at once: the end of the read, which that
// thread reports, must not replace the "Stopped" that Stop shows, however slowly Stop goes
// on.
TEST_F(ReadingTest, StopShowsStoppedAndTheEndOfTheReadKeepsIt) {
    state.selected_voice_profile.set(VoiceProfile{"windows", "en-us", "English", "en-US", ""});
    // Far longer than the test needs, so the read can end just through Stop and not by itself.
    fake.local_voice->speech_duration = 20s;
    // Delays Stop right after the voice has been stopped. In that gap the read's thread has time
    // to report its end first, which is the order that could put a finished status over "Stopped".
    fake.local_voice->after_stop = [] { std::this_thread::sleep_for(300ms); };
    select(editor, "Stopped while the voice speaks.");
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(wait_until([this] { return fake.local_voice->speaking(); }));
    api->stop();
    settle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{"Fetching text..."},
                                               {"Reading: Stopped while the voice speaks."},
                                               {"Stopped"}}));
    EXPECT_EQ(state.status_text.get(), "Stopped");
}

TEST_F(ReadingTest, BadInputGivesAClearResult) {
    // A megabyte of marked text: read, with a short preview.
    const std::string big(1 << 20, 'x');
    select(editor, big);
    pass(editor);
    api->hotkey_fired();
    ASSERT_TRUE(wait_until([this] { return engine.is_reading.load(); }));
    // Asserted because the next line takes the second entry.
    ASSERT_GE(statuses().size(), 2u);
    // The preview keeps the first 60 characters and adds three dots, so the status stays short
    // however long the text is.
    EXPECT_EQ(statuses()[1].text, "Reading: " + std::string(60, 'x') + "...");
    api->stop();
    settle();

    // Bytes that are not UTF-8: replaced, logged, read.
    select(editor, "caf\xE9 au lait");
    // The editor is still in front from the last polling pass, so none is needed here.
    api->hotkey_fired();
    settle();
    // The byte E9 alone isn't valid UTF-8. It becomes the replacement character U+FFFD, which is
    // EF BF BD in UTF-8, and the text on both sides of it is kept.
    EXPECT_EQ(state.last_successful_text.get(), "caf\xEF\xBF\xBD au lait");
    EXPECT_NE(testing::read_file(dir.path() / "config" / LOG_FILE).find("not valid UTF-8"),
              std::string::npos);

    // The application vanishes before the copy: the capture gives up within its bound.
    fake.clipboard->on_copy_shortcut = [this](const std::string&) {
        fake.desktop->remove_window(editor);
    };
    // With a last text in place the hotkey would read that again instead of ending in the error
    // checked below.
    state.last_successful_text.set("");
    // Measured on the clock that the capture itself runs on, so the bound doesn't depend on how
    // fast the machine is.
    const auto started = clock.monotonic();
    api->hotkey_fired();
    settle();
    EXPECT_LE(clock.monotonic() - started, 1s);
    EXPECT_EQ(statuses().back(), (Status{"No text marked", true}));
}

// The fixed part of a status goes to the translation service with its placeholder still in it, and
// the preview is filled in afterwards. That keeps the text a user marked out of both the requests
// and the cache file.
TEST_F(ReadingTest, StatusPreviewsAreNeverTranslatedNorCached) {
    std::mutex asked_mutex;
    std::condition_variable answer_cv;
    bool may_answer = false;
    std::vector<std::string> asked;
    set_online_translator([&](const std::string& text, const std::string&, const std::string&) {
        std::unique_lock lock(asked_mutex);
        asked.push_back(text);
        // Holds the answer back until the test allows it. The bound of five seconds lets a failing
        // test end instead of hanging.
        answer_cv.wait_for(lock, 5s, [&] { return may_answer; });
        std::string answer = text;
        if (auto at = answer.find("Reading:"); at != std::string::npos) {
            // Replaces the 8 characters of "Reading:" and leaves the rest as it came, so "Reading:
            // {preview}" becomes "Lese: {preview}".
            answer.replace(at, 8, "Lese:");
        }
        return OnlineTranslation{answer, "en"};
    });
    // A language without built-in rows: the status goes through the service.
    state.app_language.set("it");

    // The service is held: the status is there at once, in English.
    api->_set_status(status::READING, false, {{"preview", "private words"}});
    EXPECT_EQ(state.status_text.get(), "Reading: private words");
    {
        std::lock_guard lock(asked_mutex);
        // Set under the mutex that the waiting translator uses, so the change can't fall between
        // its check and its wait.
        may_answer = true;
    }
    answer_cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return state.status_text.get() == "Lese: private words"; }))
        << state.status_text.get();
    // The first translation must be finished, its place in the cache included, before the second
    // status relies on it.
    ASSERT_TRUE(wait_until([&] { return api->background_work() == 0; }));

    // Next time the cached fixed part is used at once, with the new preview.
    api->_set_status(status::READING, false, {{"preview", "other words"}});
    // Checked without waiting: the translated form has to come from the cache within the call
    // itself.
    EXPECT_EQ(state.status_text.get(), "Lese: other words");

    std::lock_guard lock(asked_mutex);
    // Both previews contain "words" and the fixed text doesn't, so a find here or in the cache
    // file would mean that a preview got out.
    for (const auto& text : asked) EXPECT_EQ(text.find("words"), std::string::npos) << text;
    const std::string cache = testing::read_file(translation_cache_path());
    EXPECT_EQ(cache.find("words"), std::string::npos) << cache;
}

TEST_F(ReadingTest, ALateTranslationDoesNotReplaceANewerStatus) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    set_online_translator([&](const std::string& text, const std::string&, const std::string&) {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return go; });
        return OnlineTranslation{"[it] " + text, "en"};
    });
    // A language without built-in rows: the statuses wait for the service.
    state.app_language.set("it");
    // Both statuses wait at the held service and are let go together. Their translations may
    // arrive in either order, but just the one for the newer status may be shown.
    api->_set_status(status::FETCHING);
    api->_set_status(status::NO_TEXT_MARKED, true);
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return api->background_work() == 0; }));
    EXPECT_EQ(state.status_text.get(), "[it] No text marked");
    EXPECT_EQ(statuses().back(), (Status{"[it] No text marked", true}));
    // Goes through the whole list of pushes, because a late translation that was shown and then
    // replaced wouldn't be visible in the final status.
    for (const auto& s : statuses()) EXPECT_NE(s.text, "[it] Fetching text...");
}

// Each status is said once, as it shows: an error urgently, a status that comes back or is
// set again while it is the one said last not again, and in the interface language.
TEST_F(ReadingTest, TheScreenReaderHearsEachStatusOnceAsShown) {
    struct Case {
        const char* name;
        std::string language;
        std::function<void()> run;
        std::vector<Status> said;  // empty: the statuses shown, one each
    };
    // What is said can be shorter than what is shown. In the Play row the "Reading" status returns
    // after "Found" on the screen, but it is heard once. Two pauses without a read push the same
    // error twice and it is said once.
    const std::vector<Case> cases = {
        {"a read from the hotkey",
         "en",
         [this] {
             select(editor, "Heard text.");
             pass(editor);
             api->hotkey_fired();
         },
         {{"Fetching text..."}, {"Reading: Heard text."}, {"Finished reading (F8)"}}},
        {"the Play button: the read's status that comes back after Found is not said again",
         "en",
         [this] {
             select(editor, "Found text.");
             pass(editor);
             pass(own, 2.0);
             api->play();
         },
         {{"FINDING..."}, {"Reading: Found text."}, {"Found"}, {"Finished reading (F8)"}}},
        {"nothing marked: an urgent error",
         "en",
         [this] {
             pass(editor);
             api->hotkey_fired();
         },
         {{"Fetching text..."}, {"No text marked", true}}},
        {"the same error twice in a row is said once",
         "en",
         [this] {
             api->pause();
             api->pause();
         },
         {{"Nothing to pause", true}}},
        {"pause, resume and stop",
         "en",
         [this] {
             synthesizer.hold_from = 1;
             select(editor, "Paused text.");
             pass(editor);
             api->hotkey_fired();
             ASSERT_TRUE(synthesizer.wait_until_held());
             api->pause();
             api->pause();
             api->stop();
             synthesizer.release();
         },
         {{"Fetching text..."}, {"Reading: Paused text."}, {"Paused"}, {"Resumed"}, {"Stopped"}}},
        {"in German, from the tables",
         "de",
         [this] {
             pass(editor);
             api->hotkey_fired();
         },
         {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        api.reset();
        // The row with pause and stop makes the voice hold. Without this reset, the reads of later
        // rows would be held too.
        synthesizer.hold_from = 0;
        // The rows with nothing marked need this to be empty; otherwise they would read an earlier
        // row's text again.
        state.last_successful_text.set("");
        state.app_language.set(row.language);
        {
            std::lock_guard lock(mutex);
            selections.clear();
        }
        WindowOptions options;
        options.title = "Lirevo";
        toolbar = fake.web->create_window(options);
        api = std::make_unique<ToolbarApi>(
            state, [this] { return toolbar; }, nullptr, fake.platform, speech, clock);

        row.run();
        settle();
        // The German row gives no texts of its own. It expects that each status shown was also
        // said, that the last one is an error, and that its words are not the English ones.
        if (!row.said.empty()) {
            EXPECT_EQ(said(), row.said);
        } else {
            EXPECT_EQ(said(), statuses());
            ASSERT_FALSE(said().empty());
            EXPECT_NE(said().back().text, "No text marked") << "said in English";
            EXPECT_TRUE(said().back().is_error);
        }
    }
}

// A status that must be translated first is said once its translation is there, and only
// while it is still the status; without a translation it is said in English.
TEST_F(ReadingTest, AStatusAwaitingItsTranslationIsSaidWhenItArrives) {
    struct Case {
        const char* name;
        bool translates;
        std::vector<Status> said;
    };
    const Case cases[] = {
        {"translated", true, {{"[it] No text marked", true}}},
        {"the service fails", false, {{"No text marked", true}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        set_online_translator([&](const std::string& text, const std::string&,
                                  const std::string&) -> OnlineTranslation {
            std::unique_lock lock(m);
            cv.wait_for(lock, 5s, [&] { return go; });
            // A failed translation must not leave the screen reader silent, so the second row
            // expects the English text.
            if (!row.translates) throw TranslationError(TranslationError::Kind::unreachable, "x");
            return OnlineTranslation{"[it] " + text, "en"};
        });
        api.reset();
        // Each row gets its own directory, and with it its own cache. In a shared one the second
        // row would find the first row's translation and not ask the failing service.
        configure_localization(dir.path() / row.name, clock);
        WindowOptions options;
        options.title = "Lirevo";
        toolbar = fake.web->create_window(options);
        api = std::make_unique<ToolbarApi>(
            state, [this] { return toolbar; }, nullptr, fake.platform, speech, clock);
        // A language without built-in rows.
        state.app_language.set("it");
        // Replaced by the next status before its translation can arrive, so it must not be said in
        // either row.
        api->_set_status(status::FETCHING);
        api->_set_status(status::NO_TEXT_MARKED, true);
        EXPECT_TRUE(said().empty()) << "said before its translation";
        {
            std::lock_guard lock(m);
            go = true;
        }
        cv.notify_all();
        ASSERT_TRUE(wait_until([&] { return api->background_work() == 0; }));
        EXPECT_EQ(said(), row.said);
        // The translator refers to this row's mutex, condition and flag. The API is dropped and
        // the translator cleared while they still exist.
        api.reset();
        set_online_translator({});
    }
}

TEST_F(ReadingTest, FillingPlaceholdersIsOnePass) {
    // The value put in for the preview contains placeholders itself, and they stay as they are.
    // Text that a user marked can't be expanded a second time.
    EXPECT_EQ(fill_status_placeholders("Reading: {preview}", {{"preview", "{hotkey} {preview}"}}),
              "Reading: {hotkey} {preview}");
    // A translation that lost its placeholder has no place for the preview. The empty result tells
    // this apart from a filled text.
    EXPECT_EQ(fill_status_placeholders("Lecture", {{"preview", "x"}}), std::nullopt);
    // The two line breaks become one space, so the limit of 60 characters is reached with 30 + 1 +
    // 29, and the dots are added after it.
    EXPECT_EQ(status_preview(std::string(30, 'a') + "\n\n" + std::string(40, 'b')),
              std::string(30, 'a') + " " + std::string(29, 'b') + "...");
    // White space at both ends is dropped and the run in the middle becomes one space. At 10
    // characters the text is under the limit, so no dots follow.
    EXPECT_EQ(status_preview("  short  text "), "short text");
}

}  // namespace
}  // namespace lirevo
