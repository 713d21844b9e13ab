#include "platform/linux/x11_desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib's Status macro is not used here and would clash with other names.
#undef Status

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/api/change_watch.hpp"

namespace lirevo::linux_backend {
namespace {

// Xlib's default handler ends the process on an error such as BadWindow. With this one the failing
// call merely returns its failure value, which the callers test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Reads a whole window property; empty when absent.
std::vector<unsigned char> read_property(Display* d, Window w, Atom property, Atom type,
                                         int& format_out, unsigned long& items_out) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> result;
    format_out = 0;
    items_out = 0;
    // The length is counted in 32-bit units, so 1 << 20 asks for up to 4 MiB. Type acts as a
    // filter: a property of another type comes back without items.
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual_type, &format, &items,
                           &after, &data) != Success) {
        return result;
    }
    if (data != nullptr && actual_type != None) {
        // Xlib hands out format 32 items as C longs whatever their width, so on a 64-bit system
        // three atoms take 24 bytes, not 12.
        size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        result.assign(data, data + items * unit);
        format_out = format;
        items_out = items;
    }
    if (data) XFree(data);
    return result;
}

std::optional<unsigned long> read_cardinal(Display* d, Window w, Atom property, Atom type) {
    int format = 0;
    unsigned long items = 0;
    auto data = read_property(d, w, property, type, format, items);
    // Both checks are needed: on a type mismatch the server still reports the property's real
    // format, but with zero items, and the copy below would read from an empty buffer.
    if (format != 32 || items < 1) return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

// Whether the window manager lists _NET_ACTIVE_WINDOW in _NET_SUPPORTED: it may set the
// property itself only once a window has been activated (openbox does, on a desktop where
// nothing was shown yet).
bool supports_active_window(Display* d) {
    int format = 0;
    unsigned long items = 0;
    const auto data = read_property(
        d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, format, items);
    if (format != 32) return false;
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    // The second condition keeps the copy inside the buffer: with 8-byte atoms, i = 2 needs 24
    // bytes.
    for (unsigned long i = 0; i < items && (i + 1) * sizeof(Atom) <= data.size(); ++i) {
        Atom atom = None;
        std::memcpy(&atom, data.data() + i * sizeof(Atom), sizeof atom);
        if (atom == active) return true;
    }
    return false;
}

// The root window's _NET_ACTIVE_WINDOW, read once and then kept up to date from its
// PropertyNotify events on a connection of its own.
class ActiveWindowWatch {
  public:
    ActiveWindowWatch()
        : thread_(
              [this](Display* d) {
                  property_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
                  // Selected before the first read, so a change that falls between the two still
                  // arrives as an event.
                  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
                  read(d);
                  // Written before the thread starts and not changed afterwards, so other threads
                  // can read it without an atomic.
                  managed_ =
                      read_cardinal(d, DefaultRootWindow(d), property_, XA_WINDOW).has_value() ||
                      supports_active_window(d);
                  return true;
              },
              [this](Display* d, XEvent& event) {
                  // The root window reports changes of all its properties here. Deleting this one
                  // also sends a PropertyNotify; the read then finds nothing and stores 0.
                  if (event.type == PropertyNotify && event.xproperty.atom == property_) read(d);
              }) {}

    // False when the watch could not start; the caller then asks the server itself.
    bool watching() const { return thread_.running(); }
    // Whether a window manager names the active window: it did when the watch started, or it
    // lists the property as supported and sets it once a window first gets the focus (right
    // after the session starts nothing has had it yet). Without one the foreground comes from
    // the input focus, which no event here reports.
    bool managed() const { return managed_; }
    WindowHandle value() const { return value_.load(); }
    // Called after every change of the value.
    ChangeCallback& on_change() { return on_change_; }

  private:
    void read(Display* d) {
        auto active = read_cardinal(d, DefaultRootWindow(d), property_, XA_WINDOW);
        const WindowHandle value = active ? static_cast<WindowHandle>(*active) : 0;
        // A window manager may rewrite the property with the same window; comparing with the
        // exchanged value keeps that from calling the callback. The new value is stored first, so
        // a callback that asks for it sees it.
        if (value_.exchange(value) != value) on_change_();
    }

    Atom property_ = None;
    bool managed_ = false;
    std::atomic<WindowHandle> value_{0};
    ChangeCallback on_change_;
    // Declared last: its setup and its thread use the fields above, so they must be built before
    // it and destroyed only after its thread has been joined.
    XEventThread thread_;
};

class X11Desktop final : public Desktop {
  public:
    bool make_dpi_aware() override {
        // X11 positions and sizes are physical pixels already.
        return true;
    }

    bool watch_changes(std::function<void()> on_change) override {
        // Without a manager that names the active window no event would report a change, so false
        // tells the caller that the callback will not be used.
        if (!active_.watching() || !active_.managed()) return false;
        active_.on_change().set(std::move(on_change));
        return true;
    }

    std::optional<WindowHandle> foreground_window() override {
        // The window manager names the active window on the root; the watcher keeps its
        // value, so this answers without asking the server.
        if (active_.watching()) {
            if (auto active = active_.value(); active != 0) return active;
        } else {
            // The lock lives only in this branch. It must be released before focus_toplevel(),
            // which takes the same non-recursive mutex.
            std::lock_guard lock(x_.mutex());
            Display* d = x_.get();
            if (!d) return std::nullopt;
            if (auto active = read_cardinal(d, DefaultRootWindow(d), x_.atom("_NET_ACTIVE_WINDOW"),
                                            XA_WINDOW)) {
                if (*active != 0) return static_cast<WindowHandle>(*active);
            }
        }
        return focus_toplevel();
    }

    std::optional<std::string> window_title(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return std::nullopt;
        int format = 0;
        unsigned long items = 0;
        auto name = read_property(d, window, x_.atom("_NET_WM_NAME"), x_.atom("UTF8_STRING"),
                                  format, items);
        if (format == 8 && !name.empty()) return std::string(name.begin(), name.end());
        char* legacy = nullptr;
        if (XFetchName(d, window, &legacy) && legacy) {
            std::string title = legacy;
            XFree(legacy);
            return title;
        }
        // An existing window without a title gives an empty string; nullopt is kept for a missing
        // window or connection.
        return std::string();
    }

    std::optional<Rect> window_rect(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        XWindowAttributes attributes;
        if (!d || !XGetWindowAttributes(d, window, &attributes)) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        // The attributes give a position relative to the parent, which is often the window
        // manager's frame. Translating the window's own (0, 0) gives root coordinates: at (4, 24)
        // inside a borderless frame at (100, 100) the result is (104, 124).
        if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
            return std::nullopt;
        }
        return Rect{x, y, attributes.width, attributes.height};
    }

    std::optional<int> window_process_id(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return std::nullopt;
        auto pid = read_cardinal(d, window, x_.atom("_NET_WM_PID"), XA_CARDINAL);
        if (!pid || *pid == 0) return std::nullopt;
        return static_cast<int>(*pid);
    }

    std::optional<std::string> process_executable_name(int process_id) override {
        if (process_id <= 0) return std::nullopt;
        std::error_code ec;
        // Fails through ec rather than an exception when the process has ended or its link may not
        // be read.
        auto target =
            std::filesystem::read_symlink("/proc/" + std::to_string(process_id) + "/exe", ec);
        if (ec) return std::nullopt;
        std::string name = target.filename().string();
        // A replaced binary reads "name (deleted)".
        if (auto pos = name.find(" (deleted)"); pos != std::string::npos) name.erase(pos);
        // Lower case makes the result independent of the file's spelling: a link to "/opt/Editor
        // (deleted)" ends up as "editor".
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name.empty()) return std::nullopt;
        return name;
    }

    std::vector<std::string> window_class_names(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return {};
        XClassHint hint{};
        std::vector<std::string> names;
        if (XGetClassHint(d, window, &hint)) {
            if (hint.res_name) names.emplace_back(hint.res_name);
            if (hint.res_class) names.emplace_back(hint.res_class);
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return names;
    }

    bool is_window(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        return d && exists(d, window);
    }

    std::optional<bool> is_minimized(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return std::nullopt;
        const Atom wm_state = x_.atom("WM_STATE");
        // The property's type is the WM_STATE atom too, hence the same atom twice. Its first item
        // is the state; a window without the property gives nullopt, not false.
        auto state = read_cardinal(d, window, wm_state, wm_state);
        if (!state) return std::nullopt;
        return *state == IconicState;
    }

    bool restore_and_activate(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return false;
        Window root = DefaultRootWindow(d);
        // Take it out of the minimised and maximised states, then ask for the focus.
        XEvent state{};
        state.xclient.type = ClientMessage;
        state.xclient.window = window;
        state.xclient.message_type = x_.atom("_NET_WM_STATE");
        state.xclient.format = 32;
        state.xclient.data.l[0] = 0;  // remove
        state.xclient.data.l[1] = static_cast<long>(x_.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
        state.xclient.data.l[2] = static_cast<long>(x_.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        state.xclient.data.l[3] = 1;
        // The message goes to the root with the masks a window manager selects there, which is how
        // it receives requests about windows it manages.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &state);
        // Mapping is what brings an iconified window back; the message above only removes the two
        // maximised states.
        XMapRaised(d, window);
        XEvent activate{};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = window;
        activate.xclient.message_type = x_.atom("_NET_ACTIVE_WINDOW");
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 2;  // from a pager: honoured without a user time
        activate.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
        // No call here waits for a reply, so without the flush the requests could stay in Xlib's
        // buffer. The true that follows means they were sent, not that the window manager obeyed.
        XFlush(d);
        return true;
    }

    std::optional<std::vector<Screen>> screens() override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        std::vector<Screen> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(
                Screen{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
        }
        if (monitors) XRRFreeMonitors(monitors);
        // With no monitor reported, the whole X screen counts as one, so a successful result has
        // at least one entry.
        if (result.empty()) {
            Screen whole{0, 0, DisplayWidth(d, DefaultScreen(d)),
                         DisplayHeight(d, DefaultScreen(d))};
            result.push_back(whole);
        }
        return result;
    }

  private:
    // Without a window manager that names it, walk up from the focus to its toplevel.
    std::optional<WindowHandle> focus_toplevel() {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        Window root = DefaultRootWindow(d);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        // None and PointerRoot are special focus values, not windows, and the root has no toplevel
        // above it.
        if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
        Window current = focus;
        // Each step moves to the parent until that is the root: for a focus C inside B inside A,
        // with A on the root, the result is A. The bound ends the walk after 64 levels, and a
        // window destroyed meanwhile makes XQueryTree fail.
        for (int depth = 0; depth < 64; ++depth) {
            Window root_return = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, current, &root_return, &parent, &children, &count))
                return std::nullopt;
            if (children) XFree(children);
            if (parent == root_return || parent == None) return static_cast<WindowHandle>(current);
            current = parent;
        }
        return std::nullopt;
    }

    // Asks the server each time, so the caller must hold the connection's lock. The answer can be
    // outdated by the next request, which is why later calls check their own results too.
    static bool exists(Display* d, WindowHandle window) {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(d, window, &attributes) != 0;
    }

    XConnection x_;
    ActiveWindowWatch active_;
};

}  // namespace

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {}

