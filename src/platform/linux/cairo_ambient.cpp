/*
 * Draws a drifting particle effect over a GTK window with Cairo and redraws only the pixels that
 * change. A table gives each effect its own functions to create, move, paint and bound a particle,
 * and Motion runs them over the live particles with a seeded random source. In the window, a GLib
 * timer advances Motion and queues the old and the new area for redraw, and the later "draw"
 * signal paints the particles without moving them. The timer runs only while the scene asks for it
 * and the window can be seen, and it sleeps through the pauses of effects that rest. Two further
 * functions run the same Motion without a window, one to count timer wakeups and one to render a
 * still image.
 */
#include "platform/linux/cairo_ambient.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lirevo::linux_backend {
namespace {

// The motion of every kind is the page canvas's (webui/js/ambient.js): the same particles,
// speeds, sizes, colours and alphas, so that the two look alike.

constexpr double PI = 3.14159265358979323846;
// New particles trickle in at about this many a second while fewer than the kind's count live.
constexpr double SPAWN_PER_SECOND = 30;
// The longest step of the motion: after a pause the particles go on, they do not jump.
constexpr double MAX_STEP_SECONDS = 0.25;
// The glow sprite's size; particles stamp it scaled.
constexpr int SPRITE_SIZE = 64;

// Channels run from 0 to 1, as Cairo takes them; the default is opaque white.
struct Colour {
    double r = 1, g = 1, b = 1;
};

// Looks the token up and falls back to the given colour when it is absent or malformed. For
// example "#C19048" gives r = 0xC1 / 255 = 193 / 255, about 0.757.
Colour parse_colour(const std::map<std::string, std::string>& colours, const char* token,
                    const char* fallback) {
    auto it = colours.find(token);
    // Both arms yield a string by value here, so the reference holds a temporary that lives until
    // the function returns, not a pointer into the map.
    const std::string& text = it != colours.end() ? it->second : std::string(fallback);
    unsigned r = 0, g = 0, b = 0;
    char tail = 0;
    // The length test together with the count of exactly 3 turns away short forms such as "#fff"
    // and anything with a trailing character, which would land in tail and make the count 4.
    if (text.size() == 7 && std::sscanf(text.c_str(), "#%02x%02x%02x%c", &r, &g, &b, &tail) == 3)
        return Colour{r / 255.0, g / 255.0, b / 255.0};
    // The second try runs with an empty map, so its text equals the fallback and the recursion
    // stops after one level; a fallback that does not parse ends as white.
    if (text != fallback) return parse_colour({}, token, fallback);
    return Colour{};
}

// The colours the effects paint with. Built from an empty map it holds the built-in defaults, and
// a partial map replaces only the tokens it names.
struct Palette {
    Colour accent, accent_hover, text, text_heading, text_muted, status_searching;
    explicit Palette(const std::map<std::string, std::string>& c = {})
        : accent(parse_colour(c, "accent", "#C19048")),
          accent_hover(parse_colour(c, "accent_hover", "#D9AE6E")),
          text(parse_colour(c, "text", "#DED0B0")),
          text_heading(parse_colour(c, "text_heading", "#D9AE6E")),
          text_muted(parse_colour(c, "text_muted", "#8A7860")),
          status_searching(parse_colour(c, "status_searching", "#E6C68A")) {}
};

// An area in canvas coordinates, given by its two corners, not by a corner and a size.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The smallest box that holds both; the space between them is included, so two distant particles
// cause everything between them to be redrawn.
Box unite(const Box& a, const Box& b) {
    return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
               std::max(a.y1, b.y1)};
}

// One record serves every effect, and each uses only the fields its own functions set. All start
// at zero, so age and t count from the particle's birth without make touching them.
struct Particle {
    double x = 0, y = 0, vx = 0, vy = 0, r = 0, life = 0, age = 0, phase = 0, speed = 0;
    double a = 0, v = 0, rx = 0, ry = 0, w = 0, t = 0;
};

class Rng {
  public:
    explicit Rng(unsigned seed) : engine_(seed) {}
    // Scales a draw from [0, 1) to the range from a to b. The order of calls matters: with one
    // seed, an added or moved draw changes every value that follows it.
    double operator()(double a, double b) {
        return a + std::uniform_real_distribution<double>(0.0, 1.0)(engine_) * (b - a);
    }
    double unit() { return (*this)(0, 1); }

  private:
    std::mt19937 engine_;
};

