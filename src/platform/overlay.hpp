#pragma once
// A transparent, click-through window above every other, showing per-pixel-alpha frames.

#include <optional>

#include "platform/types.hpp"

namespace lirevo {

class OverlayWindow {
  public:
    virtual ~OverlayWindow() = default;
    // Creates the (hidden) window at the rectangle. False when it could not be created.
    virtual bool create(const Rect& rect) = 0;
    // Shows a frame (straight alpha) with its top-left corner at screen point (x, y), moving
    // and resizing the window to it. False when the frame could not be pushed.
    virtual bool update_frame(const Image& frame, int x, int y) = 0;
    // False when the window does not exist.
    virtual bool show() = 0;
    virtual bool hide() = 0;
    // The window's rectangle on screen; nullopt when it does not exist.
    virtual std::optional<Rect> rect() = 0;
    // Destroys the window; safe to call more than once.
    virtual void destroy() = 0;
    // The native handle; nullopt before creation and after destruction.
    virtual std::optional<WindowHandle> handle() = 0;
};

}  // namespace lirevo