XConnection::~XConnection() {
    if (display_) XCloseDisplay(display_);
}

// The caller holds the mutex, which also guards the cache, and has checked that the display is
// open. Passing False creates a missing atom, so a valid name gets a usable one even before
// another client has used it.
unsigned long XConnection::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = XInternAtom(display_, name, False);
    atoms_[name] = a;
    return a;
}

XEventThread::XEventThread(const std::function<bool(Display*)>& setup,
                           std::function<void(Display*, XEvent&)> on_event)
    : on_event_(std::move(on_event)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // An early return leaves the display and descriptor as they are; the destructor releases
    // whatever was opened.
    if (wake_fd_ < 0 || !setup(display_)) return;
    // The thread's poll() does not send buffered requests, so the event selection made by setup is
    // pushed out here.
    XFlush(display_);
    thread_ = std::thread([this] { loop(); });
}

XEventThread::~XEventThread() {
    if (thread_.joinable()) {
        // An eventfd takes a whole 8-byte count. The write makes it readable and ends the poll();
        // the join must come before the descriptor and display are closed, since the loop uses
        // both.
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    if (display_) XCloseDisplay(display_);
}

void XEventThread::loop() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        // Xlib may already have moved events from the socket into its own queue, for instance
        // while waiting for a reply in setup or in a handler. poll() would not report those, so
        // the queue is emptied before each sleep.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            on_event_(display_, event);
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
}

void init_xlib() {
    // Must come before other Xlib calls, because connections here are opened on one thread and
    // used on another. The error handler below applies to the whole process, not to a single
    // connection.
    XInitThreads();
    XSetErrorHandler(ignore_x_error);
}

std::unique_ptr<Desktop> make_x11_desktop() { return std::make_unique<X11Desktop>(); }

}  // namespace lirevo::linux_backend