// Glow sprites, one per colour: full alpha at the centre, none at the rim.
class Sprites {
  public:
    ~Sprites() {
        for (auto& [key, surface] : sprites_) cairo_surface_destroy(surface);
    }
    // Returns a surface that stays owned by this cache, so callers must not destroy it. The key
    // packs the channels into 8 bits each, and a sprite is drawn once and then reused for the
    // cache's lifetime.
    cairo_surface_t* glow(const Colour& c) {
        const std::uint32_t key = (std::uint32_t(c.r * 255) << 16) |
                                  (std::uint32_t(c.g * 255) << 8) | std::uint32_t(c.b * 255);
        auto it = sprites_.find(key);
        if (it != sprites_.end()) return it->second;
        cairo_surface_t* sprite =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SPRITE_SIZE, SPRITE_SIZE);
        cairo_t* cr = cairo_create(sprite);
        const double half = SPRITE_SIZE / 2.0;
        cairo_pattern_t* g = cairo_pattern_create_radial(half, half, 0, half, half, half);
        cairo_pattern_add_color_stop_rgba(g, 0, c.r, c.g, c.b, 1);
        // Beyond the last stop Cairo goes on with that stop's colour, so the corners of the square
        // sprite are transparent as well and no edge shows when it is stamped.
        cairo_pattern_add_color_stop_rgba(g, 1, c.r, c.g, c.b, 0);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        cairo_pattern_destroy(g);
        cairo_destroy(cr);
        sprites_[key] = sprite;
        return sprite;
    }

  private:
    std::map<std::uint32_t, cairo_surface_t*> sprites_;
};

// Bundles the context and the sprite cache for the draw functions. It owns neither, so both must
// outlive it.
struct Painter {
    cairo_t* cr;
    Sprites& sprites;

    void stamp(const Colour& c, double alpha, double x, double y, double rx, double ry) {
        // Besides saving work, this keeps a zero radius away from cairo_scale, which would put the
        // context into an error state and stop all later drawing on it.
        if (alpha <= 0 || rx <= 0 || ry <= 0) return;
        cairo_save(cr);
        cairo_translate(cr, x - rx, y - ry);
        // Maps the 64-pixel sprite onto 2 * rx by 2 * ry: with rx = 4 the factor is 8 / 64 =
        // 0.125. The source is set after the transform because Cairo fixes a source to the
        // coordinates in force when it is set.
        cairo_scale(cr, 2 * rx / SPRITE_SIZE, 2 * ry / SPRITE_SIZE);
        cairo_set_source_surface(cr, sprites.glow(c), 0, 0);
        cairo_paint_with_alpha(cr, std::min(1.0, alpha));
        cairo_restore(cr);
    }
    void dot(const Colour& c, double alpha, double x, double y, double r) {
        cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
        cairo_new_path(cr);
        cairo_arc(cr, x, y, r, 0, 2 * PI);
        cairo_fill(cr);
    }
};

// Frame rates: every frame of the layer costs the program one wakeup and the X server two to
// three (the drawing, and the compositor's repaint of what changed), so a kind draws as few
// frames as its motion needs to look smooth: 8 a second for what drifts (at most 3.5 pixels
// a frame), 6 for the clouds, 12 for the comet's streak, which then rests.
struct Kind {
    const char* name;
    int fps;
    double density;  // particles for a 100 x 100 area
    // For such an effect advance() adds one default Particle itself; make and density go unused.
    bool single;     // one clock particle
    void (*make)(Particle&, Rng&, double w, double h);
    // Returns false once the particle is spent; it is then dropped and neither bounded nor painted
    // again.
    bool (*step)(Particle&, Rng&, double dt, double w, double h);
    void (*draw)(Painter&, const Particle&, const Palette&, double w, double h);
    // Must cover everything draw paints, line widths and tails included, since only this area is
    // queued for redraw; paint outside it would be left behind as trails.
    Box (*reach)(const Particle&, double w, double h);
    // After a particle is spent, none comes for a time drawn from this range (seconds); while
    // none lives then, nothing moves and no frame is drawn.
    double rest_min = 0, rest_max = 0;
};

Box round_reach(const Particle& p) { return Box{p.x - p.r, p.y - p.r, p.x + p.r, p.y + p.r}; }

