/*
 * Turns raw XInput2 button releases into calls of the registered listeners. An `XEventThread` gets
 * two callbacks: `setup` checks the extension and selects the events, and `on_event` filters them,
 * asks for the pointer position and calls the listeners. Adding, removing and calling listeners
 * share one mutex.
 */
#include "platform/linux/x11_mouse.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status

#include <map>
#include <mutex>

#include "platform/linux/x11_desktop.hpp"

namespace lirevo::linux_backend {
namespace {

class X11Mouse final : public Mouse {
  public:
    X11Mouse()
        : thread_([this](Display* d) { return setup(d); },
                  [this](Display* d, XEvent& event) { on_event(d, event); }) {}
    ~X11Mouse() override {
        std::lock_guard lock(mutex_);
        // Emptied under the lock, so an event that arrives before `thread_` is destroyed finds
        // nobody to call.
        listeners_.clear();
    }

    Result<ListenerId> add_click_listener(ClickListener on_left_release) override {
        if (!thread_.running()) return Failure{"the X server has no XInput 2.1 raw button events"};
        std::lock_guard lock(mutex_);
        // Ids count up from 1 and are not reused, so removing an id twice erases nothing the
        // second time.
        const ListenerId id = ++last_id_;
        listeners_.emplace(id, std::move(on_left_release));
        return id;
    }

    void remove_click_listener(ListenerId id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }

  private:
    bool setup(Display* d) {
        int event = 0, error = 0;
        if (!XQueryExtension(d, "XInputExtension", &opcode_, &event, &error)) return false;
        int major = 2, minor = 1;
        // The variables go in as the version wanted and come back as the server's: 2.0 is refused,
        // 2.1 passes.
        if (XIQueryVersion(d, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            return false;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (XISelectEvents(d, DefaultRootWindow(d), &mask, 1) != Success) return false;
        // Waits until the server has handled the selection, so releases are being reported once
        // this returns true.
        XSync(d, False);
        return true;
    }

    void on_event(Display* d, XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_) return;
        if (!XGetEventData(d, cookie)) return;
        // `detail` is the button number and must be read before XFreeEventData releases the data.
        // A right-button release has 3 and stops here.
        const bool left_release = cookie->evtype == XI_RawButtonRelease &&
                                  static_cast<const XIRawEvent*>(cookie->data)->detail == 1;
        XFreeEventData(d, cookie);
        if (!left_release) return;
        // Raw events carry no position: the pointer is asked at once, while it is still
        // where the button went up.
        std::optional<ScreenPoint> at;
        Window root = None, child = None;
        int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
        unsigned int buttons = 0;
        // False when the pointer is on another screen of the display: the listeners then get an
        // empty position.
        if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &window_x,
                          &window_y, &buttons)) {
            at = ScreenPoint{root_x, root_y};
        }
        // The listeners run under the lock: once `remove_click_listener` has returned, the
        // removed one is never called (a listener may remove itself: the lock is recursive).
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : listeners_) {
            if (listener) listener(at);
        }
    }

    int opcode_ = 0;
    std::recursive_mutex mutex_;
    std::map<ListenerId, ClickListener> listeners_;
    ListenerId last_id_ = 0;
    // Last, so that its thread ends before the listeners go.
    XEventThread thread_;
};

}  // namespace

std::unique_ptr<Mouse> make_x11_mouse() { return std::make_unique<X11Mouse>(); }

}  // namespace lirevo::linux_backend
