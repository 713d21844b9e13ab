/*
 * Finds the turn at which an image yields the most text. straighten_image recognizes the input and
 * its three quarter turns in parallel, lets refine turn the tilted ones further by the angle the
 * engine reports, and picks among them in a fixed order by text length. rotate_image does the
 * turning, by exact pixel moves for quarter turns and bicubic sampling otherwise. Engine errors
 * become exceptions in to_recognition and travel through the futures to the caller. The parallel
 * tasks share the input and the first results by reference, so these must stay alive and unchanged
 * until the tasks end.
 */
#include "tools/ocr_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace lirevo {

namespace {

std::string replace_lang(std::string text, const std::string& lang) {
    const std::string token = "{lang}";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), lang);
        at += lang.size();
    }
    return text;
}

// The early return for an all-blank text is needed: substr throws when its start is npos.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The measure by which versions of an image compete, both inside refine and between the starts.
size_t length(const std::string& text) { return utf8::count(text); }

bool is_tilted(const std::optional<double>& angle) {
    return angle && std::fabs(*angle) >= detail::SKEW_RETRY_THRESHOLD_DEG;
}

// The single place where engine errors turn into exceptions. A missing language keeps its own type
// because the dialog shows that message unwrapped.
Recognition to_recognition(Result<OcrResult, OcrError> result, const std::string& lang) {
    if (!result) {
        if (result.error().kind == OcrError::Kind::language_unavailable) {
            throw OcrLanguageUnavailable(lang, result.error().why);
        }
        throw OcrFailed(result.error().why);
    }
    return Recognition{trimmed(result->text), result->text_angle};
}

// ---- turning ----

Image quarter_turn(const Image& src, int quarters) {
    // Expects quarters from 0 to 3, counted counter-clockwise. Each output pixel looks up its
    // source: for a 3x2 image and one quarter the output is 2x3, and its top left pixel (0, 0)
    // reads (2, 0), the source's top right. The four channels move together as one 32-bit value.
    const int w = src.width;
    const int h = src.height;
    Image out;
    out.width = quarters % 2 ? h : w;
    out.height = quarters % 2 ? w : h;
    out.rgba.resize(src.rgba.size());
    const auto* in = reinterpret_cast<const std::uint32_t*>(src.rgba.data());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.rgba.data());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x;
            int sy = y;
            switch (quarters) {
                case 1:
                    sx = w - 1 - y, sy = x;
                    break;
                case 2:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 3:
                    sx = y, sy = h - 1 - x;
                    break;
                default:
                    break;
            }
            dst[static_cast<size_t>(y) * out.width + x] = in[static_cast<size_t>(sy) * w + sx];
        }
    }
    return out;
}

// The bicubic kernel with a = -0.5.
double cubic(double t) {
    constexpr double a = -0.5;
    t = std::fabs(t);
    // The weight is 1 at distance 0 and 0 at distances 1 and 2, so a point that falls exactly on a
    // pixel returns that pixel unchanged. Halfway between two pixels the four weights are -0.0625,
    // 0.5625, 0.5625 and -0.0625, which add up to 1.
    if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0;
}

// Fills the rows from row_begin up to but not including row_end and writes nothing else, so
// threads with separate bands need no lock. Going from each output pixel back to the source leaves
// no holes in the result.
void turn_rows(const Image& src, Image& out, double c, double s, int row_begin, int row_end) {
    const int w = src.width;
    const int h = src.height;
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double ncx = out.width / 2.0;
    const double ncy = out.height / 2.0;
    for (int y = row_begin; y < row_end; ++y) {
        std::uint8_t* row = out.rgba.data() + static_cast<size_t>(y) * out.width * 4;
        const double dy = y + 0.5 - ncy;
        for (int x = 0; x < out.width; ++x) {
            const double dx = x + 0.5 - ncx;
            // The source point, in pixel-centre coordinates.
            const double sx = c * dx - s * dy + cx - 0.5;
            const double sy = s * dx + c * dy + cy - 0.5;
            std::uint8_t* px = row + static_cast<size_t>(x) * 4;
            // In pixel-centre coordinates the source covers -0.5 to w - 0.5, so for a width of 100
            // that is -0.5 to 99.5. Points beyond it are the uncovered corners.
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) {
                px[0] = px[1] = px[2] = px[3] = 255;
                continue;
            }
            const int ix = static_cast<int>(std::floor(sx));
            const int iy = static_cast<int>(std::floor(sy));
            std::array<double, 4> wx{};
            std::array<double, 4> wy{};
            for (int k = 0; k < 4; ++k) {
                // Weights for the pixel before the point, the one at its floor and the two after.
                // For sx = 10.25 these are columns 9 to 12, at distances 1.25, 0.25, 0.75 and
                // 1.75.
                wx[k] = cubic(sx - (ix - 1 + k));
                wy[k] = cubic(sy - (iy - 1 + k));
            }
            double acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                const int ty = iy - 1 + j;
                double line[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    const int tx = ix - 1 + i;
                    // Neighbours outside the source still contribute, as white. Skipping them
                    // would leave weights that no longer add up to 1 and so distort the brightness
                    // along the edge.
                    if (tx < 0 || ty < 0 || tx >= w || ty >= h) {
                        for (double& v : line) v += 255 * wx[i];  // the white canvas
                        continue;
                    }
                    const std::uint8_t* sp =
                        src.rgba.data() + (static_cast<size_t>(ty) * w + tx) * 4;
                    for (int ch = 0; ch < 4; ++ch) line[ch] += sp[ch] * wx[i];
                }
                for (int ch = 0; ch < 4; ++ch) acc[ch] += line[ch] * wy[j];
            }
            for (int ch = 0; ch < 4; ++ch) {
                // The negative weights can push a sum below 0 or above 255 at sharp edges. Without
                // the clamp, 262 would wrap to 6 and leave a dark speck on white.
                px[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[ch]), 0l, 255l));
            }
        }
    }
}

