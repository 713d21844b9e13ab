#pragma once
// An overlay window that only records what it was asked to show.

#include <optional>

#include "platform/api/overlay.hpp"

namespace lirevo::fake {

class FakeOverlay final : public OverlayWindow {
  public:
    bool created = false;
    bool shown = false;
    int frames = 0;  // frames pushed (update_frame calls on a live window)
    int pulses = 0;  // start_pulse calls on a live window
    Rect where;
    Image last_frame;  // the last frame pushed
    bool create(const Rect& rect) override;
    bool update_frame(Image frame, int x, int y) override;
    bool start_pulse(Image a, Image b, int x, int y, int interval_ms = 550) override;
    bool show() override;
    bool hide() override;
    std::optional<Rect> rect() override;
    void destroy() override;
    std::optional<WindowHandle> handle() override;
};

}  // namespace lirevo::fake
