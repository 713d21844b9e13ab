// The Linux backend against a real X server, window manager and WebKitGTK (run inside the
// private X session).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "platform/api/platform.hpp"
#include "platform/linux/gtk_web.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "test_support.hpp"
#include "x_session.hpp"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

// Exercises the desktop, keyboard and web parts of the platform layer in a live X session.
// Command-line tools such as xdotool, xprop and xwininfo act as the user and as an independent
// observer, and results that arrive asynchronously are polled with eventually(). Desktop tests
// look at windows of a child process, started with this environment. Web tests run the GTK loop on
// the test's own thread while a driver thread does the checks and finally destroys the window,
// which is what ends the loop.
extern char** environ;

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Created on first use and shared by the tests that call it. Keyboard tests that need a fresh
// start state or hooks of their own make a separate keyboard instead.
Platform& platform() {
    static Platform p = make_platform();
    return p;
}

using testing::eventually;
using testing::output_of;
using testing::run;

// Another application: the test window program in a child process.
class OtherApplication {
  public:
    // Starts the program with its standard output on a pipe and waits for the window id it prints.
    // The checks are non-fatal because a constructor cannot use ASSERT, so on failure window stays
    // 0 and the caller has to test for that.
    explicit OtherApplication(const std::string& title) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, descriptor 1 becomes the write end of the pipe; the read end is closed
        // there because the parent alone reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = X_TEST_WINDOW;
        char* argv[] = {program.data(), const_cast<char*>(title.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end, or the read below would wait
        // forever if the child died without printing anything.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        unsigned long id = 0;
        if (in && fscanf(in, "%lu", &id) == 1) window = id;
        if (in) fclose(in);
    }
    // waitpid() collects the child, so the process is gone when the destructor returns. The X
    // server may drop its window slightly later, hence the polling in the test for gone windows.
    ~OtherApplication() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
    WindowHandle window = 0;
};

TEST(LinuxDesktop, ForegroundWindowTitleProcessAndExecutable) {
    Desktop& desktop = *platform().desktop;
    OtherApplication other("Notes \xE2\x80\x94 draft.txt");
    ASSERT_NE(other.window, 0u);
    const std::string id = std::to_string(other.window);
    // Tried repeatedly, since activation can fail until the window manager has taken charge of the
    // new window.
    ASSERT_TRUE(eventually(
        [&] { return run("xdotool windowactivate --sync " + id + " 2>/dev/null") == 0; }));
    ASSERT_TRUE(eventually([&] { return desktop.foreground_window() == other.window; }))
        << "active: " << output_of("xdotool getactivewindow");
    // The title holds a dash of three UTF-8 bytes, so a wrong text encoding would show here.
    EXPECT_EQ(desktop.window_title(other.window), "Notes \xE2\x80\x94 draft.txt");
    EXPECT_EQ(desktop.window_process_id(other.window), other.pid);
    EXPECT_EQ(desktop.process_executable_name(other.pid), "lirevo_x_test_window");
    EXPECT_TRUE(desktop.is_window(other.window));
    auto rect = desktop.window_rect(other.window);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width, 320);
    EXPECT_EQ(rect->height, 200);

    // A second window takes the foreground first; otherwise the first would already be in front
    // and restore_and_activate() would have nothing to prove.
    OtherApplication second("Second");
    ASSERT_TRUE(eventually([&] {
        return run("xdotool windowactivate --sync " + std::to_string(second.window) +
                   " 2>/dev/null") == 0;
    }));
    ASSERT_TRUE(desktop.restore_and_activate(other.window));
    EXPECT_TRUE(eventually([&] { return desktop.foreground_window() == other.window; }));
}

TEST(LinuxDesktop, GoneWindowsAnswerAsFailed) {
    Desktop& desktop = *platform().desktop;
    WindowHandle gone = 0;
    {
        OtherApplication other("Short lived");
        gone = other.window;
    }
    // Waits until the server has dropped the window, so that the calls below are made on an id
    // that no longer exists.
    ASSERT_TRUE(eventually([&] { return !desktop.is_window(gone); }));
    EXPECT_FALSE(desktop.window_title(gone).has_value());
    EXPECT_FALSE(desktop.window_rect(gone).has_value());
    EXPECT_FALSE(desktop.window_process_id(gone).has_value());
    EXPECT_FALSE(desktop.restore_and_activate(gone));
    // Process ids are positive, so this one cannot belong to a process.
    EXPECT_FALSE(desktop.process_executable_name(-5).has_value());
}

