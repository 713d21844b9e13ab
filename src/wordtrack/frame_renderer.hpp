#pragma once
// The pictures of the word track: the base layer of a read (every word's faint Bionic mark)
// and the active frame of each spoken word (its underline, glow and chip over a copy of the
// base layer). Frames are RGBA with straight alpha; premultiply() gives the form an overlay
// takes. Nothing here keeps state but the chip's font cache; images passed in are only read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/api/text_raster.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// One word of a read, in overlay pixels (relative to the overlay's top-left corner).
struct WordMark {
    double left = 0;  // left edge of the underline
    double top = 0;   // top edge of the underline: the word's bottom minus the bar height
    // The y above which the chip sits (normally the word's top); none: `top` is used.
    std::optional<double> chipBottom;
    int width = 0;      // underline width; 0 for a word that was not located (draws nothing)
    int height = 1;     // height of the word's rectangle, at least 1
    int boldWidth = 0;  // width of the Bionic lead-in; 0 with Bionic Reading off
    std::string text;   // the word as in the source; may be empty
    bool operator==(const WordMark&) const = default;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr const char* DEFAULT_ACCENT = "#FFC93C";
inline constexpr const char* DEFAULT_ACCENT_HOVER = "#FFDD70";

// One row of the chip sizes.
struct ChipSizeIdeal {
    int font_size;
    int inset_x;
    int inset_y;
    int gap;
    bool shadow;
};

namespace detail {
inline constexpr int BAR_HEIGHT = 2;
inline constexpr int GLOW_PAD = 6;
inline constexpr double BIONIC_FAINT_OPACITY = 0.22;
inline constexpr double BLEND_BAND = 0.18;
inline constexpr double GLOW_ALPHA = 150.0;    // times the glow strength
inline constexpr double GLOW_BLUR_BASE = 2.5;  // blur radius: base + per strength x strength
inline constexpr double GLOW_BLUR_PER_STRENGTH = 2.0;
inline constexpr std::array<std::uint8_t, 4> CHIP_BG = {23, 23, 28, 255};
inline constexpr std::array<std::uint8_t, 4> CHIP_OUTLINE = {58, 58, 66, 255};
inline constexpr int CHIP_RADIUS = 8;
inline constexpr std::array<std::uint8_t, 4> CHIP_FG = {244, 241, 234, 255};
inline constexpr std::uint8_t CHIP_SHADOW_ALPHA = 90;
inline constexpr int CHIP_SHADOW_DX = 1;
inline constexpr int CHIP_SHADOW_DY = 2;

inline const std::vector<std::string> CHIP_FONT_NORMAL = {"segoeui.ttf", "verdana.ttf",
                                                          "arial.ttf"};
inline const std::vector<std::string> CHIP_FONT_NORMAL_BOLD = {"segoeuib.ttf", "verdanab.ttf",
                                                               "arialbd.ttf"};
inline const std::vector<std::string> CHIP_FONT_DYSLEXIA = {"comic.ttf", "segoeui.ttf",
                                                            "verdana.ttf", "arial.ttf"};
inline const std::vector<std::string> CHIP_FONT_DYSLEXIA_BOLD = {"comicbd.ttf", "segoeuib.ttf",
                                                                 "verdanab.ttf", "arialbd.ttf"};

// The row for a chip size name; any name but "small" and "large" is "medium".
ChipSizeIdeal chip_size_ideal(std::string_view size);

// Rounds to the nearest whole number, halves to the even neighbour.
int round_even(double value);

// "#RRGGBB" (any number of leading '#'); empty, null or malformed: the default accent.
Rgb hex_to_rgb(std::optional<std::string_view> hex);
// a + (b - a) x t per channel, t clamped to 0..1, rounded.
Rgb lerp_color(Rgb a, Rgb b, double t);
// The w x 2 underline strip (w at least 1) as RGB bytes, row by row: H, or with a lead-in of
// `lead` pixels A over it fading into H over the next 18 % of the width.
std::vector<std::uint8_t> mark_strip(int w, int lead, Rgb accent, Rgb second);
// Pastes a word's underline at the given opacity (0..1) onto the canvas.
void paste_mark(Image& canvas, const WordMark& mark, Rgb accent, Rgb second, double opacity);
// The glow of a w-wide underline: (w + 12) x 14 pixels of colour `accent`, alpha blurred.
Image glow_halo(int w, Rgb accent, double strength);
// Its alpha alone: (w + 12) x 14 bytes, row by row.
std::vector<std::uint8_t> glow_alpha(int w, double strength);
// Source-over of `top` onto `canvas` with top's top-left corner at (x, y), clipped.
void composite_over(Image& canvas, const Image& top, int x, int y);
}  // namespace detail

// A text measured and drawn in one face: what the chip needs of it.
struct ChipText {
    int width = 0;  // TextFont::text_width
    TextMask mask;  // TextFont::draw
};

// The chip's fonts, loaded once per (candidate list, size) and kept for the life of the
// object; one object serves every thread of the process.
class ChipFonts {
  public:
    // `font_folder` is searched first for the candidate files (may be empty).
    explicit ChipFonts(std::shared_ptr<TextRaster> raster, std::filesystem::path font_folder = {});
    // The first candidate found, else the built-in fallback face; never null.
    std::shared_ptr<const TextFont> load_font(const std::vector<std::string>& candidates,
                                              int pixel_size);
    // `text` measured and drawn in `font` (one this object loaded), kept so that the chip of
    // a word seen before costs no text layout: the same text in the same face always gives the
    // same width and mask. At most TEXT_CACHE_LIMIT texts are kept (then it starts afresh).
    std::shared_ptr<const ChipText> text(const TextFont& font, std::string_view text);
    const std::filesystem::path& font_folder() const { return font_folder_; }

