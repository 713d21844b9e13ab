#include "wordtrack/frame_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/utf8.hpp"
#include "platform/pixels.hpp"

namespace lirevo {

namespace detail {

namespace {

constexpr ChipSizeIdeal CHIP_SMALL{12, 6, 3, 4, false};
constexpr ChipSizeIdeal CHIP_MEDIUM{14, 10, 5, 6, true};
constexpr ChipSizeIdeal CHIP_LARGE{18, 12, 6, 8, true};
constexpr Rgb DEFAULT_ACCENT_RGB{0xFF, 0xC9, 0x3C};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t clamp_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(round_even(value), 0, 255));
}

// a x b / 255 rounded to the nearest whole number, for a and b up to 255 x 255.
unsigned div_255_rounded(unsigned value) { return (value + 128 + ((value + 128) >> 8)) >> 8; }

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
        const double left = x0 - 0.5 + r, right = x1 + 0.5 - r;
        const double top = y0 - 0.5 + r, bottom = y1 + 0.5 - r;
        const double dx = std::max({0.0, left - px, px - right});
        const double dy = std::max({0.0, top - py, py - bottom});
        return dx * dx + dy * dy <= r * r;
    }
    // The pixels of row py inside the shape: first..last (empty when first > last), the same
    // set contains() gives.
    void span(int py, int& first, int& last) const {
        first = 1;
        last = 0;
        if (py < y0 || py > y1) return;
        const double top = y0 - 0.5 + r, bottom = y1 + 0.5 - r;
        const double dy = std::max({0.0, top - py, py - bottom});
        if (dy > r) return;
        const double reach = std::sqrt(r * r - dy * dy);
        // px inside when left - reach <= px <= right + reach.
        first = std::max(x0, static_cast<int>(std::ceil(x0 - 0.5 + r - reach - 1e-9)));
        last = std::min(x1, static_cast<int>(std::floor(x1 + 0.5 - r + reach + 1e-9)));
    }
};

RoundedRect rounded(int x0, int y0, int x1, int y1, double radius) {
    const double half = std::min(x1 - x0 + 1, y1 - y0 + 1) / 2.0;
    return {x0, y0, x1, y1, std::max(0.0, std::min(radius, half))};
}

// Writes `colour` into every pixel of the shape that lies on the image.
void fill_shape(Image& image, const RoundedRect& shape, const std::array<std::uint8_t, 4>& colour,
                const RoundedRect* hole = nullptr) {
    const int ya = std::max(0, shape.y0), yb = std::min(image.height - 1, shape.y1);
    for (int y = ya; y <= yb; ++y) {
        int first = 0, last = 0, hole_first = 1, hole_last = 0;
        shape.span(y, first, last);
        if (hole) hole->span(y, hole_first, hole_last);
        first = std::max(first, 0);
        last = std::min(last, image.width - 1);
        for (int x = first; x <= last; ++x) {
            if (x >= hole_first && x <= hole_last) {
                x = hole_last;
                continue;
            }
            std::memcpy(pixel(image, x, y), colour.data(), 4);
        }
    }
}

// Source-over of one straight-alpha colour with alpha `sa` onto a canvas pixel.
void blend_over(std::uint8_t* d, const std::uint8_t* colour, unsigned sa) {
    if (sa == 0) return;
    if (sa == 255) {
        std::memcpy(d, colour, 3);
        d[3] = 255;
        return;
    }
    const unsigned da = d[3];
    const unsigned rest = div_255_rounded(da * (255 - sa));  // the canvas's share of alpha
    const unsigned out_a = sa + rest;
    if (out_a == 0) return;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((colour[c] * sa + d[c] * rest + out_a / 2) / out_a);
    d[3] = static_cast<std::uint8_t>(out_a);
}

// Draws a text mask in an opaque colour with its origin at (ox, oy), anti-aliased against
// what lies below.
void draw_mask(Image& frame, const TextMask& mask, int ox, int oy,
               const std::array<std::uint8_t, 4>& colour) {
    for (int my = 0; my < mask.height; ++my) {
        const int y = oy + mask.top + my;
        if (y < 0 || y >= frame.height) continue;
        for (int mx = 0; mx < mask.width; ++mx) {
            const int x = ox + mask.left + mx;
            if (x < 0 || x >= frame.width) continue;
            const unsigned c = mask.coverage[static_cast<std::size_t>(my) * mask.width + mx];
            blend_over(pixel(frame, x, y), colour.data(), c);
        }
    }
}

// The discrete Gaussian of standard deviation sigma over -radius..radius, summing to 1.
std::vector<double> gaussian_kernel(double sigma, int& radius) {
    radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[static_cast<std::size_t>(i + radius)] = v;
        sum += v;
    }
    for (double& v : kernel) v /= sum;
    return kernel;
}

}  // namespace

