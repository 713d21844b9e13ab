/*
 * Exercises the capture of selected text against a fake platform and a fake clock, so no real
 * keys, clipboard or waiting are involved. Hooks play the application in front: one runs when a
 * copy shortcut is sent, another while the capture sleeps, and both put text on the fake
 * clipboard. The capture tells a new copy from old text by the clipboard's sequence number, and
 * the tests read the clock to see how long it watched. The last test joins the parts and checks
 * which route is taken for a window, and that routes without keys leave the user's clipboard as it
 * was.
 */
#include "reading/text_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

class TextCapture : public ::testing::Test {
  protected:
    // The fake clock starts at its epoch, so the reading itself is the time slept so far in the
    // test.
    double elapsed() {
        return std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
    }

    // Must stay above fake, whose initializer takes its path: members are built in the order they
    // are declared.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
};

// What the application in front does when it gets a copy shortcut, and what the call should
// answer and how long it should have watched.
struct CopyCase {
    const char* name;
    std::function<void(fake::FakeClipboard&, testing::FakeClock&)> setup;
    // Tried in this order. A shortcut uses up its tries before the next one is sent, which is why
    // the ctrl+insert row waits at least 2 x 0.14 = 0.28 s.
    std::vector<std::string> shortcuts;
    std::optional<std::string> expected;
    // The two bounds form a window because the clipboard is polled in steps, which may overrun a
    // try a little. Zero for both means the text was taken without a single sleep.
    double waited_at_least;  // seconds on the clock
    double waited_at_most;
};

// Text is accepted when the sequence number has moved and the text is not blank; otherwise the
// capture watches until its tries run out and answers nullopt.
TEST_F(TextCapture, CopyWatchesTheClipboardForNewNonBlankText) {
    const std::vector<CopyCase> cases = {
        {"the application copies at once",
         [](auto& c, auto&) {
             c.on_copy_shortcut = [&c](const std::string&) { c.put("marked  text\n"); };
         },
         {"ctrl+c"},
         "marked  text\n",
         0,
         0},
        {"nothing selected: the number stays, old text is not taken",
         [](auto& c, auto&) { c.put("old text"); },
         {"ctrl+c"},
         std::nullopt,
         0.28,
         0.36},
        {"only white space copied: it goes on waiting",
         [](auto& c, auto&) { c.on_copy_shortcut = [&c](const std::string&) { c.put(" \n\t "); }; },
         {"ctrl+c"},
         std::nullopt,
         0.28,
         0.36},
        {"no sequence number: old text is taken at once",
         [](auto& c, auto&) {
             c.put("old text");
             // Without a number, old text cannot be told from a new copy, so the capture takes
             // whatever non-blank text it finds.
             c.fail_sequence = true;
         },
         {"ctrl+c"},
         "old text",
         0,
         0},
        {"the copy arrives late within the try",
         [](auto& c, auto& clock) {
             // Puts the text once, at the first sleep that reaches 100 ms, inside the first try of
             // 140 ms. The done flag lives in the lambda, hence mutable, and the comma keeps both
             // actions under the one condition.
             clock.on_sleep = [&c, done = false](std::chrono::nanoseconds now) mutable {
                 if (!done && now >= 100ms) c.put("late"), done = true;
             };
         },
         {"ctrl+c"},
         "late",
         0.1,
         0.14},
        {"only ctrl+insert copies",
         [](auto& c, auto&) {
             c.on_copy_shortcut = [&c](const std::string& combination) {
                 if (combination == "ctrl+insert") c.put("via insert");
             };
         },
         {"ctrl+c", "ctrl+insert"},
         "via insert",
         0.28,
         0.36},
        {"a clipboard that cannot be read counts as empty",
         [](auto& c, auto&) {
             c.on_copy_shortcut = [&c](const std::string&) { c.put("unreadable"); };
             // The put still moves the sequence number, so this row differs from the one with
             // nothing selected: there is a new copy, but reading it fails and the full time is
             // waited.
             c.fail_read = true;
         },
         {"ctrl+c"},
         std::nullopt,
         0.28,
         0.36},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        testing::TempDir here;
        // A platform and clock for each row, since text, hooks and elapsed time left by one row
        // would change the next one's result.
        fake::FakePlatform platform{here.path()};
        testing::FakeClock watch;
        row.setup(*platform.clipboard, watch);
        // Two tries of 0.14 s for each shortcut, the source of the 0.28 in the table.
        const auto text = copy_selected_text(*platform.keyboard, *platform.clipboard, watch, 2,
                                             0.14, row.shortcuts);
        EXPECT_EQ(text, row.expected);
        const double waited =
            std::chrono::duration<double>(watch.monotonic().time_since_epoch()).count();
        // The small tolerance absorbs the rounding when decimal seconds are compared with
        // converted nanoseconds.
        EXPECT_GE(waited + 1e-9, row.waited_at_least);
        EXPECT_LE(waited, row.waited_at_most + 1e-9);
    }
}

