// Global hotkeys, recording and the mouse gesture on the Linux backend, against a real gedit
// in the private X session: xdotool types as a user would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/settings_store.hpp"
#include "core/shell/hotkeys.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/api/platform.hpp"
#include "test_support.hpp"
#include "x_session.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

Platform& platform() { return testing::platform_with_own_settings(); }

using testing::eventually;
using testing::output_of;
using testing::run;

// gedit showing a file of its own, its window active.
class Gedit {
  public:
    explicit Gedit(const std::string& text) : process_(text, "hotkeys.txt") {
        EXPECT_TRUE(process_.started());
        window = process_.window;
    }
    bool activate() { return testing::activate(window, *platform().desktop); }
    // Its whole text, copied through the clipboard.
    std::string text() {
        Clipboard& clipboard = *platform().clipboard;
        const auto before = clipboard.sequence_number();
        EXPECT_EQ(run("xdotool key --clearmodifiers ctrl+a ctrl+c"), 0);
        eventually([&] { return clipboard.sequence_number() != before; }, 2s);
        EXPECT_EQ(run("xdotool key --clearmodifiers ctrl+End"), 0);
        return clipboard.get_text().value_or("");
    }
    WindowHandle window = 0;

  private:
    testing::GeditProcess process_;
};

// The key listener client (x_key_listener.cpp), killed when the object goes: its window and
// the lines it has written ("press F8").
class KeyListener {
  public:
    explicit KeyListener(const std::vector<std::string>& options = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> args = {X_KEY_LISTENER};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                std::lock_guard lock(mutex_);
                lines_.push_back(std::exchange(line, {}));
            }
            close(fd);
        });
        eventually(
            [&] {
                const auto all = lines();
                const auto at = std::find_if(all.begin(), all.end(), [](const std::string& l) {
                    return l.rfind("window ", 0) == 0;
                });
                if (at != all.end()) window = std::stoul(at->substr(7));
                return window != 0;
            },
            5s);
    }
    ~KeyListener() {
        if (started_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    KeyListener(const KeyListener&) = delete;
    KeyListener& operator=(const KeyListener&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const std::string& line) {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    WindowHandle window = 0;

  private:
    pid_t pid_ = 0;
    bool started_ = false;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// Counts the settings action, which has no dialog to note it yet.
class SettingsCountingManager final : public WindowManager {
  public:
    using WindowManager::WindowManager;
    bool open_settings() override {
        ++settings_opens;
        return WindowManager::open_settings();
    }
    std::atomic<int> settings_opens{0};
};

// The hotkeys over the real keyboard, mouse and clipboard; the dialogs only note that they
// were asked to open (and with which word).
class LinuxHotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const DialogSpec& row : DIALOG_TABLE) {
            manager.set_dialog_factory(row.kind,
                                       [this, kind = row.kind](const DialogInputs& inputs) {
                                           std::lock_guard lock(mutex);
                                           opened.push_back(kind);
                                           words.push_back(inputs.arguments.initial_word);
                                           return std::shared_ptr<ScriptApi>();
                                       });
        }
    }
    void TearDown() override {
        hotkeys.detach();
        platform().keyboard->set_hotkeys_exclusive(false);
        run("xdotool keyup shift ctrl alt");
    }
    std::vector<DialogKind> opened_kinds() {
        std::lock_guard lock(mutex);
        return opened;
    }
    std::vector<std::optional<std::string>> searched() {
        std::lock_guard lock(mutex);
        return words;
    }
    // Keys are handled in order on the keyboard's thread: once F12 has gone down and up
    // again, every key sent before it has been handled.
    void settle() {
        Keyboard& keyboard = *platform().keyboard;
        ASSERT_EQ(run("xdotool keydown F12"), 0);
        ASSERT_TRUE(eventually([&] { return keyboard.is_combination_held("f12") == true; }));
        ASSERT_EQ(run("xdotool keyup F12"), 0);
        ASSERT_TRUE(eventually([&] { return keyboard.is_combination_held("f12") == false; }));
    }

    RuntimeState state;
    SettingsCountingManager manager{state, [] { return std::shared_ptr<WebWindow>(); },
                                    platform().web.get()};
    std::atomic<int> play_stop{0};
    Hotkeys hotkeys{*platform().keyboard, *platform().mouse, *platform().clipboard, system_clock(),
                    [this] { ++play_stop; }};
    std::mutex mutex;
    std::vector<DialogKind> opened;
    std::vector<std::optional<std::string>> words;
};

