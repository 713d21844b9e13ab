/*
 * Paints the word highlight as RGBA pictures with straight alpha. A base layer holds the faint
 * marks of all words; each active frame is a copy of it with a glow, a full mark and a chip
 * showing the word added in that order, so later parts cover earlier ones. A chip is planned,
 * measured, placed and then drawn, because its position depends on its text widths. Two routes
 * take these steps: one plainly, the other with cached text and shortcuts for transparent or
 * covered pixels. `premultiply` converts a finished picture to premultiplied alpha.
 */
#include "wordtrack/frame_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/utf8.hpp"
#include "platform/api/pixels.hpp"

namespace lirevo {

namespace detail {

namespace {

constexpr ChipSizeIdeal CHIP_SMALL{12, 6, 3, 4, false};
constexpr ChipSizeIdeal CHIP_MEDIUM{14, 10, 5, 6, true};
constexpr ChipSizeIdeal CHIP_LARGE{18, 12, 6, 8, true};
// Stands in for an unusable accent and for an unusable hover colour alike, since both go through
// `hex_to_rgb`.
constexpr Rgb DEFAULT_ACCENT_RGB{0xFF, 0xC9, 0x3C};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Rounds first and clamps after, so 254.5 gives 254 (half to even) and 300 gives 255.
std::uint8_t clamp_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(round_even(value), 0, 255));
}

// a x b / 255 rounded to the nearest whole number, for a and b up to 255 x 255.
unsigned div_255_rounded(unsigned value) { return (value + 128 + ((value + 128) >> 8)) >> 8; }

// Does no bounds check: callers clip x and y to the image first. The row offset is computed in
// `size_t`, so a large picture does not overflow an int.
std::uint8_t* pixel(Image& image, int x, int y) {
    return image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

// Whether the pixel (px, py) lies in the rounded rectangle spanning the pixels x0..x1,
// y0..y1 (both ends included) with corner radius r: its centre is within r of the corner
// circle's centre, or not in a corner at all.
struct RoundedRect {
    int x0, y0, x1, y1;
    double r;
    bool contains(int px, int py) const {
        if (px < x0 || px > x1 || py < y0 || py > y1) return false;
        // Pixel centres lie on whole numbers, so the shape's edges are half a pixel outside x0 and
        // x1. With x0 = 0, x1 = 9 and r = 4 the corner centres are at 3.5 and 5.5. On an equally
        // high shape, pixel (0, 0) is 3.5 away both ways, and 24.5 > 16 leaves it out; pixel (1,
        // 1) gives 12.5 and is in.
        const double left = x0 - 0.5 + r, right = x1 + 0.5 - r;
        const double top = y0 - 0.5 + r, bottom = y1 + 0.5 - r;
        const double dx = std::max({0.0, left - px, px - right});
        const double dy = std::max({0.0, top - py, py - bottom});
        return dx * dx + dy * dy <= r * r;
    }
    // The pixels of row py inside the shape: first..last (empty when first > last), the same
    // set contains() gives.
    void span(int py, int& first, int& last) const {
        // Starts as the empty range, which is what a row above or below the shape returns.
        first = 1;
        last = 0;
        if (py < y0 || py > y1) return;
        const double top = y0 - 0.5 + r, bottom = y1 + 0.5 - r;
        const double dy = std::max({0.0, top - py, py - bottom});
        // Leaves before the square root would get a negative number.
        if (dy > r) return;
        // Half the width of the corner circle at this row. For the 0..9 shape with r = 4, row 0
        // has dy = 3.5 and reach about 1.94, which gives the pixels 2..7. The tiny slack in the
        // two lines below keeps an edge pixel that floating-point error would push just past a
        // whole number.
        const double reach = std::sqrt(r * r - dy * dy);
        // px inside when left - reach <= px <= right + reach.
        first = std::max(x0, static_cast<int>(std::ceil(x0 - 0.5 + r - reach - 1e-9)));
        last = std::min(x1, static_cast<int>(std::floor(x1 + 0.5 - r + reach + 1e-9)));
    }
};

RoundedRect rounded(int x0, int y0, int x1, int y1, double radius) {
    // A radius above half the shorter side would make the corner circles cross. A radius of 8 on a
    // box of 10 x 6 pixels becomes 3.
    const double half = std::min(x1 - x0 + 1, y1 - y0 + 1) / 2.0;
    return {x0, y0, x1, y1, std::max(0.0, std::min(radius, half))};
}

// Writes `colour` into every pixel of the shape that lies on the image.
void fill_shape(Image& image, const RoundedRect& shape, const std::array<std::uint8_t, 4>& colour,
                const RoundedRect* hole = nullptr) {
    // All four channels are replaced, not blended, so nothing below the shape shows through even
    // where the colour is translucent. `draw_word_chip` relies on this when it leaves out the
    // covered shadow.
    const int ya = std::max(0, shape.y0), yb = std::min(image.height - 1, shape.y1);
    for (int y = ya; y <= yb; ++y) {
        int first = 0, last = 0, hole_first = 1, hole_last = 0;
        shape.span(y, first, last);
        if (hole) hole->span(y, hole_first, hole_last);
        first = std::max(first, 0);
        last = std::min(last, image.width - 1);
        for (int x = first; x <= last; ++x) {
            if (x >= hole_first && x <= hole_last) {
                // Jumps to the hole's last pixel; the loop's increment then goes on just after it.
                // Without a hole the range stays 1..0 and matches no pixel.
                x = hole_last;
                continue;
            }
            std::memcpy(pixel(image, x, y), colour.data(), 4);
        }
    }
}

// Source-over of one straight-alpha colour with alpha `sa` onto a canvas pixel.
void blend_over_plain(std::uint8_t* d, const std::uint8_t* colour, unsigned sa) {
    if (sa == 0) return;
    if (sa == 255) {
        std::memcpy(d, colour, 3);
        d[3] = 255;
        return;
    }
    const unsigned da = d[3];
    // The canvas keeps the part of its alpha that the new colour lets through. Alpha 128 over
    // alpha 128 leaves 64, so the result has alpha 192. A channel of 255 over 0 then becomes (255
    // x 128 + 96) / 192 = 170; dividing by the new alpha keeps the colour straight, not
    // premultiplied.
    const unsigned rest = div_255_rounded(da * (255 - sa));  // the canvas's share of alpha
    const unsigned out_a = sa + rest;
    if (out_a == 0) return;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((colour[c] * sa + d[c] * rest + out_a / 2) / out_a);
    d[3] = static_cast<std::uint8_t>(out_a);
}

// The same as blend_over_plain, with the quick way for a transparent canvas pixel: there the
// result is the colour itself at alpha `sa` (the canvas's share of alpha is 0, and
// (c x sa + sa / 2) / sa is c).
inline void blend_over(std::uint8_t* d, const std::uint8_t* colour, unsigned sa) {
    if (sa == 0) return;
    if (sa == 255 || d[3] == 0) {
        std::memcpy(d, colour, 3);
        d[3] = static_cast<std::uint8_t>(sa);
        return;
    }
    blend_over_plain(d, colour, sa);
}

// Draws a text mask in an opaque colour with its origin at (ox, oy), anti-aliased against
// what lies below, through `blend` (blend_over or blend_over_plain).
template <typename Blend>
void draw_mask(Image& frame, const TextMask& mask, int ox, int oy,
               const std::array<std::uint8_t, 4>& colour, Blend blend) {
    // The ranges count in the mask's own rows and columns. If the mask would start at row -3 of
    // the frame, its first three rows are skipped; a mask wholly outside gives an empty range.
    const int ya = std::max(0, -(oy + mask.top)),
              yb = std::min(mask.height, frame.height - (oy + mask.top));
    const int xa = std::max(0, -(ox + mask.left)),
              xb = std::min(mask.width, frame.width - (ox + mask.left));
    for (int my = ya; my < yb; ++my) {
        // One coverage byte per pixel serves as the source alpha. The colour's own fourth byte is
        // not read, which is why the colour has to be opaque.
        const std::uint8_t* c = mask.coverage.data() + static_cast<std::size_t>(my) * mask.width;
        std::uint8_t* row = pixel(frame, 0, oy + mask.top + my);
        for (int mx = xa; mx < xb; ++mx)
            blend(row + static_cast<std::size_t>(ox + mask.left + mx) * 4, colour.data(), c[mx]);
    }
}

// The discrete Gaussian of standard deviation sigma over -radius..radius, summing to 1.
std::vector<double> gaussian_kernel(double sigma, int& radius) {
    // Three standard deviations each way hold nearly all of the curve: sigma 1.5 gives radius 5
    // and 11 entries. `sigma` must be above zero, as it is divided by below.
    radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[static_cast<std::size_t>(i + radius)] = v;
        sum += v;
    }
    // Sampling and cutting off the tails leave a sum other than 1, which would brighten or dim
    // whatever is blurred.
    for (double& v : kernel) v /= sum;
    return kernel;
}

}  // namespace

