// Placing a window beside the toolbar: inside the work area, clear of the toolbar, on the
// side that has room; and choosing the monitor's work area the toolbar is on.

#include "core/shell/window_placement.hpp"

#include <gtest/gtest.h>

namespace lirevo {
namespace {

// A 1600 x 1000 monitor with a 40 px panel at the bottom.
constexpr Rect AREA{0, 0, 1600, 960};
// Pixels left free between the toolbar and a window moved off it: below a bar at y 170 that is 90
// tall, the window starts at 170 + 90 + 8 = 268.
constexpr int GAP = 8;

// In each case expected has the width and height of wanted, because placing moves a window and
// never shrinks it, even one larger than the area.
struct PlacementCase {
    const char* what;
    Rect wanted;
    Rect bar;
    Rect expected;
};

// The toolbar at the bottom edge: y 1015 has to come up to 850 to fit, which overlaps the bar at
// 865; below it 955 + 8 leaves no room, so the window ends at 865 - 8 - 110 = 747. With no room on
// any side, the 452 px below beat the 292 px above, and y 508 is pulled up to 960 - 700 = 260,
// over the bar.
const PlacementCase CASES[] = {
    {"clear of the toolbar: where it was wanted",
     {400, 300, 520, 110},
     {400, 170, 809, 90},
     {400, 300, 520, 110}},
    {"past the right and bottom edges: moved back inside",
     {1300, 900, 520, 110},
     {0, 0, 809, 90},
     {1080, 850, 520, 110}},
    {"over the toolbar with room below: below it",
     {400, 180, 520, 110},
     {400, 170, 809, 90},
     {400, 268, 520, 110}},
    {"toolbar at the bottom edge: above it",
     {400, 1015, 520, 110},
     {400, 865, 809, 90},
     {400, 747, 520, 110}},
    {"toolbar tall in the middle: to its right",
     {100, 100, 600, 500},
     {100, 50, 700, 880},
     {808, 100, 600, 500}},
    {"toolbar tall at the right: to its left",
     {900, 100, 600, 500},
     {850, 50, 700, 880},
     {242, 100, 600, 500}},
    {"no side has room: the larger side, inside the area",
     {0, 0, 1500, 700},
     {50, 300, 1500, 200},
     {0, 260, 1500, 700}},
    {"larger than the area: its top-left inside",
     {-50, -50, 1700, 1100},
     {1400, 900, 100, 50},
     {0, 0, 1700, 1100}},
};

TEST(WindowPlacement, GoesInsideTheAreaAndClearOfTheToolbar) {
    for (const auto& c : CASES) {
        const Rect placed = place_clear_of(c.wanted, c.bar, AREA, GAP);
        EXPECT_EQ(placed, c.expected) << c.what << ": at " << placed.x << "," << placed.y;
        EXPECT_EQ(placed.width, c.wanted.width) << c.what << ": never resized";
        EXPECT_EQ(placed.height, c.wanted.height) << c.what << ": never resized";
    }
}

TEST(WindowPlacement, OverlapCountsSharedPixelsOnly) {
    const Rect bar{100, 100, 200, 50};
    // The bar covers x 100 to 299 and y 100 to 149, so this window shares exactly its last pixel.
    EXPECT_TRUE(rects_overlap(bar, {299, 149, 10, 10}));
    EXPECT_FALSE(rects_overlap(bar, {300, 100, 10, 10})) << "touching on the right";
    EXPECT_FALSE(rects_overlap(bar, {100, 150, 10, 10})) << "touching below";
    EXPECT_FALSE(rects_overlap(bar, {100, 100, 0, 0})) << "an empty window";
}

TEST(WindowPlacement, TheWorkAreaOfTheMonitorThatHoldsMostOfTheWindow) {
    const std::vector<Rect> areas = {{0, 0, 1600, 960}, {1600, 0, 1920, 1040}};
    EXPECT_EQ(work_area_of({100, 100, 800, 90}, areas), areas[0]);
    EXPECT_EQ(work_area_of({1500, 100, 800, 90}, areas), areas[1]) << "most of it on the right";
    EXPECT_EQ(work_area_of({4000, 100, 800, 90}, areas), areas[1]) << "off every monitor: nearest";
    EXPECT_EQ(work_area_of({100, 100, 800, 90}, {}), std::nullopt);
    // Centred from the area's own origin: 1600 + (1920 - 520) / 2 = 2300 and (1040 - 480) / 2 =
    // 280.
    EXPECT_EQ(centred_in(areas[1], 520, 480), (Rect{2300, 280, 520, 480}));
}

}  // namespace
}  // namespace lirevo