TEST_F(LinuxHotkeys, EachHotkeyRunsItsActionAndTheEditorStillGetsTheKeys) {
    Gedit gedit("start");
    ASSERT_NE(gedit.window, 0u);
    ASSERT_TRUE(gedit.activate());
    // gedit has loaded the file and its text view takes keys.
    ASSERT_TRUE(eventually([&] { return gedit.text() == "start"; }, 10s));
    ASSERT_EQ(run("xdotool key ctrl+Home"), 0);
    state.hotkeys.set(_resolve_hotkeys({{"hotkeys",
                                         {{"play_stop", "ctrl+alt+f8"},
                                          {"dictionary", "ctrl+alt+f10"},
                                          {"translate", "Alt+Ctrl+F9"},
                                          {"summarize", "shift+q"},
                                          {"ocr", "z"},
                                          {"settings", "ctrl+alt+f11"}}}}));
    hotkeys._register_all_hotkeys(state, manager);
    struct Press {
        const char* keys;  // for xdotool
        std::optional<DialogKind> opens;
        int play_stop;
        int settings;  // settings opens so far
    };
    const std::vector<Press> presses = {
        {"ctrl+alt+F8", std::nullopt, 1, 0},
        {"ctrl+alt+F10", DialogKind::search, 1, 0},
        {"ctrl+alt+F9", DialogKind::translate, 1, 0},
        {"shift+q", DialogKind::summary, 1, 0},
        {"z", DialogKind::ocr, 1, 0},
        {"ctrl+alt+F11", DialogKind::settings, 1, 1},
    };
    std::vector<DialogKind> expected;
    for (const auto& press : presses) {
        ASSERT_EQ(run(std::string("xdotool key ") + press.keys), 0);
        settle();
        if (press.opens) expected.push_back(*press.opens);
        EXPECT_EQ(opened_kinds(), expected) << press.keys;
        EXPECT_EQ(play_stop.load(), press.play_stop) << press.keys;
        EXPECT_EQ(manager.settings_opens.load(), press.settings) << press.keys;
    }
    // gedit got every key too: the two that type a letter are in its text.
    EXPECT_EQ(gedit.text(), "Qzstart");

    // The lock keys never change which hotkey matches.
    ASSERT_EQ(run("xdotool key Num_Lock key Caps_Lock key Scroll_Lock"), 0);
    ASSERT_EQ(run("xdotool key ctrl+alt+F9 key ctrl+alt+F8"), 0);
    settle();
    ASSERT_EQ(run("xdotool key Num_Lock key Caps_Lock key Scroll_Lock"), 0);
    EXPECT_EQ(opened_kinds().back(), DialogKind::translate);
    EXPECT_EQ(play_stop.load(), 2);
}

// With the switch on, a hotkey's key reaches the program alone, in every lock-key state; the
// other keys still reach the application in front. Off, or after a change of hotkey, the old
// keys reach it again; a key another program holds is watched as before, logged once.
TEST_F(LinuxHotkeys, ExclusiveHotkeysTakeTheirKeysFromTheApplicationInFront) {
    KeyListener listener;
    ASSERT_NE(listener.window, 0u);
    ASSERT_TRUE(testing::activate(listener.window, *platform().desktop));
    state.hotkeys.set(
        _resolve_hotkeys({{"hotkeys", {{"play_stop", "f8"}, {"translate", "ctrl+shift+f9"}}}}));
    hotkeys._register_all_hotkeys(state, manager);
    // Every key sent before has reached the listener once its F12 has.
    auto delivered = [&] {
        const int before = listener.count("press F12");
        settle();
        return eventually([&] { return listener.count("press F12") > before; });
    };
    struct Step {
        const char* what;
        bool exclusive;
        const char* keys;       // for xdotool
        const char* seen;       // the line the listener gets for the hotkey's key
        bool reaches;           // whether it gets it
        int play_stop;          // play/stop presses so far
        std::size_t translate;  // translate opens so far
    };
    const std::vector<Step> steps = {
        {"off: the key reaches the application too", false, "key F8", "press F8", true, 1, 0},
        {"on: only the program gets it", true, "key F8", "press F8", false, 2, 0},
        {"with Num Lock on", true, "key Num_Lock key F8 key Num_Lock", "press F8", false, 3, 0},
        {"with Caps Lock on", true, "key Caps_Lock key F8 key Caps_Lock", "press F8", false, 4, 0},
        {"with modifiers", true, "key ctrl+shift+F9", "press F9", false, 4, 1},
        {"other keys still reach the application", true, "key b", "press b", true, 4, 1},
        {"off again", false, "key ctrl+shift+F9", "press F9", true, 4, 2},
        {"off again: play/stop", false, "key F8", "press F8", true, 5, 2},
    };
    for (const auto& step : steps) {
        hotkeys.set_exclusive(step.exclusive);
        const int seen_before = listener.count(step.seen);
        ASSERT_EQ(run(std::string("xdotool ") + step.keys), 0) << step.what;
        ASSERT_TRUE(delivered()) << step.what;
        EXPECT_EQ(listener.count(step.seen) > seen_before, step.reaches) << step.what;
        EXPECT_EQ(play_stop.load(), step.play_stop) << step.what;
        EXPECT_EQ(opened_kinds().size(), step.translate) << step.what;
    }

    // A new hotkey is taken at once; the old one's key reaches the application again.
    hotkeys.set_exclusive(true);
    ASSERT_TRUE(hotkeys._set_action_hotkey(state, manager, "play_stop", "f7"));
    int f7_seen = listener.count("press F7");
    int f8_seen = listener.count("press F8");
    ASSERT_EQ(run("xdotool key F7 key F8"), 0);
    ASSERT_TRUE(delivered());
    EXPECT_EQ(listener.count("press F7"), f7_seen) << "F7 is the hotkey now";
    EXPECT_EQ(listener.count("press F8"), f8_seen + 1) << "F8 is given back";
    EXPECT_EQ(play_stop.load(), 6);

    // Another program holds F8: the hotkey still fires, the key goes where that program's
    // grab sends it, and the log says so once however often the keys are taken again.
    KeyListener holder({"--grab", "F8"});
    ASSERT_TRUE(eventually([&] { return holder.count("grabbed") == 1; }))
        << holder.count("refused");
    ASSERT_TRUE(testing::activate(listener.window, *platform().desktop));
    ASSERT_TRUE(hotkeys._set_action_hotkey(state, manager, "play_stop", "f8"));
    hotkeys.set_exclusive(false);
    hotkeys.set_exclusive(true);
    f8_seen = listener.count("press F8");
    ASSERT_EQ(run("xdotool key F8"), 0);
    ASSERT_TRUE(delivered());
    EXPECT_EQ(play_stop.load(), 7);
    EXPECT_TRUE(eventually([&] { return holder.count("press F8") == 1; }));
    EXPECT_EQ(listener.count("press F8"), f8_seen);
    const std::string log = testing::read_file(log_file_path());
    const std::string line =
        "Hotkey f8 cannot be kept from other applications (another program holds the key)";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
}