// A reparenting window manager puts a frame of its own around an application's window and
// sets WM_STATE on the application's: the frame leads to the application's window, which is
// its own. Made here, as such a window manager does (the frame override-redirect, so that
// the session's own window manager leaves both alone).
TEST(LinuxDesktop, TheClientWindowOfAWindowManagersFrame) {
    Desktop& desktop = *platform().desktop;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    // A new connection may get the id range of one that just closed (the earlier tests'
    // windows): a window manager still working through events of those windows (a map
    // request of one that went at once) would take a new window of the same id for one of
    // them. Pixmaps take the first ids of the range first.
    std::vector<Pixmap> spacers;
    for (int i = 0; i < 64; ++i) spacers.push_back(XCreatePixmap(d, root, 1, 1, 1));
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const Window frame = XCreateWindow(d, root, 50, 50, 340, 240, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &unmanaged);
    const Window decoration = XCreateSimpleWindow(d, frame, 0, 0, 340, 20, 0, 0, 0);
    const Window holder = XCreateSimpleWindow(d, frame, 0, 20, 340, 220, 0, 0, 0);
    const Window client = XCreateSimpleWindow(d, holder, 0, 0, 340, 220, 0, 0, 0xffffff);
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    long state[2] = {NormalState, 0};  // no icon window
    XChangeProperty(d, client, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
    long pid = getpid();
    XChangeProperty(d, client, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapSubwindows(d, holder);
    XMapSubwindows(d, frame);
    XMapWindow(d, frame);
    XSync(d, False);

    struct Case {
        const char* name;
        WindowHandle asked;
        std::optional<WindowHandle> expected;
    };
    const Case cases[] = {
        {"the frame leads to the application's window", frame, client},
        {"the application's window is its own", client, client},
        {"a window inside the frame without one below is its own", decoration, decoration},
        {"the root holds every application's window: its own", root, root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop.client_window(c.asked), c.expected) << c.name;
    }
    EXPECT_EQ(desktop.window_process_id(*desktop.client_window(frame)), getpid());
    EXPECT_FALSE(desktop.window_process_id(frame).has_value());

    XDestroyWindow(d, frame);
    for (const Pixmap spacer : spacers) XFreePixmap(d, spacer);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return !desktop.client_window(frame).has_value(); }))
        << "a gone window";
    XCloseDisplay(d);
}

TEST(LinuxDesktop, ScreensOfTheServer) {
    auto screens = platform().desktop->screens();
    ASSERT_TRUE(screens);
    ASSERT_EQ(screens->size(), 1u);
    EXPECT_EQ((*screens)[0], (Screen{0, 0, 1600, 1000}));
    // The desktop and the web toolkit must report the same screens.
    EXPECT_EQ(platform().web->screens(), screens);
}

// The key state comes from events after one look at the key map when the keyboard starts: a
// key already down then, and quick presses and releases after it, must all be seen.
TEST(LinuxKeyboard, KeyStateFromEventsIncludesKeysHeldBeforeTheStart) {
    // Pressed before the keyboard object exists, so no press event will ever reach it for these
    // keys.
    ASSERT_EQ(run("xdotool keydown shift+F9"), 0);
    auto keyboard = linux_backend::make_x11_keyboard();
    // Asked without polling: the state must be right as soon as the constructor has returned.
    EXPECT_EQ(keyboard->is_combination_held("shift+f9"), true);
    ASSERT_EQ(run("xdotool keyup F9"), 0);
    EXPECT_TRUE(eventually([&] { return keyboard->is_combination_held("shift+f9") == false; }));
    // Releasing F9 must clear that key alone; shift, known only from the first look, stays held.
    EXPECT_EQ(keyboard->is_combination_held("shift"), true);
    ASSERT_EQ(run("xdotool keyup shift"), 0);
    EXPECT_TRUE(eventually([&] { return keyboard->is_combination_held("shift") == false; }));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(run("xdotool keydown F9"), 0);
        EXPECT_TRUE(eventually([&] { return keyboard->is_combination_held("f9") == true; }));
        ASSERT_EQ(run("xdotool keyup F9"), 0);
        EXPECT_TRUE(eventually([&] { return keyboard->is_combination_held("f9") == false; }));
    }
}

