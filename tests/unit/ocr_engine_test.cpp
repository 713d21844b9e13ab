// Straightening (the rules, with a scripted recognizer that knows how far each image was
// turned), turning images, and the OCR dialog's API on the fake platform.

#include "tools/ocr_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "core/bridge/runtime_state.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "tools/ocr_api.hpp"

namespace lirevo {
namespace {

// ---- a scripted recognizer ----

// An image that only carries how far it was turned from the input (degrees, summed).
Image turned_by(double degrees) {
    // The buffer holds the raw bytes of a double instead of a pixel, so its length doesn't fit the
    // 1 by 1 size at four bytes per pixel. Such an image may go only to code that copies it or
    // reads it with turn_of.
    Image image{1, 1, std::vector<std::uint8_t>(sizeof(double))};
    // Copying bytes avoids reading a double through a byte pointer, which the language doesn't
    // allow for a buffer of uint8_t.
    std::memcpy(image.rgba.data(), &degrees, sizeof degrees);
    return image;
}
double turn_of(const Image& image) {
    double degrees = 0;
    std::memcpy(&degrees, image.rgba.data(), sizeof degrees);
    return degrees;
}
// Stands in for real turning when passed to straighten_image. Because the degrees add up, a
// quarter turn refined by 5 arrives as 90 + 5 = 95, which is the key the scripts use for it.
Image scripted_turn(const Image& image, double degrees) {
    return turned_by(turn_of(image) + degrees);
}

// Answers by how far the image was turned; an image it has no line for reads nothing.
class ScriptedOcr final : public OcrEngine {
  public:
    explicit ScriptedOcr(std::map<double, Recognition> script) : script_(std::move(script)) {}
    bool has_language(const std::string& language) override { return language == "en"; }
    Result<OcrResult, OcrError> recognize(const Image& image,
                                          const std::string& language) override {
        // The language is checked before fail_with, so an unknown language gives
        // language_unavailable even when a failure is also set. Neither of these two paths adds to
        // asked.
        if (!has_language(language)) return OcrError{OcrError::Kind::language_unavailable, remedy};
        if (!fail_with.empty()) return OcrError{OcrError::Kind::failed, fail_with};
        // The map lookup needs exactly equal doubles, and a turn may be the sum of several angles.
        // Rounding to two decimals brings a sum back to the value written in the script, while
        // keys such as 2.99 and 42.5 keep their digits.
        const double turn = std::round(turn_of(image) * 100) / 100;
        // Recognitions may arrive on several threads at once, so the record of turns needs the
        // lock.
        std::lock_guard lock(mutex_);
        asked.push_back(turn);
        const auto found = script_.find(turn);
        if (found == script_.end()) return OcrResult{};
        return OcrResult{found->second.text, found->second.angle};
    }
    // This text and fail_with are read without the lock. A test must set them before it calls
    // straighten_image, not while recognitions are running.
    std::string remedy;
    std::string fail_with;
    // Holds one entry for each recognition that got past the two failure checks, including turns
    // that have no line in the script and rounds whose result is later thrown away.
    std::vector<double> asked;  // under mutex_

