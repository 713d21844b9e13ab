/*
 * Shows RGBA images in a borderless, click-through 32-bit X window. Each created overlay has one
 * detached thread that opens its own X connection, owns the window and does the drawing; the
 * caller's side only queues closures under a mutex and wakes the thread through an eventfd. The
 * thread's loop serves X events, queued jobs and the timer of a two-image pulse. A frame is
 * clipped to the screen, premultiplied into an XImage and put, through shared memory where that
 * works. The other operations are refused until `create` has made a window, and again once
 * `destroy` has been called.
 */
#include "platform/linux/x11_overlay.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/api/pixels.hpp"

namespace lirevo::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// X errors on the overlays' own connections are counted per connection and otherwise
// ignored; errors on every other connection go to the handler that was there before.
std::mutex error_lock;
// An entry exists from `watch_errors` to `forget_errors`; its presence is what marks a connection
// as an overlay's.
std::map<Display*, unsigned long> error_counts;
XErrorHandler previous_handler = nullptr;

// Xlib has one error handler for the whole process, so this one sees the errors of every
// connection and tells them apart by display. The inner scope releases the lock before the
// previous handler runs, because that handler is foreign code and may not return: Xlib's default
// one ends the process.
int overlay_error_handler(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(error_lock);
        if (auto it = error_counts.find(display); it != error_counts.end()) {
            ++it->second;
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

void watch_errors(Display* display) {
    static std::once_flag installed;
    // Installed once only: a second XSetErrorHandler would return this very handler as the
    // previous one, and it would then call itself without end.
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(overlay_error_handler); });
    std::lock_guard lock(error_lock);
    error_counts[display] = 0;
}

// Callers compare two readings around a request. X errors arrive asynchronously, so an XSync must
// come before the second reading. The lookup adds an entry for an unknown display, so call it only
// while the display is watched.
unsigned long error_count(Display* display) {
    std::lock_guard lock(error_lock);
    return error_counts[display];
}

// Must come before XCloseDisplay: a later connection could get the same address and would be taken
// for this one.
void forget_errors(Display* display) {
    std::lock_guard lock(error_lock);
    error_counts.erase(display);
}

// What the caller's threads and the window thread share.
struct Shared {
    // Guards every member below except `wake_fd`, which is set before the thread starts and then
    // stays the same.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool ready = false;    // creation finished, either way
    bool ended = false;    // the window thread is done
    bool closing = false;  // destroy has been queued
    // Zero until creation succeeds and again after the end; the public operations take zero as "no
    // window" and refuse.
    Window window = 0;
    // Copy of the window thread's own `rect_`, published for `rect()`.
    Rect rect;
    int wake_fd = -1;
    // Runs when the last owner lets go, so neither side can write to or poll a descriptor that the
    // other has closed.
    ~Shared() {
        if (wake_fd >= 0) close(wake_fd);
    }
};

// The window thread's state: only that thread touches it.
class WindowThread {
  public:
    WindowThread(std::shared_ptr<Shared> shared, Rect rect)
        : shared_(std::move(shared)), rect_(rect) {}