ChipSizeIdeal chip_size_ideal(std::string_view size) {
    if (size == "small") return CHIP_SMALL;
    if (size == "large") return CHIP_LARGE;
    return CHIP_MEDIUM;
}

int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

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
    t = std::clamp(t, 0.0, 1.0);
    return {clamp_byte(a.r + (b.r - a.r) * t), clamp_byte(a.g + (b.g - a.g) * t),
            clamp_byte(a.b + (b.b - a.b) * t)};
}

std::vector<std::uint8_t> mark_strip(int w, int lead, Rgb accent, Rgb second) {
    w = std::max(1, w);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(w) * BAR_HEIGHT * 3);
    auto put = [&](int x, Rgb c) {
        for (int row = 0; row < BAR_HEIGHT; ++row) {
            std::uint8_t* p = strip.data() + (static_cast<std::size_t>(row) * w + x) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    };
    if (lead <= 0 || w <= 1) {
        for (int x = 0; x < w; ++x) put(x, second);
        return strip;
    }
    const double p = std::min(1.0, static_cast<double>(lead) / w);
    const double q = std::min(1.0, p + BLEND_BAND);
    for (int x = 0; x < w; ++x) {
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
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<std::uint8_t>(div_255_rounded(s[c] * m + d[c] * (255 - m)));
            d[3] = static_cast<std::uint8_t>(div_255_rounded(255 * m + d[3] * (255 - m)));
        }
    }
}

Image glow_halo(int w, Rgb accent, double strength) {
    w = std::max(1, w);
    Image glow;
    glow.width = w + 2 * GLOW_PAD;
    glow.height = BAR_HEIGHT + 2 * GLOW_PAD;
    glow.rgba.resize(static_cast<std::size_t>(glow.width) * glow.height * 4);
    const double alpha = std::clamp(static_cast<int>(GLOW_ALPHA * strength), 0, 255);
    // The shape is a full w x 2 bar (radius 1 at this height covers it), so its blur is the
    // product of a blurred column and a blurred row: exact, in time linear in the picture.
    int radius = 0;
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
        lo = std::max(lo, -radius);
        hi = std::min(hi, radius);
        if (lo > hi) return 0.0;
        return prefix[static_cast<std::size_t>(hi + radius + 1)] -
               prefix[static_cast<std::size_t>(lo + radius)];
    };
    std::vector<double> column(static_cast<std::size_t>(glow.height));
    for (int y = 0; y < glow.height; ++y)
        column[static_cast<std::size_t>(y)] = k(y - GLOW_PAD) + k(y - GLOW_PAD - 1);
    std::vector<double> row(static_cast<std::size_t>(glow.width));
    for (int x = 0; x < glow.width; ++x)
        row[static_cast<std::size_t>(x)] = k_sum(x - (GLOW_PAD + w - 1), x - GLOW_PAD);
    std::uint8_t* p = glow.rgba.data();
    for (int y = 0; y < glow.height; ++y)
        for (int x = 0; x < glow.width; ++x, p += 4) {
            p[0] = accent.r;
            p[1] = accent.g;
            p[2] = accent.b;
            p[3] = clamp_byte(alpha * column[static_cast<std::size_t>(y)] *
                              row[static_cast<std::size_t>(x)]);
        }
    return glow;
}

void composite_over(Image& canvas, const Image& top, int x, int y) {
    const int ya = std::max(0, -y), yb = std::min(top.height, canvas.height - y);
    const int xa = std::max(0, -x), xb = std::min(top.width, canvas.width - x);
    for (int ty = ya; ty < yb; ++ty)
        for (int tx = xa; tx < xb; ++tx) {
            const std::uint8_t* s =
                top.rgba.data() + (static_cast<std::size_t>(ty) * top.width + tx) * 4;
            blend_over(pixel(canvas, x + tx, y + ty), s, s[3]);
        }
}

}  // namespace detail

using namespace detail;

ChipFonts::ChipFonts(std::shared_ptr<TextRaster> raster, std::filesystem::path font_folder)
    : raster_(std::move(raster)), font_folder_(std::move(font_folder)) {}

std::shared_ptr<const TextFont> ChipFonts::load_font(const std::vector<std::string>& candidates,
                                                     int pixel_size) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(candidates, pixel_size);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::shared_ptr<const TextFont> font = raster_->load_font(candidates, pixel_size, font_folder_);
    cache_.emplace(std::move(key), font);
    return font;
}

