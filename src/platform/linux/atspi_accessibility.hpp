#pragma once
// Other applications' text and fields through AT-SPI 2.

#include <chrono>
#include <memory>

#include "platform/api/accessibility.hpp"
#include "platform/api/desktop.hpp"

namespace lirevo::linux_backend {

// Talks to the accessibility bus over a private D-Bus connection of its own (libatspi shares
// its connection with GTK's accessibility bridge of this process and runs that bridge's
// handlers on whichever thread waits for a reply). Every call waits at most `call_wait` for
// each application's answer. Applications of this process are skipped: answering them needs
// the GTK thread, which may be the caller. `desktop` (may be null) tells which application
// and frame an X window is: its process, title and rectangle. Without it a window is the
// active frame of any other application. Ranges measure in screen coordinates, clipped to
// their text object's own rectangle (text scrolled out of view reports none): an application
// that answers in window coordinates only, or whose answers are off its X window by a
// constant, is brought onto the screen by the offset between its accessible frame and the X
// window (platform/linux/atspi_geometry.hpp), found once per capture.
std::unique_ptr<Accessibility> make_atspi_accessibility(
    std::chrono::milliseconds call_wait = std::chrono::milliseconds(1000),
    Desktop* desktop = nullptr);

}  // namespace lirevo::linux_backend