// A name other than "small" or "large", the empty one included, gets the medium row.
ChipSizeIdeal chip_size_ideal(std::string_view size) {
    if (size == "small") return CHIP_SMALL;
    if (size == "large") return CHIP_LARGE;
    return CHIP_MEDIUM;
}

// Uses the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives 4. The value
// must fit an int.
int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

// Any number of leading "#" is accepted, then exactly six hex digits in either case: "#FFC93C"
// gives 255, 201, 60. A missing, empty, three-digit or otherwise malformed colour gives the
// default accent instead of an error.
Rgb hex_to_rgb(std::optional<std::string_view> hex) {
    if (!hex || hex->empty()) return DEFAULT_ACCENT_RGB;
    std::string_view digits = *hex;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    if (digits.size() != 6) return DEFAULT_ACCENT_RGB;
    std::uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(digits[2 * i]), low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0) return DEFAULT_ACCENT_RGB;
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return {channels[0], channels[1], channels[2]};
}

Rgb lerp_color(Rgb a, Rgb b, double t) {
    // Keeps the result between the two colours. The channel differences are taken as int, so a
    // falling channel works as well as a rising one.
    t = std::clamp(t, 0.0, 1.0);
    return {clamp_byte(a.r + (b.r - a.r) * t), clamp_byte(a.g + (b.g - a.g) * t),
            clamp_byte(a.b + (b.b - a.b) * t)};
}