TEST(LinuxKeyboard, HeldCombinationsFollowTheRealKeyState) {
    Keyboard& keyboard = *platform().keyboard;
    // A known combination that is not held answers false, while an unknown key name, further down,
    // gives no value at all.
    EXPECT_EQ(keyboard.is_combination_held("ctrl+alt+r"), false);
    ASSERT_EQ(run("xdotool keydown ctrl+alt+r"), 0);
    EXPECT_TRUE(eventually([&] { return keyboard.is_combination_held("ctrl+alt+r") == true; }));
    // The order in which the keys are named makes no difference.
    EXPECT_EQ(keyboard.is_combination_held("alt+ctrl+r"), true);
    EXPECT_EQ(keyboard.is_combination_held("ctrl+alt+s"), false);
    ASSERT_EQ(run("xdotool keyup ctrl+alt+r"), 0);
    EXPECT_TRUE(eventually([&] { return keyboard.is_combination_held("ctrl+alt+r") == false; }));
    EXPECT_FALSE(keyboard.is_combination_held("ctrl+nosuchkey").has_value());

    // true presses the key and false releases it. The release is sent separately so that the state
    // in between can be seen, and so that no key stays down for the following tests.
    ASSERT_TRUE(keyboard.send_keys({{"f8", true}}));
    EXPECT_TRUE(eventually([&] { return keyboard.is_combination_held("f8") == true; }));
    ASSERT_TRUE(keyboard.send_keys({{"f8", false}}));
    EXPECT_TRUE(eventually([&] { return keyboard.is_combination_held("f8") == false; }));
    EXPECT_FALSE(keyboard.send_keys({{"nosuchkey", true}}));
}

// A hotkey fires once when its combination is released, whichever key goes up first, and
// never for a part of it; the keys are not taken from the application in front.
TEST(LinuxKeyboard, ReleaseHotkeysFireOncePerReleaseOfTheWholeCombination) {
    struct Case {
        const char* what;
        const char* combination;
        std::vector<const char*> commands;  // xdotool arguments, in order
        int fires;
    };
    // When the modifier goes up first, that release already ends the combination and fires; the
    // later release of F9 must add nothing, so the count is 1. The cases with a part of the
    // combination expect 0.
    const std::vector<Case> cases = {
        {"a tap", "f8", {"key F8"}, 1},
        {"held, then released", "f8", {"keydown F8", "sleep 0.3", "keyup F8"}, 1},
        {"three taps", "f8", {"key F8", "key F8", "key F8"}, 3},
        {"another key", "f8", {"key F7"}, 0},
        {"the modifier goes up first",
         "ctrl+f9",
         {"keydown ctrl", "keydown F9", "keyup ctrl", "keyup F9"},
         1},
        {"the key without its modifier", "ctrl+f9", {"key F9"}, 0},
        {"the modifier alone", "ctrl+f9", {"key ctrl"}, 0},
        {"either Control key", "ctrl+f9", {"key Control_R+F9"}, 1},
    };
    auto keyboard = linux_backend::make_x11_keyboard();
    // The keyboard handles events in order on one thread: once F12 has gone down and up
    // again, every key sent before it has been handled, hotkeys included.
    auto settle = [&] {
        // F12 belongs to none of the combinations under test, so it marks a point in the event
        // stream without firing anything. A failed ASSERT in here leaves just the lambda, not the
        // test.
        ASSERT_EQ(run("xdotool keydown F12"), 0);
        ASSERT_TRUE(eventually([&] { return keyboard->is_combination_held("f12") == true; }));
        ASSERT_EQ(run("xdotool keyup F12"), 0);
        ASSERT_TRUE(eventually([&] { return keyboard->is_combination_held("f12") == false; }));
    };
    for (const auto& c : cases) {
        // Atomic because the hotkey runs on the keyboard's thread. The hotkey refers to this
        // local, so it has to be unregistered before the loop body ends.
        std::atomic<int> fires{0};
        auto id = keyboard->register_hotkey(c.combination, [&] { ++fires; });
        ASSERT_TRUE(id) << c.what;
        for (const char* command : c.commands) ASSERT_EQ(run(std::string("xdotool ") + command), 0);
        settle();
        EXPECT_EQ(fires.load(), c.fires) << c.what;
        EXPECT_TRUE(keyboard->unregister_hotkey(id.value())) << c.what;
        // Presses the keys of all the cases again; with the hotkey removed, the count must stay
        // where it was.
        ASSERT_EQ(run("xdotool key F8 key F9 key ctrl+F9"), 0);
        settle();
        EXPECT_EQ(fires.load(), c.fires) << c.what << ": called after it was removed";
    }
    EXPECT_FALSE(keyboard->register_hotkey("ctrl+nosuchkey", [] {}));
    EXPECT_FALSE(keyboard->unregister_hotkey(12345));

    std::atomic<int> fires{0};
    ASSERT_TRUE(keyboard->register_hotkey("f8", [&] { ++fires; }));
    keyboard->remove_all_hooks();
    ASSERT_EQ(run("xdotool key F8"), 0);
    settle();
    EXPECT_EQ(fires.load(), 0) << "remove_all_hooks left a hotkey";
}

