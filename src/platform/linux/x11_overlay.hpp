#pragma once
// The word-track overlay on X11: an override-redirect window of a 32-bit ARGB visual with an
// empty input shape (every click reaches the window below), never focused, run by a thread
// of its own with its own X connection. Frames go to the server through shared memory
// (XShm), or through plain XPutImage where shared memory cannot be attached.
//
// Per-pixel alpha needs a compositing manager. Without one (no owner of _NET_WM_CM_S<n>,
// watched while the window lives) the window's bounding shape becomes the frame's pixels of
// alpha 128 or more, painted opaque in their own colour: the underline and the chip stay
// visible, the soft glow and the faint Bionic marks are left out, and nothing around them
// turns black.

#include <memory>

#include "platform/api/overlay.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<OverlayWindow> make_x11_overlay();

namespace detail {
// Alpha from which a pixel is part of the window's shape when no compositor runs.
inline constexpr int OPAQUE_SHAPE_ALPHA = 128;
}  // namespace detail

}  // namespace lirevo::linux_backend
