#pragma once
// Optical character recognition.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace lirevo {

struct OcrLine {
    std::string text;
    Rect bounds;
};

struct OcrResult {
    std::string text;            // lines joined by line feeds
    std::vector<OcrLine> lines;  // in reading order
    double text_angle = 0;       // tilt of the text in degrees (positive: clockwise)
};

class OcrEngine {
  public:
    virtual ~OcrEngine() = default;
    // Whether a language (a two-letter code, "en") can be recognised.
    virtual bool has_language(const std::string& language) = 0;
    // The image's text; on failure the reason.
    virtual Result<OcrResult> recognize(const Image& image, const std::string& language) = 0;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The screen's pixels inside the rectangle; nullopt on failure.
    virtual std::optional<Image> grab(const Rect& area) = 0;
};

class RegionPicker {
  public:
    virtual ~RegionPicker() = default;
    // Shows a full-screen picker and blocks until the user dragged an area or cancelled
    // (nullopt).
    virtual std::optional<Rect> pick_area() = 0;
};

}  // namespace lirevo