TEST_F(LinuxHotkeys, RecordingTakesTheKeysFromEveryApplication) {
    Gedit gedit("start");
    ASSERT_NE(gedit.window, 0u);
    ASSERT_TRUE(gedit.activate());
    ASSERT_TRUE(eventually([&] { return gedit.text() == "start"; }, 10s));
    ASSERT_TRUE(hotkeys._add_action_hotkey("translate", "ctrl+alt+f9", manager));
    struct Case {
        const char* keys;  // xdotool commands
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"keydown ctrl keydown alt keydown F9 keyup F9 keyup alt keyup ctrl", "ctrl+alt+f9"},
        {"key a", "a"},
        {"keydown shift keydown ctrl keydown p keyup shift keyup p keyup ctrl", "ctrl+shift+p"},
    };
    for (const auto& c : cases) {
        auto recorded =
            std::async(std::launch::async, [&] { return hotkeys._capture_hotkey(state, manager); });
        // The grab is taken at once; give the server a moment before typing.
        std::this_thread::sleep_for(400ms);
        ASSERT_EQ(run(std::string("xdotool ") + c.keys), 0);
        ASSERT_EQ(recorded.wait_for(5s), std::future_status::ready) << c.keys;
        EXPECT_EQ(recorded.get(), std::optional<std::string>(c.expected)) << c.keys;
    }
    settle();
    EXPECT_TRUE(opened_kinds().empty()) << "the recorded ctrl+alt+f9 fired no hotkey";
    EXPECT_EQ(gedit.text(), "start") << "gedit got none of the recorded keys";

    // Typing reaches gedit again at once, and the hotkeys fire again.
    ASSERT_TRUE(gedit.activate());
    ASSERT_EQ(run("xdotool key ctrl+Home key b key ctrl+alt+F9"), 0);
    settle();
    EXPECT_EQ(gedit.text(), "bstart");
    EXPECT_EQ(opened_kinds(), std::vector<DialogKind>{DialogKind::translate});

    // Nothing pressed: the recording gives up at its deadline (checked at the real 8 s once).
    const auto start = SteadyClock::now();
    EXPECT_EQ(hotkeys._capture_hotkey(state, manager), std::nullopt);
    const auto waited = SteadyClock::now() - start;
    EXPECT_GE(waited, 7900ms);
    EXPECT_LT(waited, 9500ms);
    ASSERT_TRUE(gedit.activate());
    ASSERT_EQ(run("xdotool key ctrl+Home key c"), 0);
    EXPECT_EQ(gedit.text(), "cbstart") << "typing works again after a timed-out recording";
}