// The polling loop's key-state query and the release hook both see every press of the
// play/stop key: together they must count each press once, short taps the poll may miss and
// long presses it sees on many passes alike.
TEST(LinuxKeyboard, PollAndReleaseHookTogetherCountEachPressOnce) {
    auto keyboard = linux_backend::make_x11_keyboard();
    // Shared by the hook and the polling thread. Whichever of on_release() and poll() is the one
    // to account for a press returns true, and that side alone adds to the count.
    PlayStopEdge edge;
    std::atomic<int> presses{0};
    std::atomic<bool> stop{false};
    ASSERT_TRUE(keyboard->register_hotkey("f8", [&] {
        if (edge.on_release()) ++presses;
    }));
    std::thread poll([&] {
        while (!stop) {
            // A query that gives no value is treated as the key being up.
            if (edge.poll([&] { return keyboard->is_combination_held("f8").value_or(false); }))
                ++presses;
            // The pause varies from 0.5 to just under 5.5 ms, so that passes fall at different
            // moments of a press instead of in step with it.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + std::rand() % 5000));
        }
    });
    int sent = 0;
    // Six rounds of three presses, 18 in all: one without a pause, one held for about 100 ms and
    // one for about 10 ms, which is close to the polling interval.
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(run("xdotool key --delay 0 F8"), 0);
        ++sent;
        ASSERT_EQ(run("xdotool keydown F8 sleep 0.1 keyup F8"), 0);
        ++sent;
        ASSERT_EQ(run("xdotool keydown F8 sleep 0.01 keyup F8"), 0);
        ++sent;
        std::this_thread::sleep_for(30ms);
    }
    // Waits for at least the expected number, then 200 ms more, so that a press counted twice has
    // time to show up before the exact comparison at the end.
    EXPECT_TRUE(eventually([&] { return presses.load() >= sent; }));
    std::this_thread::sleep_for(200ms);
    stop = true;
    // The polling thread uses the keyboard and these locals, so it is joined before the hooks go
    // and the test returns.
    poll.join();
    keyboard->remove_all_hooks();
    EXPECT_EQ(presses.load(), sent);
}

// An API whose page reports back what it received.
class EchoApi : public ScriptApi {
  public:
    EchoApi() : ScriptApi("echo") {
        expose("ready", [] { return Json{{"greeting", "h\u00e9llo"}, {"n", 3}}; });
        expose("fails", []() -> Json { throw std::runtime_error("out of order"); });
        expose("report", [this](const Json& value) {
            std::lock_guard lock(mutex);
            reports.push_back(value);
            return true;
        });
    }
    std::vector<Json> get() {
        std::lock_guard lock(mutex);
        return reports;
    }
    std::mutex mutex;
    std::vector<Json> reports;
};