double scanline_band(const Particle& p, double h) { return std::fmod(p.t * 28, h + 30) - 15; }
// The centre of the sweep, which starts over every 5 seconds. With w = 400 it goes from -80 to
// 480, which is 112 a second.
double shimmer_at(const Particle& p, double w) {
    const double period = 5;
    return (std::fmod(p.t, period) / period) * (w + 160) - 80;
}

const Kind KINDS[] = {
    {"ember", 8, 1.4, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         // Embers start at or below the lower edge by up to 0.3 of the height, so they come into
         // view at different times.
         p.y = h + rand(0, h * 0.3);
         p.vx = rand(-6, 6);
         p.vy = rand(-22, -10);
         p.r = rand(0.6, 1.7);
         p.life = rand(1.5, 3.5);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         // The sine is added to the speed, not to the position, so the sway stays smooth whatever
         // the step length.
         p.x += (p.vx + std::sin(p.age * 3) * 5) * dt;
         p.y += p.vy * dt;
         // The largest radius is 1.7, so at -4 an ember is wholly above the canvas. The age test
         // also keeps the alpha in draw, which falls with age / life, above zero.
         return p.age < p.life && p.y > -4;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         d.dot(c.accent_hover, 0.7 * (1 - p.age / p.life), p.x, p.y, p.r);
     },
     [](const Particle& p, double, double) { return round_reach(p); }},
    {"stars", 8, 2, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         p.y = rand(0, h);
         p.r = rand(0.4, 1.2);
         p.phase = rand(0, 6.3);
         p.speed = rand(0.8, 2.2);
         p.life = rand(4, 9);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         return p.age < p.life;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         // Fades in over the first second and out over the last: at age 0.5 of a life of 6 it is
         // 0.5. Lives last at least 4 seconds, so each star that lives them out reaches full
         // strength.
         const double fade = std::min({1.0, p.age, p.life - p.age});
         // The twinkle swings between 0.25 and 0.70 before the fade is applied.
         const double a =
             fade * (0.25 + 0.45 * (0.5 + 0.5 * std::sin(p.phase + p.age * p.speed * 3)));
         cairo_set_source_rgba(d.cr, c.text_heading.r, c.text_heading.g, c.text_heading.b, a);
         cairo_rectangle(d.cr, p.x - p.r, p.y - p.r, p.r * 2, p.r * 2);
         cairo_fill(d.cr);
     },
     [](const Particle& p, double, double) { return round_reach(p); }},
    {"fireflies", 8, 0.5, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         p.y = rand(0, h);
         p.a = rand(0, 6.3);
         p.v = rand(4, 10);
         p.life = rand(3, 7);
     },
     [](Particle& p, Rng& rand, double dt, double, double) {
         p.age += dt;
         // The heading a turns at random by up to 2 radians a second while the speed v stays
         // fixed, which gives a wandering path.
         p.a += rand(-2, 2) * dt;
         p.x += std::cos(p.a) * p.v * dt;
         p.y += std::sin(p.a) * p.v * dt;
         return p.age < p.life;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         // Half a sine wave over the life: dark at birth, 0.8 at mid-life, dark again at the end,
         // so nothing pops in or out.
         d.stamp(c.accent_hover, std::sin((p.age / p.life) * PI) * 0.8, p.x, p.y, 4, 4);
     },
     [](const Particle& p, double, double) {
         return Box{p.x - 4, p.y - 4, p.x + 4, p.y + 4};
     }},
    {"bubbles", 8, 0.6, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         p.y = h + 4;
         p.r = rand(1.2, 3.2);
         p.vy = rand(-16, -7);
         p.phase = rand(0, 6.3);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         p.y += p.vy * dt;
         p.x += std::sin(p.phase + p.age * 2) * 6 * dt;
         // Bubbles have no life span and end only above the top. The largest radius, 3.2, plus
         // half the line width is still under 6, so none vanishes while visible.
         return p.y > -6;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         cairo_set_source_rgba(d.cr, c.accent_hover.r, c.accent_hover.g, c.accent_hover.b, 0.45);
         cairo_set_line_width(d.cr, 0.8);
         cairo_new_path(d.cr);
         cairo_arc(d.cr, p.x, p.y, p.r, 0, 2 * PI);
         cairo_stroke(d.cr);
     },
     [](const Particle& p, double, double) {
         // The extra 1 leaves room for the outline, which is stroked half inside and half outside
         // the radius.
         return Box{p.x - p.r - 1, p.y - p.r - 1, p.x + p.r + 1, p.y + p.r + 1};
     }},
    {"clouds", 6, 0.08, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = -40;
         p.y = rand(0, h);
         p.rx = rand(24, 46);
         p.ry = rand(6, 12);
         p.vx = rand(5, 11);
         // The width at birth becomes the cloud's finishing line, and step reads it instead of the
         // current width.
         p.w = w;
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.x += p.vx * dt;
         // The widest cloud has rx = 46, so 50 past the edge it is wholly out: with w = 400 it
         // ends at 450, its left side at 404 or more.
         return p.x < p.w + 50;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         d.stamp(c.text, 0.09, p.x, p.y, p.rx, p.ry);
     },
     [](const Particle& p, double, double) {
         return Box{p.x - p.rx, p.y - p.ry, p.x + p.rx, p.y + p.ry};
     }},
    {"scanline", 8, 0, true, [](Particle&, Rng&, double, double) {},
     [](Particle& p, Rng&, double dt, double, double) {
         p.t += dt;
         return true;
     },
     [](Painter& d, const Particle& p, const Palette& c, double w, double h) {
         const double band = scanline_band(p, h);
         // Full strength is on the centre line, falling to nothing 10 above and below; these
         // distances have to agree with the rectangle below and with the box in reach.
         cairo_pattern_t* g = cairo_pattern_create_linear(0, band - 10, 0, band + 10);
         cairo_pattern_add_color_stop_rgba(g, 0, c.accent.r, c.accent.g, c.accent.b, 0);
         cairo_pattern_add_color_stop_rgba(g, 0.5, c.accent.r, c.accent.g, c.accent.b, 0.12);
         cairo_pattern_add_color_stop_rgba(g, 1, c.accent.r, c.accent.g, c.accent.b, 0);
         cairo_set_source(d.cr, g);
         cairo_rectangle(d.cr, 0, band - 10, w, 20);
         cairo_fill(d.cr);
         cairo_pattern_destroy(g);
     },
     [](const Particle& p, double w, double h) {
         const double band = scanline_band(p, h);
         return Box{0, band - 10, w, band + 10};
     }},
    {"shimmer", 8, 0, true, [](Particle&, Rng&, double, double) {},
     [](Particle& p, Rng&, double dt, double, double) {
         p.t += dt;
         return true;
     },
     [](Painter& d, const Particle& p, const Palette& c, double w, double h) {
         const double x = shimmer_at(p, w);
         const Colour& k = c.text_heading;
         cairo_pattern_t* g = cairo_pattern_create_linear(x - 60, 0, x + 60, h);
         cairo_pattern_add_color_stop_rgba(g, 0, k.r, k.g, k.b, 0);
         cairo_pattern_add_color_stop_rgba(g, 0.5, k.r, k.g, k.b, 0.09);
         cairo_pattern_add_color_stop_rgba(g, 1, k.r, k.g, k.b, 0);
         cairo_set_source(d.cr, g);
         cairo_rectangle(d.cr, 0, 0, w, h);
         cairo_fill(d.cr);
         cairo_pattern_destroy(g);
     },
     // the gradient runs along the diagonal from (x-60, 0) to (x+60, h): everything past its
     // two ends is transparent
     [](const Particle& p, double w, double h) {
         const double x = shimmer_at(p, w);
         // Lines of equal colour stand at right angles to the diagonal, so the one through (x +
         // 60, h) meets the top edge at x + 60 + h * h / 120. With h = 60 that makes the spread 60
         // + 30 = 90 on either side.
         const double spread = 60 + (h * h) / 120;
         return Box{x - spread, 0, x + spread, h};
     }},
    {"smoke", 8, 0.25, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         p.y = h + 8;
         p.r = rand(8, 16);
         p.vx = rand(-4, 4);
         p.vy = rand(-8, -4);
         p.life = rand(4, 8);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         p.x += p.vx * dt;
         p.y += p.vy * dt;
         // A puff widens by 3 a second, so one that starts at 16 and lives 8 seconds reaches 40;
         // reach follows because it reads the current radius.
         p.r += 3 * dt;
         return p.age < p.life;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         d.stamp(c.text_muted, 0.08 * std::sin((p.age / p.life) * PI), p.x, p.y, p.r, p.r);
     },
     [](const Particle& p, double, double) { return round_reach(p); }},
    {"comet", 12, 0.03, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(-20, w * 0.6);
         p.y = rand(-10, h * 0.3);
         p.vx = rand(90, 150);
         p.vy = rand(12, 30);
         p.life = rand(1, 1.8);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         p.x += p.vx * dt;
         p.y += p.vy * dt;
         return p.age < p.life;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         const double a = std::sin((p.age / p.life) * PI);
         // The streak trails a quarter second of travel behind the head: at vx = 120, vy = 20 it
         // is 30 long across and 5 down. The same 0.25 stands in reach and must change along with
         // this one.
         const double tail = 0.25;
         const Colour& k = c.accent_hover;
         const double x0 = p.x - p.vx * tail, y0 = p.y - p.vy * tail;
         cairo_pattern_t* g = cairo_pattern_create_linear(x0, y0, p.x, p.y);
         cairo_pattern_add_color_stop_rgba(g, 0, k.r, k.g, k.b, 0);
         cairo_pattern_add_color_stop_rgba(g, 1, k.r, k.g, k.b, 0.6 * a);
         cairo_set_source(d.cr, g);
         cairo_set_line_width(d.cr, 1.3);
         cairo_new_path(d.cr);
         cairo_move_to(d.cr, x0, y0);
         cairo_line_to(d.cr, p.x, p.y);
         cairo_stroke(d.cr);
         cairo_pattern_destroy(g);
     },
     [](const Particle& p, double, double) {
         // Uses the tail as the upper left corner and the head as the lower right, which holds
         // only while make gives both speeds positive values. The 2 covers the line's width.
         return Box{p.x - p.vx * 0.25 - 2, p.y - p.vy * 0.25 - 2, p.x + 2, p.y + 2};
     },
     1.0, 2.5},
    {"plankton", 8, 1.2, false,
     [](Particle& p, Rng& rand, double w, double h) {
         p.x = rand(0, w);
         p.y = rand(0, h);
         p.vx = rand(-3, 3);
         p.vy = rand(-3, 3);
         p.life = rand(3, 8);
         p.r = rand(0.5, 1.2);
     },
     [](Particle& p, Rng&, double dt, double, double) {
         p.age += dt;
         p.x += p.vx * dt;
         p.y += p.vy * dt;
         return p.age < p.life;
     },
     [](Painter& d, const Particle& p, const Palette& c, double, double) {
         d.dot(c.status_searching, 0.55 * std::sin((p.age / p.life) * PI), p.x, p.y, p.r);
     },
     [](const Particle& p, double, double) { return round_reach(p); }},
};