TEST_F(LinuxHotkeys, ShiftCtrlDoubleClickOnAWordLooksItUp) {
    // One word on every line: a click anywhere in the left of the text lands on it.
    const std::string word = "supercalifragilistic";
    std::string lines;
    for (int i = 0; i < 80; ++i) lines += word + "\n";
    Gedit gedit(lines);
    ASSERT_NE(gedit.window, 0u);
    ASSERT_TRUE(gedit.activate());
    ASSERT_TRUE(eventually([&] { return gedit.text().rfind(word, 0) == 0; }, 10s));
    hotkeys._register_mouse_hotkey(manager);
    const std::string geometry =
        output_of("xdotool getwindowgeometry --shell " + std::to_string(gedit.window));
    auto value = [&](const std::string& key) {
        const auto at = geometry.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + key.size() + 1));
    };
    ASSERT_GT(value("WIDTH"), 200) << geometry;
    const int x = value("X") + 60;
    const int y = value("Y") + value("HEIGHT") / 2;
    // The caret to the end of the word first: a Shift-double-click selects from the caret to
    // the far end of the word clicked.
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                  " click 1 key End sleep 0.6"),
              0);
    ASSERT_EQ(run("xdotool keydown shift keydown ctrl click --repeat 2 --delay 120 1 sleep 1 "
                  "keyup ctrl keyup shift"),
              0);
    ASSERT_TRUE(eventually([&] { return !searched().empty(); }, 3s));
    EXPECT_EQ(searched(), (std::vector<std::optional<std::string>>{word}));
    EXPECT_EQ(platform().clipboard->get_text().value_or(""), word) << "the copy stays";

    // Two clicks 0.5 s apart do nothing.
    ASSERT_EQ(run("xdotool keydown shift keydown ctrl click 1 sleep 0.5 click 1 sleep 0.8 "
                  "keyup ctrl keyup shift"),
              0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(searched().size(), 1u);
}

// With Shift held, a double-click extends gedit's selection from the caret, so that a copy
// gives another word than the one clicked ("The" for "visitors" with the caret at the start).
// The word comes from gedit's accessible text instead, wherever the caret is, and nothing is
// copied.
TEST_F(LinuxHotkeys, ShiftCtrlDoubleClickTakesTheWordUnderThePointerWhereverTheCaretIs) {
    const std::string text = "The visitors walked up to the lighthouse at dusk.";
    Gedit gedit(text);
    ASSERT_NE(gedit.window, 0u);
    ASSERT_TRUE(gedit.activate());
    ASSERT_TRUE(eventually([&] { return gedit.text() == text; }, 10s));
    Accessibility* accessibility = platform().accessibility.get();
    Hotkeys looking{
        *platform().keyboard, *platform().mouse, *platform().clipboard, system_clock(), [] {},
        accessibility};
    looking._register_mouse_hotkey(manager);

    // Where the words are: gedit's own rectangles of their characters.
    std::optional<SelectedText> all;
    ASSERT_TRUE(eventually(
        [&] {
            if (run("xdotool key --clearmodifiers ctrl+a") != 0) return false;
            all = platform().accessibility->selection_in_window(gedit.window);
            return all && all->text == text;
        },
        10s));
    struct Case {
        const char* word;
        const char* caret;  // xdotool commands that put the caret elsewhere
    };
    const std::vector<Case> cases = {
        {"visitors", "key ctrl+End"},
        {"visitors", "key ctrl+Home"},
        {"lighthouse", "key ctrl+Home"},
        {"lighthouse", "key ctrl+Home key --repeat 36 Right"},  // inside it, after "lighth"
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.word) + ", caret: " + c.caret;
        const int at = static_cast<int>(text.find(c.word));
        const int length = static_cast<int>(std::string(c.word).size());
        const auto rect = platform().accessibility->range_rect(*all->range, at + length / 2, 1);
        ASSERT_TRUE(rect) << what;
        const int x = static_cast<int>((rect->left + rect->right) / 2);
        const int y = static_cast<int>((rect->top + rect->bottom) / 2);
        ASSERT_TRUE(gedit.activate());
        ASSERT_EQ(run(std::string("xdotool ") + c.caret + " sleep 0.3"), 0);
        const std::size_t before = searched().size();
        const auto copies = platform().clipboard->sequence_number();
        ASSERT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                      " sleep 0.2 keydown shift keydown ctrl click --repeat 2 --delay 120 1 "
                      "sleep 0.8 keyup ctrl keyup shift"),
                  0);
        ASSERT_TRUE(eventually([&] { return searched().size() > before; }, 3s)) << what;
        EXPECT_EQ(searched().back(), std::optional<std::string>(c.word)) << what;
        EXPECT_EQ(searched().size(), before + 1) << what;
        EXPECT_EQ(platform().clipboard->sequence_number(), copies) << what << ": nothing copied";
    }
    looking.detach();
}

}  // namespace
}  // namespace lirevo
