/*
 * Keeps an overlay's state in plain fields. create() has to come first: before it, and again after
 * destroy(), pushing, showing and asking for the place or handle answer false or nullopt.
 */
#include "platform/fake/fake_overlay.hpp"

#include <utility>

namespace lirevo::fake {

bool FakeOverlay::create(const Rect& rect) {
    created = true;
    where = rect;
    return true;
}
bool FakeOverlay::update_frame(Image frame, int x, int y) {
    if (!created) return false;
    // An empty frame is accepted but leaves the count, place and last frame as they were.
    if (frame.width <= 0 || frame.height <= 0) return true;
    ++frames;
    where = {x, y, frame.width, frame.height};
    last_frame = std::move(frame);
    return true;
}
bool FakeOverlay::start_pulse(Image a, Image, int x, int y, int) {
    if (!created) return false;
    ++pulses;
    where = {x, y, a.width, a.height};
    last_frame = std::move(a);
    return true;
}
// The && skips the assignment when the window is not created, so `shown` stays unchanged.
bool FakeOverlay::show() { return created && (shown = true); }
bool FakeOverlay::hide() {
    shown = false;
    return created;
}
std::optional<Rect> FakeOverlay::rect() {
    if (!created) return std::nullopt;
    return where;
}
void FakeOverlay::destroy() { created = shown = false; }
std::optional<WindowHandle> FakeOverlay::handle() {
    if (!created) return std::nullopt;
    return 0x7000;
}

}  // namespace lirevo::fake
