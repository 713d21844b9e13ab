// The Tesseract engine and straightening on pictures drawn here with cairo and turned, and
// picture files that are no pictures, too large, cut short or folders.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/tesseract_ocr.hpp"
#include "test_support.hpp"
#include "tools/ocr_engine.hpp"

namespace lirevo {
namespace {

namespace fs = std::filesystem;

// page() draws these with a loop that runs to a fixed 4, and expected_text() joins whatever stands
// here, so a line added or removed here needs the same change in that loop.
const char* const LINES[] = {
    "The quick brown fox jumps over the lazy dog.",
    "Pack my box with five dozen liquor jugs.",
    "How vexingly quick daft zebras jump!",
    "Sphinx of black quartz, judge my vow.",
};

// Joins the lines with one space between them, which is the form folded() gives to recognized
// text, so the two can be compared directly. The first line gets no space because text is still
// empty then.
std::string expected_text() {
    std::string text;
    for (const char* line : LINES) text += std::string(text.empty() ? "" : " ") + line;
    return text;
}

// Turns each run of spaces, newlines and tabs into one space and drops them at both ends, so line
// breaks chosen by the engine do not matter. A blank is only remembered here and written before
// the next visible character: "\na \n b\n" becomes "a b".
std::string folded(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            // Blanks before the first visible character are forgotten, since out is still empty.
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Four lines of text on white, the whole page turned `clockwise` degrees.
Image page(double clockwise) {
    const int w = 900, h = 300;
    const double r = clockwise * M_PI / 180;
    // The surface is the bounding box of the turned 900 x 300 page plus 40 pixels, so no corner is
    // cut off. At 0 degrees it is 940 x 340, at 90 degrees 340 x 940, and at 7 degrees 969 x 447.
    const int cw = static_cast<int>(w * std::fabs(std::cos(r)) + h * std::fabs(std::sin(r))) + 40;
    const int ch = static_cast<int>(w * std::fabs(std::sin(r)) + h * std::fabs(std::cos(r))) + 40;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Cairo applies the transformation set last to a point first: the page's centre goes to the
    // origin, the page turns around it, and the origin goes to the centre of the surface. Another
    // order would turn the text out of the picture.
    cairo_translate(cr, cw / 2.0, ch / 2.0);
    cairo_rotate(cr, r);  // y points down: positive is clockwise on screen
    cairo_translate(cr, -w / 2.0, -h / 2.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 30);
    for (int i = 0; i < 4; ++i) {
        // The baselines lie at 60, 120, 180 and 240, all inside the page height of 300, and in
        // page coordinates whatever the turn.
        cairo_move_to(cr, 20, 60 + i * 60);
        cairo_show_text(cr, LINES[i]);
    }
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly, as drawing may still be
    // pending.
    cairo_surface_flush(surface);
    Image image{cw, ch, std::vector<std::uint8_t>(static_cast<size_t>(cw) * ch * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < ch; ++y) {
        // Rows are found by the stride, which may be larger than cw * 4. An RGB24 pixel is a
        // 32-bit word in native byte order with red in bits 16 to 23, so reading whole words keeps
        // the shifts below right on either byte order.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < cw; ++x) {
            std::uint8_t* px = &image.rgba[(static_cast<size_t>(y) * cw + x) * 4];
            px[0] = (row[x] >> 16) & 0xff;
            px[1] = (row[x] >> 8) & 0xff;
            px[2] = row[x] & 0xff;
            // The upper byte of an RGB24 word is undefined, so the alpha is set to opaque here
            // instead of being copied.
            px[3] = 255;
        }
    }
    // The pixel memory belongs to the surface, so it is released only after the copy.
    cairo_surface_destroy(surface);
    return image;
}

// The difference of two angles, in degrees, on the circle.
double circle_distance(double a, double b) {
    // The result lies between 0 and 180. For 359 and 1 the plain difference is 358 and the result
    // 2; for -7 and 353 the difference is 360, which fmod makes 0.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

TEST(TesseractStraightening, ReadsTurnedPagesAndFindsTheTurn) {
    auto engine = linux_backend::make_tesseract_ocr();
    ASSERT_TRUE(engine->has_language("en")) << "tesseract-ocr-eng is missing";
    // The page turned clockwise by `tilt`; straightening turns it back counter-clockwise.
    struct Case {
        // Degrees given to page(), negative for counter-clockwise. The expected turn is compared
        // on the circle, so an engine answer of 353 counts the same as -7.
        double tilt;
        double expected_turn;
    };
    const Case cases[] = {{0, 0}, {7, 7}, {-7, -7}, {12, 12}, {90, 90}, {180, 180}, {270, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE("page turned " + std::to_string(c.tilt) + " degrees clockwise");
        const StraightenResult result = straighten_image(*engine, page(c.tilt), "en");
        EXPECT_EQ(folded(result.text), expected_text());
        EXPECT_LE(circle_distance(result.angle, c.expected_turn), 3.0) << result.angle;
    }
}

TEST(TesseractStraightening, TiltIsReportedAndUpsideDownTextKeepsFewConfidentWords) {
    auto engine = linux_backend::make_tesseract_ocr();
    auto tilted = engine->recognize(page(7), "en");
    ASSERT_TRUE(tilted);
    ASSERT_TRUE(tilted->text_angle);
    // The reported angle has the sign of page()'s argument: positive for clockwise.
    EXPECT_NEAR(*tilted->text_angle, 7, 1);
    // Upside down, Tesseract reads letter-shaped garbage; the confident words left are far
    // fewer than those of the upright page.
    auto upright = engine->recognize(page(0), "en");
    auto upside_down = engine->recognize(page(180), "en");
    ASSERT_TRUE(upright && upside_down);
    // This compares bytes of text, not words. The four joined lines have 160 characters, so if the
    // upright page is read exactly, the upside-down one must give fewer than 80.
    EXPECT_LT(upside_down->text.size() * 2, upright->text.size());
}

// The engine's own quarter turn of a picture reads exactly as the turned copy does: the same
// text and the same tilt, for every quarter (a turn the wrong way, a mirror or a shifted row
// reads differently or not at all).
TEST(TesseractStraightening, QuarterTurnsMadeByTheEngineReadAsTurnedCopies) {
    auto engine = linux_backend::make_tesseract_ocr();
    const Image tilted = page(97);  // a quarter turn and a tilt: each quarter reads differently
    for (int quarters = 1; quarters <= 3; ++quarters) {
        SCOPED_TRACE(std::to_string(quarters) + " quarter turns");
        auto own = engine->recognize_quarter_turned(tilted, quarters, "en");
        ASSERT_TRUE(own) << "the Tesseract engine turns its own grey form";
        auto copy = engine->recognize(rotate_image(tilted, 90.0 * quarters), "en");
        ASSERT_TRUE(*own && copy);
        EXPECT_EQ((*own)->text, copy->text);
        EXPECT_EQ((*own)->text_angle, copy->text_angle);
    }
}

TEST(TesseractStraightening, MissingLanguageDataIsToldApart) {
    testing::TempDir dir;
    // The folder holds English data alone, linked from the default place, so German is absent here
    // even on a machine that has it installed.
    fs::create_symlink(linux_backend::default_tessdata_dir() / "eng.traineddata",
                       dir.path() / "eng.traineddata");
    auto engine = linux_backend::make_tesseract_ocr(dir.path());
    EXPECT_TRUE(engine->has_language("en"));
    EXPECT_FALSE(engine->has_language("de"));
    auto result = engine->recognize(page(0), "de");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OcrError::Kind::language_unavailable);
    // straighten_image reports the same condition as an exception. Its message has to carry the
    // code that was asked for and the package to install, which uses the three-letter form "deu"
    // for "de".
    try {
        straighten_image(*engine, page(0), "de");
        FAIL() << "no failure";
    } catch (const OcrLanguageUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("\"de\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("tesseract-ocr-deu"), std::string::npos) << e.what();
    }
    // A code outside the table is unavailable too, not a crash or another failure.
    auto odd = engine->recognize(page(0), "../../etc/passwd");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind, OcrError::Kind::language_unavailable);
}

// ---- picture files ----

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the caller opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, white space and zeros included. A file
    // that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PictureFiles, BadFilesFailWithAReasonAndNoHang) {
    testing::TempDir dir;
    auto files = linux_backend::make_leptonica_image_files();
    ASSERT_TRUE(files->save(page(0), dir.path() / "page.png"));
    const std::string png = read_bytes(dir.path() / "page.png");
    write_bytes(dir.path() / "text.png", "just some words, not a picture\n");
    // The first half keeps a valid signature and header, so the failure has to come from the
    // picture data.
    write_bytes(dir.path() / "cut.png", png.substr(0, png.size() / 2));
    // A PNG that says it is 20000 x 20000 pixels.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29);
    // The 29 bytes are the signature (8), the header chunk's length and type (8) and its data
    // (13), with 0x4e20 = 20000 as both sides. Four zero bytes take the place of the chunk's
    // checksum, and the real file goes on from byte 33.
    write_bytes(dir.path() / "huge.png", huge + std::string(4, '\0') + png.substr(33));
    fs::create_directory(dir.path() / "folder.png");
    write_bytes(dir.path() / "empty.png", "");

    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"text.png", "not a picture"}, {"cut.png", "damaged or incomplete"},
        {"huge.png", "20000 x 20000"}, {"folder.png", "folder"},
        {"empty.png", "empty"},        {"missing.png", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = files->load(dir.path() / c.file);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
    }
    auto good = files->load(dir.path() / "page.png");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->width, page(0).width);
}

TEST(PictureFiles, PngKeepsTheTurnedCornersJpegHasNoAlpha) {
    testing::TempDir dir;
    auto files = linux_backend::make_leptonica_image_files();
    const Image turned = rotate_image(page(0), 7);
    ASSERT_TRUE(files->save(turned, dir.path() / "a.png"));
    ASSERT_TRUE(files->save(turned, dir.path() / "a.JPEG"));
    const std::string png = read_bytes(dir.path() / "a.png");
    const std::string jpeg = read_bytes(dir.path() / "a.JPEG");
    ASSERT_GT(png.size(), 26u);
    // Byte 25 follows the signature (8), the chunk's length and type (8), width and height (4
    // each) and the bit depth (1).
    EXPECT_EQ(png[25], 6) << "PNG colour type RGBA";
    ASSERT_GT(jpeg.size(), 2u);
    // A JPEG file begins with these two bytes, which shows that the upper-case, long extension
    // chose the format.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    auto back = files->load(dir.path() / "a.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, turned.width);
    EXPECT_EQ(back->rgba[0], 255) << "the corner is white";
    EXPECT_FALSE(files->save(turned, dir.path() / "no-such-folder" / "a.png"));
}

}  // namespace
}  // namespace lirevo