    // The whole life of the thread. The result of `set_up` is published before the loop starts,
    // because `create` waits for it, and `ready` is set on failure too so that the wait ends
    // early. `tear_down` runs in both cases and frees whatever a failed `set_up` left behind.
    void run() {
        const bool created = set_up();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->ready = true;
            if (created) {
                shared_->window = window_;
                shared_->rect = rect_;
            }
        }
        shared_->changed.notify_all();
        if (created)
            loop();
        else
            log_error("LayeredOverlayWindow._run: no window was created");
        tear_down();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->ended = true;
            shared_->window = 0;
            // Jobs that never ran are dropped with the images they hold. With `window` zeroed
            // under the same lock, `invoke` adds no more.
            shared_->queue.clear();
        }
        shared_->changed.notify_all();
    }

    // The jobs the public operations queue.
    void push(const Image& image, int x, int y, const char* what) {
        if (!push_frame(image, x, y))
            log_error(std::string("LayeredOverlayWindow.") + what +
                      ": push_frame failed for window=" + std::to_string(window_));
    }
    void update_frame(Image image, int x, int y) {
        stop_pulse();
        // The image still holds the last frame pushed, premultiplied, at the same place and
        // size: only the pixels that differ from it are premultiplied and put.
        const bool changes_only = bits_hold_last_ && last_ && x == last_x_ && y == last_y_ &&
                                  image.width == last_->width && image.height == last_->height;
        // Taken from the state before this frame: `push_frame` clears `bits_hold_last_`, and
        // `last_` is replaced further down.
        const bool ok = changes_only ? push_changes(image, *last_) : push_frame(image, x, y);
        if (!ok)
            log_error("LayeredOverlayWindow.update_frame: push_frame failed for window=" +
                      std::to_string(window_));
        // Unclipped: the image is the whole frame.
        const bool whole = image_ && image_->width == image.width &&
                           image_->height == image.height && rect_.x == x && rect_.y == y;
        // Without a compositor the image holds straight colours, not premultiplied ones, so the
        // next frame must be pushed in full. The same goes for a clipped frame: 400 pixels wide at
        // x = -10 leaves an image of 390.
        bits_hold_last_ = ok && composited_ && whole;
        last_ = std::move(image);  // pushed again when a compositor comes or goes
        last_x_ = x;
        last_y_ = y;
    }
    // Alternates two images until another frame, `hide` or `quit` stops it. The first image is
    // pushed here and `loop` does the flips: with 550 ms, `b` comes after about 550 ms and `a`
    // again after about 1100.
    void start_pulse(Image a, Image b, int x, int y, int interval_ms) {
        stop_pulse();
        pulse_ = {std::move(a), std::move(b)};
        pulse_x_ = x;
        pulse_y_ = y;
        pulse_phase_ = 0;
        // At least 1 ms: with zero or less the pulse would always be due and `loop` would never
        // sleep.
        pulse_interval_ = std::chrono::milliseconds(std::max(1, interval_ms));
        push(pulse_->first, x, y, "start_pulse");
        next_pulse_ = Clock::now() + pulse_interval_;
    }
    // Mapping makes the server send Expose, and `on_event` answers it by putting the last image,
    // so a frame pushed while the window was hidden appears.
    void show() {
        XMapRaised(display_, window_);
        XFlush(display_);
    }
    void hide() {
        stop_pulse();
        XUnmapWindow(display_, window_);
        XFlush(display_);
    }
    // Runs as a job on the window thread, so `running_` needs no lock. Jobs queued earlier have
    // run by then.
    void quit() {
        stop_pulse();
        running_ = false;
    }

  private:
    // May return false halfway, leaving some members set; `tear_down` checks each one before
    // freeing it.
    bool set_up() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        watch_errors(display_);
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        XVisualInfo info;
        // Depth 32 gives the window an alpha channel, which a compositor needs to blend it with
        // what lies beneath.
        if (!XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
            log_error("LayeredOverlayWindow._run: the X server has no 32-bit TrueColor visual");
            return false;
        }
        visual_ = info.visual;
        // A window whose depth differs from its parent's needs its own colormap and border pixel;
        // with the inherited ones the server answers BadMatch.
        colormap_ = XCreateColormap(display_, root_, visual_, AllocNone);
        XSetWindowAttributes attributes{};
        // Keeps the window manager from placing, framing or focusing the window.
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.colormap = colormap_;
        attributes.save_under = False;
        attributes.event_mask = StructureNotifyMask | ExposureMask;
        // X rejects a zero size, and sizes travel as 16-bit values: a width of 0 becomes 1.
        rect_.width = std::clamp(rect_.width, 1, 32767);
        rect_.height = std::clamp(rect_.height, 1, 32767);
        window_ = XCreateWindow(display_, root_, rect_.x, rect_.y, rect_.width, rect_.height, 0, 32,
                                InputOutput, visual_,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap |
                                    CWSaveUnder | CWEventMask,
                                &attributes);
        // XCreateWindow returns an id before the server has seen the request. Only after this
        // round trip does the error count tell whether the window exists.
        XSync(display_, False);
        if (!window_ || error_count(display_) > 0) {
            log_error("LayeredOverlayWindow._run: XCreateWindow failed");
            // The id names no window, so `tear_down` must not destroy it.
            window_ = 0;
            return false;
        }
        // Clicks pass through: the input shape is empty.
        int event_base = 0, error_base = 0;
        if (XShapeQueryExtension(display_, &event_base, &error_base)) {
            has_shape_ = true;
            XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                    Unsorted);
        } else {
            log_error("LayeredOverlayWindow._run: no SHAPE extension, clicks may not pass through");
        }
        // Never focused, no taskbar entry, not in the window switcher.
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(display_, window_, &hints);
        XClassHint class_hint{const_cast<char*>("lirevo-overlay"),
                              const_cast<char*>("LirevoWordTrackOverlay")};
        XSetClassHint(display_, window_, &class_hint);
        XStoreName(display_, window_, "LirevoWordTrackOverlay");
        const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        const Atom notification = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. An Atom has
        // that type, so its address can be passed as it is.
        XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&notification), 1);
        Atom states[] = {XInternAtom(display_, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(display_, "_NET_WM_STATE_SKIP_PAGER", False),
                         XInternAtom(display_, "_NET_WM_STATE_ABOVE", False)};
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(states), 3);
        // Made from the window, since a GC can only draw on drawables of the same depth.
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        // Whether a compositing manager runs, now and whenever that changes.
        compositor_atom_ =
            XInternAtom(display_, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
        int fixes_error = 0;
        if (XFixesQueryExtension(display_, &fixes_event_base_, &fixes_error)) {
            has_fixes_ = true;
            XFixesSelectSelectionInput(display_, root_, compositor_atom_,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        }
        // Asked after the notifications were selected: in the other order, a compositor starting
        // in between would go unnoticed.
        composited_ = XGetSelectionOwner(display_, compositor_atom_) != None;
        int major = 0, minor = 0;
        Bool pixmaps = False;
        // Tells only that the extension is there. Whether the server can attach a segment is found
        // out in `ensure_image`.
        has_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
        XSync(display_, False);
        return true;
    }

    // The image goes first because detaching its shared memory needs the connection. The XSync
    // collects the errors of these requests while the display is still watched; after
    // `forget_errors` they would go to the previous handler.
    void tear_down() {
        if (!display_) return;
        release_image();
        if (gc_) XFreeGC(display_, gc_);
        if (window_) XDestroyWindow(display_, window_);
        if (colormap_) XFreeColormap(display_, colormap_);
        XSync(display_, False);
        forget_errors(display_);
        XCloseDisplay(display_);
        display_ = nullptr;
        window_ = 0;
    }

    // One pass handles X events, then jobs, then a due pulse flip, and sleeps only when nothing is
    // left. The sleep ends on X traffic, on a wake-up from `wake`, or when the next flip is due.
    void loop() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {shared_->wake_fd, POLLIN, 0}};
        while (running_) {
            while (running_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                on_event(event);
            }
            run_jobs();
            // `quit` may just have run: no flip is drawn after it.
            if (!running_) break;
            if (pulse_ && Clock::now() >= next_pulse_) {
                pulse_phase_ ^= 1;
                push_frame(pulse_phase_ ? pulse_->second : pulse_->first, pulse_x_, pulse_y_);
                next_pulse_ = Clock::now() + pulse_interval_;
            }
            XFlush(display_);
            // No pulse means no deadline: poll waits until a descriptor is ready.
            int timeout = -1;
            if (pulse_)
                timeout = static_cast<int>(std::max<long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(next_pulse_ -
                                                                             Clock::now())
                           .count()));
            // The XSync calls in jobs and flips may have moved events from the socket into Xlib's
            // own queue. Poll sees only the socket and would sleep on them.
            if (XPending(display_) > 0) continue;
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                // Reading resets the counter; otherwise poll would return at once every time. The
                // jobs themselves run at the top of the next pass, after this read, so one queued
                // in between is not missed.
                if (read(shared_->wake_fd, &count, sizeof count) < 0) { /* drained below */
                }
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                log_error("LayeredOverlayWindow._run: the X connection closed");
                break;
            }
        }
    }

    // Runs jobs in the order they were queued until none is left or one of them is `quit`.
    void run_jobs() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->queue.empty()) return;
                // The job is taken out under the lock but runs without it: `push_frame` takes the
                // same mutex to publish the rectangle, and it is not recursive.
                job = std::move(shared_->queue.front());
                shared_->queue.pop_front();
            }
            // An exception leaving the thread's function would end the whole process, so a failed
            // job is logged and the next one runs.
            try {
                job();
            } catch (const std::exception& error) {
                log_error(std::string("LayeredOverlayWindow._on_command: queued fn raised: ") +
                          error.what());
            } catch (...) {
                log_error("LayeredOverlayWindow._on_command: queued fn raised: unknown error");
            }
            if (!running_) return;
        }
    }

    void on_event(const XEvent& event) {
        // An unmapped window keeps no content: the last frame pushed is put back.
        if (event.type == Expose && event.xexpose.window == window_) {
            // Exposed areas come as a series counting down, say 2, 1, 0. The whole image is put
            // once, at the last of them.
            if (event.xexpose.count == 0 && image_ && pushed_) put_image();
            return;
        }
        if (has_fixes_ && event.type == fixes_event_base_ + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.selection != compositor_atom_) return;
            // The other two subtypes report that the owner's window or connection went away, so
            // they count as no compositor.
            const bool now =
                notify.owner != None && notify.subtype == XFixesSetSelectionOwnerNotify;
            if (now != composited_) {
                composited_ = now;
                // The two modes need different pixels and a different window shape, so the frame
                // is built again from the unpremultiplied original.
                if (last_) push_frame(*last_, last_x_, last_y_);
            }
        }
    }

    void stop_pulse() { pulse_.reset(); }

    void release_image() {
        if (image_) {
            if (shm_attached_) XShmDetach(display_, &shm_);
            // XDestroyImage would also free the pixels of a plain image, but those belong to
            // `plain_`, and shared ones to the segment.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        // shmat reports failure as -1, not as null, so both values are excluded.
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        shm_ = {};
        shm_attached_ = false;
        plain_.clear();
        capacity_ = 0;
    }

    // An image of at least width x height pixels, in shared memory when it can be attached.
    bool ensure_image(int width, int height) {
        // Widened before multiplying: 32767 x 32767 x 4 is 4294705156, too large for an int.
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        // Only an exact match is reused: `make_opaque_shape` finds a pixel at (y * width + x) * 4,
        // which fits rows of exactly this width.
        if (image_ && image_->width == width && image_->height == height) return true;
        release_image();
        if (has_shm_) {
            shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (shm_.shmid >= 0) {
                shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
                    // The server only reads the segment, as nothing here copies from the window
                    // into it.
                    shm_.readOnly = True;
                    const unsigned long before = error_count(display_);
                    // A true result means only that the request was sent. A server that cannot
                    // reach the segment, such as one on another machine, answers with an X error,
                    // which the XSync brings in before the count is compared.
                    if (XShmAttach(display_, &shm_)) {
                        XSync(display_, False);
                        shm_attached_ = error_count(display_) == before;
                    }
                }
                // Marks the segment for removal once the last user detaches, so it does not
                // outlive the process even after a crash. Done after the XSync, when the server
                // has already tried to attach.
                shmctl(shm_.shmid, IPC_RMID, nullptr);
                if (!shm_attached_) {
                    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
                    shm_ = {};
                    has_shm_ = false;  // not again for this window: plain XPutImage
                }
            } else {
                has_shm_ = false;
            }
        }
        if (shm_attached_) {
            image_ =
                XShmCreateImage(display_, visual_, 32, ZPixmap, shm_.shmaddr, &shm_, width, height);
        } else {
            // `plain_` owns the pixels and must not be resized while `image_` points into it.
            plain_.assign(bytes, 0);
            image_ = XCreateImage(display_, visual_, 32, ZPixmap, 0,
                                  reinterpret_cast<char*>(plain_.data()), width, height, 32, 0);
        }
        if (!image_) {
            release_image();
            return false;
        }
        capacity_ = bytes;
        return true;
    }

    // Puts the frame's part that lies on the screen into the window, moving and resizing the
    // window to it. Must run on the window thread.
    bool push_frame(const Image& frame, int x, int y) {
        // Cleared before anything can fail or overwrite the image; `update_frame` sets it again
        // when the frame went through whole. Pulse frames leave it cleared.
        bits_hold_last_ = false;
        if (frame.width <= 0 || frame.height <= 0 ||
            frame.rgba.size() < static_cast<std::size_t>(frame.width) * frame.height * 4)
            return false;
        // Only what lies on the screen is pushed.
        const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
        const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        // Summed as long long, since x plus the width may overflow an int. On a 1920 pixel screen,
        // a 400 pixel frame at x = 1900 gives x1 = 1920 and a width of 20.
        const int x1 = std::min<long long>(static_cast<long long>(x) + frame.width, screen_w);
        const int y1 = std::min<long long>(static_cast<long long>(y) + frame.height, screen_h);
        // A frame wholly off the screen is refused; the window keeps its former place and content.
        if (x1 <= x0 || y1 <= y0) return false;
        const int width = x1 - x0, height = y1 - y0;
        const Image* source = &frame;
        Image part;
        if (width != frame.width || height != frame.height) {
            part.width = width;
            part.height = height;
            part.rgba.resize(static_cast<std::size_t>(width) * height * 4);
            // For a frame at (-10, -5), x0 and y0 are 0: row 0 of the part comes from row 5 of the
            // frame, starting at column 10.
            for (int row = 0; row < height; ++row)
                std::memcpy(
                    part.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                    frame.rgba.data() +
                        (static_cast<std::size_t>(row + y0 - y) * frame.width + (x0 - x)) * 4,
                    static_cast<std::size_t>(width) * 4);
            source = &part;
        }
        if (!ensure_image(width, height)) return false;
        auto* bits = reinterpret_cast<std::uint8_t*>(image_->data);
        premultiply_bgra(*source, bits);
        if (!composited_)
            make_opaque_shape(*source, bits);
        else if (shaped_) {
            // A mask of None removes the cut-out left from the time without a compositor; it would
            // clip translucent pixels.
            XShapeCombineMask(display_, window_, ShapeBounding, 0, 0, None, ShapeSet);
            shaped_ = false;
        }
        if (x0 != rect_.x || y0 != rect_.y || width != rect_.width || height != rect_.height) {
            XMoveResizeWindow(display_, window_, x0, y0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
            rect_ = {x0, y0, width, height};
            // Only the copy needs the lock; `rect_` belongs to this thread.
            std::lock_guard lock(shared_->mutex);
            shared_->rect = rect_;
        }
        // No window manager keeps an override-redirect window on top, so each frame raises it
        // again over windows that came up since.
        XRaiseWindow(display_, window_);
        // Read before `put_image`, whose closing XSync brings in the errors of the put and of
        // requests still under way.
        const unsigned long before = error_count(display_);
        put_image();
        // Set even when the server refused the put: the image holds the pixels, and an Expose may
        // put them again.
        pushed_ = true;
        if (error_count(display_) != before) {
            log_error(
                "push_frame: the X server refused the frame for window=" + std::to_string(window_) +
                " size=" + std::to_string(width) + "x" + std::to_string(height) + " pos=(" +
                std::to_string(x0) + "," + std::to_string(y0) + ")");
            return false;
        }
        return true;
    }

    // push_frame for a frame of the last one's size and place whose premultiplied pixels the
    // image still holds: premultiplies and puts only the part that differs from `last`.
    bool push_changes(const Image& frame, const Image& last) {
        if (frame.rgba.size() < static_cast<std::size_t>(frame.width) * frame.height * 4)
            return false;
        auto* bits = reinterpret_cast<std::uint8_t*>(image_->data);
        const Rect changed = premultiply_bgra_changes(frame, last, bits);
        // Raised even when no pixel changed, so that a steady overlay still returns to the top.
        XRaiseWindow(display_, window_);
        if (changed.width <= 0) return true;  // the window shows this frame already
        const unsigned long before = error_count(display_);
        put_image(changed);
        if (error_count(display_) != before) {
            log_error("push_frame: the X server refused the frame for window=" +
                      std::to_string(window_));
            return false;
        }
        return true;
    }

    void put_image() { put_image({0, 0, image_->width, image_->height}); }
    // Source and target offsets are equal because the window is exactly as large as the image.
    void put_image(const Rect& part) {
        const auto width = static_cast<unsigned>(part.width);
        const auto height = static_cast<unsigned>(part.height);
        if (shm_attached_)
            XShmPutImage(display_, window_, gc_, image_, part.x, part.y, part.x, part.y, width,
                         height, False);
        else
            XPutImage(display_, window_, gc_, image_, part.x, part.y, part.x, part.y, width,
                      height);
        // The server has read the shared memory once this returns: the next frame may reuse it.
        XSync(display_, False);
    }

    // Without a compositor: the window is cut to the pixels of alpha 128 or more, and those
    // are shown in their straight colour.
    void make_opaque_shape(const Image& frame, std::uint8_t* bits) {
        // Each run of solid pixels in a row becomes a rectangle one pixel high: columns 3 to 7 of
        // row 2 give {3, 2, 5, 1}.
        std::vector<XRectangle> runs;
        const std::uint8_t* in = frame.rgba.data();
        for (int y = 0; y < frame.height; ++y) {
            int start = -1;
            // Goes one step past the last column, so that a run reaching the right edge is closed
            // too. The bounds test comes first in `solid`, since alpha must not be read there.
            for (int x = 0; x <= frame.width; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * frame.width + x) * 4;
                const bool solid = x < frame.width && in[i + 3] >= detail::OPAQUE_SHAPE_ALPHA;
                if (solid) {
                    // RGBA to BGRA: red 10, green 20, blue 30 are stored as 30, 20, 10, 255,
                    // replacing the premultiplied values.
                    bits[i] = in[i + 2];
                    bits[i + 1] = in[i + 1];
                    bits[i + 2] = in[i];
                    bits[i + 3] = 255;
                    if (start < 0) start = x;
                } else if (start >= 0) {
                    runs.push_back({static_cast<short>(start), static_cast<short>(y),
                                    static_cast<unsigned short>(x - start), 1});
                    start = -1;
                }
            }
        }
        if (!has_shape_) return;
        // The scan goes row by row and left to right, which is the order YXSorted promises the
        // server. With no solid pixel the list is empty and nothing of the window shows.
        XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, runs.data(),
                                static_cast<int>(runs.size()), ShapeSet, YXSorted);
        shaped_ = true;
    }

    std::shared_ptr<Shared> shared_;
    // Where the window is and how large, after clipping; `push_frame` compares with it to skip
    // needless moves.
    Rect rect_;
    Display* display_ = nullptr;
    Window root_ = 0;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    Colormap colormap_ = 0;
    GC gc_ = nullptr;
    bool has_shape_ = false;
    // A bounding shape is set and must be removed when a compositor appears.
    bool shaped_ = false;
    bool has_fixes_ = false;
    int fixes_event_base_ = 0;
    Atom compositor_atom_ = 0;
    bool composited_ = true;
    bool has_shm_ = false;
    bool shm_attached_ = false;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    std::vector<std::uint8_t> plain_;
    std::size_t capacity_ = 0;
    bool running_ = true;
    bool pushed_ = false;  // image_ holds the frame on show
    // image_ holds last_ premultiplied, whole and unchanged, as the window shows it.
    bool bits_hold_last_ = false;
    // The last frame given to `update_frame`, unclipped and not premultiplied; pulse images are
    // not kept here.
    std::optional<Image> last_;
    int last_x_ = 0, last_y_ = 0;
    // Has a value only while pulsing; `loop` takes its timeout from that.
    std::optional<std::pair<Image, Image>> pulse_;
    int pulse_x_ = 0, pulse_y_ = 0, pulse_phase_ = 0;
    std::chrono::milliseconds pulse_interval_{550};
    Clock::time_point next_pulse_;

    friend class X11Overlay;
};

