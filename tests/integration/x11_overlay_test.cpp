// The X11 overlay window against a real X server (inside scripts/xsession, which runs
// openbox and xcompmgr): its visual and flags, clicks passing through, frames on screen with
// and without a compositor, X errors, frames larger than the screen.

#include "platform/linux/x11_overlay.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

// Handed to posix_spawnp in the last test, so that the new compositor inherits DISPLAY and
// connects to the same X server.
extern char** environ;

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using linux_backend::make_x11_overlay;

// The channels are int, not bytes, so that screen_pixel can return -1 for a failed read, a value
// no real pixel has.
struct Rgba {
    int r, g, b, a;
};

Image solid(int w, int h, Rgba c) {
    Image image{w, h, {}};
    // Four bytes per pixel, row after row without padding. The cast comes first so that the whole
    // product is computed in size_t and not in int.
    image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = static_cast<std::uint8_t>(c.r);
        image.rgba[i + 1] = static_cast<std::uint8_t>(c.g);
        image.rgba[i + 2] = static_cast<std::uint8_t>(c.b);
        image.rgba[i + 3] = static_cast<std::uint8_t>(c.a);
    }
    return image;
}

// A frame: transparent, with an opaque red block at (20..59, 10..29), cut to the frame.
Image marked_frame(int w, int h) {
    Image image = solid(w, h, {0, 0, 0, 0});
    for (int y = 10; y < std::min(30, h); ++y)
        for (int x = 20; x < std::min(60, w); ++x) {
            // Byte offset of the pixel: in a frame 100 wide, (40, 20) starts at (20 * 100 + 40) *
            // 4 = 8160. Only red and alpha are written, since green and blue are already 0.
            auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = 255;
            p[3] = 255;
        }
    return image;
}

// Polls every 20ms until the check holds or the limit passes. The check runs many times, so it
// must bear repetition, and it may collect state across calls.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last try after the limit, so that a condition that came true during the final sleep
    // still counts.
    return check();
}

// The fixture has its own connection to the X server and never passes it to the overlay, so the
// tests see the overlay's window as any other client would. What the overlay does may therefore
// show up here with a delay, which is why many checks go through eventually().
class X11OverlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        // A failed assertion here skips the test body, but TearDown still runs, hence its null
        // checks.
        ASSERT_NE(display_, nullptr) << "needs an X server (scripts/xsession)";
        // Xlib's default handler ends the process on an X error. The handler is process-wide, so
        // this one also covers requests made on other connections.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (below_) XDestroyWindow(display_, below_);
        if (display_) XCloseDisplay(display_);
    }

    // A plain white window below, counting the clicks it gets.
    void open_window_below(int x, int y, int w, int h) {
        const int screen = DefaultScreen(display_);
        below_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, w, h, 0, 0,
                                     WhitePixel(display_, screen));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // exactly where asked, no frame
        // Must happen before the window is mapped: the window manager steps in at the map request
        // and would otherwise place and frame the window.
        XChangeWindowAttributes(display_, below_, CWOverrideRedirect, &attributes);
        XSelectInput(display_, below_, ButtonPressMask | ExposureMask);
        XMapRaised(display_, below_);
        // Waits until the server has handled the requests so far. False keeps the events already
        // queued.
        XSync(display_, False);
    }
    // Empties the whole event queue and drops whatever is not a click on the window below. Each
    // call therefore counts only the clicks since the previous one.
    int clicks_below() {
        int clicks = 0;
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress && event.xbutton.window == below_) ++clicks;
        }
        return clicks;
    }
    Rgba screen_pixel(int x, int y) {
        // Reads from the root window, so the result is what is on screen there, whichever window
        // drew it. The shifts take the value as 0xRRGGBB: 0xFF0000 gives 255, 0, 0. After a failed
        // read the -1 values match neither red_at nor white_at.
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF), 255};
    }
    bool red_at(int x, int y) {
        const Rgba p = screen_pixel(x, y);
        return p.r > 200 && p.g < 60 && p.b < 60;
    }
    bool white_at(int x, int y) {
        const Rgba p = screen_pixel(x, y);
        return p.r > 200 && p.g > 200 && p.b > 200;
    }

    Display* display_ = nullptr;
    Window below_ = 0;
};