TEST(GtkWebToolkit, PagesCallTheirApiAndTakeScriptsFromAnyThread) {
    testing::TempDir web;
    std::filesystem::create_directories(web / "js");
    std::filesystem::copy_file(std::string(SOURCE_DIR) + "/webui/js/bridge.js",
                               web / "js" / "bridge.js");
    testing::write_file(web / "echo.html",
                        R"(<!doctype html><html><body><script src="js/bridge.js"></script>
<script>
window.__lirevo_apply_state = function (patch) { lirevo.call("report", {patch: patch}); };
function failure(key) {
  return function (e) {
    var record = {};
    record[key] = {name: e.name, kind: e.kind, message: e.message};
    return lirevo.call("report", record);
  };
}
lirevo.call("ready").then(function (r) { return lirevo.call("report", r); })
  .then(function () { return lirevo.call("no_such_method", 1); })
  .then(function (r) { return lirevo.call("report", {unknown: r}); }, failure("unknown"))
  .then(function () { return lirevo.call("fails"); })
  .then(function (r) { return lirevo.call("report", {fails: r}); }, failure("fails"));
</script></body></html>)");

    platform();  // GTK is set up once for the process
    auto toolkit = linux_backend::make_gtk_web_toolkit(web.path());
    auto api = std::make_shared<EchoApi>();
    WindowOptions options;
    options.title = "Lirevo Test";
    options.page = "echo.html";
    options.width = 300;
    options.height = 120;
    options.frameless = true;
    options.on_top = true;
    options.resizable = false;
    options.hidden = true;
    options.api = api;
    auto window = toolkit->create_window(options);
    ASSERT_TRUE(window);
    std::atomic<int> closings{0};
    window->set_closing_handler([&] { ++closings; });

    std::promise<void> checked;
    std::thread driver([&] {
        EXPECT_TRUE(eventually([&] { return api->get().size() >= 3; }, 20s));
        auto reports = api->get();
        if (reports.size() >= 3) {
            EXPECT_EQ(reports[0], (Json{{"greeting", "h\u00e9llo"}, {"n", 3}}));
            // Failed calls reject the page's promise with their kind and message.
            EXPECT_EQ(reports[1], (Json{{"unknown",
                                         {{"name", "LirevoCallError"},
                                          {"kind", "unknown_method"},
                                          {"message", "no such operation"}}}}));
            EXPECT_EQ(reports[2], (Json{{"fails",
                                         {{"name", "LirevoCallError"},
                                          {"kind", "failed"},
                                          {"message", "out of order"}}}}));
        }
        // A patch handed over from this (non-GTK) thread reaches the page.
        EXPECT_TRUE(window->apply_state("{\"from\": \"thread\"}"));
        EXPECT_TRUE(eventually([&] { return api->get().size() >= 4; }, 10s));
        if (api->get().size() >= 4) {
            EXPECT_EQ(api->get()[3], (Json{{"patch", {{"from", "thread"}}}}));
        }

        EXPECT_TRUE(window->resize(410, 90));
        EXPECT_TRUE(window->move(123, 77));
        EXPECT_TRUE(window->show());
        auto handle = window->handle();
        EXPECT_TRUE(handle.has_value());
        if (handle) {
            const std::string id = std::to_string(*handle);
            EXPECT_TRUE(eventually([&] {
                return output_of("xdotool getwindowgeometry " + id +
                                 " | tr -s ' ' | grep Geometry") == " Geometry: 410x90";
            })) << output_of("xdotool getwindowgeometry " + id);
            EXPECT_TRUE(eventually([&] {
                return output_of("xprop -id " + id + " _NET_WM_STATE")
                           .find("_NET_WM_STATE_ABOVE") != std::string::npos;
            }));
            EXPECT_NE(output_of("xprop -id " + id + " _MOTIF_WM_HINTS"), "");
            EXPECT_TRUE(window->set_dark_title_bar(true));
            EXPECT_TRUE(eventually([&] {
                return output_of("xprop -id " + id + " _GTK_THEME_VARIANT").find("\"dark\"") !=
                       std::string::npos;
            }));
            // A theme change later turns it back to light.
            EXPECT_TRUE(window->set_dark_title_bar(false));
            EXPECT_TRUE(eventually([&] {
                return output_of("xprop -id " + id + " _GTK_THEME_VARIANT").find("\"light\"") !=
                       std::string::npos;
            }));
        }
        auto rect = window->rect();
        EXPECT_TRUE(rect.has_value());
        if (rect) {
            EXPECT_EQ(rect->x, 123);
            EXPECT_EQ(rect->y, 77);
            EXPECT_EQ(rect->width, 410);
        }
        window->destroy();
        EXPECT_FALSE(window->alive());
        EXPECT_FALSE(window->evaluate_script("1"));
        EXPECT_FALSE(window->show());
        EXPECT_FALSE(window->rect().has_value());
        window->destroy();
        checked.set_value();
    });
    EXPECT_TRUE(toolkit->run_event_loop(false)) << "the loop ends when the last window is gone";
    driver.join();
    EXPECT_EQ(closings, 1) << "the closing handler runs once";
}