// Returns null for an unknown or empty name, which the callers treat as no effect. The pointer is
// into a static table, so it stays valid and can be compared to tell effects apart.
const Kind* find_kind(const std::string& name) {
    for (const auto& kind : KINDS)
        if (name == kind.name) return &kind;
    return nullptr;
}

// The particles of one kind on an area of w x h (the canvas's own coordinates).
class Motion {
  public:
    explicit Motion(unsigned seed) : rand_(seed) {}

    // Drops all particles and any rest. The random source is not reseeded, so the next effect
    // carries on with the sequence. A null kind makes advance and draw do nothing.
    void reset(const Kind* kind) {
        kind_ = kind;
        particles_.clear();
        rest_ = 0;
    }
    const Kind* kind() const { return kind_; }

    // Seconds until anything moves again: the rest left while no particle lives, else 0.
    double resting_for() const { return particles_.empty() ? rest_ : 0; }
    // Ends a rest at once (its time has passed while no frames were drawn).
    void end_rest() { rest_ = 0; }

    // Moves by dt seconds; the area the particles now cover, if any.
    std::optional<Box> advance(double dt, double w, double h) {
        if (!kind_) return std::nullopt;
        if (kind_->single) {
            if (particles_.empty()) particles_.emplace_back();
        } else {
            // Counted down before the spawn loop, so a rest that runs out in this step lets a new
            // particle come in the same step.
            rest_ = std::max(0.0, rest_ - dt);
            // The count scales with the area: 200 x 100 at density 1.4 is 2.8, so 3 particles. The
            // floor of 1 keeps sparse effects alive on small areas, as with 400 x 300 at 0.03,
            // where 0.36 would round to 0.
            const double target = std::max(1.0, std::round(w * h / 10000 * kind_->density));
            double spawn = SPAWN_PER_SECOND * dt;
            while (static_cast<double>(particles_.size()) < target && spawn > 0 && rest_ <= 0) {
                // Whole units spawn for certain and the remainder by chance, so the average rate
                // does not depend on the frame rate. A step of 0.125 s gives 3.75: three particles
                // and a fourth with probability 0.75, unless the target is reached first.
                if (spawn >= 1 || rand_.unit() < spawn) {
                    Particle p;
                    kind_->make(p, rand_, w, h);
                    particles_.push_back(p);
                }
                spawn -= 1;
            }
        }
        std::optional<Box> box;
        std::vector<Particle> alive;
        alive.reserve(particles_.size());
        // New particles are stepped in the call that made them, so no particle is drawn at age
        // zero.
        for (auto& p : particles_) {
            if (!kind_->step(p, rand_, dt, w, h)) {
                // A rest holds back new particles even while others still live; if several end in
                // one step, the last draw counts.
                if (kind_->rest_max > 0) rest_ = rand_(kind_->rest_min, kind_->rest_max);
                continue;
            }
            alive.push_back(p);
            const Box r = kind_->reach(p, w, h);
            box = box ? unite(*box, r) : r;
        }
        particles_ = std::move(alive);
        return box;
    }