    static constexpr std::size_t TEXT_CACHE_LIMIT = 4096;

  private:
    std::shared_ptr<TextRaster> raster_;
    std::filesystem::path font_folder_;
    std::mutex mutex_;
    std::map<std::pair<std::vector<std::string>, int>, std::shared_ptr<const TextFont>> cache_;
    std::mutex text_mutex_;
    std::map<std::pair<const TextFont*, std::string>, std::shared_ptr<const ChipText>> texts_;
};

// Where a chip was drawn, in frame pixels; `width` and `height` are cw and ch (the drawn
// rounded rectangle spans cw + 1 by ch + 1 pixels).
struct ChipGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool above = true;   // above the word, else below it
    int lead_chars = 0;  // characters drawn in the accent colour
    bool operator==(const ChipGeometry&) const = default;
};

// Everything build_active_frame takes besides the base layer and the word.
struct ActiveFrameOptions {
    std::string accent = DEFAULT_ACCENT;
    std::string accent_hover = DEFAULT_ACCENT_HOVER;
    double glow_strength = 1.0;
    std::optional<std::string> chip_text;  // none: no chip
    bool bionic = false;
    bool dyslexia = false;
    bool underline = true;
    std::string chip_size = "medium";
};

// A transparent width x height canvas (at least 1 x 1) carrying every word's faint mark when
// both Bionic Reading and the underline are on; else left empty.
Image render_base_layer(int width, int height, const std::vector<WordMark>& marks, bool bionic,
                        std::string_view accent = DEFAULT_ACCENT,
                        std::string_view accent_hover = DEFAULT_ACCENT_HOVER,
                        bool underline = true);

// A copy of the base layer with the word's glow and full underline (underline on) and its
// chip (a chip text given) drawn over it. `chip`, when given, receives where the chip went
// (nullopt when none was drawn). Throws on a failing allocation only.
Image build_active_frame(const Image& base_layer, const WordMark& mark,
                         const ActiveFrameOptions& options, ChipFonts& fonts,
                         std::optional<ChipGeometry>* chip = nullptr);

namespace detail {
// build_active_frame drawn the plain way: every pixel of the glow picture blended, the chip's
// whole shadow blended before the box covers most of it, its text laid out afresh. The same
// pixels as build_active_frame; kept as the measure that the quicker ways are held to.
Image build_active_frame_reference(const Image& base_layer, const WordMark& mark,
                                   const ActiveFrameOptions& options, ChipFonts& fonts,
                                   std::optional<ChipGeometry>* chip = nullptr);
}  // namespace detail

// The chip alone, drawn onto `frame` (also used by build_active_frame).
ChipGeometry draw_word_chip(Image& frame, const WordMark& mark, std::string_view text, Rgb accent,
                            bool bionic, bool dyslexia, std::string_view chip_size,
                            ChipFonts& fonts);

// Colour channels times alpha / 255, rounded down; alpha kept. (premultiply_bgra in
// platform/api/pixels.hpp gives the same in the byte order overlays take.)
Image premultiply(const Image& image);

}  // namespace lirevo
