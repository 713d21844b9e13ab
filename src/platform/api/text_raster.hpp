#pragma once
// Text for the word chip: fonts picked from lists of candidate font files, measured and drawn
// as anti-aliased coverage masks that the frame renderer composites itself.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lirevo {

// Coverage of a drawn text: `width` x `height` bytes, 0 (none) to 255 (full), rows top to
// bottom. (`left`, `top`) is where the mask's top-left pixel lies relative to the text origin,
// the left end of the font's ascender line; `top` is usually 0 or a little below.
struct TextMask {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

// One face at one pixel size. Safe to use from several threads at once.
class TextFont {
  public:
    virtual ~TextFont() = default;
    // Pixels from the ascender line to the baseline, and from the baseline down.
    virtual int ascent() const = 0;
    virtual int descent() const = 0;
    // Width in pixels of the text's bounding box as drawn from the origin (0 for empty text).
    virtual int text_width(std::string_view utf8) const = 0;
    // The text drawn at the origin; an empty mask for empty text.
    virtual TextMask draw(std::string_view utf8) const = 0;
    // What was loaded: the file or family, for logs and tests.
    virtual std::string description() const = 0;
    // True for the toolkit's built-in fallback face (no candidate was found).
    virtual bool is_fallback() const = 0;
};

// Loads faces. Safe to use from several threads at once.
class TextRaster {
  public:
    virtual ~TextRaster() = default;
    // The first candidate found, tried in order: each file name (for instance "verdanab.ttf")
    // is looked for in `font_folder` first (when it is not empty), then found among the
    // system's fonts by the family and weight that file name stands for. None found: the
    // built-in fallback face. Never null.
    virtual std::shared_ptr<const TextFont> load_font(const std::vector<std::string>& candidates,
                                                      int pixel_size,
                                                      const std::filesystem::path& font_folder) = 0;
};

}  // namespace lirevo