TEST_F(X11OverlayTest, ArgbOverrideRedirectWithAnEmptyInputShape) {
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({200, 150, 300, 80}));
    ASSERT_TRUE(overlay->handle());
    EXPECT_EQ(overlay->rect(), (Rect{200, 150, 300, 80}));
    ASSERT_TRUE(overlay->update_frame(marked_frame(300, 80), 200, 150));
    ASSERT_TRUE(overlay->show());
    const auto window = static_cast<Window>(*overlay->handle());
    XWindowAttributes attributes{};
    // The window is mapped over another connection, so it may not be viewable yet when show()
    // returns.
    ASSERT_TRUE(eventually([&] {
        return XGetWindowAttributes(display_, window, &attributes) &&
               attributes.map_state == IsViewable;
    }));
    EXPECT_EQ(attributes.depth, 32);
    EXPECT_TRUE(attributes.override_redirect);
    // Starts at -1 so that the 0 expected below must have come from the call. An input shape
    // without rectangles means that no point of the window takes the pointer.
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    if (rects) XFree(rects);
    // Never the focus.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    EXPECT_NE(focus, window);
    overlay->destroy();
    EXPECT_FALSE(overlay->handle());
    EXPECT_FALSE(overlay->rect());
    overlay->destroy();  // a second time does nothing
    EXPECT_FALSE(overlay->update_frame(marked_frame(10, 10), 0, 0));
    EXPECT_FALSE(overlay->show());
}

TEST_F(X11OverlayTest, ClicksReachTheWindowBelowAndTheFrameIsOnScreen) {
    open_window_below(100, 100, 400, 200);
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({150, 150, 100, 50}));
    overlay->update_frame(marked_frame(100, 50), 150, 150);
    overlay->show();
    // Red where the frame is opaque; the window below shows through the transparent rest.
    EXPECT_TRUE(eventually([&] { return red_at(150 + 40, 150 + 20); }));
    // The overlay starts at (150, 150), so the red block covers (170..209, 160..179) on screen.
    // This point, (230, 190), is inside the overlay but outside the block.
    EXPECT_TRUE(white_at(150 + 80, 150 + 40));
    // Discards what is queued so far, so that the count after the fake click starts from zero.
    clicks_below();
    // The pointer goes to the opaque red part, where the overlay visibly covers the window below;
    // the click has to pass through even there. The release follows the press so that the button
    // is not left down for later tests.
    XTestFakeMotionEvent(display_, -1, 150 + 40, 150 + 20, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
    EXPECT_TRUE(eventually([&] { return clicks_below() > 0; }));
    // Hidden: gone from the screen; shown again: the last frame is back.
    overlay->hide();
    EXPECT_TRUE(eventually([&] { return white_at(150 + 40, 150 + 20); }));
    overlay->show();
    EXPECT_TRUE(eventually([&] { return red_at(150 + 40, 150 + 20); }));
    // A frame of zero size is not pushed: the window keeps its place and content.
    overlay->update_frame(Image{}, 10, 10);
    overlay->update_frame(Image{0, 5, {}}, 10, 10);
    // Nothing should change here, so there is no condition to poll for. The pause gives a wrongly
    // pushed frame time to show up before the checks.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(overlay->rect(), (Rect{150, 150, 100, 50}));
    EXPECT_TRUE(red_at(150 + 40, 150 + 20));
    overlay->destroy();
    EXPECT_TRUE(eventually([&] { return white_at(150 + 40, 150 + 20); }));
}

TEST_F(X11OverlayTest, FramesMoveTheWindowAndAreCutToTheScreen) {
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({-100, -100, 5000, 4000}));
    overlay->show();
    const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
    // The frame spans -100..4899 by -100..3899 and so sticks out on every side of a smaller
    // screen. On one of 1280x800 the window should end up as {0, 0, 1280, 800}.
    overlay->update_frame(solid(5000, 4000, {0, 0, 255, 128}), -100, -100);
    EXPECT_TRUE(eventually([&] { return overlay->rect() == Rect{0, 0, screen_w, screen_h}; }));
    overlay->update_frame(marked_frame(120, 60), 300, 320);
    EXPECT_TRUE(eventually([&] { return overlay->rect() == Rect{300, 320, 120, 60}; }));
    EXPECT_TRUE(eventually([&] { return red_at(300 + 30, 320 + 15); }));
    // Entirely off the screen: not pushed, the window stays.
    overlay->update_frame(marked_frame(50, 50), -500, -500);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(overlay->rect(), (Rect{300, 320, 120, 60}));
    overlay->destroy();
}