// Ctrl has to be down before c and go up after it, or the application would see a plain c. Both
// releases are checked too, because a modifier left down would alter the user's next keys.
TEST_F(TextCapture, TheShortcutIsModifierKeyThenReleasesInReverse) {
    (void)copy_selected_text(*fake.keyboard, *fake.clipboard, clock, 1, 0.02, {"ctrl+c"});
    const auto sent = fake.keyboard->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].name, "ctrl");
    EXPECT_TRUE(sent[0].pressed);
    EXPECT_EQ(sent[1].name, "c");
    EXPECT_TRUE(sent[1].pressed);
    EXPECT_EQ(sent[2].name, "c");
    EXPECT_FALSE(sent[2].pressed);
    EXPECT_EQ(sent[3].name, "ctrl");
    EXPECT_FALSE(sent[3].pressed);
}

TEST_F(TextCapture, NormalizingCollapsesEveryKindOfWhiteSpace) {
    // Besides ASCII white space the rows hold a no-break space, an ideographic space and an em
    // space in UTF-8. The literal before "em" is split because a hex escape would otherwise
    // swallow the e. The stray byte FF comes through unchanged: normalizing does not repair UTF-8.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {"", ""},
        {"two  words\r\n", "two words"},
        {"\t lead and\n\ntrail \xC2\xA0", "lead and trail"},
        {"wide\xE3\x80\x80space\xE2\x80\x83"
         "em",
         "wide space em"},
        {"bad \xFF byte", "bad \xFF byte"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_clipboard_text(input), expected) << input.value_or("(none)");
    }
    EXPECT_TRUE(is_blank_text(" \n\xC2\xA0\t"));
    EXPECT_FALSE(is_blank_text(" x "));
}

// Each invalid byte gets its own replacement character, so the count is one of bytes, not of
// broken sequences: the three-byte surrogate half gives 3, the two bytes of a character cut short
// give 2.
TEST_F(TextCapture, InvalidUtf8IsReplacedAndCounted) {
    struct Case {
        std::string input, output;
        std::size_t replaced;
    };
    // U+FFFD, the Unicode replacement character, in UTF-8.
    const std::string bad = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", 0},
        {"a\xFF"
         "b",
         "a" + bad + "b", 1},
        {"\xC0\xAF", bad + bad, 2},                   // an overlong slash
        {"\xED\xA0\x80x", bad + bad + bad + "x", 3},  // a surrogate half
        {"end\xE2\x82", "end" + bad + bad, 2},        // cut short
    };
    for (const auto& row : cases) {
        // Starts at a value no row expects, so the rows with nothing to replace also prove that
        // the function writes the count.
        std::size_t replaced = 99;
        EXPECT_EQ(repair_utf8(row.input, replaced), row.output);
        EXPECT_EQ(replaced, row.replaced);
    }
}

TEST_F(TextCapture, ClearingFallsBackToEmptyingAndGivesUpAfterTheAttempts) {
    fake.clipboard->put("secret");
    fake.clipboard->fail_set = true;
    EXPECT_TRUE(clear_clipboard_with_retries(*fake.clipboard, clock));
    // Nullopt, not an empty string: setting empty text failed, so the clipboard was emptied
    // instead.
    EXPECT_EQ(fake.clipboard->text(), std::nullopt);

    fake.clipboard->put("secret");
    // fail_set is still on from above, so now both ways of clearing fail.
    fake.clipboard->fail_clear = true;
    EXPECT_FALSE(clear_clipboard_with_retries(*fake.clipboard, clock, 6, 0.06));
    // Six attempts have five gaps of 0.06 s, 0.3 s together. As the clock counts from the start of
    // the test, this also shows that the successful clearing above did not wait.
    EXPECT_NEAR(elapsed(), 5 * 0.06, 1e-9) << "a wait between attempts, none after the last";
    EXPECT_EQ(fake.clipboard->text(), "secret");
}