// The names of the threads of this process's web processes, as they are now.
std::set<std::string> web_process_threads() {
    std::set<std::string> names;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name)) names.insert(name);
        }
    }
    return names;
}

// Each collection of a page's heap woke a team of marking threads, about one per core, many
// times a second while the page merely sat there: the collector marks on its own thread.
TEST(GtkWebToolkit, CollectionsOfAPageWakeNoMarkingTeam) {
    testing::TempDir web;
    std::filesystem::create_directories(web / "js");
    std::filesystem::copy_file(std::string(SOURCE_DIR) + "/webui/js/bridge.js",
                               web / "js" / "bridge.js");
    // Garbage every 10 ms: the heap is collected over and over while the threads are watched.
    testing::write_file(web / "garbage.html",
                        R"(<!doctype html><html><body><script src="js/bridge.js"></script>
<script>
var kept = [];
setInterval(function () {
  var junk = [];
  for (var i = 0; i < 20000; ++i) junk.push({n: i, s: "x" + i});
  kept[Math.floor(Math.random() * 50)] = junk;
}, 10);
lirevo.call("ready").then(function () { return lirevo.call("report", {started: true}); });
</script></body></html>)");

    platform();
    auto toolkit = linux_backend::make_gtk_web_toolkit(web.path());
    auto api = std::make_shared<EchoApi>();
    WindowOptions options;
    options.title = "Lirevo Garbage Test";
    options.page = "garbage.html";
    options.width = 200;
    options.height = 80;
    options.hidden = true;
    options.api = api;
    auto window = toolkit->create_window(options);
    ASSERT_TRUE(window);

    std::thread driver([&] {
        EXPECT_TRUE(eventually([&] { return !api->get().empty(); }, 20s));
        std::set<std::string> seen;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            seen.merge(web_process_threads());
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(seen.count("WebKitWebProces")) << "no web process of this test was found";
        EXPECT_FALSE(seen.count("HeapHelper")) << "the collector's marking helpers ran";
        window->destroy();
    });
    EXPECT_TRUE(toolkit->run_event_loop(false));
    driver.join();
}

// A page that builds itself from a slow `ready` answer.
class SlowReadyApi : public ScriptApi {
  public:
    SlowReadyApi() : ScriptApi("slow") {
        expose("ready", [this]() {
            // The delay leaves the page unpainted for 800 ms, long enough for the polling below to
            // catch a window shown too soon.
            std::this_thread::sleep_for(800ms);
            // Set before the answer is returned, so a page that shows the colour implies that this
            // is true.
            answered = true;
            return Json{{"colour", "#ff00ff"}};
        });
    }
    std::atomic<bool> answered{false};
};