// Returns RGB rows of `w` pixels without alpha: accent over the first `lead` pixels, a blend into
// `second`, then `second` to the end. A width below 1 is raised to 1, so the strip has at least
// one column.
std::vector<std::uint8_t> mark_strip(int w, int lead, Rgb accent, Rgb second) {
    w = std::max(1, w);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(w) * BAR_HEIGHT * 3);
    auto put = [&](int x, Rgb c) {
        // The colour depends on the column alone, so each row of the strip gets the same value.
        for (int row = 0; row < BAR_HEIGHT; ++row) {
            std::uint8_t* p = strip.data() + (static_cast<std::size_t>(row) * w + x) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    };
    // Besides the case without a lead-in, this catches a width of 1, for which the position below
    // would divide by zero.
    if (lead <= 0 || w <= 1) {
        for (int x = 0; x < w; ++x) put(x, second);
        return strip;
    }
    // The lead-in's end and the blend's end are fractions of the width. With w = 11 and lead = 5,
    // p is about 0.45, so columns 0 to 4 (t up to 0.4) are pure accent. A lead of `w` or more
    // makes p 1 and the whole strip accent.
    const double p = std::min(1.0, static_cast<double>(lead) / w);
    const double q = std::min(1.0, p + BLEND_BAND);
    for (int x = 0; x < w; ++x) {
        // Runs from 0 in the first column to 1 in the last. The test q <= p below comes before the
        // blend so that it cannot divide by zero.
        const double t = static_cast<double>(x) / (w - 1);
        if (t <= p)
            put(x, accent);
        else if (t >= q || q <= p)
            put(x, second);
        else
            put(x, lerp_color(accent, second, (t - p) / (q - p)));
    }
    return strip;
}

// Draws a mark's two-row underline, clipped to the canvas. The base layer calls it with a faint
// opacity, an active frame with 1.0. A mark without width or an opacity of zero or less changes
// nothing.
void paste_mark(Image& canvas, const WordMark& mark, Rgb accent, Rgb second, double opacity) {
    const int w = std::max(0, mark.width);
    if (w <= 0 || opacity <= 0) return;
    const int left = round_even(mark.left), top = round_even(mark.top);
    const auto strip = mark_strip(w, mark.boldWidth, accent, second);
    // The mask: a rounded rectangle of radius 1 over the whole w x 2 strip, which at this
    // height covers every pixel of it.
    const unsigned m = static_cast<unsigned>(std::clamp(static_cast<int>(255.0 * opacity), 0, 255));
    const RoundedRect shape = rounded(0, 0, w - 1, BAR_HEIGHT - 1, 1.0);
    for (int row = 0; row < BAR_HEIGHT; ++row) {
        const int y = top + row;
        if (y < 0 || y >= canvas.height) continue;
        // Columns of the strip that fall on the canvas; a mark starting at -4 begins with its
        // fifth column.
        const int xa = std::max(0, -left), xb = std::min(w, canvas.width - left);
        for (int x = xa; x < xb; ++x) {
            if (!shape.contains(x, row)) continue;
            const std::uint8_t* s = strip.data() + (static_cast<std::size_t>(row) * w + x) * 3;
            std::uint8_t* d = pixel(canvas, left + x, y);
            if (m == 255) {
                std::memcpy(d, s, 3);
                d[3] = 255;
                continue;
            }
            // Mixes the stored bytes, alpha included, in the proportion m to 255 - m, with no
            // division by the resulting alpha as in `blend_over_plain`. On a transparent black
            // pixel with m = 102, a channel of 200 is stored as 80 and the alpha as 102.
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<std::uint8_t>(div_255_rounded(s[c] * m + d[c] * (255 - m)));
            d[3] = static_cast<std::uint8_t>(div_255_rounded(255 * m + d[3] * (255 - m)));
        }
    }
}