// A clean-up of an earlier capture's copy that comes while a capture waits for its own does
// nothing, though the new copy is the same text: the capture still gets it. Afterwards the
// clean-up clears it.
TEST_F(TextCapture, ACleanUpDuringACaptureLeavesItsCopyAlone) {
    const std::string text = "the same text";
    std::optional<bool> cleared_meanwhile;
    clock.on_sleep = [&](std::chrono::nanoseconds now) {
        // Runs the clean-up once, at the first sleep that reaches 40 ms, well inside the single
        // try of 140 ms.
        if (cleared_meanwhile || now < 40ms) return;
        fake.clipboard->put(text);
        testing::FakeClock other;
        // The clean-up runs on another thread while the capture is held inside its sleep. Because
        // of the join it must return at once with false; if it waited for the capture to end, the
        // test would hang. Its own clock keeps its sleeps from running this hook again.
        std::thread([&] {
            cleared_meanwhile = scrub_captured_copy(*fake.clipboard, other, text);
        }).join();
    };
    EXPECT_EQ(copy_selected_text(*fake.keyboard, *fake.clipboard, clock, 1, 0.14), text);
    EXPECT_EQ(cleared_meanwhile, false);
    // The hook refers to locals of this test, while the clock belongs to the fixture and outlives
    // them.
    clock.set_on_sleep(nullptr);
    EXPECT_TRUE(scrub_captured_copy(*fake.clipboard, clock, text));
    EXPECT_EQ(fake.clipboard->text(), "");
}

TEST_F(TextCapture, PasswordFieldAndOwnerExecutable) {
    // No answer from the accessibility side counts as no password field.
    for (const auto& [answer, expected] : std::vector<std::pair<std::optional<bool>, bool>>{
             {true, true}, {false, false}, {std::nullopt, false}}) {
        fake.accessibility->password_focused = answer;
        EXPECT_EQ(is_focused_field_password(*fake.accessibility), expected);
    }
    const WindowHandle editor = fake.desktop->add_window("notes.txt", {}, 42);
    fake.desktop->set_process(42, "GEdit");
    // The name comes back in lower case, so callers can compare it without regard to case. A
    // missing window and a window without a process id both give nullopt.
    EXPECT_EQ(get_foreground_process_exe_name(*fake.desktop, editor), "gedit");
    EXPECT_EQ(get_foreground_process_exe_name(*fake.desktop, std::nullopt), std::nullopt);
    EXPECT_EQ(get_foreground_process_exe_name(*fake.desktop, fake.desktop->add_window("no pid")),
              std::nullopt);
}

// Suffixed names such as gnome-terminal-server and st-256color match, but containing a terminal's
// name is not enough: xterminal and terminal-notes are refused, and so is an empty class.
TEST_F(TextCapture, TerminalClassesAreKnownWhateverTheirCase) {
    for (const char* name : {"xterm", "XTerm", "UXTerm", "URxvt", "Gnome-terminal",
                             "gnome-terminal-server", "konsole", "Xfce4-terminal", "kitty",
                             "Alacritty", "st-256color", "org.wezfurlong.wezterm", "foot"}) {
        EXPECT_TRUE(is_terminal_class(name)) << name;
    }
    for (const char* name : {"gedit", "Gedit", "Firefox-esr", "libreoffice-writer", "Chromium", "",
                             "xterminal", "terminal-notes"}) {
        EXPECT_FALSE(is_terminal_class(name)) << name;
    }
}