  private:
    std::map<double, Recognition> script_;
    std::mutex mutex_;
};

struct StraightenCase {
    const char* name;
    std::map<double, Recognition> script;  // turn -> what the engine reads there
    double angle;                          // total turn chosen
    std::string text;
    // Four for the first readings at 0, 90, 180 and 270, plus one for each refinement round,
    // whether that round is kept or not.
    size_t recognitions;
};

// Means that the engine read the image but reported no angle. In the cases below this ends
// refinement at that image, whereas a number of 3 or more, in either direction, can start another
// round.
const std::optional<double> NONE;

// Each row gives what the engine would read at each total turn, and expects the choice that
// follows. The winner is the reading with the most characters after trimming, and a tie between
// the first four readings keeps the earlier one. A refinement round adds the reported angle to the
// turn and reads again; it replaces its start if it reads at least as many characters.
TEST(StraightenImage, FollowsTheRulesForEveryKindOfImage) {
    // In the four-round case the turns go 20, 20 + 10 = 30, 30 + 5 = 35 and 35 + 4 = 39. The 3.5
    // reported at 39 would still qualify, but the rounds are used up, so 42.5 is not asked for and
    // the count is 4 + 4 = 8. Where 5 is followed by -6, the size grew, so the longer text at -1
    // stays unread.
    const StraightenCase cases[] = {
        {"upright page: quarter turns read less, exactly four recognitions",
         {{0, {"hello world", 0.2}}, {90, {"ab", NONE}}, {180, {"abc", 0.1}}, {270, {"a", NONE}}},
         0,
         "hello world",
         4},
        {"upside down: the half turn reads more and wins",
         {{0, {"xx", 0.3}}, {180, {"real text here", 0.5}}},
         180,
         "real text here",
         4},
        {"tilted 7 degrees clockwise: one round of refinement",
         {{0, {"", 7}}, {7, {"tilted text", 1}}},
         7,
         "tilted text",
         5},
        {"tilted counter-clockwise", {{0, {"", -7}}, {-7, {"text", 0.2}}}, -7, "text", 5},
        {"a refinement round reading fewer characters is discarded",
         {{0, {"abcdef", 7}}, {7, {"abc", 2}}},
         0,
         "abcdef",
         5},
        {"a refinement round reading as many characters is kept",
         {{0, {"ab", 5}}, {5, {"cd", 0}}},
         5,
         "cd",
         5},
        {"refinement goes on while the angle shrinks",
         {{0, {"", 10}}, {10, {"abcd", 5}}, {15, {"abcdefg", 1}}},
         15,
         "abcdefg",
         6},
        {"refinement stops when the angle does not shrink",
         {{0, {"", 5}}, {5, {"abc", -6}}, {-1, {"abcdefgh", 0}}},
         5,
         "abc",
         5},
        {"refinement stops when the engine reports no angle",
         {{0, {"", 7}}, {7, {"abc", NONE}}},
         7,
         "abc",
         5},
        {"at most four rounds",
         {{0, {"", 20}},
          {20, {"a", 10}},
          {30, {"ab", 5}},
          {35, {"abc", 4}},
          {39, {"abcd", 3.5}},
          {42.5, {"abcde", 0}}},
         39,
         "abcd",
         8},
        {"an angle of exactly 3 is retried", {{0, {"ab", 3}}, {3, {"abc", 0}}}, 3, "abc", 5},
        {"an angle just under 3 counts as straight",
         {{0, {"ab", 2.99}}, {2.99, {"abcdef", 0}}},
         0,
         "ab",
         4},
        {"two quarter turns reading as much: the earlier one stays",
         {{90, {"same", NONE}}, {180, {"same", NONE}}},
         90,
         "same",
         4},
        {"a quarter turn is refined from the turned image",
         {{0, {"ab", NONE}}, {90, {"abc", 5}}, {95, {"abcdef", 0}}},
         95,
         "abcdef",
         5},
        {"a quarter turn as long as the refined best does not replace it",
         {{0, {"", 7}}, {7, {"abcd", 0}}, {90, {"wxyz", NONE}}},
         7,
         "abcd",
         5},
        {"the half turn refined beyond 180",
         {{0, {"x", NONE}}, {180, {"upside", 4}}, {184, {"upside down", 0}}},
         184,
         "upside down",
         5},
        {"texts are trimmed before they are compared",
         {{0, {"  padded \n", NONE}}, {90, {"abcdef", NONE}}},
         0,
         "padded",
         4},
        {"length counts characters, not bytes",
         {{0, {"\xC3\xA9\xC3\xA9\xC3\xA9", NONE}}, {90, {"abcd", NONE}}},
         90,
         "abcd",
         4},
        {"nothing anywhere: the input, empty text", {}, 0, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row keeps the count of recognitions from running on from the row
        // before.
        ScriptedOcr engine(c.script);
        const StraightenResult result = straighten_image(engine, turned_by(0), "en", scripted_turn);
        // A refined angle is a sum of doubles, so it is compared with a tolerance instead of
        // exactly.
        EXPECT_NEAR(result.angle, c.angle, 1e-9);
        // The chosen text comes back trimmed: "padded" has 6 characters once its white space is
        // gone, which ties with "abcdef", so the input stays. The three accented letters take 6
        // bytes but count as 3 characters, so "abcd" with 4 beats them.
        EXPECT_EQ(result.text, c.text);
        EXPECT_NEAR(turn_of(result.image), c.angle, 1e-9) << "the image is the chosen one";
        EXPECT_EQ(engine.asked.size(), c.recognitions);
    }
}

TEST(StraightenImage, RefinesOnlyStartsThatCanStillWin) {
    // The 180 start is tilted too but reads no more than the input: it is never refined.
    ScriptedOcr engine({{0, {"upright text", 0.1}}, {180, {"garbage", 6}}});
    straighten_image(engine, turned_by(0), "en", scripted_turn);
    // A refinement of the half turn would read the image at 186 and make this five. Its tilt of 6
    // is large enough for a round, so it is the shorter text that rules it out.
    EXPECT_EQ(engine.asked.size(), 4u);
}

// Records which images it was lent, which it was given and which quarter turns it made of a
// lent input itself (only with `turns_itself`), and holds every recognition until `together`
// are in flight at once (or a generous bound has passed, so that a straightening that asks
// one at a time fails instead of hanging).
class HandOverOcr final : public OcrEngine {
  public:
    // The first argument is the same kind of script as above. The second is how many recognitions
    // must have been waiting together before any of them goes on.
    HandOverOcr(std::map<double, Recognition> script, size_t together, bool turns_itself = false)
        : scripted_(std::move(script)), together_(together), turns_itself_(turns_itself) {}
    bool has_language(const std::string& language) override { return language == "en"; }
    Result<OcrResult, OcrError> recognize(const Image& image,
                                          const std::string& language) override {
        note(image, lent);
        return scripted_.recognize(image, language);
    }
    // The image is taken by value, so the engine owns it and the caller has no further use of that
    // copy. Recording it apart from the lent ones shows which images straighten_image gave up.
    Result<OcrResult, OcrError> recognize_owned(Image image, const std::string& language) override {
        note(image, given);
        return scripted_.recognize(image, language);
    }
    std::optional<Result<OcrResult, OcrError>> recognize_quarter_turned(
        const Image& image, int quarter_turns, const std::string& language) override {
        // An empty optional says that this engine doesn't turn images itself. The caller then has
        // to make the turned copy and hand it over, which the test sees as entries in given.
        if (!turns_itself_) return std::nullopt;
        // The count is in steps of 90 degrees, so 1, 2 and 3 become 90, 180 and 270 for the input
        // at 0.
        const Image turned = turned_by(turn_of(image) + 90.0 * quarter_turns);
        note(turned, turned_here);
        return scripted_.recognize(turned, language);
    }
    // turns, in order of arrival; read after the call
    std::vector<double> lent, given, turned_here;
    size_t most_in_flight = 0;

  private:
    // Called at the start of a recognition, before the script is asked. It records the turn, then
    // blocks until enough calls have met here. The wait releases the mutex, which is what lets the
    // other calls get in and be counted.
    void note(const Image& image, std::vector<double>& into) {
        std::unique_lock lock(mutex_);
        into.push_back(std::round(turn_of(image) * 100) / 100);
        // The increment comes before the comparison, so the peak includes the call that is just
        // arriving.
        most_in_flight = std::max(most_in_flight, ++in_flight_);
        changed_.notify_all();
        // The condition looks at the peak and not at the current count. The peak doesn't fall when
        // the first woken call leaves, so the rest still see it; and a later refinement round,
        // which comes alone, passes straight through once four have met.
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return most_in_flight >= together_; });
        --in_flight_;
    }
    // Has a mutex of its own and is called after note has released this class's mutex, so the two
    // are not held together.
    ScriptedOcr scripted_;
    size_t together_;
    bool turns_itself_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t in_flight_ = 0;
};

TEST(StraightenImage, LendsTheInputGivesAwayQuarterTurnsAndAsksForAllFourAtOnce) {
    struct HandOverCase {
        const char* name;
        std::map<double, Recognition> script;
        std::vector<double> lent;  // sorted
        double angle;
    };
    const HandOverCase cases[] = {
        {"upright: only the input is lent; no quarter turn is kept while it is read",
         {{0, {"hello world", 0.2}}, {90, {"ab", NONE}}},
         {0},
         0},
        {"a winning quarter turn is made again for the result",
         {{0, {"xx", NONE}}, {180, {"real text here", 0.5}}},
         {0},
         180},
        {"a refined quarter turn: its rounds are lent, since one of them may be kept",
         {{0, {"ab", NONE}}, {90, {"abc", 5}}, {95, {"abcdef", 0}}},
         {0, 95},
         95},
    };
    const std::vector<double> quarters{90, 180, 270};
    for (const auto& c : cases) {
        // An engine that makes the quarter turns of the lent input itself is handed no turned
        // copy of it; the choice and the image chosen are the same.
        for (const bool turns_itself : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (turns_itself ? ", engine turns" : ""));
            HandOverOcr engine(c.script, 4, turns_itself);
            const StraightenResult result =
                straighten_image(engine, turned_by(0), "en", scripted_turn);
            EXPECT_NEAR(result.angle, c.angle, 1e-9);
            EXPECT_NEAR(turn_of(result.image), c.angle, 1e-9);
            // The first four recognitions run at once, so the order in which they were recorded
            // can differ from run to run. Sorting makes the lists comparable.
            std::sort(engine.lent.begin(), engine.lent.end());
            std::sort(engine.given.begin(), engine.given.end());
            std::sort(engine.turned_here.begin(), engine.turned_here.end());
            EXPECT_EQ(engine.lent, c.lent);
            // With an engine that turns for itself, the same three quarter turns move from given
            // to turned_here, and nothing is handed over. The refinement at 95 stays in lent for
            // both kinds of engine.
            EXPECT_EQ(engine.given, turns_itself ? std::vector<double>{} : quarters);
            EXPECT_EQ(engine.turned_here, turns_itself ? quarters : std::vector<double>{});
            EXPECT_EQ(engine.most_in_flight, 4u) << "the four first recognitions run at once";
        }
    }
}