// Returns one alpha byte per pixel, row by row, for the bar with GLOW_PAD pixels of room on each
// side. Callers that place the plane must use the same size and shift it back by GLOW_PAD.
std::vector<std::uint8_t> glow_alpha(int w, double strength) {
    w = std::max(1, w);
    const int gw = w + 2 * GLOW_PAD, gh = BAR_HEIGHT + 2 * GLOW_PAD;
    // The glow's peak alpha, cut to a whole number before the clamp; a negative strength gives 0
    // and thus an invisible glow.
    const double alpha = std::clamp(static_cast<int>(GLOW_ALPHA * strength), 0, 255);
    // The shape is a full w x 2 bar (radius 1 at this height covers it), so its blur is the
    // product of a blurred column and a blurred row: exact, in time linear in the picture.
    int radius = 0;
    // The lower bound of 0.1 keeps sigma above zero for a strength that would bring it to zero or
    // less.
    const auto kernel =
        gaussian_kernel(std::max(0.1, GLOW_BLUR_BASE + GLOW_BLUR_PER_STRENGTH * strength), radius);
    auto k = [&](int offset) {
        return offset < -radius || offset > radius
                   ? 0.0
                   : kernel[static_cast<std::size_t>(offset + radius)];
    };
    std::vector<double> prefix(kernel.size() + 1, 0.0);  // prefix[i]: sum of kernel[0..i-1]
    for (std::size_t i = 0; i < kernel.size(); ++i) prefix[i + 1] = prefix[i] + kernel[i];
    // Sum of k(offset) for offset in lo..hi.
    auto k_sum = [&](int lo, int hi) {
        // Clips the range to the kernel, outside which the weights are zero. With radius 1, the
        // sum over 0..1 is prefix[3] - prefix[1], which is kernel[1] + kernel[2].
        lo = std::max(lo, -radius);
        hi = std::min(hi, radius);
        if (lo > hi) return 0.0;
        return prefix[static_cast<std::size_t>(hi + radius + 1)] -
               prefix[static_cast<std::size_t>(lo + radius)];
    };
    // The bar fills the rows GLOW_PAD and GLOW_PAD + 1, and each adds its kernel weight to row y.
    // The two terms stand for a bar height of 2, so a change of BAR_HEIGHT needs a change here.
    std::vector<double> column(static_cast<std::size_t>(gh));
    for (int y = 0; y < gh; ++y)
        column[static_cast<std::size_t>(y)] = k(y - GLOW_PAD) + k(y - GLOW_PAD - 1);
    // Column x gathers the weights of all `w` bar columns, whose offsets run from x - (GLOW_PAD +
    // w - 1) to x - GLOW_PAD. The prefix sums make this one subtraction per column however wide
    // the word is.
    std::vector<double> row(static_cast<std::size_t>(gw));
    for (int x = 0; x < gw; ++x)
        row[static_cast<std::size_t>(x)] = k_sum(x - (GLOW_PAD + w - 1), x - GLOW_PAD);
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(gw) * gh);
    std::uint8_t* p = plane.data();
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            *p++ = clamp_byte(alpha * column[static_cast<std::size_t>(y)] *
                              row[static_cast<std::size_t>(x)]);
    return plane;
}

Image glow_halo(int w, Rgb accent, double strength) {
    // Each pixel gets the same accent and differs in alpha alone. The size set below has to agree
    // with the plane's, so the width is raised to 1 in the same way.
    const auto plane = glow_alpha(w, strength);
    Image glow;
    glow.width = std::max(1, w) + 2 * GLOW_PAD;
    glow.height = BAR_HEIGHT + 2 * GLOW_PAD;
    glow.rgba.resize(plane.size() * 4);
    std::uint8_t* p = glow.rgba.data();
    for (const std::uint8_t alpha : plane) {
        *p++ = accent.r;
        *p++ = accent.g;
        *p++ = accent.b;
        *p++ = alpha;
    }
    return glow;
}