// ---- straightening ----

struct Refined {
    std::optional<Image> image;  // empty: the start image was kept
    // Sum of the accepted turns, in degrees, counted from the start image.
    double extra_angle = 0;
    std::string text;
};

Refined refine(OcrEngine& engine, const std::string& lang, const TurnImage& turn,
               const Image& start_image, const std::string& start_text,
               std::optional<double> start_angle) {
    // The start is the first best, and a round replaces it only with a text at least as long, so
    // the returned text is never shorter than start_text. straighten_image relies on this when it
    // decides which starts can still win.
    Refined best{std::nullopt, 0, start_text};
    std::optional<double> angle = start_angle;
    for (int pass = 0; pass < detail::MAX_STRAIGHTEN_PASSES; ++pass) {
        if (!is_tilted(angle)) break;
        // Each round turns the best image so far by the angle still reported for it, not the start
        // by a total. With reports of 12, then 4, then 1, it turns by 12 and by 4, then stops as
        // straight with an extra_angle of 16.
        Image turned = turn(best.image ? *best.image : start_image, *angle);
        Recognition next = _recognize_once(engine, turned, lang);
        // An equal length is accepted, so a straightened image replaces a tilted one that read as
        // much.
        if (length(next.text) < length(best.text)) break;
        best.image = std::move(turned);
        best.text = std::move(next.text);
        best.extra_angle += *angle;
        // Checked after the round is accepted: the turned image stays, but an angle that is not
        // shrinking ends the loop, since further turns would not be closing in on straight.
        if (!next.angle || std::fabs(*next.angle) >= std::fabs(*angle)) break;
        angle = next.angle;
    }
    return best;
}

// A start that is a quarter turn of the input: the engine turns its own form of the image
// where it can, else the turned copy is made here and given to it.
Recognition recognize_quarter(OcrEngine& engine, const Image& image, double degrees,
                              const std::string& lang, const TurnImage& turn) {
    const int quarters = static_cast<int>(std::lround(degrees / 90));
    // Any result from the engine is final, even one that holds an error; only the absence of a
    // result leads to the turned copy below.
    if (auto direct = engine.recognize_quarter_turned(image, quarters, lang)) {
        return to_recognition(std::move(*direct), lang);
    }
    return to_recognition(engine.recognize_owned(turn(image, degrees), lang), lang);
}

}  // namespace

// An empty remedy selects the built-in message. Either text may contain {lang}, which is filled
// with the code.
OcrLanguageUnavailable::OcrLanguageUnavailable(const std::string& lang_code,
                                               const std::string& remedy)
    : std::runtime_error(
          replace_lang(remedy.empty() ? detail::LANGUAGE_UNAVAILABLE_MESSAGE : remedy, lang_code)),
      lang(lang_code) {}

Image rotate_image(const Image& image, double degrees) {
    // The turning code indexes the buffer by width and height alone, so a buffer of another size
    // has to be refused here.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        throw OcrFailed("the image has no pixels");
    }
    // fmod keeps the sign, so -90 becomes 270 and then takes the exact path with three quarters.
    // An angle a hair below 360 rounds to four quarters, which the modulo below turns into none.
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0) turn += 360.0;
    const double quarters = std::round(turn / 90.0);
    if (std::fabs(turn - quarters * 90.0) < 1e-9) {
        return quarter_turn(image, static_cast<int>(quarters) % 4);
    }
    const double radians = turn * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    Image out;
    // Bounding box of the turned image: 100x50 turned by 30 degrees needs 111.6 by 93.3 and gets
    // 112 by 94. The small subtraction keeps rounding noise from adding an empty row or column to
    // an exact size.
    out.width = static_cast<int>(
        std::ceil(std::fabs(image.width * c) + std::fabs(image.height * s) - 1e-6));
    out.height = static_cast<int>(
        std::ceil(std::fabs(image.width * s) + std::fabs(image.height * c) - 1e-6));
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    // Large images are turned in bands on a few threads.
    const size_t pixels = static_cast<size_t>(out.width) * out.height;
    // One band below 1048576 output pixels, otherwise up to four. hardware_concurrency may return
    // 0, which the clamp raises to 1.
    const int bands =
        pixels < (1u << 20)
            ? 1
            : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) {
        // Neighbouring bands compute their common border with the same formula, so no row is
        // missed or done twice: 1001 rows in four bands split at 250, 500 and 750. The calling
        // thread does the first band itself. std::ref is needed because a thread otherwise copies
        // its arguments.
        workers.emplace_back(turn_rows, std::cref(image), std::ref(out), c, s,
                             out.height * b / bands, out.height * (b + 1) / bands);
    }
    turn_rows(image, out, c, s, 0, out.height / bands);
    for (std::thread& worker : workers) worker.join();
    return out;
}