    // Changes nothing, so the window may be redrawn at any time, for instance when uncovered,
    // without moving the particles.
    void draw(Painter& painter, const Palette& palette, double w, double h) const {
        if (!kind_) return;
        for (const auto& p : particles_) kind_->draw(painter, p, palette, w, h);
    }

  private:
    Rng rand_;
    const Kind* kind_ = nullptr;
    std::vector<Particle> particles_;
    double rest_ = 0;
};

// How long the layer's timer waits after a frame: one period, or, when that frame drew nothing
// and a rest has begun that lasts more than a period and a half, the whole rest.
double wait_after_frame(const Motion& motion, bool painted) {
    const double period = 1.0 / motion.kind()->fps;
    const double rest = motion.resting_for();
    return !painted && rest > 1.5 * period ? rest : period;
}

// Only lays the path, replacing any there was; the caller clips to it. The radius is held to half
// the shorter side, so a 40 x 10 box asked for 8 gets 5, and the corner arcs cannot overlap.
void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
    cairo_close_path(cr);
}

// Whole pixels around an area of the canvas, widened by one for antialiasing, cut to the
// canvas, in window coordinates.
std::optional<GdkRectangle> window_pixels(const Box& b, const AmbientScene& s) {
    // With s.x = 10.5, a box from 5.2 to 9.1 becomes floor(15.7) - 1 = 14 to ceil(19.6) + 1 = 21,
    // 7 pixels wide.
    const int x0 = static_cast<int>(std::floor(s.x + std::max(0.0, b.x0))) - 1;
    const int y0 = static_cast<int>(std::floor(s.y + std::max(0.0, b.y0))) - 1;
    const int x1 = static_cast<int>(std::ceil(s.x + std::min(s.width, b.x1))) + 1;
    const int y1 = static_cast<int>(std::ceil(s.y + std::min(s.height, b.y1))) + 1;
    // A box far enough outside the canvas turns inside out when cut and gives no rectangle, so
    // particles out of sight cause no redraw.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return GdkRectangle{x0, y0, x1 - x0, y1 - y0};
}