TEST_F(X11OverlayTest, AnXErrorOnTheWindowIsSurvived) {
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({50, 50, 80, 40}));
    // Someone else destroys the window: every later request of the overlay fails.
    XDestroyWindow(display_, static_cast<Window>(*overlay->handle()));
    // The window must be gone on the server before the overlay sends its next request, or the
    // calls below could still succeed.
    XSync(display_, False);
    // Still true: the return value does not tell that the window is gone.
    EXPECT_TRUE(overlay->update_frame(marked_frame(80, 40), 50, 50));
    overlay->show();
    overlay->hide();
    overlay->start_pulse(marked_frame(80, 40), solid(80, 40, {0, 0, 0, 0}), 50, 50, 20);
    // Lets the pulse run against the dead window for a while, so that destroy() has to stop it in
    // that state.
    std::this_thread::sleep_for(150ms);
    const auto start = std::chrono::steady_clock::now();
    overlay->destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(overlay->handle());
    // A new overlay works as before.
    auto next = make_x11_overlay();
    EXPECT_TRUE(next->create({50, 50, 80, 40}));
    next->destroy();
}

TEST_F(X11OverlayTest, PulseAlternatesUntilAFrameReplacesIt) {
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({400, 400, 100, 50}));
    overlay->show();
    overlay->start_pulse(marked_frame(100, 50), solid(100, 50, {0, 255, 0, 255}), 400, 400, 60);
    // The two pulse frames are never on screen together, so one sample cannot show both colors.
    // The flags stay set across the polls, and polling ends once both have been seen.
    bool saw_red = false, saw_green = false;
    eventually(
        [&] {
            const Rgba p = screen_pixel(440, 420);
            saw_red = saw_red || (p.r > 200 && p.g < 60);
            saw_green = saw_green || (p.g > 200 && p.r < 60);
            return saw_red && saw_green;
        },
        3s);
    EXPECT_TRUE(saw_red);
    EXPECT_TRUE(saw_green);
    overlay->update_frame(solid(100, 50, {0, 0, 255, 255}), 400, 400);
    std::this_thread::sleep_for(200ms);
    // Blue is in neither pulse frame. Five samples 40ms apart, after a pause, would catch a pulse
    // that still puts red or green back on screen.
    for (int i = 0; i < 5; ++i) {
        const Rgba p = screen_pixel(440, 420);
        EXPECT_TRUE(p.b > 200 && p.r < 60 && p.g < 60);
        std::this_thread::sleep_for(40ms);
    }
    overlay->destroy();
}

// Stops the session's compositor (by killing the client that owns the compositing
// selection) for the test and starts a fresh one afterwards.
TEST_F(X11OverlayTest, WithoutACompositorTheMarksStayVisibleAndNothingTurnsBlack) {
    // By the window manager conventions a compositor owns this selection for screen 0, so its
    // owner tells whether one is running.
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    const Window owner = XGetSelectionOwner(display_, selection);
    if (owner != None) {
        // Closes the connection of the client that created the owner window, which ends the
        // compositor without knowing its process id.
        XKillClient(display_, owner);
        XSync(display_, False);
    }
    // The server clears the selection once the owner is gone. The rest of the test means nothing
    // while a compositor runs, so a failure stops it here.
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(display_, selection) == None; }));
    open_window_below(600, 100, 300, 200);
    auto overlay = make_x11_overlay();
    ASSERT_TRUE(overlay->create({650, 150, 100, 50}));
    overlay->update_frame(marked_frame(100, 50), 650, 150);
    overlay->show();
    EXPECT_TRUE(eventually([&] { return red_at(650 + 40, 150 + 20); }));
    EXPECT_TRUE(white_at(650 + 80, 150 + 40));  // transparent part: the window below
    // Together with the point above this checks both sides of the block: (5, 5) lies before it,
    // (80, 40) beyond it.
    EXPECT_TRUE(white_at(650 + 5, 150 + 5));
    // A compositor that starts later takes over: the picture stays right.
    pid_t compositor = 0;
    // posix_spawnp takes an array of non-const char pointers ending in null, so the name is a
    // writable array and not a literal.
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(posix_spawnp(&compositor, "xcompmgr", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(display_, selection) != None; }));
    // Owning the selection does not mean that the new compositor has painted yet. Without the
    // pause, the checks below could pass on the picture left from before.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(eventually([&] { return red_at(650 + 40, 150 + 20); }));
    EXPECT_TRUE(eventually([&] { return white_at(650 + 80, 150 + 40); }));
    overlay->destroy();
    // The compositor stays for the rest of the session.
    (void)compositor;
}

}  // namespace
}  // namespace lirevo
