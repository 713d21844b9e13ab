#pragma once
// A transparent, click-through window above every other, showing per-pixel-alpha frames. The
// window has a thread of its own; every call but create, rect, handle and destroy only queues
// work for it and returns at once, and the queued work runs in call order.

#include <optional>

#include "platform/api/types.hpp"

namespace lirevo {

class OverlayWindow {
  public:
    virtual ~OverlayWindow() = default;
    // Creates the (hidden) window at the rectangle and waits for it (at most 2 s). False when
    // it could not be created.
    virtual bool create(const Rect& rect) = 0;
    // Queues a frame (straight alpha) to be shown with its top-left corner at screen point
    // (x, y), moving and resizing the window to it; stops a running pulse first. A frame of
    // zero width or height is not pushed (the window keeps its content). False when there is
    // no window: the frame is dropped.
    virtual bool update_frame(Image frame, int x, int y) = 0;
    // Queues alternating between two frames at (x, y) every `interval_ms`, starting with `a`.
    // False when there is no window.
    virtual bool start_pulse(Image a, Image b, int x, int y, int interval_ms = 550) = 0;
    // Queue showing (above every window, never focused) or hiding, which also stops a pulse.
    // Showing again shows the last frame pushed. False when the window does not exist.
    virtual bool show() = 0;
    virtual bool hide() = 0;
    // The window's rectangle on screen; nullopt when it does not exist.
    virtual std::optional<Rect> rect() = 0;
    // Destroys the window after the work queued so far, waiting at most 1 s for its thread;
    // safe to call more than once.
    virtual void destroy() = 0;
    // The native handle; nullopt before creation and after destruction.
    virtual std::optional<WindowHandle> handle() = 0;
};

}  // namespace lirevo