void composite_over(Image& canvas, const Image& top, int x, int y) {
    // Ranges are in the top picture's coordinates, so a negative x or y skips its first columns or
    // rows, and pictures that do not overlap leave the canvas as it was.
    const int ya = std::max(0, -y), yb = std::min(top.height, canvas.height - y);
    const int xa = std::max(0, -x), xb = std::min(top.width, canvas.width - x);
    for (int ty = ya; ty < yb; ++ty)
        for (int tx = xa; tx < xb; ++tx) {
            const std::uint8_t* s =
                top.rgba.data() + (static_cast<std::size_t>(ty) * top.width + tx) * 4;
            blend_over_plain(pixel(canvas, x + tx, y + ty), s, s[3]);
        }
}

namespace {

// Source-over of one colour through an alpha plane of pw x ph onto the canvas with the
// plane's top-left corner at (x, y), clipped: composite_over of the glow picture.
void composite_plane(Image& canvas, const std::vector<std::uint8_t>& plane, int pw, int ph,
                     Rgb colour, int x, int y) {
    const std::uint8_t rgb[3] = {colour.r, colour.g, colour.b};
    const int ya = std::max(0, -y), yb = std::min(ph, canvas.height - y);
    const int xa = std::max(0, -x), xb = std::min(pw, canvas.width - x);
    for (int ty = ya; ty < yb; ++ty) {
        // `pw` must be the true row length of the plane, or the rows would be read shifted.
        const std::uint8_t* a = plane.data() + static_cast<std::size_t>(ty) * pw;
        std::uint8_t* row = pixel(canvas, 0, y + ty);
        for (int tx = xa; tx < xb; ++tx)
            blend_over(row + static_cast<std::size_t>(x + tx) * 4, rgb, a[tx]);
    }
}

// Where a chip goes and what it shows, before anything is drawn.
struct ChipPlan {
    ChipGeometry geometry;
    ChipSizeIdeal size{};
    std::shared_ptr<const TextFont> font;
    // Both are views into the caller's text, so a plan must not outlive it.
    std::string_view lead, rest;
    // Zero until the caller has measured the parts; `place_chip` needs them filled in.
    int lead_w = 0, rest_w = 0;
};

// The size row, the drawing font and the text's split into lead-in and rest.
ChipPlan plan_chip(const WordMark& mark, std::string_view text, bool bionic, bool dyslexia,
                   std::string_view chip_size, ChipFonts& fonts) {
    const auto& regular_list = dyslexia ? CHIP_FONT_DYSLEXIA : CHIP_FONT_NORMAL;
    const auto& bold_list = dyslexia ? CHIP_FONT_DYSLEXIA_BOLD : CHIP_FONT_NORMAL_BOLD;
    ChipPlan plan;
    plan.size = chip_size_ideal(chip_size);
    const auto regular = fonts.load_font(regular_list, plan.size.font_size);
    // In bionic mode the bold face serves the whole chip: lead-in and rest differ in colour, not
    // in weight.
    plan.font = bionic ? fonts.load_font(bold_list, plan.size.font_size) : regular;

    const auto length = static_cast<int>(utf8::count(text));
    // The lead-in takes the same share of the characters as the bold part takes of the word's
    // width: 30 of 80 pixels in a word of 8 letters gives 3. The clamp leaves at least one letter
    // on each side, and a word of one letter is not split, since the clamp's range would be empty.
    // With 0 the whole text is the rest.
    int n = 0;
    if (bionic && mark.boldWidth > 0 && mark.width > 0 && length > 1)
        n = std::clamp(round_even(static_cast<double>(mark.boldWidth) / mark.width * length), 1,
                       length - 1);
    // `n` counts characters while the views cut bytes; the conversion keeps a multi-byte letter
    // whole.
    const std::size_t split = utf8::byte_offset(text, static_cast<std::size_t>(n));
    plan.lead = text.substr(0, split);
    plan.rest = text.substr(split);
    plan.geometry.lead_chars = n;
    return plan;
}

// Places the chip once the parts' widths (plan.lead_w, plan.rest_w) are known.
void place_chip(ChipPlan& plan, const Image& frame, const WordMark& mark) {
    const ChipSizeIdeal& size = plan.size;
    const int x = round_even(mark.left);
    const int ww = std::max(0, mark.width);
    // A mark without a `chipBottom` of its own has the chip placed from its top.
    const int cb = round_even(mark.chipBottom.value_or(mark.top));
    const int wh = std::max(1, mark.height);
    // The height comes from the font, not the letters, so chips of the same face and size are
    // equally high for all words.
    const int text_h = plan.font->ascent() + plan.font->descent();

    const int cw = plan.lead_w + plan.rest_w + 2 * size.inset_x;
    const int ch = text_h + 2 * size.inset_y;

    ChipGeometry& chip = plan.geometry;
    chip.x = x + std::max(0, (ww - cw) / 2);  // negative halves end at 0 either way
    // The chip goes above the word if it fits there. With cb = 100, a gap of 6 and ch = 30 it
    // starts at 64; with cb = 20 it would start at -16, so a word 24 high puts it below, at 20 +
    // 24 + 6 = 50.
    const int above_y = cb - size.gap - ch;
    chip.above = above_y >= 0;
    chip.y = chip.above ? above_y : cb + wh + size.gap;
    // The outer maximum wins for a chip larger than the frame: it is held at 0 and runs off the
    // right or bottom edge. `above` keeps its value even if the clamp moves the chip.
    chip.x = std::max(0, std::min(chip.x, frame.width - cw));
    chip.y = std::max(0, std::min(chip.y, frame.height - ch));
    chip.width = cw;
    chip.height = ch;
}

RoundedRect chip_shadow(const ChipGeometry& chip) {
    return rounded(chip.x + CHIP_SHADOW_DX, chip.y + CHIP_SHADOW_DY,
                   chip.x + CHIP_SHADOW_DX + chip.width, chip.y + CHIP_SHADOW_DY + chip.height,
                   CHIP_RADIUS);
}
RoundedRect chip_outer(const ChipGeometry& chip) {
    // `rounded` includes both ends, so the box covers one pixel more than `width` and `height`
    // each way.
    return rounded(chip.x, chip.y, chip.x + chip.width, chip.y + chip.height, CHIP_RADIUS);
}
RoundedRect chip_inner(const ChipGeometry& chip) {
    // One pixel in from each side with a radius one smaller, which leaves the outline between this
    // shape and the outer one.
    return rounded(chip.x + 1, chip.y + 1, chip.x + chip.width - 1, chip.y + chip.height - 1,
                   CHIP_RADIUS - 1);
}
constexpr std::uint8_t SHADOW_BLACK[3] = {0, 0, 0};

void fill_chip(Image& frame, const ChipGeometry& chip) {
    // The inner shape is cut out of the outline fill, so each pixel takes either the outline or
    // the background colour.
    const auto inner = chip_inner(chip);
    fill_shape(frame, chip_outer(chip), CHIP_OUTLINE, &inner);
    fill_shape(frame, inner, CHIP_BG);
}

// The chip as plainly as it can be drawn: the whole shadow blended, the box over it, each
// part of the text measured and drawn afresh.
ChipGeometry draw_word_chip_plain(Image& frame, const WordMark& mark, std::string_view text,
                                  Rgb accent, bool bionic, bool dyslexia,
                                  std::string_view chip_size, ChipFonts& fonts) {
    ChipPlan plan = plan_chip(mark, text, bionic, dyslexia, chip_size, fonts);
    // The widths have to be known before `place_chip`, which derives the chip's width from them.
    plan.lead_w = plan.lead.empty() ? 0 : plan.font->text_width(plan.lead);
    plan.rest_w = plan.rest.empty() ? 0 : plan.font->text_width(plan.rest);
    place_chip(plan, frame, mark);
    const ChipGeometry& chip = plan.geometry;
    if (plan.size.shadow) {
        const auto shadow = chip_shadow(chip);
        for (int y = std::max(0, shadow.y0); y <= std::min(frame.height - 1, shadow.y1); ++y) {
            int first = 0, last = 0;
            shadow.span(y, first, last);
            for (int sx = std::max(0, first); sx <= std::min(frame.width - 1, last); ++sx)
                blend_over_plain(pixel(frame, sx, y), SHADOW_BLACK, CHIP_SHADOW_ALPHA);
        }
    }
    fill_chip(frame, chip);
    // As the chip's width is both parts plus two insets, this starts the text one inset from the
    // left edge.
    const int ox = chip.x + std::max(0, (chip.width - plan.lead_w - plan.rest_w) / 2);
    const int oy = chip.y + plan.size.inset_y;
    if (!plan.lead.empty())
        draw_mask(frame, plan.font->draw(plan.lead), ox, oy, {accent.r, accent.g, accent.b, 255},
                  blend_over_plain);
    if (!plan.rest.empty())
        draw_mask(frame, plan.font->draw(plan.rest), ox + plan.lead_w, oy, CHIP_FG,
                  blend_over_plain);
    return chip;
}

}  // namespace

