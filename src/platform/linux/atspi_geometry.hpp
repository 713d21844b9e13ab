#pragma once
// Where an application's accessible rectangles really are on the screen.
//
// Applications report the rectangles of their text in their own idea of screen coordinates,
// and some have it wrong by a constant: GTK 4 answers only in window coordinates (its "screen"
// coordinates are the window's too), and an application that takes the window manager's frame
// for its own window's origin reports everything shifted by the title bar. The accessible frame
// of the window is reported in the same space as its text, so comparing it with the X window's
// own geometry gives the shift, once per window.

#include <cstdlib>
#include <utility>

#include "platform/api/types.hpp"

namespace lirevo::linux_backend {

// How much narrower and lower the accessible frame may be than its X window on each axis and
// still be that window's content (GTK 4 keeps a border of its own around it for resizing and
// shadows, even across the edge): larger differences are not one window.
inline constexpr int MOST_FRAME_INSET = 64;

// The (dx, dy) to add to every rectangle the application reports, from its accessible frame's
// reported extents and the X window's geometry on the screen. `window_coordinates`: the
// application answers in window coordinates only (it refused screen ones); its frame's origin
// is then the window's content origin, inside the X window by half the size difference. In
// screen coordinates, a frame that lies inside its window, or is larger than it (reported with
// the window manager's decoration around it), is taken as right; a frame of the window's size
// (within the inset) elsewhere is shifted by a constant, which is the correction.
inline std::pair<int, int> reported_offset(const Rect& frame, const Rect& window,
                                           bool window_coordinates) {
    if (frame.width <= 0 || frame.height <= 0 || window.width <= 0 || window.height <= 0) {
        return {0, 0};
    }
    const int dw = window.width - frame.width;
    const int dh = window.height - frame.height;
    const bool inset =
        dw >= 0 && dh >= 0 && dw <= 2 * MOST_FRAME_INSET && dh <= 2 * MOST_FRAME_INSET;
    const std::pair<int, int> shift{window.x + dw / 2 - frame.x, window.y + dh / 2 - frame.y};
    if (window_coordinates)
        return inset ? shift : std::pair<int, int>{window.x - frame.x, window.y - frame.y};
    if (!inset) return {0, 0};
    const bool inside = frame.x >= window.x && frame.y >= window.y &&
                        frame.x + frame.width <= window.x + window.width &&
                        frame.y + frame.height <= window.y + window.height;
    if (inside) return {0, 0};
    return shift;
}

// The (dx, dy) that brings the text's own top-level object (`own`, reached through the text
// object's parents) onto the window's accessible frame (`frame`) when the application reports
// its window twice: LibreOffice's document answers from a frame of its own, the window's
// size without the window manager's title bar, while its toolkit's frame has the decoration
// around it. The own frame belongs at the bottom of the decorated one, left edges together;
// when it says otherwise (LibreOffice puts it at the top once its window was re-configured),
// everything in it is shifted by as much. Frames of different windows (other widths or left
// edges, or more height difference than a title bar and border) give no shift.
inline std::pair<int, int> own_frame_offset(const Rect& frame, const Rect& own) {
    if (frame == own || frame.width <= 0 || own.width <= 0 || own.height <= 0) return {0, 0};
    const int taller = frame.height - own.height;
    if (std::abs(frame.x - own.x) > 2 || std::abs(frame.width - own.width) > 2 || taller < 0 ||
        taller > 2 * MOST_FRAME_INSET) {
        return {0, 0};
    }
    return {frame.x - own.x, frame.y + frame.height - (own.y + own.height)};
}

}  // namespace lirevo::linux_backend
