#pragma once
// An overlay window that only records what it was asked to show.

#include <optional>

#include "platform/overlay.hpp"

namespace lirevo::fake {

class FakeOverlay final : public OverlayWindow {
  public:
    bool created = false;
    bool shown = false;
    int frames = 0;
    Rect where;
    bool create(const Rect& rect) override;
    bool update_frame(const Image& frame, int x, int y) override;
    bool show() override;
    bool hide() override;
    std::optional<Rect> rect() override;
    void destroy() override;
    std::optional<WindowHandle> handle() override;
};

}  // namespace lirevo::fake
