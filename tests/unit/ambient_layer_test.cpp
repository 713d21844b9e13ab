// The toolkit's ambient layer: the page's scene message, and what the cairo layer draws.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/api/ambient.hpp"
#include "platform/linux/cairo_ambient.hpp"

namespace lirevo {
namespace {

TEST(AmbientScene, ParsesThePagesMessage) {
    const auto scene = parse_ambient_scene(
        R"({"kind":"ambient","fx":"ember","running":true,"box":[1,2.5,300,40],"radius":12,)"
        R"("colours":{"accent":"#112233","text":5}})");
    ASSERT_TRUE(scene);
    AmbientScene expected;
    expected.fx = "ember";
    expected.running = true;
    expected.x = 1;
    expected.y = 2.5;
    expected.width = 300;
    expected.height = 40;
    expected.radius = 12;
    expected.colours = {{"accent", "#112233"}};  // the number is not a colour
    EXPECT_EQ(*scene, expected);
}

TEST(AmbientScene, RefusesOrStopsOnBadInput) {
    struct Case {
        const char* name;
        const char* json;
        bool parsed;
        bool running;
    };
    const Case cases[] = {
        {"not json", "{", false, false},
        {"another kind of message", R"({"kind":"drag"})", false, false},
        {"an array", R"([1,2])", false, false},
        {"a box with a text", R"({"kind":"ambient","running":true,"box":[0,"a",1,1]})", false,
         false},
        {"a negative width", R"({"kind":"ambient","running":true,"box":[0,0,-1,1]})", false, false},
        {"no box: nowhere to draw", R"({"kind":"ambient","fx":"ember","running":true})", true,
         false},
        {"a box of three", R"({"kind":"ambient","running":true,"box":[0,0,1]})", true, false},
        {"running not a boolean", R"({"kind":"ambient","running":1,"box":[0,0,1,1]})", true, false},
    };
    for (const auto& c : cases) {
        const auto scene = parse_ambient_scene(c.json);
        EXPECT_EQ(scene.has_value(), c.parsed) << c.name;
        if (scene) {
            EXPECT_EQ(scene->running, c.running) << c.name;
        }
    }
}

// Every kind draws something inside the canvas's rounded box after a few seconds, nothing
// outside it, and nothing for "none" or an unknown kind.
TEST(CairoAmbient, EveryKindDrawsInsideItsBoxOnly) {
    struct Case {
        const char* fx;
        bool draws;
    };
    const Case cases[] = {{"ember", true},    {"stars", true},  {"fireflies", true},
                          {"bubbles", true},  {"clouds", true}, {"scanline", true},
                          {"shimmer", true},  {"smoke", true},  {"comet", true},
                          {"plankton", true}, {"none", false},  {"sparkles", false}};
    AmbientScene scene;
    scene.running = true;
    scene.x = 20;
    scene.y = 10;
    scene.width = 400;
    scene.height = 60;
    scene.radius = 12;
    for (const auto& c : cases) {
        scene.fx = c.fx;
        // comets are rare (one at a time on this area): give them the longest run
        const Image image = linux_backend::render_ambient_still(scene, 440, 80, 6.0, 7);
        ASSERT_EQ(image.rgba.size(), 440u * 80u * 4u);
        int inside = 0, outside = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (image.rgba[(y * image.width + x) * 4 + 3] == 0) continue;
                // outside the box, or in a corner beyond the radius
                const double cx = std::clamp<double>(x + 0.5, scene.x + scene.radius,
                                                     scene.x + scene.width - scene.radius);
                const double cy = std::clamp<double>(y + 0.5, scene.y + scene.radius,
                                                     scene.y + scene.height - scene.radius);
                const bool in_box = std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= scene.radius + 1;
                (in_box ? inside : outside) += 1;
            }
        }
        EXPECT_EQ(outside, 0) << c.fx;
        EXPECT_EQ(inside > 0, c.draws) << c.fx << " painted " << inside << " pixels";
    }
}

// Every frame of the layer wakes the program once and the X server two or three times (the
// drawing, and the compositor's repaint), so each kind keeps to a few frames a second on the
// toolbar's canvas, and one whose particles rest (the comet) draws no frames meanwhile.
TEST(CairoAmbient, EveryKindWakesAtMostEightTimesASecond) {
    AmbientScene scene;
    scene.running = true;
    scene.width = 400;
    scene.height = 60;
    for (const char* fx : {"ember", "stars", "fireflies", "bubbles", "clouds", "scanline",
                           "shimmer", "smoke", "comet", "plankton"}) {
        scene.fx = fx;
        for (unsigned seed : {1u, 2u, 3u}) {
            const double rate = linux_backend::ambient_wakeups_per_second(scene, 120, seed);
            EXPECT_GT(rate, 0) << fx;
            EXPECT_LE(rate, 8.05) << fx << " seed " << seed;
        }
    }
    scene.fx = "none";
    EXPECT_EQ(linux_backend::ambient_wakeups_per_second(scene, 120, 1), 0);
}

}  // namespace
}  // namespace lirevo