Recognition _recognize_once(OcrEngine& engine, const Image& image, const std::string& lang) {
    return to_recognition(engine.recognize(image, lang), lang);
}

StraightenResult straighten_image(OcrEngine& engine, const Image& image, const std::string& lang,
                                  const TurnImage& turn) {
    // Start 0 is the input and starts 1 to 3 are the quarter turns, which is why quarter subtracts
    // 1 and must not be called with 0.
    constexpr size_t STARTS = 1 + std::size(detail::CARDINAL_FALLBACK_DEGREES);
    auto quarter = [](size_t i) { return detail::CARDINAL_FALLBACK_DEGREES[i - 1]; };
    // The first recognitions: the input and its quarter turns, all at once. The engine turns
    // its own form of the input where it can; else a turned copy is handed to it, which it
    // frees once it has its own form: a page is not held five times over while four
    // recognitions run. Quarter turns are exact, so the few turned copies needed later (a
    // start to refine, the winner) are made again then.
    std::array<Recognition, STARTS> starts;
    {
        std::vector<std::future<void>> first;
        first.push_back(std::async(std::launch::async,
                                   [&] { starts[0] = _recognize_once(engine, image, lang); }));
        for (size_t i = 1; i < STARTS; ++i) {
            first.push_back(std::async(std::launch::async, [&, i] {
                starts[i] = recognize_quarter(engine, image, quarter(i), lang, turn);
            }));
        }
        // All four recognitions have to succeed: an exception from any one of them ends the whole
        // call here.
        for (auto& f : first) f.wait();
        for (auto& f : first) f.get();  // the first failure in order
    }

    // A start's refinement depends on that start alone. It is used only when the start's text
    // is longer than the best so far, which is at least as long as every earlier start's text:
    // refine every start that can still win, all at once.
    std::array<std::future<Refined>, STARTS> refined;
    // Longest unrefined text among the earlier starts. If all are tilted and read 40, 55, 50 and
    // 60 characters, starts 0, 1 and 3 are refined, while start 2 cannot beat the 55 before it.
    // Start 0 needs no such test because it is the first best.
    size_t longest_before = 0;
    for (size_t i = 0; i < STARTS; ++i) {
        const Recognition& r = starts[i];
        const size_t len = length(r.text);
        if (is_tilted(r.angle) && (i == 0 || len > longest_before)) {
            refined[i] = std::async(std::launch::async, [&, i]() -> Refined {
                if (i == 0) {
                    return refine(engine, lang, turn, image, starts[0].text, starts[0].angle);
                }
                Image start = turn(image, quarter(i));
                Refined result = refine(engine, lang, turn, start, starts[i].text, starts[i].angle);
                // When no round was accepted, the turned start itself is handed back, so the
                // caller need not make it again.
                if (!result.image) result.image = std::move(start);
                return result;
            });
        }
        longest_before = std::max(longest_before, len);
    }
    auto take = [&](size_t i) -> Refined {
        // A future gives its value once, so take may be called only once for each start. A start
        // that gets this far without a task was straight: one left out for its length is skipped
        // by the test in the loop below.
        if (refined[i].valid()) return refined[i].get();
        return Refined{std::nullopt, 0, starts[i].text};
    };

    Refined first = take(0);
    StraightenResult best{first.image ? std::move(*first.image) : image, first.extra_angle,
                          std::move(first.text)};
    for (size_t i = 1; i < STARTS; ++i) {
        // The comparison is strict, so on a tie the earlier version stays and the input is
        // preferred to its quarter turns. The start's own text is measured here, before its
        // refinement is collected.
        if (length(starts[i].text) <= length(best.text)) continue;
        Refined r = take(i);
        best.image = Image{};  // the loser goes before the winner is turned
        // The total turn counts from the input: the 90 degree start refined by 4 gives 94. A start
        // without a refined image is turned again here, as its first copy is gone.
        best = StraightenResult{r.image ? std::move(*r.image) : turn(image, quarter(i)),
                                quarter(i) + r.extra_angle, std::move(r.text)};
    }
    // Refinements that lost are still running on images they hold references to: wait.
    for (auto& f : refined) {
        // wait, unlike get, does not rethrow, so a failure inside a refinement that lost does not
        // spoil the result already chosen.
        if (f.valid()) f.wait();
    }
    return best;
}

}  // namespace lirevo
