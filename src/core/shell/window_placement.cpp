#include "core/shell/window_placement.hpp"

#include <algorithm>
#include <cstdlib>

namespace lirevo {

namespace {

long right_of(const Rect& r) { return long(r.x) + r.width; }
long bottom_of(const Rect& r) { return long(r.y) + r.height; }

bool inside(const Rect& window, const Rect& area) {
    return window.x >= area.x && window.y >= area.y && right_of(window) <= right_of(area) &&
           bottom_of(window) <= bottom_of(area);
}

long overlap_area(const Rect& a, const Rect& b) {
    const long w = std::min(right_of(a), right_of(b)) - std::max(a.x, b.x);
    const long h = std::min(bottom_of(a), bottom_of(b)) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// How far apart the two rectangles are, along both axes together (0 when they touch).
long distance(const Rect& a, const Rect& b) {
    const long dx = std::max({0L, long(a.x) - right_of(b), long(b.x) - right_of(a)});
    const long dy = std::max({0L, long(a.y) - bottom_of(b), long(b.y) - bottom_of(a)});
    return dx + dy;
}

// The start of a span of `length` kept inside [start, start + room).
int clamp_span(long at, int length, int start, int room) {
    const long last = long(start) + room - length;
    return static_cast<int>(std::max<long>(start, std::min(at, last)));
}

}  // namespace

bool rects_overlap(const Rect& a, const Rect& b) { return overlap_area(a, b) > 0; }

std::optional<Rect> work_area_of(const Rect& window, const std::vector<Rect>& areas) {
    if (areas.empty()) return std::nullopt;
    const Rect* best = &areas.front();
    long best_overlap = -1;
    long best_distance = 0;
    for (const Rect& area : areas) {
        const long shared = overlap_area(window, area);
        const long apart = distance(window, area);
        if (shared > best_overlap || (shared == 0 && best_overlap == 0 && apart < best_distance)) {
            best = &area;
            best_overlap = shared;
            best_distance = apart;
        }
    }
    return *best;
}

Rect keep_inside(Rect window, const Rect& area) {
    window.x = clamp_span(window.x, window.width, area.x, area.width);
    window.y = clamp_span(window.y, window.height, area.y, area.height);
    return window;
}

Rect place_clear_of(const Rect& wanted, const Rect& bar, const Rect& area, int gap) {
    const Rect kept = keep_inside(wanted, area);
    if (!rects_overlap(kept, bar)) return kept;

    Rect below = kept;
    below.y = static_cast<int>(bottom_of(bar) + gap);
    Rect above = kept;
    above.y = bar.y - gap - kept.height;
    Rect right = kept;
    right.x = static_cast<int>(right_of(bar) + gap);
    Rect left = kept;
    left.x = bar.x - gap - kept.width;
    for (const Rect& side : {below, above, right, left}) {
        if (inside(side, area)) return side;
    }
    // No side has room: the side with the most, kept inside the area.
    const long room_below = bottom_of(area) - bottom_of(bar);
    const long room_above = long(bar.y) - area.y;
    return keep_inside(room_below >= room_above ? below : above, area);
}

Rect centred_in(const Rect& area, int width, int height) {
    return Rect{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width,
                height};
}

}  // namespace lirevo
