// Capture from other applications on the Linux backend: the CLIPBOARD against a real gedit and
// against clipboard owners that misbehave, synthetic keys, the password test over AT-SPI, and
// bringing a minimised window back (run inside the private X session).

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros (None, Status) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "fake_synthesizer.hpp"
#include "platform/api/platform.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "reading/text_capture.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"
#include "wordtrack/word_locator.hpp"
#include "x_session.hpp"

extern char** environ;

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The log goes to a folder of the test's own.
Platform& platform() { return testing::platform_with_own_settings(); }

std::string log_text() {
    std::ifstream in(testing::own_settings_dir() / LOG_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using testing::eventually;
using testing::output_of;
using testing::run;

// A child process, killed when the object goes. `window` is the first line it printed as a
// number, when asked to wait for one.
class Child {
  public:
    Child(std::vector<std::string> args, bool reads_window) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        unsigned long id = 0;
        if (reads_window && in && fscanf(in, "%lu", &id) == 1) window = id;
        if (in) fclose(in);
    }
    ~Child() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
    WindowHandle window = 0;
};

bool activate(WindowHandle window) { return testing::activate(window, *platform().desktop); }

// gedit showing a file.
class Gedit {
  public:
    explicit Gedit(const std::string& text) : process_(text, "capture.txt") {
        EXPECT_TRUE(process_.started());
        window = process_.window;
    }
    WindowHandle window = 0;

  private:
    testing::GeditProcess process_;
};

// Whether some window owns the PRIMARY selection: gedit takes it once it has a selection.
bool primary_is_owned() {
    static Display* display = XOpenDisplay(nullptr);
    return display != nullptr && XGetSelectionOwner(display, XA_PRIMARY) != 0;
}

// Selects the whole text in gedit with xdotool and waits until gedit has taken it (it owns
// the PRIMARY selection). A window that has only just appeared may not take the keys yet, so
// the keys go again until it does.
void select_all(WindowHandle window) {
    const bool selected = eventually(
        [&] {
            return activate(window) && run("xdotool key --clearmodifiers ctrl+a") == 0 &&
                   eventually(primary_is_owned, 2s);
        },
        20s);
    EXPECT_TRUE(selected) << "gedit took no selection";
    std::this_thread::sleep_for(150ms);
}

// Sends the shortcut through the keyboard service and waits, up to `bound`, for the clipboard
// to move. Returns how far the sequence number moved (0 when nothing came).
std::uint64_t copy_with(const std::string& shortcut, std::chrono::milliseconds bound = 10s) {
    Clipboard& clipboard = *platform().clipboard;
    const auto before = clipboard.sequence_number();
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(platform().keyboard->send_combination(shortcut));
    eventually([&] { return clipboard.sequence_number() != before; }, bound);
    // Late second events would show here.
    std::this_thread::sleep_for(300ms);
    return clipboard.sequence_number().value_or(0) - before.value_or(0);
}

TEST(LinuxCapture, CopiesTheSelectionOfGeditWithEitherShortcut) {
    Clipboard& clipboard = *platform().clipboard;
    const std::string text =
        "Read me aloud: caf\xC3\xA9, \xE2\x80\x9Cquoted\xE2\x80\x9D, \xF0\x9F\x99\x82";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    for (const char* shortcut : {"ctrl+c", "ctrl+insert"}) {
        SCOPED_TRACE(shortcut);
        ASSERT_TRUE(clipboard.clear());
        EXPECT_EQ(clipboard.get_text(), std::nullopt);
        // On a loaded machine a gedit that has only just started has been seen to let its
        // first copy go by: a copy that moves nothing is made again, and says so.
        std::uint64_t moved = 0;
        for (int attempt = 0; attempt < 3 && moved == 0; ++attempt) {
            if (attempt > 0) std::fprintf(stderr, "%s moved nothing; again\n", shortcut);
            select_all(gedit.window);
            moved = copy_with(shortcut, 5s);
        }
        EXPECT_EQ(moved, 1u);
        EXPECT_EQ(clipboard.get_text(), text);
    }

    // Left collapses the selection: a copy now puts nothing new on the clipboard, and the old
    // text stays.
    ASSERT_TRUE(platform().keyboard->send_keys({{"left", true}, {"left", false}}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(copy_with("ctrl+c", 2s), 0u);
    EXPECT_EQ(clipboard.get_text(), text);
}

TEST(LinuxCapture, OwnTextDoesNotMoveTheSequenceAndReachesOtherApplications) {
    Clipboard& clipboard = *platform().clipboard;
    Gedit gedit("to be replaced");
    ASSERT_NE(gedit.window, 0u);
    const auto before = clipboard.sequence_number();
    ASSERT_TRUE(before);
    const std::string own = "Pasted by Lirevo \xE2\x80\x94 ok";
    ASSERT_TRUE(clipboard.set_text(own));
    EXPECT_EQ(clipboard.get_text(), own);
    ASSERT_TRUE(clipboard.set_text(own + "!"));
    EXPECT_EQ(clipboard.get_text(), own + "!");

    // gedit pastes what this program serves; copying it back is one move of the sequence.
    select_all(gedit.window);
    ASSERT_TRUE(platform().keyboard->send_combination("ctrl+v"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(clipboard.sequence_number(), before);
    select_all(gedit.window);
    EXPECT_EQ(copy_with("ctrl+c"), 1u);
    EXPECT_EQ(clipboard.get_text(), own + "!");

    const auto after_copy = clipboard.sequence_number();
    ASSERT_TRUE(clipboard.clear());
    EXPECT_EQ(clipboard.get_text(), std::nullopt);
    ASSERT_TRUE(clipboard.set_text(""));
    EXPECT_EQ(clipboard.get_text(), "");
    ASSERT_TRUE(clipboard.clear());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(clipboard.sequence_number(), after_copy);
}

TEST(LinuxCapture, ReadsAMegabyteSelectionInPieces) {
    Clipboard& clipboard = *platform().clipboard;
    std::string text;
    for (int line = 0; text.size() < (1u << 20); ++line)
        text +=
            "Line " + std::to_string(line) + " of a long text with \xC3\xBC and \xE2\x82\xAC.\n";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    // gedit keeps a file's last line break out of its text.
    text.pop_back();
    // A large file takes gedit a moment to load: copy until the whole text comes.
    std::optional<std::string> copied;
    eventually(
        [&] {
            select_all(gedit.window);
            if (copy_with("ctrl+c") == 0) return false;
            copied = clipboard.get_text();
            return copied && copied->size() == text.size();
        },
        20s);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->size(), text.size());
    EXPECT_TRUE(*copied == text);

    // This program's own megabyte reaches gedit as well (one property, no pieces).
    ASSERT_TRUE(clipboard.set_text(text + "x"));
    EXPECT_EQ(clipboard.get_text()->size(), text.size() + 1);
    ASSERT_TRUE(clipboard.clear());
}

// The real clock, except that the first wait of a capture's clipboard watch, once armed, lasts
// until the application has put its copy on the clipboard and then lets `late` run on another
// thread before it ends: the moment a clean-up due late after the previous capture would hurt
// most, with the new copy there and not yet read.
class LateCleanUpClock final : public lirevo::Clock {
  public:
    explicit LateCleanUpClock(std::function<void()> late) : late_(std::move(late)) {}
    void arm(std::optional<std::uint64_t> reference) {
        reference_ = reference;
        armed_ = true;
    }
    int interrupted = 0;
    double wall_seconds() override { return system_clock().wall_seconds(); }
    std::chrono::steady_clock::time_point monotonic() override {
        return system_clock().monotonic();
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (!std::exchange(armed_, false)) return system_clock().sleep_for(duration);
        Clipboard& clipboard = *platform().clipboard;
        if (eventually([&] { return clipboard.sequence_number() != reference_; }, 3s)) {
            std::thread(late_).join();
            ++interrupted;
        }
    }

  private:
    std::function<void()> late_;
    std::optional<std::uint64_t> reference_;
    bool armed_ = false;
};

// Twenty captures back to back of the same selection, each followed by the clean-ups the
// reading path schedules, and each met by a clean-up of the one before while it waits for
// its copy: none may lose its copy to those clean-ups (it would wait out its whole try).
TEST(LinuxCapture, BackToBackCapturesOfTheSameTextLoseNoCopyToTheCleanUps) {
    const std::string text = "The same line, read again and again.";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    testing::TempDir dir;
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*platform().music, *platform().local_voice, synthesizer, dir.path()};
    VoiceCatalogue catalogue{synthesizer, *platform().local_voice};
    SpeechServices speech{engine, catalogue};
    RuntimeState state;
    ToolbarApi api{state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, platform(), speech};
    LateCleanUpClock clock([&] { api._scrub_program_clipboard(); });
    Clipboard& clipboard = *platform().clipboard;

    // gedit holds the selection; a first copy shows it is ready to give it.
    std::optional<std::string> copied;
    ASSERT_TRUE(eventually(
        [&] {
            select_all(gedit.window);
            copied = copy_selected_text(*platform().keyboard, clipboard, system_clock(), 1, 1.0);
            return copied == text;
        },
        20s));
    for (int read = 0; read < 20; ++read) {
        // As after a capture: its text is the one read, and its clean-ups are due.
        state.last_captured_text.set(text);
        api._schedule_clipboard_scrub();
        // The first clean-up runs at once on the scrub thread: done before the next capture,
        // as it is between two reads.
        ASSERT_TRUE(eventually(
            [&] {
                const auto now = clipboard.get_text();
                return !now || now->empty();
            },
            3s))
            << "read " << read;
        clock.arm(clipboard.sequence_number());
        // One long try: only a copy taken away makes it come back empty.
        copied = copy_selected_text(*platform().keyboard, clipboard, clock, 1, 2.0);
        EXPECT_EQ(copied, text) << "capture " << read << " lost its copy";
    }
    EXPECT_GT(clock.interrupted, 0) << "no capture was met by a late clean-up";
    api.end_background_work();
}

// A clipboard owner on a connection of its own that answers as told.
class ScriptedOwner {
  public:
    enum class Mode { Answer, Silent, VanishInPieces };
    ScriptedOwner(Mode mode, std::string bytes) : mode_(mode), bytes_(std::move(bytes)) {
        d_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedOwner() {
        stop_ = true;
        thread_.join();
        if (d_) XCloseDisplay(d_);
    }

  private:
    void serve() {
        while (!stop_) {
            while (d_ && XPending(d_) > 0) {
                XEvent event;
                XNextEvent(d_, &event);
                if (event.type != SelectionRequest) continue;
                const auto& request = event.xselectionrequest;
                if (mode_ == Mode::Silent) continue;
                if (mode_ == Mode::VanishInPieces) {
                    // Announce a large transfer, then go away before the first piece.
                    long size = 1 << 20;
                    XChangeProperty(d_, request.requestor, request.property,
                                    XInternAtom(d_, "INCR", False), 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                    reply(request, request.property);
                    XCloseDisplay(d_);
                    d_ = nullptr;
                    return;
                }
                if (request.target != XInternAtom(d_, "UTF8_STRING", False)) {
                    reply(request, None);
                    continue;
                }
                XChangeProperty(d_, request.requestor, request.property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes_.data()),
                                static_cast<int>(bytes_.size()));
                reply(request, request.property);
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    void reply(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Mode mode_;
    std::string bytes_;
    Display* d_ = nullptr;
    Window window_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An application on a connection of its own: a mapped toplevel, and a hidden window that owns
// PRIMARY and serves `text` (as toolkits keep their selections on a helper window).
class PrimaryHolder {
  public:
    explicit PrimaryHolder(std::string text) : text_(std::move(text)) {
        d_ = XOpenDisplay(nullptr);
        toplevel = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
        helper = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~PrimaryHolder() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    void take_primary() {
        std::lock_guard lock(mutex_);
        XSetSelectionOwner(d_, XA_PRIMARY, helper, CurrentTime);
        XSync(d_, False);
    }
    Window toplevel = None;
    Window helper = None;

  private:
    void serve() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                while (XPending(d_) > 0) {
                    XEvent event;
                    XNextEvent(d_, &event);
                    if (event.type != SelectionRequest) continue;
                    const auto& request = event.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = request.requestor;
                    reply.xselection.selection = request.selection;
                    reply.xselection.target = request.target;
                    reply.xselection.time = request.time;
                    reply.xselection.property = None;
                    if (request.target == XInternAtom(d_, "UTF8_STRING", False)) {
                        XChangeProperty(d_, request.requestor, request.property, request.target, 8,
                                        PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(text_.data()),
                                        static_cast<int>(text_.size()));
                        reply.xselection.property = request.property;
                    }
                    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
                    XFlush(d_);
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::string text_;
    Display* d_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The marked text is PRIMARY's only for a window of the application that holds it, found by
// the X client that made the windows (or its process), not by the window itself; reading it
// leaves the clipboard alone.
TEST(LinuxCapture, MarkedTextBelongsToTheApplicationThatHoldsPrimary) {
    Clipboard& clipboard = *platform().clipboard;
    const std::string text = "Marked in gedit, read from PRIMARY.";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    PrimaryHolder holder("Marked in the first application.");
    holder.take_primary();
    const auto sequence = clipboard.sequence_number();
    EXPECT_EQ(clipboard.marked_text_in(holder.toplevel), "Marked in the first application.")
        << "the owner is a hidden window of the same client";
    EXPECT_EQ(clipboard.marked_text_in(holder.helper), "Marked in the first application.");
    EXPECT_EQ(clipboard.marked_text_in(gedit.window), std::nullopt)
        << "another application's window";
    EXPECT_EQ(clipboard.marked_text_in(0), std::nullopt);
    EXPECT_EQ(clipboard.sequence_number(), sequence);

    // gedit takes PRIMARY: its selection is its own while it is in front.
    select_all(gedit.window);
    EXPECT_TRUE(eventually([&] { return clipboard.marked_text_in(gedit.window) == text; }, 5s));
    EXPECT_EQ(clipboard.marked_text_in(holder.toplevel), std::nullopt)
        << "gedit took PRIMARY from the first application";
}

TEST(LinuxCapture, MisbehavingOwnersGiveALogLineAndNoHang) {
    Clipboard& clipboard = *platform().clipboard;
    struct Case {
        const char* what;
        ScriptedOwner::Mode mode;
        std::string bytes;
        std::optional<std::string> expected;
        const char* logged;
    };
    const Case cases[] = {
        {"invalid UTF-8 is repaired", ScriptedOwner::Mode::Answer,
         "caf\xE9 \xC3\xA9t\xC3 \xED\xA0\x80!",
         "caf\xEF\xBF\xBD \xC3\xA9t\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!",
         "is not valid UTF-8"},
        {"an owner that never answers", ScriptedOwner::Mode::Silent, "", std::nullopt,
         "did not answer a clipboard request within 1000 ms"},
        {"an owner that vanishes mid-copy", ScriptedOwner::Mode::VanishInPieces, "", std::nullopt,
         "stopped sending a large clipboard text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = clipboard.sequence_number();
        ScriptedOwner owner(c.mode, c.bytes);
        EXPECT_TRUE(eventually([&] { return clipboard.sequence_number() != before; }, 2s));
        const auto start = Clock::now();
        EXPECT_EQ(clipboard.get_text(), c.expected);
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
}

TEST(LinuxCapture, RepairKeepsValidTextAndReplacesEachBadByte) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string in, out;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "plain", true},
        {"\xF0\x9F\x99\x82\xE2\x82\xAC", "\xF0\x9F\x99\x82\xE2\x82\xAC", true},
        {"\xC0\xAF", R + R, false},         // overlong '/'
        {"a\xE2\x82", "a" + R + R, false},  // cut short at the end
        {"\xE2\x82"
         "b",
         R + R + "b", false},                        // cut short before a character
        {"\xF4\x90\x80\x80", R + R + R + R, false},  // above U+10FFFF
        {"\xED\xA0\x80", R + R + R, false},          // a surrogate
        {"\x80x", R + "x", false},                   // stray continuation byte
    };
    for (const auto& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(linux_backend::repair_utf8(c.in, valid), c.out) << c.in;
        EXPECT_EQ(valid, c.valid) << c.in;
    }
}

TEST(LinuxAccessibility, PasswordFieldFollowsTheFocus) {
    Accessibility& accessibility = *platform().accessibility;
    Child entries({GTK_TEST_ENTRIES}, true);
    ASSERT_NE(entries.window, 0u);
    ASSERT_TRUE(activate(entries.window));
    // The plain entry has the focus first; a Tab moves it to the password entry and back.
    ASSERT_TRUE(eventually([&] { return accessibility.is_focused_field_password().has_value(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(accessibility.is_focused_field_password(), false);
    ASSERT_TRUE(platform().keyboard->send_combination("tab"));
    EXPECT_TRUE(eventually([&] { return accessibility.is_focused_field_password() == true; }));
    ASSERT_TRUE(platform().keyboard->send_combination("shift+tab"));
    EXPECT_TRUE(eventually([&] { return accessibility.is_focused_field_password() == false; }));
}

// ---- word rectangles over AT-SPI ----

std::vector<std::pair<int, int>> word_stretches(const std::vector<WordToken>& tokens) {
    std::vector<std::pair<int, int>> out;
    for (const auto& token : tokens) {
        out.emplace_back(token.offset, static_cast<int>(utf8::count(token.text)));
    }
    return out;
}

// Selects everything in gedit and captures the selection, again until it holds the whole text
// (a loading file takes gedit a moment); nullopt when it never does.
std::optional<SourceCapture> capture_whole_text(Accessibility& accessibility, WindowHandle window,
                                                const std::string& text) {
    select_all(window);
    std::optional<SourceCapture> capture;
    const bool whole = eventually(
        [&] {
            capture = capture_selection_range(accessibility, window);
            if (capture && capture->text == text) return true;
            select_all(window);
            return false;
        },
        20s);
    if (!whole) return std::nullopt;
    return capture;
}

TEST(LinuxWordLocator, LocatesEveryWordOfAGeditSelectionOnScreen) {
    Accessibility& accessibility = *platform().accessibility;
    const std::string text = "alpha beta gamma\ndelta \u00e9t\u00e9 zeta.";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    const std::optional<SourceCapture> capture =
        capture_whole_text(accessibility, gedit.window, text);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, "selection");
    const auto tokens = tokenize_words(capture->text);
    ASSERT_EQ(tokens.size(), 6u);
    const auto rects = bounding_rects_for_words(accessibility, *capture, word_stretches(tokens));
    ASSERT_EQ(rects.size(), 6u);
    const auto window = platform().desktop->window_rect(gedit.window);
    ASSERT_TRUE(window);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        ASSERT_TRUE(rects[i]) << tokens[i].text;
        EXPECT_GE(rects[i]->left, window->x) << tokens[i].text;
        EXPECT_LE(rects[i]->right, window->x + window->width) << tokens[i].text;
        EXPECT_GE(rects[i]->top, window->y) << tokens[i].text;
        EXPECT_LE(rects[i]->bottom, window->y + window->height) << tokens[i].text;
    }
    // One line each; words left to right; the second line lower.
    EXPECT_EQ(rects[0]->top, rects[2]->top);
    EXPECT_LT(rects[0]->right, rects[1]->left);
    EXPECT_LT(rects[1]->right, rects[2]->left);
    EXPECT_GT(rects[3]->top, rects[0]->top);
    EXPECT_EQ(rects[3]->left, rects[0]->left);
    // Character offsets, not bytes: the word after the accented one still lines up.
    EXPECT_LT(rects[4]->right, rects[5]->left);
    // The same range selected again in gedit is captured again.
    ASSERT_TRUE(capture->range);
    EXPECT_TRUE(accessibility.select_range(*capture->range));
}

TEST(LinuxWordLocator, WordsScrolledOutOfViewGetNoRectangle) {
    Accessibility& accessibility = *platform().accessibility;
    std::string text;
    for (int line = 0; line < 300; ++line) text += "line" + std::to_string(line) + " word\n";
    text += "last";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    const std::optional<SourceCapture> capture =
        capture_whole_text(accessibility, gedit.window, text);
    ASSERT_TRUE(capture);
    const auto tokens = tokenize_words(capture->text);
    const auto rects = bounding_rects_for_words(accessibility, *capture, word_stretches(tokens));
    ASSERT_EQ(rects.size(), tokens.size());
    // The file opens at its top and select-all leaves the view there: the first words show,
    // the last ones lie below the view.
    EXPECT_TRUE(rects.front()) << "the first word";
    EXPECT_FALSE(rects.back()) << "the last word";
    std::size_t located = 0;
    for (const auto& rect : rects) located += rect ? 1 : 0;
    EXPECT_GT(located, 2u);
    EXPECT_LT(located, tokens.size() / 2);
    // The view tells which characters it shows: from the top, well before the end; the words
    // outside it are not even measured.
    ASSERT_TRUE(capture->range);
    const auto shown = accessibility.visible_stretch(*capture->range);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, 0);
    EXPECT_GT(shown->second, static_cast<int>(std::string("line0 word\nline1").size()));
    EXPECT_LT(shown->second, static_cast<int>(text.size()) / 2);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (rects[i]) {
            EXPECT_LT(tokens[i].offset, shown->second) << tokens[i].text;
        }
    }
}

TEST(LinuxWordLocator, AWindowWithoutAccessibleTextGivesNoCapture) {
    Accessibility& accessibility = *platform().accessibility;
    Child plain({X_TEST_WINDOW, "Plain"}, true);
    ASSERT_NE(plain.window, 0u);
    ASSERT_TRUE(activate(plain.window));
    EXPECT_FALSE(capture_selection_range(accessibility, plain.window));
    // A window that is gone.
    EXPECT_FALSE(capture_selection_range(accessibility, 0x7fffffff));
}

std::string map_state(WindowHandle window) {
    return output_of("xwininfo -id " + std::to_string(window) +
                     " 2>/dev/null | sed -n 's/^ *Map State: //p'");
}

TEST(LinuxDesktop, RestoresAndActivatesAMinimisedWindow) {
    Desktop& desktop = *platform().desktop;
    Child first({X_TEST_WINDOW, "First"}, true);
    Child second({X_TEST_WINDOW, "Second"}, true);
    ASSERT_NE(first.window, 0u);
    ASSERT_NE(second.window, 0u);
    ASSERT_TRUE(activate(first.window));
    ASSERT_EQ(run("xdotool windowminimize --sync " + std::to_string(first.window)), 0);
    ASSERT_TRUE(eventually([&] { return map_state(first.window) == "IsUnMapped"; }));
    ASSERT_TRUE(activate(second.window));

    ASSERT_TRUE(desktop.restore_and_activate(first.window));
    EXPECT_TRUE(eventually([&] { return map_state(first.window) == "IsViewable"; }));
    EXPECT_TRUE(eventually([&] { return desktop.foreground_window() == first.window; }));
}

}  // namespace
}  // namespace lirevo
