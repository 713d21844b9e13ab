#pragma once
// Where windows go beside the toolbar. The toolbar may stay on top of every other window, so a
// window placed over it would have part of itself (and perhaps its focused control) hidden:
// the windows the program opens keep clear of it, inside the work area of the monitor the
// toolbar is on (the monitor less the panels and docks the desktop keeps free).

#include <optional>
#include <vector>

#include "platform/api/types.hpp"

namespace lirevo {

// Whether the two rectangles share any pixel (touching edges do not).
bool rects_overlap(const Rect& a, const Rect& b);

// The area among `areas` that holds the most of `window`; the one nearest to it when none
// holds any of it; nullopt when there are none.
std::optional<Rect> work_area_of(const Rect& window, const std::vector<Rect>& areas);

// `window` moved (not resized) so that it lies inside `area`; one larger than the area keeps
// its top-left corner inside it.
Rect keep_inside(Rect window, const Rect& area);

// `wanted` kept inside `area` when that is clear of the toolbar `bar`; otherwise the same
// window moved `gap` pixels below the toolbar when there is room in the area, else above it,
// else to its right, else to its left. When no side has room it goes inside the area on the
// side of the toolbar with the most room, the only case in which it covers the toolbar.
Rect place_clear_of(const Rect& wanted, const Rect& bar, const Rect& area, int gap);

// A window of `width` x `height` centred in `area`.
Rect centred_in(const Rect& area, int width, int height);

}  // namespace lirevo
