#pragma once
// Value types shared by every platform service.

#include <cstdint>
#include <vector>

namespace lirevo {

// A native window, carried as a whole number (an X11 window id, a Windows HWND).
using WindowHandle = std::uint64_t;

// A rectangle of whole physical screen pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A point on the screen in whole physical pixels.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A rectangle of text on screen in physical pixels, edges as reported by the system.
struct RectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const RectF&) const = default;
};

// A connected screen: its left x, top y, width and height.
using Screen = Rect;

// An RGBA picture with straight (not premultiplied) alpha, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace lirevo
