// The X11 screen-area picker and screen grab on a real X server (scripts/xsession), driven
// with xdotool: the grabs are always given back, also on Escape and on a cancelled drag.

// clang-format off
// GoogleTest before Xlib, whose macro None breaks its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
// clang-format on
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_screen_area.hpp"

// Each test starts the picker on a worker thread through the fixture, waits until its window
// exists and its grabs are held, then plays the user by sending input with xdotool processes. The
// outcome comes back through a future with a ten-second limit, and a separate X connection then
// probes whether pointer and keyboard can be grabbed again. Input sent before the picker is ready
// would be lost, so the wait must come between the start and the first key or button. The last
// test needs no picker: it compares captured image sizes with the screen bounds.
extern char** environ;

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Runs xdotool with the arguments and waits for it; its exit code.
int xdotool(std::vector<std::string> args) {
    // The name must go in before the pointers are collected, because argv points into these
    // strings and an insertion would move them.
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting a negative result. A failed start
    // and a death by signal both come out as -1, distinct from any exit code.
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether another client can take the pointer and the keyboard now (then gives them back).
bool grabs_free() {
    // The X server ties grabs to a client connection, so a fresh connection is refused while
    // another one holds them, even within the same process.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    // Both grabs are tried before either result is judged, and both are released afterwards;
    // ungrabbing something this client does not hold has no effect.
    const bool pointer = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    const bool keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime) == GrabSuccess;
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return pointer && keyboard;
}

// Waits until the picker's window is on screen and holds the grabs.
void wait_for_picker() {
    // Returns void because FAIL may only be used in a function that does. The window alone is not
    // enough: it can be found before the grabs are taken.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (xdotool({"search", "--name", "Lirevo screen area"}) == 0 && !grabs_free()) return;
        std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the picker did not appear";
}

class ScreenAreaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/xsession)";
        xdotool({"mousemove", "10", "10"});
    }
    std::future<Result<std::optional<Rect>>> pick() {
        // The async policy forces a real thread; a deferred task would not start until get(), and
        // the picker would never show while the test waits for it.
        return std::async(std::launch::async, [this] { return picker->pick_area(PickerLook{}); });
    }
    std::unique_ptr<RegionPicker> picker = linux_backend::make_x11_region_picker();
};

TEST_F(ScreenAreaTest, EscapeCancelsAndReleasesTheGrabs) {
    auto result = pick();
    wait_for_picker();
    EXPECT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto picked = result.get();
    // Two layers are checked: the Result holds a value, meaning no error, and the optional inside
    // it is empty, meaning cancelled.
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_FALSE(picked.value());
    EXPECT_TRUE(grabs_free());
    EXPECT_NE(xdotool({"search", "--name", "Lirevo screen area"}), 0) << "the window is gone";
}

TEST_F(ScreenAreaTest, EscapeDuringADragCancels) {
    auto result = pick();
    wait_for_picker();
    // Button 1 stays down when this xdotool call ends, so Escape arrives in mid-drag. The release
    // further down keeps it from staying pressed for later tests.
    xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "250"});
    xdotool({"key", "Escape"});
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto picked = result.get();
    ASSERT_TRUE(picked);
    EXPECT_FALSE(picked.value());
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(grabs_free());
}

TEST_F(ScreenAreaTest, DragsGiveTheAreaOrCancelWhenTooSmall) {
    struct Case {
        int x0, y0, x1, y1;
        std::optional<Rect> expected;
    };
    // The expected area has its origin at the smaller coordinates: 300 - 100 = 200 wide and 250 -
    // 120 = 130 high in either direction. One short side, 4 or 3 pixels, is enough to cancel.
    const Case cases[] = {
        {100, 120, 300, 250, Rect{100, 120, 200, 130}},
        {300, 250, 100, 120, Rect{100, 120, 200, 130}},  // dragged up and left
        {100, 100, 104, 200, std::nullopt},              // 4 x 100
        {100, 100, 300, 103, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1 - c.x0) + " x " + std::to_string(c.y1 - c.y0));
        auto result = pick();
        wait_for_picker();
        xdotool({"mousemove", std::to_string(c.x0), std::to_string(c.y0), "mousedown", "1"});
        xdotool({"mousemove", std::to_string(c.x1), std::to_string(c.y1), "mouseup", "1"});
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        auto picked = result.get();
        ASSERT_TRUE(picked) << picked.error();
        EXPECT_EQ(picked.value(), c.expected);
        EXPECT_TRUE(grabs_free());
    }
}

TEST_F(ScreenAreaTest, GrabsAreClippedToTheScreen) {
    auto capture = linux_backend::make_x11_screen_capture();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    struct Case {
        Rect area;
        std::optional<std::pair<int, int>> size;
    };
    // Only the part on screen is returned: 30 x 40 at (-10, -10) loses 10 each way and leaves 20 x
    // 30. An empty area or one wholly outside gives no image.
    const Case cases[] = {
        {{10, 20, 30, 40}, std::pair{30, 40}},
        {{-10, -10, 30, 40}, std::pair{20, 30}},
        {{width - 10, height - 5, 100, 100}, std::pair{10, 5}},
        {{0, 0, 0, 10}, std::nullopt},
        {{width + 10, 0, 50, 50}, std::nullopt},
        {{-100, -100, 50, 50}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.x) + "," + std::to_string(c.area.y));
        auto image = capture->grab(c.area);
        // Stops unless both are present or both absent, so c.size holds a value once the missing
        // image has been skipped.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (!image) continue;
        EXPECT_EQ(image->width, c.size->first);
        EXPECT_EQ(image->height, c.size->second);
        // Four bytes per pixel with no row padding.
        EXPECT_EQ(image->rgba.size(), static_cast<size_t>(image->width) * image->height * 4);
    }
}

}  // namespace
}  // namespace lirevo