// Takes the same steps as `build_active_frame`, but through a full glow picture, freshly drawn
// text and the plain blend, which makes it a yardstick for the quicker route's pixels.
Image build_active_frame_reference(const Image& base_layer, const WordMark& mark,
                                   const ActiveFrameOptions& options, ChipFonts& fonts,
                                   std::optional<ChipGeometry>* chip) {
    // Cleared first, so the caller finds no geometry when the frame ends up without a chip.
    if (chip) chip->reset();
    Image frame = base_layer;
    const int w = std::max(0, mark.width);
    if (w <= 0) return frame;
    const Rgb a = hex_to_rgb(options.accent), h = hex_to_rgb(options.accent_hover);
    if (options.underline) {
        composite_over(frame, glow_halo(w, a, options.glow_strength),
                       round_even(mark.left) - GLOW_PAD, round_even(mark.top) - GLOW_PAD);
        paste_mark(frame, mark, a, h, 1.0);
    }
    if (options.chip_text) {
        const ChipGeometry drawn =
            draw_word_chip_plain(frame, mark, *options.chip_text, a, options.bionic,
                                 options.dyslexia, options.chip_size, fonts);
        if (chip) *chip = drawn;
    }
    return frame;
}

}  // namespace detail

using namespace detail;

ChipFonts::ChipFonts(std::shared_ptr<TextRaster> raster, std::filesystem::path font_folder)
    : raster_(std::move(raster)), font_folder_(std::move(font_folder)) {}

