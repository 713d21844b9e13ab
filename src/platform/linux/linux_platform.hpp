#pragma once
// The Linux desktop backend: X11, GTK 3 and WebKitGTK.

#include "platform/platform.hpp"

namespace lirevo::linux_backend {

// Prepares Xlib and GTK for this process (call once, on the main thread, before anything
// else) and builds every service. The web toolkit's event loop must run on this thread.
Platform make_linux_platform();

}  // namespace lirevo::linux_backend
