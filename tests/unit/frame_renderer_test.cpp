// The word track's pictures: colours, strips, the faint base marks, the glow, the chip's
// placement, sizes and lead-in, and premultiplying. Text is drawn by the fake raster's block
// face (size 14: 8 px per character, ascent 11, descent 3) unless the text is the point.

#include "wordtrack/frame_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/api/pixels.hpp"
#include "platform/fake/fake_text_raster.hpp"

namespace lirevo {
namespace {

using detail::hex_to_rgb;

// These match the colours the renderer falls back on. The hex test expects ACCENT for a missing or
// malformed string, and tests that call render_base_layer without colour arguments still compare
// its pixels with ACCENT and HOVER.
constexpr Rgb ACCENT{0xFF, 0xC9, 0x3C};
constexpr Rgb HOVER{0xFF, 0xDD, 0x70};

// Channels are ints rather than bytes so that a failed comparison prints numbers, where a stream
// would print a byte as a character, and so that tests can add and scale them without casts.
struct Px {
    int r, g, b, a;
    bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Px& p) {
    return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Pixels are stored row by row, four bytes each in the order r, g, b, a. In a picture 200 wide,
// (10, 20) starts at byte (20 x 200 + 10) x 4 = 16040. Nothing checks the range, so x and y must
// lie inside the picture.
Px at(const Image& image, int x, int y) {
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool all_transparent(const Image& image) {
    // Starting at 3 and stepping by 4 visits the alpha bytes alone; the colour left in a
    // transparent pixel does not count.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 0) return false;
    return true;
}

// bold is a width in pixels, not a flag: it says how much of the mark is lead-in, and 0 means
// none. A width of 0 stands for a word that was not located. Without chip_bottom the chip is
// placed from top instead.
WordMark mark(double left, double top, int width, int bold = 0, std::string text = "",
              std::optional<double> chip_bottom = std::nullopt, int height = 20) {
    WordMark m;
    m.left = left;
    m.top = top;
    m.width = width;
    m.boldWidth = bold;
    m.text = std::move(text);
    m.chipBottom = chip_bottom;
    m.height = height;
    return m;
}

struct Fonts {
    // Kept beside the font cache so that a test can ask the raster which loads reached it. It must
    // stay declared before fonts, because members are initialised in declaration order and fonts
    // is built from it.
    std::shared_ptr<fake::FakeTextRaster> raster = std::make_shared<fake::FakeTextRaster>();
    ChipFonts fonts{raster};
};

// Leading '#' characters are optional and may repeat, but exactly six hex digits must follow them.
// The three-digit short form is not expanded; like every other malformed value it gives the
// accent.
TEST(FrameRendererColours, HexValuesAndFallbacks) {
    struct Case {
        std::optional<std::string> hex;
        Rgb expected;
    } cases[] = {
        {std::nullopt, ACCENT},
        {"", ACCENT},
        {"#FFF", ACCENT},
        {"#12ab34", {0x12, 0xAB, 0x34}},
        {"##12AB34", {0x12, 0xAB, 0x34}},
        {"12ab34", {0x12, 0xAB, 0x34}},
        {"#GG0000", ACCENT},
        {"#1234567", ACCENT},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> view;
        // The view points into the string held by cases, which outlives the call. A missing value
        // stays an empty optional, so "no string" and "empty string" are tested as separate
        // inputs.
        if (c.hex) view = *c.hex;
        EXPECT_EQ(hex_to_rgb(view), c.expected) << c.hex.value_or("(null)");
    }
}

// Each channel is blended by itself, one rising while another falls. At 0.5 only green tells the
// rounding rule apart: 10.5 gives 10 where rounding halves up would give 11, while 127.5 gives 128
// either way.
TEST(FrameRendererColours, LerpClampsAndRoundsHalvesToEven) {
    struct Case {
        double t;
        Rgb expected;
    } cases[] = {
        {-1.0, {0, 10, 255}}, {0.0, {0, 10, 255}},   {1.0, {255, 11, 0}},
        {2.0, {255, 11, 0}},  {0.5, {128, 10, 128}},  // 127.5 -> 128, 10.5 -> 10, 127.5 -> 128
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::lerp_color({0, 10, 255}, {255, 11, 0}, c.t), c.expected) << c.t;
    // 2.5 and -0.5 separate this from std::round, which would give 3 and -1. 3.5 makes sure that
    // halves are not simply rounded down.
    EXPECT_EQ(detail::round_even(2.5), 2);
    EXPECT_EQ(detail::round_even(3.5), 4);
    EXPECT_EQ(detail::round_even(-0.5), 0);
}

TEST(FrameRendererStrip, BionicLeadInBlendBandAndPlainStrips) {
    // 100 wide, lead-in 60: accent through column 59, hover from 78, a blend between.
    const auto strip = detail::mark_strip(100, 60, ACCENT, HOVER);
    // A strip is two rows of three-byte pixels with no alpha, so 100 columns take 600 bytes. This
    // has to be an ASSERT because col below indexes the vector without a check.
    ASSERT_EQ(strip.size(), 100u * 2 * 3);
    auto col = [&](int row, int x) {
        const auto* p = strip.data() + (row * 100 + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x <= 59; ++x) EXPECT_EQ(col(row, x), ACCENT) << x;
        for (int x = 78; x < 100; ++x) EXPECT_EQ(col(row, x), HOVER) << x;
        // Green is the channel to follow, since it climbs from 201 to 221 while red is 255 in both
        // colours. Equal neighbours are allowed because two close blend steps can round to the
        // same value.
        int last_g = ACCENT.g;
        for (int x = 60; x <= 77; ++x) {
            EXPECT_NE(col(row, x), ACCENT) << x;
            EXPECT_NE(col(row, x), HOVER) << x;
            EXPECT_GE(col(row, x).g, last_g) << x;  // fades steadily towards hover
            last_g = col(row, x).g;
        }
    }
    // A width of zero or less still yields a strip one pixel wide, so callers never get an empty
    // one. With no lead-in, or a lead-in longer than a one-pixel strip, every pixel takes the
    // hover colour.
    struct Plain {
        int w, lead, expected_width;
    } plain[] = {{50, 0, 50}, {1, 5, 1}, {0, 0, 1}, {-3, 2, 1}};
    for (const auto& c : plain) {
        const auto s = detail::mark_strip(c.w, c.lead, ACCENT, HOVER);
        // Two rows of three bytes make six bytes per column, so the clamped width can be read from
        // the size: -3 gives 6 bytes, one column.
        ASSERT_EQ(s.size(), static_cast<std::size_t>(c.expected_width) * 6) << c.w;
        for (std::size_t i = 0; i < s.size(); i += 3)
            EXPECT_EQ((Rgb{s[i], s[i + 1], s[i + 2]}), HOVER) << c.w;
    }
}

TEST(FrameRendererBaseLayer, FaintMarksOnlyWithBionicAndUnderline) {
    // The second mark has width 0 and stands for an unlocated word. The third covers columns 195
    // to 214 of a picture 200 wide, so drawing it without clipping would write past the row.
    const std::vector<WordMark> marks = {mark(10, 20, 30, 12), mark(50, 20, 0, 0),
                                         mark(195, 50, 20, 8)};
    struct Case {
        bool bionic, underline, marked;
    } cases[] = {
        {false, true, false}, {true, false, false}, {false, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        const Image base =
            render_base_layer(200, 60, marks, c.bionic, "#FFC93C", "#FFDD70", c.underline);
        ASSERT_EQ(base.width, 200);
        ASSERT_EQ(base.height, 60);
        EXPECT_EQ(!all_transparent(base), c.marked) << c.bionic << c.underline;
    }
    // Leaving out the colours and the underline flag also checks the defaults: the pixels below
    // must come out as they would with ACCENT, HOVER and the underline on.
    const Image base = render_base_layer(200, 60, marks, true);
    // alpha int(255 x 0.22) = 56, colour scaled to 56/255 of the strip's.
    auto scaled = [](int channel) { return (channel * 56 + 127) / 255; };
    // The first pixel of the mark lies in its lead-in. The accent (255, 201, 60) scales to (56,
    // 44, 13); green, for instance, is (201 x 56 + 127) / 255 = 44 in whole numbers.
    EXPECT_EQ(at(base, 10, 20), (Px{scaled(ACCENT.r), scaled(ACCENT.g), scaled(ACCENT.b), 56}));
    // The last column and second row of the mark, which covers columns 10 to 39 and rows 20 and
    // 21. It lies past the 12-pixel lead-in and its blend, so it shows the hover colour, scaled to
    // (56, 49, 25).
    EXPECT_EQ(at(base, 39, 21), (Px{scaled(HOVER.r), scaled(HOVER.g), scaled(HOVER.b), 56}));
    // This and the next two checks sit one pixel above, below and to the right of the mark,
    // pinning its height at two rows and its width at 30.
    EXPECT_EQ(at(base, 10, 19).a, 0);
    EXPECT_EQ(at(base, 10, 22).a, 0);
    EXPECT_EQ(at(base, 40, 20).a, 0);
    // The mark running off the right edge is cut there.
    EXPECT_EQ(at(base, 199, 50).a, 56);
}

// Width and height are clamped separately: -5 x 7 becomes 1 x 7. The pixel buffer has to follow
// the clamped size, not the requested one.
TEST(FrameRendererBaseLayer, SizeIsAtLeastOnePixel) {
    struct Case {
        int w, h, ew, eh;
    } cases[] = {{0, 0, 1, 1}, {-5, 7, 1, 7}, {3, -1, 3, 1}};
    for (const auto& c : cases) {
        const Image base = render_base_layer(c.w, c.h, {}, true);
        EXPECT_EQ(base.width, c.ew);
        EXPECT_EQ(base.height, c.eh);
        EXPECT_EQ(base.rgba.size(), static_cast<std::size_t>(c.ew * c.eh * 4));
    }
}

TEST(FrameRendererGlow, IsABlurOfTheBarsAlpha) {
    const Image glow = detail::glow_halo(40, ACCENT, 1.0);
    // The 40 x 2 bar gets a margin of six pixels on every side for the blur to spread into: 40 +
    // 12 = 52 wide and 2 + 12 = 14 high. The bar itself lies on columns 6 to 45 and rows 6 and 7.
    ASSERT_EQ(glow.width, 52);
    ASSERT_EQ(glow.height, 14);
    double mass = 0;
    int peak = 0;
    for (int y = 0; y < glow.height; ++y)
        for (int x = 0; x < glow.width; ++x) {
            const Px p = at(glow, x, y);
            mass += p.a;
            peak = std::max(peak, p.a);
            // The halo keeps the full accent colour and varies only in alpha, unlike the faint
            // base marks, whose colour is scaled too. Fully transparent pixels are skipped because
            // their colour has no effect.
            if (p.a > 0) {
                EXPECT_EQ((Rgb{static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                               static_cast<std::uint8_t>(p.b)}),
                          ACCENT);
            }
            // Symmetric about the bar's centre both ways.
            EXPECT_EQ(p.a, at(glow, glow.width - 1 - x, y).a);
            EXPECT_EQ(p.a, at(glow, x, glow.height - 1 - y).a);
        }
    // Spread out: much lower than the shape's 150, reaching the picture's edges, and most of
    // the shape's alpha (150 x 40 x 2) kept inside the picture.
    EXPECT_LT(peak, 60);
    // Column 26 on row 0 is the top edge above the bar's middle, and column 1 on row 7 is near the
    // left edge, so the blur is shown to cross the whole margin both ways.
    EXPECT_GT(at(glow, 26, 0).a, 0);
    EXPECT_GT(at(glow, 1, 7).a, 0);
    // The bar's alpha adds up to 150 x 80 = 12000. Blurring moves alpha about without adding any,
    // so the sum must stay below that, yet more than half must remain after what spreads past the
    // border and what rounding drops.
    EXPECT_GT(mass, 0.5 * 150 * 80);
    EXPECT_LT(mass, 150 * 80);
    // Peak in the middle, falling off away from it.
    EXPECT_EQ(peak, at(glow, 26, 6).a);
    // Rows 6, 3 and 0 climb from the bar to the top edge. The symmetry checked above makes the
    // lower half follow.
    EXPECT_GT(at(glow, 26, 6).a, at(glow, 26, 3).a);
    EXPECT_GT(at(glow, 26, 3).a, at(glow, 26, 0).a);
    // A stronger glow is brighter and wider.
    const Image strong = detail::glow_halo(40, ACCENT, 1.5);
    // A wider blur can lower the middle even when the glow is stronger, so the centre need only be
    // visible. The comparison is made on the top edge, where the extra reach shows.
    EXPECT_GT(at(strong, 26, 6).a, 0);
    EXPECT_GT(at(strong, 26, 0).a, at(glow, 26, 0).a);
}

TEST(FrameRendererActiveFrame, UnderlineGlowAndTheBaseLeftAlone) {
    Fonts f;
    const std::vector<WordMark> marks = {mark(20, 30, 40, 24), mark(80, 30, 30, 18)};
    const Image base = render_base_layer(160, 60, marks, true);
    // One base serves the frames of many words, so build_active_frame has to draw on a copy. This
    // snapshot shows any write that leaks back into the base.
    const Image before = base;
    ActiveFrameOptions options;
    // Switched off on purpose while marks[0] has a boldWidth of 24: the accent expected at column
    // 20 shows that the underline's lead-in follows the mark and not this option.
    options.bionic = false;
    const Image frame = build_active_frame(base, marks[0], options, f.fonts);
    EXPECT_EQ(base.rgba, before.rgba);  // never modified
    // Full-strength mark: with boldWidth set the strip has its lead-in (the active mark
    // carries it), opaque.
    EXPECT_EQ(at(frame, 20, 30), (Px{ACCENT.r, ACCENT.g, ACCENT.b, 255}));
    EXPECT_EQ(at(frame, 59, 31), (Px{HOVER.r, HOVER.g, HOVER.b, 255}));
    // Glow around it, over the base's faint marks elsewhere.
    EXPECT_GT(at(frame, 40, 27).a, 0);
    // The base is transparent at the same spot, so the alpha found in the frame three rows above
    // the underline can only come from the glow.
    EXPECT_EQ(at(base, 40, 27).a, 0);
    // Eighteen rows above the underline is beyond the halo's reach and must stay untouched.
    EXPECT_EQ(at(frame, 40, 12).a, 0);
    // Column 100 belongs to the other word, whose faint mark must come through unchanged.
    EXPECT_EQ(at(frame, 100, 30), at(base, 100, 30));

    // Bionic off: no lead-in, the whole underline in the second colour.
    const WordMark plain = mark(20, 30, 40, 0);
    const Image solid =
        build_active_frame(render_base_layer(160, 60, {plain}, false), plain, options, f.fonts);
    // The mark covers columns 20 to 59. Checking each one would catch even a one-pixel lead-in
    // left over at the start.
    for (int x = 20; x < 60; ++x) EXPECT_EQ(at(solid, x, 30), (Px{HOVER.r, HOVER.g, HOVER.b, 255}));
}

TEST(FrameRendererActiveFrame, NothingForAnUnlocatedWordAndNoLineWithUnderlineOff) {
    Fonts f;
    const Image base = render_base_layer(160, 80, {mark(20, 50, 40, 20)}, true);
    ActiveFrameOptions options;
    options.chip_text = "word";
    std::optional<ChipGeometry> chip;
    // A chip is requested and the base has a visible mark, yet width 0 must return the base byte
    // for byte, with neither a chip nor a glow added.
    EXPECT_EQ(build_active_frame(base, mark(20, 50, 0, 0, "word"), options, f.fonts, &chip).rgba,
              base.rgba);
    // A caller can tell that no chip was drawn because the optional stays empty, even though its
    // address was passed in.
    EXPECT_FALSE(chip);

    // Turning the underline off removes the glow as well, while the chip is still drawn. The new
    // base is rendered without an underline too, so any alpha at the word's position would have to
    // come from the active frame.
    options.underline = false;
    const Image empty =
        render_base_layer(160, 80, {mark(20, 50, 40, 20)}, true, "#FFC93C", "#FFDD70", false);
    const Image frame =
        build_active_frame(empty, mark(20, 50, 40, 20, "word"), options, f.fonts, &chip);
    ASSERT_TRUE(chip);
    EXPECT_EQ(at(frame, 30, 50).a, 0);  // no underline
    EXPECT_EQ(at(frame, 30, 47).a, 0);  // no glow
    // Two rows below the chip's top is past the outline and still above the text, which begins
    // five rows down in a medium chip, so this pixel must show the plain fill.
    EXPECT_EQ(at(frame, chip->x + chip->width / 2, chip->y + 2), (Px{23, 23, 28, 255}));
}

// A face whose masks carry every coverage value (not only the block face's 0 and 255) and
// reach a pixel past the text on the left, so that blending and clipping both show. Bold and
// regular differ in width and coverage.
class GradedFont final : public TextFont {
  public:
    GradedFont(int size, bool bold) : size_(size), bold_(bold) {}
    int ascent() const override { return size_ - 3; }
    int descent() const override { return 4; }
    int text_width(std::string_view text) const override {
        // At size 14 a regular character advances 7 pixels and a bold one 8, so mixing up the two
        // faces changes the chip's width. Bytes are counted here, not characters, so "ü" is two
        // advances wide; both drawing paths measure with the same face.
        return text.empty() ? 0 : static_cast<int>(text.size()) * (size_ / 2 + (bold_ ? 1 : 0));
    }
    TextMask draw(std::string_view text) const override {
        TextMask mask;
        // Besides giving an empty mask for empty text, this return protects text[0] in the
        // coverage pattern below.
        if (text.empty()) return mask;
        // Starting one pixel left of the text and being two pixels wider, the mask sticks out by
        // one pixel on each side, so drawing code that trusts text_width alone would lose columns.
        mask.left = -1;
        mask.top = 1;
        mask.width = text_width(text) + 2;
        mask.height = ascent() + descent();
        mask.coverage.resize(static_cast<std::size_t>(mask.width) * mask.height);
        // Coverage depends on the position, the first byte of the text and the weight. For a text
        // starting with 'r' (114) the first pixel is 114 x 13 mod 256 = 202, or 209 in bold, so a
        // wrong face or a mask shifted by one pixel shows as different values.
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                mask.coverage[static_cast<std::size_t>(y) * mask.width + x] =
                    static_cast<std::uint8_t>((x * 37 + y * 91 + text[0] * 13 + bold_ * 7) % 256);
        return mask;
    }
    std::string description() const override { return bold_ ? "graded bold" : "graded"; }
    bool is_fallback() const override { return false; }

  private:
    int size_;
    bool bold_;
};

class GradedRaster final : public TextRaster {
  public:
    std::shared_ptr<const TextFont> load_font(const std::vector<std::string>& candidates,
                                              int pixel_size,
                                              const std::filesystem::path&) override {
        // The list must not be empty. Weight is read from the first candidate alone: any 'b' in
        // that name selects the bold face, otherwise the regular one. The font folder is ignored.
        const bool bold = candidates.front().find('b') != std::string::npos;  // "...b.ttf"
        // A new face is made on every call; keeping one per list and size is left to ChipFonts.
        return std::make_shared<GradedFont>(pixel_size, bold);
    }
};

// build_active_frame must give exactly the bytes of build_active_frame_reference, and the same
// chip geometry. The cases vary position, clipping, glow, chip size and text, since a quicker
// route could go wrong in any of these.
TEST(FrameRendererActiveFrame, SamePixelsAsThePlainPathInEveryCase) {
    // 200 x 90; dense faint marks (one every 6 rows) under the glow and the chip's shadow.
    std::vector<WordMark> dense;
    // Each mark runs from -10 to 209 and so fills the whole width, on rows 2 and 3, 8 and 9, and
    // so on to 86 and 87. In cases with Bionic off render_base_layer draws no faint marks, so
    // there the dense base is as empty as the other.
    for (int y = 2; y < 90; y += 6) dense.push_back(mark(-10, y, 220, 70));
    struct Case {
        const char* name;
        WordMark word;
        bool bionic, underline, dyslexia;
        double glow;
        // No value means that no chip is requested; an empty string is a different input and has
        // its own case.
        std::optional<std::string> chip;
        std::string size;
    } cases[] = {
        {"medium chip above, Bionic", mark(40, 60, 70, 28, "reading", 40.0), true, true, false, 1.0,
         "reading", "medium"},
        {"small chip, no shadow", mark(40, 60, 70, 28, "reading", 40.0), true, true, false, 1.0,
         "reading", "small"},
        {"large chip", mark(40, 60, 70, 28, "reading", 40.0), true, true, false, 1.0, "reading",
         "large"},
        {"unknown size is medium", mark(40, 60, 70, 28, "reading", 40.0), true, true, false, 1.0,
         "reading", "huge"},
        {"Bionic off", mark(40, 60, 70, 0, "reading", 40.0), false, true, false, 1.0, "reading",
         "medium"},
        {"dyslexia face", mark(40, 60, 70, 28, "reading", 40.0), true, true, true, 1.0, "reading",
         "large"},
        {"chip below a word in the top rows", mark(60, 14, 50, 20, "top", 2.0), true, true, false,
         1.0, "top", "medium"},
        {"left edge, partly outside", mark(-8, 40, 30, 12, "edge", 22.0), true, true, false, 1.0,
         "edge", "medium"},
        {"right edge, chip clamped", mark(185, 40, 40, 16, "rightmost", 22.0), true, true, false,
         1.0, "rightmost", "large"},
        {"bottom rows, glow cut off", mark(50, 88, 60, 24, "low", 70.0), true, true, false, 1.0,
         "low", "small"},
        {"top row, glow cut off above", mark(50, 0, 60, 24, "up"), true, true, false, 2.0, "up",
         "medium"},
        {"no glow", mark(40, 60, 70, 28), true, true, false, 0.0, std::nullopt, "medium"},
        {"faint glow", mark(40, 60, 70, 28), true, true, false, 0.3, std::nullopt, "medium"},
        {"strong glow", mark(40, 60, 70, 28), true, true, false, 2.5, std::nullopt, "medium"},
        {"underline off, chip only", mark(40, 60, 70, 28, "only", 40.0), true, false, false, 1.0,
         "only", "medium"},
        {"one character", mark(40, 60, 10, 6, "a", 40.0), true, true, false, 1.0, "a", "medium"},
        {"non-ASCII text", mark(30, 60, 90, 36, "Grüße—ça", 40.0), true, true, false, 1.0,
         "Grüße—ça", "medium"},
        {"chip text differs from the word", mark(40, 60, 70, 28, "word", 40.0), true, true, false,
         1.0, "other", "medium"},
        {"empty chip text", mark(40, 60, 70, 28, "", 40.0), true, true, false, 1.0, "", "medium"},
        {"wider than the frame", mark(-30, 50, 300, 100, "wide", 30.0), true, true, false, 1.0,
         "wide", "large"},
        {"unlocated", mark(40, 60, 0, 0, "gone", 40.0), true, true, false, 1.0, "gone", "medium"},
    };
    // One font cache for every case and both rasters' faces: the text cache must tell faces,
    // sizes and texts apart.
    for (const bool graded : {true, false}) {
        std::shared_ptr<TextRaster> raster;
        if (graded)
            raster = std::make_shared<GradedRaster>();
        else
            raster = std::make_shared<fake::FakeTextRaster>();
        // The cache is made anew for each raster and then shared by all cases and both passes with
        // it. A cache entry that confused two texts, sizes or weights would hand a later case the
        // wrong mask and show as differing pixels.
        ChipFonts fonts(raster);
        for (int pass = 0; pass < 2; ++pass)  // the second pass takes the texts from the cache
            for (const auto& c : cases)
                for (const bool dense_base : {false, true}) {
                    const Image base = dense_base ? render_base_layer(200, 90, dense, c.bionic)
                                                  : render_base_layer(200, 90, {}, c.bionic);
                    ActiveFrameOptions options;
                    options.bionic = c.bionic;
                    options.underline = c.underline;
                    options.dyslexia = c.dyslexia;
                    options.glow_strength = c.glow;
                    options.chip_text = c.chip;
                    options.chip_size = c.size;
                    // Declared inside the loop so that both start empty each time. A chip left
                    // over from an earlier case could otherwise hide that one path failed to
                    // report its own, or reported one for the unlocated word.
                    std::optional<ChipGeometry> chip, plain_chip;
                    const Image frame = build_active_frame(base, c.word, options, fonts, &chip);
                    const Image plain = detail::build_active_frame_reference(base, c.word, options,
                                                                             fonts, &plain_chip);
                    SCOPED_TRACE(std::string(c.name) + (graded ? ", graded face" : ", block face") +
                                 (dense_base ? ", dense base" : "") + ", pass " +
                                 std::to_string(pass));
                    EXPECT_EQ(chip, plain_chip);
                    // Must stop the test on failure, as the loop below indexes both buffers by the
                    // length of the first.
                    ASSERT_EQ(frame.rgba.size(), plain.rgba.size());
                    // Differences are counted and only the first is remembered, which gives one
                    // readable failure instead of up to 200 x 90 x 4 = 72000. The post-increment
                    // is compared with 0, so first is set once.
                    std::size_t differing = 0, first = 0;
                    for (std::size_t i = 0; i < frame.rgba.size(); ++i)
                        if (frame.rgba[i] != plain.rgba[i] && differing++ == 0) first = i;
                    // Turns a byte index back into a position, with 200 as the frame's width: byte
                    // 8010 belongs to pixel 2002, which is x 2, y 10.
                    EXPECT_EQ(differing, 0u)
                        << "first at x " << first / 4 % 200 << ", y " << first / 4 / 200;
                }
    }
}

// The chip goes above when it fits: y = 62 - 6 - 24 = 32, with 6 as the gap. With an anchor of 22
// that would be -8, so it goes below the word at 22 + 20 + 6 = 48, which uses the word's height.
// Over a wide word it is centred, 100 + (100 - 60) / 2 = 120; over a narrow one it starts at the
// word's left edge.
TEST(FrameRendererChip, PlacementAboveBelowCentredAndClamped) {
    // "hello" at size 14: 40 px of text; medium chip 40 + 20 = 60 wide, 14 + 10 = 24 high.
    struct Case {
        const char* name;
        WordMark word;
        // The frame's size sets the clamping. On the right, x 380 is pulled back to 400 - 60 =
        // 340; at the bottom, 20 + 20 + 6 = 46 is pulled up to 60 - 24 = 36, even though the chip
        // may then cover the word.
        int frame_w, frame_h;
        // In order: x, y, width, height, whether the chip is above the word, and the lead-in's
        // characters, which stay 0 here because Bionic is off.
        ChipGeometry expected;
    } cases[] = {
        {"above, centred over a wide word",
         mark(100, 80, 100, 0, "hello", 62.0),
         400,
         200,
         {120, 62 - 6 - 24, 60, 24, true, 0}},
        {"above, flush left when wider than the word",
         mark(100, 80, 30, 0, "hello", 62.0),
         400,
         200,
         {100, 32, 60, 24, true, 0}},
        {"below in the top rows",
         mark(100, 40, 30, 0, "hello", 22.0, 20),
         400,
         200,
         {100, 22 + 20 + 6, 60, 24, false, 0}},
        {"no anchor: the top is used",
         mark(100, 80, 30, 0, "hello"),
         400,
         200,
         {100, 80 - 30, 60, 24, true, 0}},
        {"kept inside on the right",
         mark(380, 80, 20, 0, "hello", 62.0),
         400,
         200,
         {340, 32, 60, 24, true, 0}},
        {"kept inside at the bottom",
         mark(10, 40, 30, 0, "hello", 20.0, 20),
         400,
         60,
         {10, 36, 60, 24, false, 0}},
        {"halves rounded to even",
         mark(100.5, 80, 30, 0, "hello", 62.5),
         400,
         200,
         {100, 32, 60, 24, true, 0}},
    };
    for (const auto& c : cases) {
        Fonts f;
        Image frame = render_base_layer(c.frame_w, c.frame_h, {}, false);
        const ChipGeometry chip =
            draw_word_chip(frame, c.word, c.word.text, ACCENT, false, false, "medium", f.fonts);
        EXPECT_EQ(chip, c.expected) << c.name;
    }
}

TEST(FrameRendererChip, SizesByName) {
    struct Case {
        const char* size;
        // font is the pixel size requested from the raster, cw and ch the chip's width and height,
        // and gap the distance from the chip's bottom to the anchor. Advances are cut to whole
        // pixels: 12 x 0.6 = 7.2 gives 7, and 18 x 0.6 = 10.8 gives 10.
        int font, cw, ch, gap;
        bool shadow;
    } cases[] = {
        // Block face: advance size x 0.6, ascent + descent = size.
        {"small", 12, 4 * 7 + 12, 12 + 6, 4, false},  {"medium", 14, 4 * 8 + 20, 14 + 10, 6, true},
        {"large", 18, 4 * 10 + 24, 18 + 12, 8, true}, {"huge", 14, 4 * 8 + 20, 14 + 10, 6, true},
        {"", 14, 4 * 8 + 20, 14 + 10, 6, true},
    };
    for (const auto& c : cases) {
        // A fresh raster and cache for each size keep loads() down to this one chip, which loads a
        // single font because Bionic is off.
        Fonts f;
        Image frame = render_base_layer(300, 200, {}, false);
        const ChipGeometry chip = draw_word_chip(frame, mark(100, 150, 200, 0, "word", 120.0),
                                                 "word", ACCENT, false, false, c.size, f.fonts);
        EXPECT_EQ(chip.width, c.cw) << c.size;
        EXPECT_EQ(chip.height, c.ch) << c.size;
        EXPECT_EQ(chip.y, 120 - c.gap - c.ch) << c.size;
        ASSERT_EQ(f.raster->loads().size(), 1u) << c.size;
        EXPECT_EQ(f.raster->loads()[0].pixel_size, c.font) << c.size;
        // The shadow: black at alpha 90, one right and two down, beyond the chip's corner.
        const Px shadow = at(frame, chip.x + chip.width + 1, chip.y + chip.height / 2);
        // The chip's own outline ends at x + width, so the column sampled, one further right, can
        // be darkened by the shadow alone.
        if (c.shadow)
            EXPECT_EQ(shadow, (Px{0, 0, 0, 90})) << c.size;
        else
            EXPECT_EQ(shadow.a, 0) << c.size;
    }
}

TEST(FrameRendererChip, PixelsFillOutlineCornersAndText) {
    Fonts f;
    Image frame = render_base_layer(300, 100, {}, false);
    // Bionic, lead-in 2 of "hello": "he" in the accent, "llo" in the chip's text colour.
    const WordMark word = mark(50, 80, 100, 50, "hello", 60.0);
    const ChipGeometry chip =
        draw_word_chip(frame, word, "hello", ACCENT, true, false, "medium", f.fonts);
    EXPECT_EQ(chip.lead_chars, 2);
    // The outline includes the far edges. This chip is 60 x 24 at (70, 30), so it paints columns
    // 70 to 130 and rows 30 to 54, one more than its width and height in each direction.
    const int x = chip.x, y = chip.y, cw = chip.width, ch = chip.height;
    EXPECT_EQ(at(frame, x + cw / 2, y), (Px{58, 58, 66, 255}));       // outline, top
    EXPECT_EQ(at(frame, x + cw / 2, y + ch), (Px{58, 58, 66, 255}));  // bottom, included
    EXPECT_EQ(at(frame, x, y + ch / 2), (Px{58, 58, 66, 255}));       // left
    EXPECT_EQ(at(frame, x + cw, y + ch / 2), (Px{58, 58, 66, 255}));  // right, included
    EXPECT_EQ(at(frame, x + 3, y + 2), (Px{58, 58, 66, 255}));  // the outline follows the corner
    EXPECT_EQ(at(frame, x + 5, y + 4), (Px{23, 23, 28, 255}));  // inside the corner
    EXPECT_EQ(at(frame, x, y).a, 0);                            // rounded corner
    EXPECT_EQ(at(frame, x + cw / 2, y + ch - 2), (Px{23, 23, 28, 255}));  // below the text
    // Text origin: (x + inset, y + inset); the block face fills ascent rows per character.
    const int tx = x + 10, ty = y + 5;
    // Characters advance 8 pixels, so offsets 3, 11 and 19 fall within the blocks of 'h', 'e' and
    // the first 'l'. The change of colour between 11 and 19 places the end of the lead-in after
    // two characters.
    EXPECT_EQ(at(frame, tx + 3, ty + 5), (Px{ACCENT.r, ACCENT.g, ACCENT.b, 255}));      // 'h'
    EXPECT_EQ(at(frame, tx + 8 + 3, ty + 5), (Px{ACCENT.r, ACCENT.g, ACCENT.b, 255}));  // 'e'
    EXPECT_EQ(at(frame, tx + 16 + 3, ty + 5), (Px{244, 241, 234, 255}));                // 'l'
    EXPECT_EQ(at(frame, tx + 7, ty + 5), (Px{23, 23, 28, 255}));  // gap between blocks
    // Bionic: drawn with the bold list; the regular one is loaded too.
    const auto loads = f.raster->loads();
    // Stops the test before loads is indexed. The order is checked as well: the regular list is
    // loaded first, then the bold one.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].candidates, detail::CHIP_FONT_NORMAL);
    EXPECT_EQ(loads[1].candidates, detail::CHIP_FONT_NORMAL_BOLD);
}

// The lead-in's share of the word's width is turned into characters and rounded with halves to
// even: 5 x 50 / 100 = 2.5 gives 2. The result is then kept between one and one less than the
// length, so a width of 1, which comes to 0.05 characters, still gives 1.
TEST(FrameRendererChip, LeadInLengths) {
    struct Case {
        // "größe" has five characters but seven bytes. Counting bytes would make its lead-in 3.5,
        // rounded to 4, instead of 2.
        const char* text;
        int width, bold;
        bool bionic;
        int lead;
    } cases[] = {
        {"hello", 100, 50, true, 2},   // 2.5 rounds to 2
        {"hello", 100, 70, true, 4},   // 3.5 rounds to 4
        {"hello", 100, 100, true, 4},  // never the whole word
        {"hello", 100, 1, true, 1},    // at least one character
        {"a", 100, 60, true, 0},       // a one-character word never gets a lead-in
        {"hello", 100, 50, false, 0},  // Bionic off
        {"hello", 100, 0, true, 0},    // no lead-in width
        {"größe", 100, 50, true, 2},   // characters, not bytes
    };
    for (const auto& c : cases) {
        Fonts f;
        Image frame = render_base_layer(300, 200, {}, false);
        const ChipGeometry chip =
            draw_word_chip(frame, mark(100, 150, c.width, c.bold, c.text, 120.0), c.text, ACCENT,
                           c.bionic, false, "medium", f.fonts);
        EXPECT_EQ(chip.lead_chars, c.lead) << c.text << " " << c.bold;
        // Five characters make 5 x 8 + 20 = 60 pixels and "a" makes 28. The width does not depend
        // on the lead-in, so splitting the text into two colours must not move or widen it.
        EXPECT_EQ(chip.width, 5 * 8 + 20 - (std::string(c.text) == "a" ? 32 : 0)) << c.text;
    }
}

TEST(FrameRendererFonts, ListsByFlagsCachedPerListAndSize) {
    // Only these two files exist for the fake raster. The bold and dyslexia lists each find one of
    // them, while the regular list finds none and ends in the fallback face.
    auto raster =
        std::make_shared<fake::FakeTextRaster>(std::set<std::string>{"verdanab.ttf", "comic.ttf"});
    ChipFonts fonts(raster, "/fonts");
    Image frame = render_base_layer(300, 200, {}, false);
    const WordMark word = mark(100, 150, 100, 40, "hello", 120.0);
    // Three rounds with alternating settings: without a cache every round would load its fonts
    // again and the count below would grow.
    for (int i = 0; i < 3; ++i) {
        draw_word_chip(frame, word, "hello", ACCENT, true, false, "medium", fonts);
        draw_word_chip(frame, word, "hello", ACCENT, false, true, "large", fonts);
    }
    const auto loads = raster->loads();
    // With Bionic on, both the regular and the bold list are loaded; the dyslexia chip, drawn with
    // Bionic off, adds only its own list at the large size.
    ASSERT_EQ(loads.size(), 3u);  // normal 14, normal bold 14, dyslexia 18
    EXPECT_EQ(loads[0].candidates, detail::CHIP_FONT_NORMAL);
    EXPECT_EQ(loads[1].candidates, detail::CHIP_FONT_NORMAL_BOLD);
    EXPECT_EQ(loads[2].candidates, detail::CHIP_FONT_DYSLEXIA);
    EXPECT_EQ(loads[2].pixel_size, 18);
    EXPECT_EQ(loads[0].font_folder, "/fonts");
    EXPECT_TRUE(fonts.load_font(detail::CHIP_FONT_NORMAL, 14)->is_fallback());
    EXPECT_EQ(fonts.load_font(detail::CHIP_FONT_NORMAL_BOLD, 14)->description(), "verdanab.ttf");
    EXPECT_EQ(fonts.load_font(detail::CHIP_FONT_DYSLEXIA, 18)->description(), "comic.ttf");
    // The three lookups above were answered from the cache, the fallback face included, so a list
    // that finds no file is not searched again either.
    EXPECT_EQ(raster->loads().size(), 3u);
}

// Each colour becomes channel x alpha / 255 with the fraction dropped. 3 at alpha 128 is 1.5 and
// gives 1, where rounding to nearest would give 2. Alpha 0 clears the colour and alpha 255 leaves
// it as it was.
TEST(FrameRendererPremultiply, RoundsDownAndKeepsAlpha) {
    struct Case {
        Px in, out;
    } cases[] = {
        {{255, 128, 1, 255}, {255, 128, 1, 255}}, {{255, 201, 60, 56}, {56, 44, 13, 56}},
        {{200, 100, 50, 0}, {0, 0, 0, 0}},        {{255, 255, 255, 1}, {1, 1, 1, 1}},
        {{254, 3, 128, 128}, {127, 1, 64, 128}},
    };
    for (const auto& c : cases) {
        Image image{1,
                    1,
                    {static_cast<std::uint8_t>(c.in.r), static_cast<std::uint8_t>(c.in.g),
                     static_cast<std::uint8_t>(c.in.b), static_cast<std::uint8_t>(c.in.a)}};
        EXPECT_EQ(at(premultiply(image), 0, 0), c.out) << c.in;
    }
}

TEST(FrameRendererPremultiply, BgraFormMatchesOnEveryPixel) {
    Image image{37, 11, {}};
    image.rgba.assign(37 * 11 * 4, 0);
    // A fixed seed gives the same picture on every run, so a failing index can be reproduced.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        if (random() % 3 == 0) continue;  // runs of transparent pixels take a quick path
        for (int c = 0; c < 4; ++c) image.rgba[i + c] = static_cast<std::uint8_t>(random());
        // Random alpha would be 255 only about once in 256 pixels; this makes fully opaque pixels
        // common enough to be tested among the others.
        if (random() % 5 == 0) image.rgba[i + 3] = 255;
    }
    const Image straight = premultiply(image);
    // The caller provides the output, which needs four bytes for every pixel of the image.
    std::vector<std::uint8_t> bgra(image.rgba.size());
    premultiply_bgra(image, bgra.data());
    // Only red and blue trade places; green and alpha keep their positions.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        EXPECT_EQ(bgra[i], straight.rgba[i + 2]) << i;
        EXPECT_EQ(bgra[i + 1], straight.rgba[i + 1]) << i;
        EXPECT_EQ(bgra[i + 2], straight.rgba[i]) << i;
        EXPECT_EQ(bgra[i + 3], straight.rgba[i + 3]) << i;
    }
}

TEST(FrameRendererPremultiply, ChangesOnlyEndLikeAWholePremultiply) {
    // Widths below, at and off the 16-pixel blocks; changes at row starts, ends, in the
    // short tail, none at all, and everywhere.
    std::mt19937 random(11);
    // 37 is two blocks of 16 and a tail of 5, and 1 and 15 are nothing but tail, while 16 has no
    // tail at all.
    for (const int width : {1, 15, 16, 37, 100}) {
        const int height = 9;
        Image previous{width, height, std::vector<std::uint8_t>(width * height * 4, 0)};
        std::vector<std::uint8_t> out(previous.rgba.size());
        // premultiply_bgra_changes updates out only where the frames differ, so out must already
        // hold the premultiplied previous frame before the first step.
        premultiply_bgra(previous, out.data());
        for (int step = 0; step < 40; ++step) {
            Image frame = previous;
            // The five kinds of change take turns, eight times each, so every kind also runs on a
            // buffer that the other kinds have already updated.
            const int kind = step % 5;
            auto poke = [&](int x, int y) {
                auto* p = frame.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(random());
            };
            if (kind == 0) poke(0, static_cast<int>(random() % height));
            if (kind == 1) poke(width - 1, static_cast<int>(random() % height));
            if (kind == 2)
                for (int n = 0; n < 5; ++n)
                    poke(static_cast<int>(random() % width), static_cast<int>(random() % height));
            if (kind == 4)
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) poke(x, y);
            // kind 3: no change
            const Rect changed = premultiply_bgra_changes(frame, previous, out.data());
            std::vector<std::uint8_t> whole(out.size());
            premultiply_bgra(frame, whole.data());
            SCOPED_TRACE("width " + std::to_string(width) + ", step " + std::to_string(step));
            // Ends the test at the first mismatch: each step builds on out, so one wrong pixel
            // would carry over into the steps after it.
            ASSERT_EQ(out, whole);
            // The box holds every pixel that differs, and lies on the frame.
            EXPECT_GE(changed.x, 0);
            EXPECT_GE(changed.y, 0);
            EXPECT_LE(changed.x + changed.width, width);
            EXPECT_LE(changed.y + changed.height, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Only pixels that really differ are held against the box. It may also contain
                    // unchanged ones, because it is a single rectangle around scattered changes.
                    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                    if (std::equal(frame.rgba.begin() + i, frame.rgba.begin() + i + 4,
                                   previous.rgba.begin() + i))
                        continue;
                    EXPECT_TRUE(x >= changed.x && x < changed.x + changed.width && y >= changed.y &&
                                y < changed.y + changed.height)
                        << x << "," << y;
                }
            if (kind == 3) {
                // An empty box is how a caller learns that nothing has to be redrawn.
                EXPECT_EQ(changed.width, 0);
            }
            // previous and out must move on together: out now shows this frame, so the next step
            // has to be compared with it and not with an older one.
            previous = std::move(frame);
        }
    }
}

TEST(FrameRendererPremultiply, ChangesOnlyOverASequenceOfActiveFrames) {
    // The overlay's way: each word's frame premultiplied only where it differs from the one
    // before, always ending where a whole premultiply of the plain path's frame ends.
    Fonts f;
    // Two rows of four words, with lefts at 10, 80, 150 and 220 and tops at 30 and 70. With a
    // medium chip the upper row has no room above and puts its chips below, at y 38, while the
    // lower row's go above, at y 22. Chips of both rows therefore cover some of the same pixels,
    // which have to be restored properly between words.
    std::vector<WordMark> marks;
    for (int i = 0; i < 8; ++i)
        marks.push_back(mark(10 + (i % 4) * 70, 30 + (i / 4) * 40, 50, 20, "w" + std::to_string(i),
                             12.0 + (i / 4) * 40));
    const Image base = render_base_layer(300, 100, marks, true);
    std::vector<std::uint8_t> out(base.rgba.size()), whole(out.size());
    // out and previous both start from the bare base, the state the first call below relies on.
    premultiply_bgra(base, out.data());
    Image previous = base;
    ActiveFrameOptions options;
    options.bionic = true;
    // The order covers a step to the neighbouring word, the same word twice, where nothing may
    // change, jumps between the two rows, and a return to the first word.
    for (const int i : {0, 1, 5, 5, 2, 7, 0}) {
        options.chip_text = marks[static_cast<std::size_t>(i)].text;
        Image frame =
            build_active_frame(base, marks[static_cast<std::size_t>(i)], options, f.fonts);
        premultiply_bgra_changes(frame, previous, out.data());
        // The expected bytes come from the reference path with a whole premultiply, so an error in
        // either the quicker frame or the partial update shows up here.
        premultiply_bgra(detail::build_active_frame_reference(
                             base, marks[static_cast<std::size_t>(i)], options, f.fonts),
                         whole.data());
        EXPECT_EQ(out, whole) << "word " << i;
        // The frame is no longer needed once it has been compared, so it is moved. The next word
        // is then compared with what out currently shows.
        previous = std::move(frame);
    }
}

}  // namespace
}  // namespace lirevo