std::shared_ptr<const TextFont> ChipFonts::load_font(const std::vector<std::string>& candidates,
                                                     int pixel_size) {
    // Held during the load as well, so two threads asking for the same face load it once. If the
    // load throws, nothing is stored and the next call tries again.
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(candidates, pixel_size);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::shared_ptr<const TextFont> font = raster_->load_font(candidates, pixel_size, font_folder_);
    cache_.emplace(std::move(key), font);
    return font;
}

std::shared_ptr<const ChipText> ChipFonts::text(const TextFont& font, std::string_view text) {
    // The font is identified by its address, so it must stay alive while its entries do; fonts
    // from `load_font` are held by that cache. The text is copied because the view may not last.
    auto key = std::make_pair(&font, std::string(text));
    {
        // The lock is let go while the text is drawn. Two threads may thus draw the same text at
        // once; `emplace` keeps the first result and both get that one.
        std::lock_guard lock(text_mutex_);
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
    }
    auto drawn = std::make_shared<ChipText>();
    drawn->width = font.text_width(text);
    drawn->mask = font.draw(text);
    std::lock_guard lock(text_mutex_);
    // A full cache is emptied as a whole. Texts already handed out stay valid, since their holders
    // share ownership.
    if (texts_.size() >= TEXT_CACHE_LIMIT) texts_.clear();
    return texts_.emplace(std::move(key), std::move(drawn)).first->second;
}

Image render_base_layer(int width, int height, const std::vector<WordMark>& marks, bool bionic,
                        std::string_view accent, std::string_view accent_hover, bool underline) {
    Image canvas;
    // A width or height below 1 becomes 1, so the canvas has at least one pixel.
    canvas.width = std::max(1, width);
    canvas.height = std::max(1, height);
    canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
    // Without both switches the base stays fully transparent, and the marks show up word by word
    // in the active frames alone.
    if (!(bionic && underline)) return canvas;
    const Rgb a = hex_to_rgb(accent), h = hex_to_rgb(accent_hover);
    for (const auto& mark : marks) paste_mark(canvas, mark, a, h, BIONIC_FAINT_OPACITY);
    return canvas;
}

