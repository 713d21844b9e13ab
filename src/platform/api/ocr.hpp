#pragma once
// Optical character recognition, screen grabs and the screen-area picker.

#include <optional>
#include <string>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

struct OcrResult {
    // The recognised words (only those the engine is sure of), trimmed: words of a line
    // joined by blanks, lines by line feeds. Empty when nothing was read.
    std::string text;
    // The clockwise tilt of the text in degrees (negative: counter-clockwise); nullopt when
    // the engine found no text lines to measure.
    std::optional<double> text_angle;
};

// Why a recognition failed. A language without a recognizer is told apart from the rest.
struct OcrError {
    enum class Kind { language_unavailable, failed };
    Kind kind = Kind::failed;
    // For language_unavailable: what the user can do about it, as the system would say it
    // (empty: the caller says it). Otherwise the reason.
    std::string why;
};

class OcrEngine {
  public:
    virtual ~OcrEngine() = default;
    // Whether a language (a two-letter code, "en") can be recognised.
    virtual bool has_language(const std::string& language) = 0;
    // The image's text. May be called from several threads at once.
    virtual Result<OcrResult, OcrError> recognize(const Image& image,
                                                  const std::string& language) = 0;
    // The same for an image the caller has no further use for. An engine that reads from a
    // form of its own frees the image once it has made that form, so that a large picture is
    // not held twice for the whole recognition.
    virtual Result<OcrResult, OcrError> recognize_owned(Image image, const std::string& language) {
        return recognize(image, language);
    }
    // The same for the image turned counter-clockwise by `quarter_turns` times 90 degrees (1 to
    // 3), exactly as pixels move in a quarter turn, or nullopt when the caller is to turn it
    // itself. An engine that reads from a form of its own makes that form turned, so that a
    // turned copy of a large picture is never made at full size.
    virtual std::optional<Result<OcrResult, OcrError>> recognize_quarter_turned(
        const Image& image, int quarter_turns, const std::string& language) {
        (void)image, (void)quarter_turns, (void)language;
        return std::nullopt;
    }
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The screen's pixels inside the rectangle (opaque), clipped to the screen; nullopt when
    // nothing of it is on screen or the grab failed.
    virtual std::optional<Image> grab(const Rect& area) = 0;
};

// How the picker looks: its hint and the theme's colours ("#RRGGBB").
struct PickerLook {
    std::string hint = "Click and drag to select an area  \u00b7  Esc to cancel";
    std::string accent = "#4DE0FF";          // the selection's outline
    std::string heading_colour = "#FFFFFF";  // the hint
};

class RegionPicker {
  public:
    virtual ~RegionPicker() = default;
    // Shows a full-screen picker over the primary screen and blocks until the user dragged an
    // area (in screen pixels) or cancelled it (nullopt: Escape, a release without a press, an
    // area under 5 x 5 pixels). When it returns, the picker is gone from the screen and every
    // grab of pointer and keyboard it took is released. A failure: it could not be shown.
    virtual Result<std::optional<Rect>> pick_area(const PickerLook& look) = 0;
};

}  // namespace lirevo
