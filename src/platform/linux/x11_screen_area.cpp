/*
 * Reads pixels of the X root window into RGBA images, and lets the user drag out a rectangle on a
 * dimmed still of the screen. Both jobs open a display connection of their own and have closed it
 * by the time their caller gets the answer. A capture clips its rectangle first, since the shared
 * grab routine needs one that lies on the root window. The picker takes its still, maps its
 * window, waits until it is mapped, draws, grabs pointer and keyboard, then handles events until
 * Escape or a left release ends it.
 */
#include "platform/linux/x11_screen_area.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace lirevo::linux_backend {

namespace {

// The smallest area that counts, in pixels each way.
constexpr int MIN_AREA_SIDE = 5;
// How long a grab of pointer or keyboard is tried while another client holds it.
constexpr auto GRAB_TRIES = 50;
// Slept after each refused try: 50 tries wait about half a second for the pointer, and the
// keyboard gets as long again.
constexpr auto GRAB_RETRY = std::chrono::milliseconds(10);
// Black at this alpha leaves 65 % of the brightness: white (255) becomes about 166.
constexpr double DIM_ALPHA = 0.35;
constexpr double HINT_POINTS = 13;
// The hint's vertical centre, in pixels from the top of the window.
constexpr double HINT_Y = 40;

// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16. A mask of zero gives 0;
// without that test the loop would not end.
int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The root window's pixels in the rectangle, which must lie on the root window.
std::optional<Image> grab_root(Display* display, const Rect& area) {
    // A rectangle reaching past the root window raises an X error instead of giving a smaller
    // image, hence the precondition.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                             static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                             AllPlanes, ZPixmap);
    if (!shot) return std::nullopt;
    Image image;
    image.width = area.width;
    image.height = area.height;
    image.rgba.resize(static_cast<size_t>(area.width) * area.height * 4);
    const int rs = mask_shift(shot->red_mask);
    const int gs = mask_shift(shot->green_mask);
    const int bs = mask_shift(shot->blue_mask);
    // Shifted down, a mask is also its channel's largest value: 0xf800 shifted by 11 gives 31.
    const unsigned long rm = shot->red_mask >> rs;
    const unsigned long gm = shot->green_mask >> gs;
    const unsigned long bm = shot->blue_mask >> bs;
    // Stretches a channel to 0..255 whatever its depth: 16 of 31 becomes 131. A channel without a
    // mask reads as 0 instead of dividing by zero.
    auto scale = [](unsigned long v, unsigned long max) {
        return static_cast<std::uint8_t>(max ? v * 255 / max : 0);
    };
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x, out += 4) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            out[0] = scale((pixel >> rs) & rm, rm);
            out[1] = scale((pixel >> gs) & gm, gm);
            out[2] = scale((pixel >> bs) & bm, bm);
            out[3] = 255;
        }
    }
    XDestroyImage(shot);
    return image;
}

// Intersects the rectangle with the root window; x -10 with width 100 becomes x 0 with width 90.
// The far edges are summed as long, so a large x plus width does not overflow int. An empty or
// wholly outside rectangle gives nullopt.
std::optional<Rect> clip_to_root(Display* display, const Rect& area) {
    XWindowAttributes root{};
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root)) return std::nullopt;
    const long left = std::max<long>(area.x, 0);
    const long top = std::max<long>(area.y, 0);
    const long right = std::min<long>(static_cast<long>(area.x) + area.width, root.width);
    const long bottom = std::min<long>(static_cast<long>(area.y) + area.height, root.height);
    if (area.width <= 0 || area.height <= 0 || right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)};
}

class X11ScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> grab(const Rect& area) override {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return std::nullopt;
        std::optional<Image> image;
        // A rectangle off the screen and a failed grab both leave the image empty, and both still
        // reach the close below.
        if (auto clipped = clip_to_root(display, area)) image = grab_root(display, *clipped);
        XCloseDisplay(display);
        return image;
    }
};