// The kind of error an engine returns decides which exception leaves straighten_image: a missing
// language keeps its code and gets a message on how to install it, and other failures become
// OcrFailed.
TEST(StraightenImage, FailuresKeepTheirKind) {
    ScriptedOcr engine({});
    try {
        straighten_image(engine, turned_by(0), "ja", scripted_turn);
        // Without this line a call that returns normally would let the test pass, since the checks
        // sit in the catch block.
        FAIL() << "no failure";
    } catch (const OcrLanguageUnavailable& e) {
        EXPECT_EQ(e.lang, "ja");
        EXPECT_NE(std::string(e.what()).find("for \"ja\" isn't installed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("Optical character recognition"), std::string::npos);
    }
    // A remedy from the engine replaces the built-in message, and its {lang} is filled with the
    // code that was asked for.
    engine.remedy = "Install data for {lang}.";
    try {
        straighten_image(engine, turned_by(0), "ja", scripted_turn);
        FAIL() << "no failure";
    } catch (const OcrLanguageUnavailable& e) {
        EXPECT_STREQ(e.what(), "Install data for ja.");
    }
    engine.fail_with = "engine broke";
    // Asks for "en", which this engine has; with "ja" the language check would come first and hide
    // the failure under test.
    EXPECT_THROW(straighten_image(engine, turned_by(0), "en", scripted_turn), OcrFailed);
}

// ---- turning ----

Image pattern(int w, int h) {
    Image image{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int i = 0; i < w * h; ++i) {
        // The pixel's index is split over two channels, low byte first, so that pixels stay
        // distinct up to 65536 of them. Pixel 300, for example, gets 300 - 256 = 44 here and 1 in
        // the next channel. The 20000 pixels of the largest pattern used here fit.
        image.rgba[i * 4] = static_cast<std::uint8_t>(i);
        image.rgba[i * 4 + 1] = static_cast<std::uint8_t>(i / 256);
        image.rgba[i * 4 + 2] = 7;
        image.rgba[i * 4 + 3] = 255;
    }
    return image;
}
// Rows follow each other from the top with four bytes per pixel. There is no bounds check, so x
// and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const Image& image, int x, int y) {
    const auto* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(RotateImage, QuarterTurnsMovePixelsExactlyCounterClockwise) {
    const Image src = pattern(5, 3);
    struct Case {
        double degrees;
        int width, height;
        // where the source's top-right pixel (4, 0) lands
        int x, y;
    };
    // The 5 by 3 source becomes 3 by 5 for odd quarter turns. One quarter turn counter-clockwise
    // brings the top-right pixel to the top left, (0, 0). Angles wrap round: -90 lands where 270
    // does, 450 where 90 does, and 360 leaves the pixel at (4, 0).
    const Case cases[] = {{90, 3, 5, 0, 0},  {180, 5, 3, 0, 2}, {270, 3, 5, 2, 4},
                          {-90, 3, 5, 2, 4}, {360, 5, 3, 4, 0}, {450, 3, 5, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const Image out = rotate_image(src, c.degrees);
        // The sizes are asserted because pixel would read at the wrong place, or past the buffer,
        // in an image of another shape.
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        EXPECT_EQ(pixel(out, c.x, c.y), pixel(src, 4, 0));
    }
}

TEST(RotateImage, SmallTurnsEnlargeTheCanvasWithOpaqueWhiteCorners) {
    const Image src = pattern(200, 100);
    const Image out = rotate_image(src, 10);
    const double r = 10 * 3.14159265358979 / 180;
    // The canvas is the box around the turned rectangle, rounded up. For 10 degrees the width is
    // 196.96 + 17.36 = 214.33, so 215, and the height is 34.73 + 98.48 = 133.21, so 134.
    EXPECT_EQ(out.width, static_cast<int>(std::ceil(200 * std::cos(r) + 100 * std::sin(r))));
    EXPECT_EQ(out.height, static_cast<int>(std::ceil(200 * std::sin(r) + 100 * std::cos(r))));
    EXPECT_EQ(pixel(out, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(out, out.width - 1, out.height - 1),
              (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // The centre keeps the source's colour (channel 2 is 7 everywhere).
    EXPECT_NEAR(pixel(out, out.width / 2, out.height / 2)[2], 7, 1);
    // An image without pixels is refused with an exception instead of giving an empty result.
    EXPECT_THROW(rotate_image(Image{}, 10), OcrFailed);
}

// ---- the dialog's API ----

class OcrApiTest : public ::testing::Test {
  protected:
    static WindowOptions window(const char* title, const char* page) {
        WindowOptions options;
        options.title = title;
        options.page = page;
        return options;
    }
    // Sets up the path on which everything succeeds: an area is picked, the grab works, the file
    // exists and the engine reads text. A test then changes just the part it is about.
    void SetUp() override {
        // Comes first so that settings, and the history kept in them, go to this test's own
        // directory.
        configure_persistence(dir.path() / "config", nullptr, {});
        toolbar = std::static_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(window("toolbar", "index.html")));
        dialog = std::static_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(window("ocr", "dialogs/ocr.html")));
        dialog->show();
        // The windows are passed as functions that look at the fixture's members when they are
        // called, not as fixed pointers.
        manager = std::make_unique<WindowManager>(state, [this] { return toolbar; });
        DialogInputs inputs{state, *manager, [this] { return toolbar; }, [this] { return dialog; },
                            [] {}, {}};
        api = std::make_unique<OcrApi>(
            inputs, nullptr,
            OcrServices{*fake.ocr, *fake.region_picker, *fake.screen_capture, *fake.image_files});
        fake.screen_capture->image = pattern(4, 4);
        fake.image_files->files["/pictures/page.png"] = pattern(6, 6);
        fake.region_picker->choice = Rect{0, 0, 10, 10};
        fake.ocr->result = OcrResult{"read text", 0.0};
    }
    // Reads the history back from the stored settings, so it shows what was saved. Settings
    // without a history count as an empty list.
    Json history() { return load_settings().value("ocr_history", Json::array()); }

    // Members are destroyed in reverse order, so the API goes before the manager, windows, state
    // and fakes it works with. The directory is declared first because the fake platform is built
    // with its path.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    RuntimeState state;
    std::shared_ptr<fake::FakeWebWindow> toolbar;
    std::shared_ptr<fake::FakeWebWindow> dialog;
    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<OcrApi> api;
};

TEST_F(OcrApiTest, ScreenAreaOutcomes) {
    struct Case {
        const char* name;
        std::optional<Rect> choice;
        std::string picker_fails;
        bool grab_fails;
        Json expected;
    };
    const Case cases[] = {
        {"picked and read",
         Rect{10, 20, 30, 40},
         "",
         false,
         {{"text", "read text"}, {"angle", 0.0}}},
        {"cancelled", std::nullopt, "", false, {{"cancelled", true}}},
        {"the grab failed (off screen)", Rect{-500, -500, 30, 40}, "", true, {{"cancelled", true}}},
        {"the picker could not be shown",
         std::nullopt,
         "no display",
         false,
         {{"error", "Something went wrong while capturing the screen: no display"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.region_picker->choice = c.choice;
        fake.region_picker->fail_with = c.picker_fails;
        // An empty image makes the fake's grab fail, which the dialog reports as cancelled, not as
        // an error.
        if (c.grab_fails) fake.screen_capture->image.reset();
        const int shows = dialog->show_count();
        EXPECT_EQ(api->capture_screen(std::string("en")).value, c.expected);
        EXPECT_TRUE(dialog->visible()) << "the dialog comes back whatever happened";
        EXPECT_EQ(dialog->show_count(), shows + 1);
        // Puts the image back after a row that removed it, so the next row starts with a working
        // grab.
        fake.screen_capture->image = pattern(4, 4);
    }
    // The two rows without a chosen area leave this value alone, so it still holds the area of the
    // third row although a fourth ran after it.
    EXPECT_EQ(fake.screen_capture->last_area, (Rect{-500, -500, 30, 40}));
    EXPECT_EQ(fake.region_picker->last_look->hint,
              "Click and drag to select an area  \u00b7  Esc to cancel");
    // Four rows ran, but just the first one read text, so the history and the counter each grew by
    // one.
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(state.session_stats.get().ocr_extracts, 1);
}

TEST_F(OcrApiTest, FailuresNameTheirCauseAndLeaveTheHistoryAlone) {
    fake.ocr->result = OcrResult{"first", 0.0};
    // This one success gives the history an entry, so the failures that follow can be shown to
    // neither add to it nor change it.
    ASSERT_TRUE(api->capture_screen(std::string("en")).value.contains("text"));

    // Missing language: the engine's fixed message naming the code; the image is kept.
    Json unavailable = api->capture_screen(std::string("ja")).value;
    EXPECT_NE(unavailable["error"].get<std::string>().find("\"ja\""), std::string::npos);
    // Any other failure: the translated ocr_failed text.
    fake.ocr->fail_with = "engine broke";
    EXPECT_EQ(api->capture_screen(std::string("en")).value,
              (Json{{"error", "OCR failed: engine broke"}}));
    fake.ocr->fail_with.clear();
    // An unreadable file.
    dialog->next_open_choice.reset();
    // The file chooser's answer is taken from the toolbar window, while the dialog's own is left
    // empty.
    toolbar->next_open_choice = std::vector<std::string>{"/pictures/missing.png"};
    EXPECT_EQ(api->open_file(std::string("en")).value,
              (Json{{"error", "Could not open image: no such picture file"}}));
    toolbar->next_open_choice.reset();
    EXPECT_EQ(api->open_file(std::string("en")).value, (Json{{"cancelled", true}}));

    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0]["text"], "first");
    EXPECT_EQ(state.session_stats.get().ocr_extracts, 1);
}

TEST_F(OcrApiTest, SavesTheLastImageWhereTheUserChose) {
    EXPECT_EQ(api->save_image().value,
              (Json{{"error", "Nothing to save yet - capture or open an image first."}}));
    toolbar->next_open_choice = std::vector<std::string>{"/pictures/page.png"};
    ASSERT_EQ(api->open_file(std::nullopt).value, (Json{{"text", "read text"}, {"angle", 0.0}}));
    // No save choice is set, so the chooser counts as cancelled. The image must survive that,
    // since the next save uses it.
    EXPECT_EQ(api->save_image().value, (Json{{"cancelled", true}}));
    toolbar->next_save_choice = "/out/straight.png";
    EXPECT_EQ(api->save_image().value, (Json{{"saved_to", "/out/straight.png"}}));
    // The picture from the file is 6 wide and the fake screen image is 4, so the width tells which
    // of them was saved.
    EXPECT_EQ(fake.image_files->files.at("/out/straight.png").width, 6);
    fake.image_files->fail_save_with = "disk full";
    toolbar->next_save_choice = "/out/again.jpg";
    EXPECT_EQ(api->save_image().value, (Json{{"error", "Could not save image: disk full"}}));
}

TEST_F(OcrApiTest, ReadyRecordAndLanguage) {
    api->set_lang("de");
    const Json ready = api->ready().value;
    EXPECT_EQ(ready["lang"], "de");
    ASSERT_EQ(ready["language_options"].size(), 37u);
    EXPECT_EQ(ready["language_options"][0], (Json{{"code", "ar"}, {"label", "Arabic"}}));
    for (const auto& key : detail::OCR_TEXT_KEYS) EXPECT_TRUE(ready["texts"].contains(key)) << key;
    EXPECT_EQ(ready["language"], "en");
    // The stored language is used when the page sends none.
    fake.ocr->languages = {"de"};
    EXPECT_TRUE(api->capture_screen(std::nullopt).value.contains("text"));
}

}  // namespace
}  // namespace lirevo
