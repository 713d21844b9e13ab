#include "platform/fake/fake_overlay.hpp"

namespace lirevo::fake {

bool FakeOverlay::create(const Rect& rect) {
    created = true;
    where = rect;
    return true;
}
bool FakeOverlay::update_frame(const Image&, int x, int y) {
    if (!created) return false;
    ++frames;
    where.x = x;
    where.y = y;
    return true;
}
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
