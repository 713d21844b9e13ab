#pragma once
// The ambient animation of a page drawn by the toolkit in a layer of the page's window, over
// the web view, instead of by the page's own canvas. A web view repaints its whole page through
// the engine's frame pipeline for every change of the canvas, which keeps the display's frame
// clock ticking in two processes; a native layer costs one timer and the few pixels it draws.
//
// A window created with `WindowOptions::native_ambient` tells its page so; the page then keeps
// its canvas still and sends what it would draw as a scene (`parse_ambient_scene`).

#include <map>
#include <optional>
#include <string>

namespace lirevo {

// What the page asks the layer to draw.
struct AmbientScene {
    std::string fx;        // the ambient kind ("ember", "stars", ...); unknown kinds draw nothing
    bool running = false;  // false: the animation is off, motion is reduced or the page hidden
    // The canvas's box in the page's CSS pixels (the window's own coordinates) and its corner
    // radius: the layer draws inside it and nowhere else.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
    std::map<std::string, std::string> colours;  // palette token -> "#RRGGBB"
    bool operator==(const AmbientScene&) const = default;
};

// Reads the page's scene message ({"kind": "ambient", "fx": ..., "running": ..., "box":
// [x, y, w, h], "radius": ..., "colours": {token: "#RRGGBB"}}). Nothing for anything else.
std::optional<AmbientScene> parse_ambient_scene(const std::string& json_text);

// A layer that draws a scene. Calls come on the toolkit's thread.
class AmbientLayer {
  public:
    virtual ~AmbientLayer() = default;
    virtual void show(const AmbientScene& scene) = 0;
};

}  // namespace lirevo