// The caller's side: it never touches X itself but queues closures for the window thread. A true
// result from an operation means the job was queued, not that it succeeded.
class X11Overlay final : public OverlayWindow {
  public:
    ~X11Overlay() override { destroy(); }

    bool create(const Rect& rect) override {
        // `shared_` is kept after `destroy`, so the object cannot be used for a second window.
        if (shared_) return false;  // one window per object
        auto shared = std::make_shared<Shared>();
        shared->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shared->wake_fd < 0) return false;
        auto thread = std::make_shared<WindowThread>(shared, rect);
        thread_ = thread;
        shared_ = shared;
        // The closure's reference keeps the `WindowThread`, and through it the shared state, alive
        // for as long as the thread runs, even if this object goes first.
        std::thread([thread] { thread->run(); }).detach();
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, std::chrono::seconds(2), [&] { return shared->ready; });
        return shared->window != 0;
    }

    bool update_frame(Image frame, int x, int y) override {
        // Jobs hold a plain pointer: a shared one would form a cycle, as the `WindowThread` owns
        // the shared state and that owns the queue. The pointer stays valid because jobs run only
        // on the thread that keeps the object alive.
        return invoke([t = thread_.get(), frame = std::move(frame), x, y]() mutable {
            t->update_frame(std::move(frame), x, y);
        });
    }
    bool start_pulse(Image a, Image b, int x, int y, int interval_ms) override {
        return invoke(
            [t = thread_.get(), a = std::move(a), b = std::move(b), x, y, interval_ms]() mutable {
                t->start_pulse(std::move(a), std::move(b), x, y, interval_ms);
            });
    }
    bool show() override {
        return invoke([t = thread_.get()] { t->show(); });
    }
    bool hide() override {
        return invoke([t = thread_.get()] { t->hide(); });
    }
    std::optional<Rect> rect() override {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->window || shared_->closing) return std::nullopt;
        // The place after the last frame drawn; frames still in the queue do not count yet.
        return shared_->rect;
    }
    void destroy() override {
        if (!shared_) return;
        auto shared = shared_;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->closing && shared->window) {
                shared->closing = true;
                // Queued together with `closing` under one lock, so no job can land behind `quit`.
                shared->queue.push_back([t = thread_.get()] { t->quit(); });
            }
        }
        wake();
        {
            std::unique_lock lock(shared->mutex);
            // Waits at most one second, so a stuck window thread does not block the caller for
            // good.
            shared->changed.wait_for(lock, std::chrono::seconds(1),
                                     [&] { return shared->ended || !shared->ready; });
        }
        // The thread keeps its own references; the wake-up descriptor is closed by whoever
        // lets go of the shared state last.
        std::lock_guard lock(shared->mutex);
        shared->window = 0;
        shared->closing = true;
    }
    std::optional<WindowHandle> handle() override {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->window || shared_->closing) return std::nullopt;
        return static_cast<WindowHandle>(shared_->window);
    }

  private:
    bool invoke(std::function<void()> job) {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            // Tested under the same lock as the push: the window cannot be given up between the
            // two.
            if (!shared_->window || shared_->closing) return false;
            shared_->queue.push_back(std::move(job));
        }
        // After the push, so that the woken thread finds the job.
        wake();
        return true;
    }
    // Each write adds one to the eventfd's counter and a single read takes it all: three quick
    // calls may cause one wake-up, in which `run_jobs` runs all three jobs.
    void wake() {
        const std::uint64_t one = 1;
        if (shared_ && shared_->wake_fd >= 0 && write(shared_->wake_fd, &one, sizeof one) < 0) {
            // The counter is full: the thread is awake already.
        }
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<WindowThread> thread_;
};

}  // namespace

// No thread or X connection is started until `create` is called.
std::unique_ptr<OverlayWindow> make_x11_overlay() { return std::make_unique<X11Overlay>(); }

}  // namespace lirevo::linux_backend