// The colour of one screen pixel as "#rrggbb" (lower case).
std::string pixel_at(int x, int y) {
    // Captures the root window, so the result is what is visible on the screen at that point,
    // whichever window drew it.
    const std::string out = output_of("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                                      std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    // The header line starts with '#' too, so the search begins after the first line break.
    // Without one, nothing is found and the result is empty.
    const auto hash = out.find('#', out.find('\n'));  // after the header line
    if (hash == std::string::npos || out.size() < hash + 7) return "";
    std::string colour = out.substr(hash, 7);
    // The cast is needed because tolower() is undefined for negative char values.
    for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return colour;
}

// The lowest opacity the window and its frames ask the compositor for (1 when none).
double least_opacity(WindowHandle window) {
    double least = 1;
    std::string id = std::to_string(window);
    // Climbs from the window to its parents, since a window manager's frame may carry the opacity
    // instead. It stops at the root window, or after five levels at the latest.
    for (int level = 0; level < 5; ++level) {
        const std::string value = output_of("xprop -id " + id + " _NET_WM_WINDOW_OPACITY");
        const auto eq = value.find("= ");
        // The value is a 32-bit number whose maximum, 4294967295, means opaque; 2147483648 would
        // give about 0.5. If the property is not set there is no "= " and the level is passed
        // over.
        if (eq != std::string::npos)
            least = std::min(least, std::stod(value.substr(eq + 2)) / 4294967295.0);
        const std::string tree = output_of("xwininfo -tree -id " + id + " | grep 'Parent window'");
        if (tree.find("(the root window)") != std::string::npos) break;
        const auto hex = tree.find("0x");
        if (hex == std::string::npos || tree.compare(hex, 4, "0x0 ") == 0) break;
        // Takes the parent's id, from "0x" up to the next blank, for the next round.
        id = tree.substr(hex, tree.find(' ', hex) - hex);
    }
    return least;
}

TEST(GtkWebToolkit, AWindowAppearsOnlyOnceItsPageHasPainted) {
    testing::TempDir web;
    std::filesystem::create_directories(web / "js");
    std::filesystem::copy_file(std::string(SOURCE_DIR) + "/webui/js/bridge.js",
                               web / "js" / "bridge.js");
    testing::write_file(web / "slow.html",
                        R"(<!doctype html><html><body style="margin:0"><script src="js/bridge.js">
</script><script>
lirevo.call("ready").then(function (r) {
  document.body.style.background = r.colour;
  document.body.style.height = "100vh";
});
</script></body></html>)");

    platform();
    auto toolkit = linux_backend::make_gtk_web_toolkit(web.path());
    auto api = std::make_shared<SlowReadyApi>();
    WindowOptions options;
    options.title = "Lirevo Paint Test";
    options.page = "slow.html";
    options.width = 300;
    options.height = 120;
    options.x = 200;
    options.y = 150;
    options.frameless = true;
    options.api = api;  // not hidden: shown as soon as it can be
    auto window = toolkit->create_window(options);
    ASSERT_TRUE(window);

    std::thread driver([&] {
        // Until the page shows its colour, the window must not be on screen opaque: every
        // look at it finds it unmapped, transparent, or already painted.
        int looks = 0, early = 0;
        std::string first_early;
        // Ends successfully on the first look that finds the page's colour. The earlier looks are
        // counted as they happen, so a single bad one is remembered even if the page paints later.
        const bool painted = eventually(
            [&] {
                ++looks;
                const auto handle = window->handle();
                if (!handle) return false;
                const bool viewable =
                    output_of("xwininfo -id " + std::to_string(*handle) + " | grep 'Map State'")
                        .find("IsViewable") != std::string::npos;
                // Visibility is read before the colour. If the window was already visible and
                // opaque, the later pixel must show the page, so a window appearing between the
                // two readings raises no false alarm.
                if (!viewable || least_opacity(*handle) < 1) return false;
                // The middle of the window: 200 + 300 / 2 = 350 across and 150 + 120 / 2 = 210
                // down.
                const std::string colour = pixel_at(350, 210);
                if (colour == "#ff00ff") return true;
                // Keeps the first wrong colour for the message, where it helps to tell a blank
                // window from something else.
                if (early++ == 0) first_early = colour;
                return false;
            },
            20s);
        EXPECT_TRUE(painted) << "the window never showed its page";
        EXPECT_TRUE(api->answered);
        EXPECT_EQ(early, 0) << early << " of " << looks
                            << " looks found the window on screen before its page painted "
                               "(first colour seen: "
                            << first_early << ")";
        // Reached after failed checks too, as they do not end the thread; without it the loop
        // below would not return.
        window->destroy();
    });
    EXPECT_TRUE(toolkit->run_event_loop(false));
    driver.join();
}

}  // namespace
}  // namespace lirevo
