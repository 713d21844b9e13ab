// frame_bench [ROUNDS]: the word track's cost per spoken word at 1600 x 300 with 40 words
// (Bionic Reading on, medium chip): build_active_frame + premultiply into the overlay's byte
// order (of the pixels that changed since the previous frame, as the X11 overlay does), beside a
// straightforward cairo drawing of the same frame (copy of the base, glow blurred by a direct 2-D
// convolution, underline, shadow, chip and Pango text, then straight RGBA out and premultiplied
// again). Inside an X session (DISPLAY set) it also pushes frames through the X11 overlay and
// reports the time per push. Prints median and p95 in ms.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/api/pixels.hpp"
#include "platform/linux/pango_text_raster.hpp"
#include "platform/linux/x11_overlay.hpp"
#include "wordtrack/frame_renderer.hpp"

using namespace lirevo;
using Clock = std::chrono::steady_clock;

namespace {

// One frame is 1600 * 300 * 4 = 1,920,000 bytes; the base layer, buffers, cairo surfaces and
// overlay window must all agree on this size.
constexpr int WIDTH = 1600, HEIGHT = 300;

// A fixed grid that stays inside the frame: the last word spans x 1415 to 1525, and the lowest top
// is 90 + 3 * 55 + 18 = 273.
std::vector<WordMark> passage() {
    static const char* words[] = {"reading", "aloud", "every", "word",  "marked",
                                  "inside",  "the",   "text",  "while", "spoken"};
    std::vector<WordMark> marks;
    for (int line = 0; line < 4; ++line)
        for (int i = 0; i < 10; ++i) {
            WordMark m;
            m.left = 20 + i * 155;
            m.top = 90 + line * 55 + 20 - 2;
            m.chipBottom = 90 + line * 55;
            m.width = 110;
            m.height = 20;
            m.boldWidth = 44;
            m.text = words[i];
            marks.push_back(m);
        }
    return marks;
}

struct Stats {
    double median, p95;
};
// Sorts its own copy; the list must not be empty. For 400 samples the median is index 200, the
// upper of the two middle values, and p95 is index 380.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}
double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same frame drawn the plain way with cairo.
class CairoReference {
  public:
    explicit CairoReference(const Image& base) {
        base_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
        auto* data = cairo_image_surface_get_data(base_);
        // The base must be WIDTH x HEIGHT: its pixels go straight into the surface's memory, whose
        // rows have no padding in this format. cairo can't see that write, so the surface has to
        // be marked dirty.
        premultiply_bgra(base, data);
        cairo_surface_mark_dirty(base_);
        font_ = pango_font_description_from_string("DejaVu Sans Bold");
        pango_font_description_set_absolute_size(font_, 14 * PANGO_SCALE);
    }
    ~CairoReference() {
        cairo_surface_destroy(base_);
        pango_font_description_free(font_);
    }
    // Layers are drawn from the bottom up. Both vectors must already hold WIDTH * HEIGHT * 4
    // bytes, and the mark needs a nonzero width and a chipBottom.
    void frame(const WordMark& m, std::vector<std::uint8_t>& rgba,
               std::vector<std::uint8_t>& bgra) {
        cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
        cairo_t* cr = cairo_create(frame);
        cairo_set_source_surface(cr, base_, 0, 0);
        // SOURCE copies the base with its alpha; OVER then blends the later layers onto it.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // Glow: the bar in an A8 picture, blurred by a direct 2-D Gaussian convolution.
        const int gw = m.width + 12, gh = 14;
        cairo_surface_t* glow = cairo_image_surface_create(CAIRO_FORMAT_A8, gw, gh);
        {
            cairo_t* g = cairo_create(glow);
            cairo_set_source_rgba(g, 0, 0, 0, 150.0 / 255);
            cairo_rectangle(g, 6, 6, m.width, 2);
            cairo_fill(g);
            cairo_destroy(g);
        }
        cairo_surface_flush(glow);
        blur(glow, 4.5);
        cairo_set_source_rgb(cr, 1.0, 201 / 255.0, 60 / 255.0);
        cairo_mask_surface(cr, glow, m.left - 6, m.top - 6);
        cairo_surface_destroy(glow);
        // Underline with its lead-in.
        cairo_pattern_t* strip = cairo_pattern_create_linear(m.left, 0, m.left + m.width, 0);
        // For 44 bold of 110, p is 0.4: the first colour fills the strip up to there, blends until
        // 0.58, and the second colour fills the rest.
        const double p = static_cast<double>(m.boldWidth) / m.width;
        cairo_pattern_add_color_stop_rgb(strip, p, 1.0, 201 / 255.0, 60 / 255.0);
        cairo_pattern_add_color_stop_rgb(strip, std::min(1.0, p + 0.18), 1.0, 221 / 255.0,
                                         112 / 255.0);
        cairo_set_source(cr, strip);
        cairo_rectangle(cr, m.left, m.top, m.width, 2);
        cairo_fill(cr);
        cairo_pattern_destroy(strip);
        // Chip: text laid out, shadow, rounded box, text.
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, font_);
        pango_layout_set_text(layout, m.text.c_str(), -1);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        const int cw = tw + 20, ch = th + 10;
        // A chip narrower than the word is centred on it, a wider one starts at its left edge.
        // Text 60 wide makes a chip of 80, set in by (110 - 80) / 2 = 15.
        const double cx = m.left + std::max(0, (m.width - cw) / 2);
        const double cy = *m.chipBottom - 6 - ch;
        rounded(cr, cx + 1, cy + 2, cw, ch);
        cairo_set_source_rgba(cr, 0, 0, 0, 90 / 255.0);
        cairo_fill(cr);
        rounded(cr, cx, cy, cw, ch);
        cairo_set_source_rgb(cr, 23 / 255.0, 23 / 255.0, 28 / 255.0);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 58 / 255.0, 58 / 255.0, 66 / 255.0);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_move_to(cr, cx + 10, cy + 5);
        cairo_set_source_rgb(cr, 244 / 255.0, 241 / 255.0, 234 / 255.0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(frame);
        // Straight RGBA out, then premultiplied again for the overlay.
        const auto* data = cairo_image_surface_get_data(frame);
        const std::size_t pixels = static_cast<std::size_t>(WIDTH) * HEIGHT;
        // cairo keeps colours multiplied by alpha, blue first on a little-endian machine, hence
        // s[2 - c]. Adding a / 2 rounds the division: 64 at alpha 128 becomes (16320 + 64) / 128 =
        // 128. Alpha 0 has no colour to recover and must not reach the division.
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* s = data + i * 4;
            std::uint8_t* d = rgba.data() + i * 4;
            const unsigned a = s[3];
            d[3] = static_cast<std::uint8_t>(a);
            for (int c = 0; c < 3; ++c)
                d[c] = a ? static_cast<std::uint8_t>(std::min(255u, (s[2 - c] * 255u + a / 2) / a))
                         : 0;
        }
        Image straight{WIDTH, HEIGHT, {}};
        // Lends the caller's buffer to the Image without a copy. The second swap has to give it
        // back, or the next call would index an empty vector.
        straight.rgba.swap(rgba);
        premultiply_bgra(straight, bgra.data());
        rgba.swap(straight.rgba);
        cairo_surface_destroy(frame);
    }

  private:
    // The arcs are joined by straight lines. Both sides must be at least 16, twice the radius, or
    // the corners overlap.
    static void rounded(cairo_t* cr, double x, double y, double w, double h) {
        const double r = 8;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }
    // Needs a flushed A8 surface. Sigma 4.5 gives a radius of ceil(13.5) = 14, so 29 * 29 = 841
    // kernel positions are visited for each pixel.
    static void blur(cairo_surface_t* surface, double sigma) {
        const int w = cairo_image_surface_get_width(surface);
        const int h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        auto* data = cairo_image_surface_get_data(surface);
        const int radius = static_cast<int>(std::ceil(3 * sigma));
        std::vector<double> kernel;
        double sum = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                kernel.push_back(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
                sum += kernel.back();
            }
        // Reading from a copy keeps blurred pixels out of later sums. Indexing goes by stride
        // because A8 rows are padded to 4 bytes: 122 wide takes 124.
        std::vector<std::uint8_t> source(data, data + static_cast<std::size_t>(stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0;
                std::size_t k = 0;
                // k also advances for neighbours outside the surface, to stay in step with the
                // kernel. They count as zero while the full sum still divides, so the glow fades
                // towards the edges.
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx, ++k) {
                        const int sx = x + dx, sy = y + dy;
                        if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                            v += kernel[k] * source[static_cast<std::size_t>(sy) * stride + sx];
                    }
                data[static_cast<std::size_t>(y) * stride + x] =
                    static_cast<std::uint8_t>(std::lround(v / sum));
            }
        cairo_surface_mark_dirty(surface);
    }

    cairo_surface_t* base_;
    PangoFontDescription* font_;
};

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number becomes 0 and is raised to 1, so there is always a sample to sort.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto marks = passage();
    std::shared_ptr<TextRaster> raster = linux_backend::make_pango_text_raster();
    ChipFonts fonts(raster);
    const Image base = render_base_layer(WIDTH, HEIGHT, marks, true);
    ActiveFrameOptions options;
    options.bionic = true;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
    std::vector<std::uint8_t> check(bgra.size());
    std::vector<double> ours, reference;
    // The overlay's image holds the previous frame premultiplied: each frame premultiplies
    // only where it differs from that one (premultiply_bgra_changes), as the X11 overlay does.
    Image previous = base;
    // From here on bgra must hold previous in premultiplied form: a partial update leaves equal
    // pixels alone, so previous may change only after it has run.
    premultiply_bgra(previous, bgra.data());
    for (int round = -1; round < rounds; ++round)  // round -1 warms the fonts and caches
        for (const auto& m : marks) {
            options.chip_text = m.text;
            // Only rendering and the partial premultiply are timed. With 10 rounds, 440 frames are
            // drawn and the 400 after the warm-up are recorded.
            const auto start = Clock::now();
            Image frame = build_active_frame(base, m, options, fonts);
            premultiply_bgra_changes(frame, previous, bgra.data());
            if (round >= 0) ours.push_back(since(start));
            previous = std::move(frame);
        }
    // Untimed: one more round, every frame against the renderer's plain path premultiplied
    // whole.
    std::size_t mismatches = 0;
    // previous and bgra carry on from the last timed frame, so a pixel that a partial update
    // failed to refresh counts as a mismatch too.
    for (const auto& m : marks) {
        options.chip_text = m.text;
        Image frame = build_active_frame(base, m, options, fonts);
        premultiply_bgra_changes(frame, previous, bgra.data());
        premultiply_bgra(detail::build_active_frame_reference(base, m, options, fonts),
                         check.data());
        if (check != bgra) ++mismatches;
        previous = std::move(frame);
    }
    CairoReference cairo_reference(base);
    std::vector<std::uint8_t> rgba(bgra.size());
    // A fifth of the rounds, at least one, after the warm-up: 10 gives 2, or 80 samples. bgra is a
    // plain output buffer by now.
    for (int round = -1; round < std::max(1, rounds / 5); ++round)
        for (const auto& m : marks) {
            const auto start = Clock::now();
            cairo_reference.frame(m, rgba, bgra);
            if (round >= 0) reference.push_back(since(start));
        }
    const Stats a = stats(ours), b = stats(reference);
    std::cout << "frame render + premultiply, 1600x300, 40 words, medium chip (ms per word)\n";
    std::cout << "  lirevo          median " << a.median << "  p95 " << a.p95 << "  ("
              << ours.size() << " frames)\n";
    std::cout << "  cairo reference median " << b.median << "  p95 " << b.p95 << "  ("
              << reference.size() << " frames)\n";
    std::cout << "  ratio (reference / lirevo, medians) " << b.median / a.median << "\n";
    std::cout << "  frames differing from the plain path: " << mismatches << "\n";

    if (std::getenv("DISPLAY")) {
        // 200 frames pushed at one place (after the first, only what changed is premultiplied
        // and put), then 200 with the place moving by a pixel each time (each one whole).
        const int pushes = 200;
        for (const bool moving : {false, true}) {
            auto overlay = linux_backend::make_x11_overlay();
            if (!overlay->create({0, 100, WIDTH, HEIGHT})) {
                std::cout << "push: no overlay window\n";
                return 0;
            }
            overlay->show();
            // The frames are drawn before the clock starts. All 200 are held at once, about 384
            // MB, and each is moved into the overlay.
            std::vector<Image> frames;
            for (int i = 0; i < pushes; ++i) {
                const auto& m = marks[static_cast<std::size_t>(i) % marks.size()];
                options.chip_text = m.text;
                frames.push_back(build_active_frame(base, m, options, fonts));
            }
            // The time must be read after destroy(); right after the loop it would miss pushes
            // still queued.
            const auto start = Clock::now();
            for (int i = 0; i < pushes; ++i)
                overlay->update_frame(std::move(frames[static_cast<std::size_t>(i)]), 0,
                                      100 + (moving ? i % 2 : 0));
            overlay->destroy();  // returns once the queued pushes have run
            std::cout << "push to the X server (premultiply + XShm + sync), "
                      << (moving ? "whole frames" : "changes only") << ", mean over " << pushes
                      << " frames: " << since(start) / pushes << " ms\n";
        }
    }
    return 0;
}