// Keeps a bare pointer to the window, without a reference, and clears it at "destroy"; from then
// on show() does nothing. The timer and the signal handlers hold this object's address, so both
// must be gone before it is.
class CairoAmbient final : public AmbientLayer {
  public:
    explicit CairoAmbient(GtkWidget* window) : window_(window), motion_(std::random_device{}()) {
        gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
        // Connected after the default handler, which draws the window's children, so the particles
        // lie on top of them.
        handlers_[0] = g_signal_connect_after(window_, "draw", G_CALLBACK(on_draw), this);
        handlers_[1] =
            g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
        handlers_[2] =
            g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);
        handlers_[3] = g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
        handlers_[4] = g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
        handlers_[5] = g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        // The window may be mapped already, in which case no map event would come to say so.
        mapped_ = gtk_widget_get_mapped(window_);
    }
    ~CairoAmbient() override {
        stop_timer();
        if (window_ != nullptr)
            for (gulong id : handlers_) g_signal_handler_disconnect(window_, id);
    }

    // Takes a new scene and starts or stops the timer to suit. Particles survive a change of
    // place, size or colour and are cleared only when the effect changes. With running false they
    // stay where they are, and on_draw goes on painting them.
    void show(const AmbientScene& scene) override {
        if (window_ == nullptr) return;
        const Kind* kind = find_kind(scene.fx);
        const bool moved = scene.x != scene_.x || scene.y != scene_.y ||
                           scene.width != scene_.width || scene.height != scene_.height;
        if (kind != motion_.kind()) {
            motion_.reset(kind);
            invalidate_painted();
        } else if (moved) {
            invalidate_painted();
        }
        if (scene.colours != scene_.colours) {
            palette_ = Palette(scene.colours);
            invalidate_painted();
        }
        scene_ = scene;
        update_timer();
    }

  private:
    bool should_run() const {
        return window_ != nullptr && scene_.running && motion_.kind() != nullptr && mapped_ &&
               !iconified_ && !covered_ && scene_.width > 0 && scene_.height > 0;
    }

    void update_timer() {
        if (!should_run()) {
            stop_timer();
            return;
        }
        // One timer at a time: repeated calls while it runs must not add a second one.
        if (timer_ != 0) return;
        // Zero makes the first frame move by one period instead of by the time spent stopped.
        last_us_ = 0;
        start_frames();
        frame();  // the first frame now, not a period later
    }

    void start_frames() {
        // Whole milliseconds, rounded down: 125 for 8 frames a second, 83 for 12. The motion does
        // not drift from this, as frame() measures the real time between frames.
        timer_ = g_timeout_add(static_cast<guint>(1000 / motion_.kind()->fps), on_tick, this);
        resting_ = false;
    }

    // A timer_ of 0 means there is none. Code that ends the timer by its return value must
    // therefore reset or replace the id, or a dead source would be removed here.
    void stop_timer() {
        if (timer_ != 0) g_source_remove(timer_);
        timer_ = 0;
    }

    // Queues the last painted rectangle and forgets it. It is kept in window coordinates, so it
    // still names the right pixels after the scene has moved.
    void invalidate_painted() {
        if (painted_ && window_ != nullptr)
            gtk_widget_queue_draw_area(window_, painted_->x, painted_->y, painted_->width,
                                       painted_->height);
        painted_.reset();
    }

    // Moves the particles and queues redraws; the painting comes later in on_draw, which then sees
    // the moved particles for the old and the new area alike.
    void frame() {
        const gint64 now = g_get_monotonic_time();
        const double dt = last_us_ ? std::min(MAX_STEP_SECONDS, (now - last_us_) / 1e6)
                                   : 1.0 / motion_.kind()->fps;
        last_us_ = now;
        const auto box = motion_.advance(dt, scene_.width, scene_.height);
        // Only what the last frame painted and what this one paints is drawn again.
        invalidate_painted();
        if (box) painted_ = window_pixels(*box, scene_);
        if (painted_)
            gtk_widget_queue_draw_area(window_, painted_->x, painted_->y, painted_->width,
                                       painted_->height);
    }

    static gboolean on_tick(gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        if (!self->should_run()) {
            // Returning G_SOURCE_REMOVE destroys this source, so its id must be forgotten first;
            // otherwise update_timer would think a timer still runs and not start one.
            self->timer_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (self->resting_) {  // the rest is over: frames again from now
            // The rest is counted down only by advance(), which was not called meanwhile, so it
            // has to be cleared by hand or no particle could come yet.
            self->motion_.end_rest();
            self->last_us_ = 0;
            // Stores the id of a new periodic source over that of this one-off source, which ends
            // with the return below.
            self->start_frames();
            self->frame();
            return G_SOURCE_REMOVE;
        }
        self->frame();
        // Nothing moves for a while: one wakeup at its end instead of a frame each period.
        const double wait = wait_after_frame(self->motion_, self->painted_.has_value());
        if (wait > 1.0 / self->motion_.kind()->fps) {
            // The single wakeup replaces the periodic source, which is removed by the return
            // value; timer_ already names the new one, so stop_timer() can still cancel the rest.
            self->timer_ = g_timeout_add(static_cast<guint>(wait * 1000), on_tick, self);
            self->resting_ = true;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        if (self->motion_.kind() == nullptr || self->scene_.width <= 0) return FALSE;
        const AmbientScene& s = self->scene_;
        cairo_save(cr);
        // The clip comes first, in window coordinates, and the shift after it lets the particles
        // be drawn in canvas coordinates. Saving and restoring gives the context back unchanged to
        // handlers that run later.
        rounded_box(cr, s.x, s.y, s.width, s.height, s.radius);
        cairo_clip(cr);
        cairo_translate(cr, s.x, s.y);
        Painter painter{cr, self->sprites_};
        self->motion_.draw(painter, self->palette_, s.width, s.height);
        cairo_restore(cr);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        self->update_timer();
        return FALSE;
    }
    static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        // Only full cover stops the frames; a partly covered window keeps moving.
        self->covered_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
        self->update_timer();
        return FALSE;
    }
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        self->mapped_ = true;
        self->update_timer();
        return FALSE;
    }
    static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        self->mapped_ = false;
        self->update_timer();
        return FALSE;
    }
    // Cuts all ties while the window is still valid. The cleared pointer keeps the destructor from
    // disconnecting the handlers a second time and makes should_run() false.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<CairoAmbient*>(data);
        self->stop_timer();
        for (gulong id : self->handlers_) g_signal_handler_disconnect(self->window_, id);
        self->window_ = nullptr;
    }

    GtkWidget* window_;
    gulong handlers_[6] = {};
    AmbientScene scene_;
    Palette palette_;
    Motion motion_;
    Sprites sprites_;
    std::optional<GdkRectangle> painted_;
    guint timer_ = 0;
    bool resting_ = false;  // timer_ is the one wakeup at the end of a rest
    gint64 last_us_ = 0;
    bool mapped_ = false;
    bool iconified_ = false;
    bool covered_ = false;
};

}  // namespace