// Turns "#RRGGBB" into cairo's 0..1 channels: "#4DE0FF" gives about 0.302, 0.878 and 1.0. A string
// of another length or without the leading # gives the fallback.
void parse_colour(const std::string& hex, double rgb[3], const double fallback[3]) {
    unsigned value = 0;
    if (hex.size() == 7 && hex[0] == '#' && std::sscanf(hex.c_str() + 1, "%6x", &value) == 1) {
        rgb[0] = ((value >> 16) & 0xff) / 255.0;
        rgb[1] = ((value >> 8) & 0xff) / 255.0;
        rgb[2] = (value & 0xff) / 255.0;
        return;
    }
    std::copy(fallback, fallback + 3, rgb);
}

// One showing of the picker. Everything it takes from the X server is given back in the
// destructor, whichever way the showing ended.
class PickerSession {
  public:
    explicit PickerSession(const PickerLook& look) : look_(look) {}
    // A copy would release the same X and cairo handles a second time.
    PickerSession(const PickerSession&) = delete;
    PickerSession& operator=(const PickerSession&) = delete;

    ~PickerSession() {
        if (!display_) return;
        // The showing may have ended at any step, so each item is released only if it was taken.
        // The cairo context and surface go before the window they draw on, and the connection goes
        // last.
        if (keyboard_grabbed_) XUngrabKeyboard(display_, CurrentTime);
        if (pointer_grabbed_) XUngrabPointer(display_, CurrentTime);
        if (cairo_) cairo_destroy(cairo_);
        if (surface_) cairo_surface_destroy(surface_);
        if (backdrop_) cairo_surface_destroy(backdrop_);
        if (window_) XDestroyWindow(display_, window_);
        if (cursor_) XFreeCursor(display_, cursor_);
        // Waits until the server has processed the releases, so the window is gone before the
        // caller goes on.
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    // Call once per session: a second run would overwrite handles the destructor has to release. A
    // success holding nullopt means the user cancelled; a Failure means the picker could not be
    // set up.
    Result<std::optional<Rect>> run() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return Failure{"cannot open the X display"};
        const int screen = DefaultScreen(display_);
        const Window root = RootWindow(display_, screen);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        if (width_ <= 0 || height_ <= 0) return Failure{"the screen has no size"};
        // Taken before the window exists, or the picker would photograph itself.
        if (!make_backdrop()) return Failure{"cannot read the screen"};

        XSetWindowAttributes attributes{};
        // The window manager neither places nor focuses such a window, so it can cover the whole
        // screen, but keys reach it reliably only through the keyboard grab.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        cursor_ = XCreateFontCursor(display_, XC_crosshair);
        attributes.cursor = cursor_;
        window_ = XCreateWindow(
            display_, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
            CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor, &attributes);
        if (!window_) return Failure{"cannot create the picker window"};
        XStoreName(display_, window_, "Lirevo screen area");
        XMapRaised(display_, window_);
        surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen),
                                             width_, height_);
        cairo_ = cairo_create(surface_);
        // Drawing to an unmapped window is lost, and the server refuses a pointer grab on one. The
        // mask takes only structure events from the queue and leaves Expose for the loop.
        for (XEvent event; !mapped_;) {
            XWindowEvent(display_, window_, StructureNotifyMask, &event);
            if (event.type == MapNotify) mapped_ = true;
        }
        // Drawn before the grabs, so the picture already stands while they are retried.
        draw();
        if (!grab()) return Failure{"another program holds the pointer or the keyboard"};
        return loop();
    }

  private:
    // Repacks the RGBA bytes into cairo's RGB24 words, red in bits 16 to 23: bytes 4d e0 ff become
    // 0x004de0ff.
    bool make_backdrop() {
        const auto shot = grab_root(display_, Rect{0, 0, width_, height_});
        if (!shot) return false;
        backdrop_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        if (cairo_surface_status(backdrop_) != CAIRO_STATUS_SUCCESS) return false;
        // Cairo requires a flush before its pixels are touched directly and a mark_dirty
        // afterwards.
        cairo_surface_flush(backdrop_);
        auto* data = cairo_image_surface_get_data(backdrop_);
        const int stride = cairo_image_surface_get_stride(backdrop_);
        for (int y = 0; y < height_; ++y) {
            // Cairo's rows lie stride bytes apart, which may include padding; the grabbed image is
            // packed at width * 4.
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
            const std::uint8_t* in = shot->rgba.data() + static_cast<size_t>(y) * width_ * 4;
            for (int x = 0; x < width_; ++x, in += 4) {
                row[x] = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            }
        }
        cairo_surface_mark_dirty(backdrop_);
        return true;
    }

    // Needs both grabs. If only one succeeds its flag stays set, and the destructor gives it back.
    bool grab() {
        for (int i = 0; i < GRAB_TRIES && !pointer_grabbed_; ++i) {
            pointer_grabbed_ =
                XGrabPointer(display_, window_, False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, window_, cursor_, CurrentTime) == GrabSuccess;
            if (!pointer_grabbed_) std::this_thread::sleep_for(GRAB_RETRY);
        }
        for (int i = 0; i < GRAB_TRIES && !keyboard_grabbed_; ++i) {
            keyboard_grabbed_ = XGrabKeyboard(display_, window_, False, GrabModeAsync,
                                              GrabModeAsync, CurrentTime) == GrabSuccess;
            if (!keyboard_grabbed_) std::this_thread::sleep_for(GRAB_RETRY);
        }
        return pointer_grabbed_ && keyboard_grabbed_;
    }

    // Blocks on the event queue until the user finishes or cancels; every cancel returns a success
    // holding nullopt.
    Result<std::optional<Rect>> loop() {
        for (;;) {
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
                case Expose:
                    // The count is the number of Expose events still to follow, so a burst causes
                    // one full redraw.
                    if (event.xexpose.count == 0) draw();
                    break;
                case KeyPress:
                    // Index 0 is the key's unshifted symbol, so Escape works with modifiers held.
                    if (XLookupKeysym(&event.xkey, 0) == XK_Escape) return std::optional<Rect>{};
                    break;
                case ButtonPress:
                    if (event.xbutton.button == Button1) {
                        start_x_ = current_x_ = event.xbutton.x_root;
                        start_y_ = current_y_ = event.xbutton.y_root;
                        pressed_ = true;
                        draw();
                    }
                    break;
                case MotionNotify: {
                    // Skips to the newest queued move, so the outline does not lag behind the
                    // pointer when drawing is slow. The release carries its own position, so
                    // skipped moves cannot change the result.
                    while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &event)) {
                    }
                    if (pressed_) {
                        current_x_ = event.xmotion.x_root;
                        current_y_ = event.xmotion.y_root;
                        draw();
                    }
                    break;
                }
                case ButtonRelease:
                    if (event.xbutton.button != Button1) break;
                    // The button was already down when the picker took the pointer: there is no
                    // starting corner, so this cancels.
                    if (!pressed_) return std::optional<Rect>{};
                    {
                        // Sorting the corners allows a drag in any direction: from (300, 200) to
                        // (100, 250) gives x 100, y 200, 200 wide and 50 high.
                        const int x0 = std::min(start_x_, event.xbutton.x_root);
                        const int y0 = std::min(start_y_, event.xbutton.y_root);
                        const int x1 = std::max(start_x_, event.xbutton.x_root);
                        const int y1 = std::max(start_y_, event.xbutton.y_root);
                        // One short side is enough to cancel: 200 x 4 does, as does a plain click,
                        // while 5 x 5 is accepted.
                        if (x1 - x0 < MIN_AREA_SIDE || y1 - y0 < MIN_AREA_SIDE) {
                            return std::optional<Rect>{};
                        }
                        return std::optional<Rect>{Rect{x0, y0, x1 - x0, y1 - y0}};
                    }
                default:
                    break;
            }
        }
    }

    // Repaints the whole window from the current state. The group collects everything off screen
    // and is painted in one step, so no half-drawn picture shows.
    void draw() {
        static constexpr double ACCENT[3] = {0x4d / 255.0, 0xe0 / 255.0, 1.0};
        static constexpr double HEADING[3] = {1.0, 1.0, 1.0};
        cairo_t* cr = cairo_;
        cairo_push_group(cr);
        cairo_set_source_surface(cr, backdrop_, 0, 0);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, DIM_ALPHA);
        cairo_paint(cr);
        // The hint, with its shadow one pixel to the right.
        cairo_select_font_face(cr, "Segoe UI", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        // Cairo takes pixels here: 13 points at 96 dpi are about 17.3.
        cairo_set_font_size(cr, HINT_POINTS * 96.0 / 72.0);
        cairo_text_extents_t extents{};
        cairo_text_extents(cr, look_.hint.c_str(), &extents);
        // The bearings lead from the text origin to the edge of its ink, so subtracting them
        // centres the ink itself. At width 1920, a text 400 wide with bearing 2 starts at 758 and
        // its ink covers 760 to 1160.
        const double tx = width_ / 2.0 - extents.width / 2 - extents.x_bearing;
        const double ty = HINT_Y - extents.height / 2 - extents.y_bearing;
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, tx + 1, ty + 1);
        cairo_show_text(cr, look_.hint.c_str());
        double heading[3];
        parse_colour(look_.heading_colour, heading, HEADING);
        cairo_set_source_rgb(cr, heading[0], heading[1], heading[2]);
        cairo_move_to(cr, tx, ty);
        cairo_show_text(cr, look_.hint.c_str());
        if (pressed_) {
            double accent[3];
            parse_colour(look_.accent, accent, ACCENT);
            cairo_set_source_rgb(cr, accent[0], accent[1], accent[2]);
            cairo_set_line_width(cr, 2);
            const double x0 = std::min(start_x_, current_x_);
            const double y0 = std::min(start_y_, current_y_);
            // The line is 2 wide and centred on its path; the shift by 1 puts its outer top-left
            // edge on the dragged corner.
            cairo_rectangle(cr, x0 + 1, y0 + 1, std::abs(current_x_ - start_x_),
                            std::abs(current_y_ - start_y_));
            cairo_stroke(cr);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        // Cairo first hands its pending drawing to Xlib, then XFlush sends it to the server
        // without waiting for an answer.
        cairo_surface_flush(surface_);
        XFlush(display_);
    }

    const PickerLook look_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Cursor cursor_ = 0;
    cairo_surface_t* backdrop_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool mapped_ = false;
    bool pointer_grabbed_ = false;
    bool keyboard_grabbed_ = false;
    // Set by a left press and not cleared, since the next left release ends the loop.
    bool pressed_ = false;
    // Root coordinates, which equal window coordinates because the window sits at (0, 0); they
    // mean nothing until pressed_ is set.
    int start_x_ = 0, start_y_ = 0, current_x_ = 0, current_y_ = 0;
};

class X11RegionPicker final : public RegionPicker {
  public:
    Result<std::optional<Rect>> pick_area(const PickerLook& look) override {
        // The picker's display connection and event loop live on a thread of their own, from
        // creation to destruction; the caller waits for it.
        Result<std::optional<Rect>> result = Failure{"the picker did not run"};
        // Capturing by reference is sound because the join below outlasts every use of look and
        // result.
        std::thread picker([&] {
            try {
                // The session is destroyed at the end of this block, so its cleanup is done before
                // the join returns.
                PickerSession session(look);
                result = session.run();
            } catch (const std::exception& error) {
                result = Failure{error.what()};
            }
        });
        picker.join();
        return result;
    }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() {
    return std::make_unique<X11ScreenCapture>();
}

std::unique_ptr<RegionPicker> make_x11_region_picker() {
    return std::make_unique<X11RegionPicker>();
}

}  // namespace lirevo::linux_backend