Image render_base_layer(int width, int height, const std::vector<WordMark>& marks, bool bionic,
                        std::string_view accent, std::string_view accent_hover, bool underline) {
    Image canvas;
    canvas.width = std::max(1, width);
    canvas.height = std::max(1, height);
    canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
    if (!(bionic && underline)) return canvas;
    const Rgb a = hex_to_rgb(accent), h = hex_to_rgb(accent_hover);
    for (const auto& mark : marks) paste_mark(canvas, mark, a, h, BIONIC_FAINT_OPACITY);
    return canvas;
}

ChipGeometry draw_word_chip(Image& frame, const WordMark& mark, std::string_view text, Rgb accent,
                            bool bionic, bool dyslexia, std::string_view chip_size,
                            ChipFonts& fonts) {
    const auto& regular_list = dyslexia ? CHIP_FONT_DYSLEXIA : CHIP_FONT_NORMAL;
    const auto& bold_list = dyslexia ? CHIP_FONT_DYSLEXIA_BOLD : CHIP_FONT_NORMAL_BOLD;
    const ChipSizeIdeal size = chip_size_ideal(chip_size);

    const int x = round_even(mark.left);
    const int ww = std::max(0, mark.width);
    const int cb = round_even(mark.chipBottom.value_or(mark.top));
    const int wh = std::max(1, mark.height);

    const auto regular = fonts.load_font(regular_list, size.font_size);
    const auto font = bionic ? fonts.load_font(bold_list, size.font_size) : regular;

    const auto length = static_cast<int>(utf8::count(text));
    int n = 0;
    if (bionic && mark.boldWidth > 0 && mark.width > 0 && length > 1)
        n = std::clamp(round_even(static_cast<double>(mark.boldWidth) / mark.width * length), 1,
                       length - 1);
    const std::size_t split = utf8::byte_offset(text, static_cast<std::size_t>(n));
    const std::string_view lead = text.substr(0, split), rest = text.substr(split);

    const int lead_w = lead.empty() ? 0 : font->text_width(lead);
    const int rest_w = rest.empty() ? 0 : font->text_width(rest);
    const int text_h = font->ascent() + font->descent();

    const int cw = lead_w + rest_w + 2 * size.inset_x;
    const int ch = text_h + 2 * size.inset_y;

    ChipGeometry chip;
    chip.x = x + std::max(0, (ww - cw) / 2);  // negative halves end at 0 either way
    const int above_y = cb - size.gap - ch;
    chip.above = above_y >= 0;
    chip.y = chip.above ? above_y : cb + wh + size.gap;
    chip.x = std::max(0, std::min(chip.x, frame.width - cw));
    chip.y = std::max(0, std::min(chip.y, frame.height - ch));
    chip.width = cw;
    chip.height = ch;
    chip.lead_chars = n;

    if (size.shadow) {
        const auto shadow =
            rounded(chip.x + CHIP_SHADOW_DX, chip.y + CHIP_SHADOW_DY, chip.x + CHIP_SHADOW_DX + cw,
                    chip.y + CHIP_SHADOW_DY + ch, CHIP_RADIUS);
        static constexpr std::uint8_t black[3] = {0, 0, 0};
        for (int y = std::max(0, shadow.y0); y <= std::min(frame.height - 1, shadow.y1); ++y) {
            int first = 0, last = 0;
            shadow.span(y, first, last);
            for (int sx = std::max(0, first); sx <= std::min(frame.width - 1, last); ++sx)
                blend_over(pixel(frame, sx, y), black, CHIP_SHADOW_ALPHA);
        }
    }
    const auto outer = rounded(chip.x, chip.y, chip.x + cw, chip.y + ch, CHIP_RADIUS);
    const auto inner =
        rounded(chip.x + 1, chip.y + 1, chip.x + cw - 1, chip.y + ch - 1, CHIP_RADIUS - 1);
    fill_shape(frame, outer, CHIP_OUTLINE, &inner);
    fill_shape(frame, inner, CHIP_BG);

    const int ox = chip.x + std::max(0, (cw - lead_w - rest_w) / 2);
    const int oy = chip.y + size.inset_y;
    if (!lead.empty())
        draw_mask(frame, font->draw(lead), ox, oy, {accent.r, accent.g, accent.b, 255});
    if (!rest.empty()) draw_mask(frame, font->draw(rest), ox + lead_w, oy, CHIP_FG);
    return chip;
}

Image build_active_frame(const Image& base_layer, const WordMark& mark,
                         const ActiveFrameOptions& options, ChipFonts& fonts,
                         std::optional<ChipGeometry>* chip) {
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
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    const std::uint8_t* in = image.rgba.data();
    std::uint8_t* o = out.rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, o += 4) {
        const unsigned alpha = in[3];
        o[0] = mul_div_255(in[0], alpha);
        o[1] = mul_div_255(in[1], alpha);
        o[2] = mul_div_255(in[2], alpha);
        o[3] = in[3];
    }
    return out;
}

}  // namespace lirevo
