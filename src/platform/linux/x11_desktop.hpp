#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/api/desktop.hpp"

struct _XDisplay;
union _XEvent;

namespace lirevo::linux_backend {

// Prepares Xlib for use from several threads and makes X errors on the backend's own
// connections non-fatal. Call before GTK opens its display.
void init_xlib();

std::unique_ptr<Desktop> make_x11_desktop();

// One connection to the X server, used under its own lock.
class XConnection {
  public:
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    _XDisplay* get() const { return display_; }
    std::mutex& mutex() { return mutex_; }
    // The atom of a name, asked of the server once.
    unsigned long atom(const char* name);

  private:
    _XDisplay* display_;
    std::mutex mutex_;
    std::map<std::string, unsigned long> atoms_;
};

// A connection of its own whose events one thread handles as they arrive; between events the
// thread sleeps in poll(), so it costs nothing while nothing happens. `setup` runs on the
// calling thread before the thread starts (select the events, read the state they change);
// when it returns false, or the display cannot be opened, no thread runs and `running` is
// false. `on_event` runs on the thread for each event. Destruction stops the thread.
class XEventThread {
  public:
    XEventThread(const std::function<bool(_XDisplay*)>& setup,
                 std::function<void(_XDisplay*, _XEvent&)> on_event);
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;
    bool running() const { return thread_.joinable(); }

  private:
    void loop();

    _XDisplay* display_ = nullptr;
    int wake_fd_ = -1;
    std::function<void(_XDisplay*, _XEvent&)> on_event_;
    std::thread thread_;
};

}  // namespace lirevo::linux_backend