std::unique_ptr<AmbientLayer> make_cairo_ambient(GtkWidget* window) {
    return std::make_unique<CairoAmbient>(window);
}

// Replays the timer's schedule on a simulated clock, one advance() per wakeup, without looking at
// scene.running. An effect without rests gives its frame rate: embers over 10 s make 80 wakeups,
// so 8. An unknown effect or a span of zero or less gives 0.
double ambient_wakeups_per_second(const AmbientScene& scene, double seconds, unsigned seed) {
    const Kind* kind = find_kind(scene.fx);
    if (kind == nullptr || seconds <= 0) return 0;
    Motion motion(seed);
    motion.reset(kind);
    int wakeups = 0;
    double dt = 1.0 / kind->fps;
    for (double t = 0; t < seconds;) {
        const auto box = motion.advance(dt, scene.width, scene.height);
        ++wakeups;
        const bool painted = box && window_pixels(*box, scene);
        const double wait = wait_after_frame(motion, painted);
        t += wait;
        dt = 1.0 / kind->fps;
        if (wait > dt) motion.end_rest();  // as the timer does when the rest is over
    }
    return wakeups / seconds;
}

// Runs the motion in fixed steps of one period, so a seed and a time give a repeatable picture.
// The size is that of the image, while the scene places the canvas within it. An unknown effect,
// or zero seconds, leaves the image fully transparent.
Image render_ambient_still(const AmbientScene& scene, int width, int height, double seconds,
                           unsigned seed) {
    Image image;
    const Kind* kind = find_kind(scene.fx);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (kind != nullptr) {
        Motion motion(seed);
        motion.reset(kind);
        const double dt = 1.0 / kind->fps;
        for (double t = 0; t < seconds; t += dt) motion.advance(dt, scene.width, scene.height);
        cairo_t* cr = cairo_create(surface);
        Sprites sprites;
        Painter painter{cr, sprites};
        rounded_box(cr, scene.x, scene.y, scene.width, scene.height, scene.radius);
        cairo_clip(cr);
        cairo_translate(cr, scene.x, scene.y);
        motion.draw(painter, Palette(scene.colours), scene.width, scene.height);
        cairo_destroy(cr);
    }
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached them.
    cairo_surface_flush(surface);
    image.width = width;
    image.height = height;
    // The cast makes the whole product size_t, so large images do not overflow int.
    image.rgba.resize(static_cast<size_t>(width) * height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so they are stepped by the stride and not by width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            const unsigned a = px >> 24;
            // Cairo stores colour multiplied by alpha, and the image takes it undone: with a = 128
            // a stored 64 becomes 64 * 255 / 128 = 127. Alpha 0 gives 0, which avoids a division
            // by zero.
            auto un = [a](unsigned c) {
                return a ? static_cast<std::uint8_t>(std::min(255u, c * 255 / a)) : 0;
            };
            std::uint8_t* out = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // A pixel is one 32-bit word with alpha in the top byte, then red, green and blue;
            // shifting the word instead of picking bytes gives the same order on any byte order.
            out[0] = un((px >> 16) & 0xFF);
            out[1] = un((px >> 8) & 0xFF);
            out[2] = un(px & 0xFF);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace lirevo::linux_backend