ChipGeometry draw_word_chip(Image& frame, const WordMark& mark, std::string_view text, Rgb accent,
                            bool bionic, bool dyslexia, std::string_view chip_size,
                            ChipFonts& fonts) {
    // Each part's width and mask come from the fonts' text cache: the same text in the same
    // face always measures and draws the same.
    ChipPlan plan = plan_chip(mark, text, bionic, dyslexia, chip_size, fonts);
    // Holding these pointers until the end keeps the masks alive even if another thread empties
    // the cache meanwhile.
    std::shared_ptr<const ChipText> lead_text, rest_text;
    if (!plan.lead.empty()) lead_text = fonts.text(*plan.font, plan.lead);
    if (!plan.rest.empty()) rest_text = fonts.text(*plan.font, plan.rest);
    plan.lead_w = lead_text ? lead_text->width : 0;
    plan.rest_w = rest_text ? rest_text->width : 0;
    place_chip(plan, frame, mark);
    const ChipGeometry& chip = plan.geometry;
    if (plan.size.shadow) {
        // Only the shadow's pixels that the box leaves showing: the box replaces the others.
        const auto shadow = chip_shadow(chip), outer = chip_outer(chip), inner = chip_inner(chip);
        for (int y = std::max(0, shadow.y0); y <= std::min(frame.height - 1, shadow.y1); ++y) {
            int first = 0, last = 0, outer_first = 1, outer_last = 0, inner_first = 1,
                inner_last = 0;
            shadow.span(y, first, last);
            outer.span(y, outer_first, outer_last);
            inner.span(y, inner_first, inner_last);
            std::uint8_t* row = pixel(frame, 0, y);
            for (int sx = std::max(0, first); sx <= std::min(frame.width - 1, last); ++sx) {
                // Skipping is correct because `fill_chip` overwrites exactly these pixels, alpha
                // included. If its colours were ever blended instead, the shadow would be missing
                // under the box.
                if ((sx >= outer_first && sx <= outer_last) ||
                    (sx >= inner_first && sx <= inner_last))
                    continue;
                blend_over(row + static_cast<std::size_t>(sx) * 4, SHADOW_BLACK, CHIP_SHADOW_ALPHA);
            }
        }
    }
    fill_chip(frame, chip);
    const int ox = chip.x + std::max(0, (chip.width - plan.lead_w - plan.rest_w) / 2);
    const int oy = chip.y + plan.size.inset_y;
    if (lead_text)
        draw_mask(frame, lead_text->mask, ox, oy, {accent.r, accent.g, accent.b, 255}, blend_over);
    if (rest_text) draw_mask(frame, rest_text->mask, ox + plan.lead_w, oy, CHIP_FG, blend_over);
    return chip;
}

Image build_active_frame(const Image& base_layer, const WordMark& mark,
                         const ActiveFrameOptions& options, ChipFonts& fonts,
                         std::optional<ChipGeometry>* chip) {
    if (chip) chip->reset();
    // Works on a copy, so one base layer can serve any number of frames.
    Image frame = base_layer;
    const int w = std::max(0, mark.width);
    // A mark without width gets neither underline nor chip; the frame is the base as it was.
    if (w <= 0) return frame;
    const Rgb a = hex_to_rgb(options.accent), h = hex_to_rgb(options.accent_hover);
    if (options.underline) {
        // The size passed here has to match the plane `glow_alpha` makes. The offset of GLOW_PAD
        // puts the bar inside the plane right on the mark.
        composite_plane(frame, glow_alpha(w, options.glow_strength), w + 2 * GLOW_PAD,
                        BAR_HEIGHT + 2 * GLOW_PAD, a, round_even(mark.left) - GLOW_PAD,
                        round_even(mark.top) - GLOW_PAD);
        // Drawn after the glow and at full opacity, so the mark replaces the glow's pixels under
        // it and keeps its pure colours.
        paste_mark(frame, mark, a, h, 1.0);
    }
    if (options.chip_text) {
        const ChipGeometry drawn =
            draw_word_chip(frame, mark, *options.chip_text, a, options.bionic, options.dyslexia,
                           options.chip_size, fonts);
        if (chip) *chip = drawn;
    }
    return frame;
}

Image premultiply(const Image& image) {
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(image.rgba.size());
    // The loop goes by width and height, so `rgba` must hold at least four bytes for each of those
    // pixels.
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    const std::uint8_t* in = image.rgba.data();
    std::uint8_t* o = out.rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, o += 4) {
        const unsigned alpha = in[3];
        // Scales each colour by the pixel's alpha: 200 at alpha 128 becomes about 100. Alpha
        // itself is copied, and a fully transparent pixel loses its colour. Applying this twice
        // would darken translucent pixels.
        o[0] = mul_div_255(in[0], alpha);
        o[1] = mul_div_255(in[1], alpha);
        o[2] = mul_div_255(in[2], alpha);
        o[3] = in[3];
    }
    return out;
}

}  // namespace lirevo