// Where the capture takes the text from, by what the focused window is, who holds the text
// marked apart from the clipboard, and what its accessible selection is. The focused
// application copies "Copied by keys." when it gets ctrl+c.
TEST_F(TextCapture, MarkedTextFirstCopyKeysOnlyWhereTheyDoNoHarm) {
    enum Holder { front_app, other_app, nobody };
    enum Kind { editor, terminal_by_class, terminal_by_role };
    struct Case {
        const char* name;
        Kind kind;
        Holder holder;
        // Nullopt means there is no marked text, an empty string that it is held but empty.
        // Neither yields text, so the capture looks further.
        std::optional<std::string> marked;
        bool password;
        std::optional<std::string> expected;
        CaptureRoute route;
        bool keys_sent;
        std::optional<std::string> accessible = std::nullopt;  // the window's selection there
    };
    const std::vector<Case> cases = {
        {"the focused application holds it: no key, the clipboard untouched", editor, front_app,
         "Marked in place.", false, "Marked in place.", CaptureRoute::marked_text, false,
         "Also selected."},
        {"held but emptied by the key (Writer's F8): the accessible selection, no key", editor,
         front_app, "", false, "Selected in the document.", CaptureRoute::accessible, false,
         "Selected in the document."},
        {"an accessible selection of embedded objects only: the copy keys", editor, nobody,
         std::nullopt, false, "Copied by keys.", CaptureRoute::copied, true, "\xEF\xBF\xBC"},
        {"a terminal with an accessible selection: no key", terminal_by_role, nobody, std::nullopt,
         false, "git log", CaptureRoute::accessible, false, "git log"},
        {"another application holds it: the copy keys", editor, other_app, "Elsewhere.", false,
         "Copied by keys.", CaptureRoute::copied, true},
        {"nobody holds it: the copy keys", editor, nobody, std::nullopt, false, "Copied by keys.",
         CaptureRoute::copied, true},
        {"held but blank: the copy keys", editor, front_app, " \n", false, "Copied by keys.",
         CaptureRoute::copied, true},
        {"a terminal (its class) holding it", terminal_by_class, front_app, "ls -l", false, "ls -l",
         CaptureRoute::marked_text, false},
        {"a terminal (its class) holding nothing: no key", terminal_by_class, nobody, std::nullopt,
         false, std::nullopt, CaptureRoute::terminal_unmarked, false},
        {"a terminal while another application holds it: no key", terminal_by_class, other_app,
         "Elsewhere.", false, std::nullopt, CaptureRoute::terminal_unmarked, false},
        {"a terminal by its accessible role holding nothing: no key", terminal_by_role, nobody,
         std::nullopt, false, std::nullopt, CaptureRoute::terminal_unmarked, false},
        {"a terminal by its accessible role holding it", terminal_by_role, front_app, "make", false,
         "make", CaptureRoute::marked_text, false},
        {"a password field: nothing taken, not even held text", editor, front_app, "hunter2", true,
         std::nullopt, CaptureRoute::password_field, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const WindowHandle front = fake.desktop->add_window("front");
        const WindowHandle other = fake.desktop->add_window("other");
        fake.desktop->set_foreground(front);
        if (row.kind == terminal_by_class)
            fake.desktop->set_class_names(front, {"xterm", "XTerm"});
        else
            fake.desktop->set_class_names(front, {"gedit", "Gedit"});
        // A terminal known by its role keeps the gedit class set above, so this flag alone can
        // identify it.
        fake.accessibility->terminal_focused = row.kind == terminal_by_role;
        fake.accessibility->password_focused = row.password;
        fake.accessibility->set_selection(front, row.accessible);
        fake.clipboard->mark(row.holder == front_app   ? std::vector<WindowHandle>{front}
                             : row.holder == other_app ? std::vector<WindowHandle>{other}
                                                       : std::vector<WindowHandle>{},
                             row.marked);
        fake.clipboard->put("The user's own copy.");
        fake.clipboard->on_copy_shortcut = [this](const std::string& combination) {
            if (combination == "ctrl+c") fake.clipboard->put("Copied by keys.");
        };
        // Taken after the put above, so that any later change comes from the capture. The
        // keyboard's record runs on through the rows, hence a comparison with the earlier size.
        const auto sequence = fake.clipboard->sequence_number();
        const auto keys_before = fake.keyboard->sent().size();

        const Capture capture = capture_marked_text(
            {*fake.desktop, fake.keyboard, fake.clipboard, fake.accessibility, clock}, front,
            {{2, 0.14, "ctrl+c"}, {1, 0.1, "ctrl+insert"}});
        EXPECT_EQ(capture.text, row.expected);
        EXPECT_EQ(capture.route, row.route);
        EXPECT_EQ(fake.keyboard->sent().size() > keys_before, row.keys_sent);
        if (!row.keys_sent) {
            // Comparing the text alone would miss a capture that overwrote the clipboard and then
            // restored it; the sequence number shows that too.
            EXPECT_EQ(fake.clipboard->sequence_number(), sequence) << "the clipboard was touched";
            EXPECT_EQ(fake.clipboard->text(), "The user's own copy.");
        }
    }
}

}  // namespace
}  // namespace lirevo
