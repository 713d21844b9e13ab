// The word-track controller: matching spoken words to captured words, the walker's timing on
// an injected clock (pause shifts the delays, never backwards), the overlay's rectangle and
// marks, and hiding when the source window moves, is minimised, closes or loses the front.

#include "wordtrack/word_track.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_overlay.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Records every active frame (which word, at what time on the clock) and hands out blank
// pictures.
class RecordingRenderer final : public WordTrackRenderer {
  public:
    explicit RecordingRenderer(Clock& clock) : clock_(clock) {}
    Image base_layer(int width, int height, const std::vector<WordMark>&, bool,
                     const std::string& accent, const std::string&, bool) override {
        std::lock_guard lock(mutex);
        base_accents.push_back(accent);
        // Four zeroed bytes per pixel. The width is cast first so that the product is computed in
        // size_t and not in int.
        return Image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    }
    Image active_frame(const Image& base, const WordMark& mark,
                       const ActiveFrameOptions& options) override {
        std::lock_guard lock(mutex);
        // The time comes from the injected clock, so the timing tests can compare it with the
        // scheduled delays, however long the run really takes.
        frames.push_back({mark.text, duration_seconds(clock_.monotonic()), options.chip_text});
        return base;
    }
    struct Frame {
        std::string text;
        double at;
        std::optional<std::string> chip;
    };
    static double duration_seconds(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }
    // Guards frames and base_accents, which a walker's thread can write while the test reads.
    // texts() takes this lock itself and the mutex is not recursive, so a test that already holds
    // it has to read frames directly.
    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<std::string> base_accents;
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& f : frames) out.push_back(f.text);
        return out;
    }

  private:
    // A reference, so the clock has to outlive the renderer; Fixture declares its clock before the
    // track for that reason.
    Clock& clock_;
};

// A track on fake services, with three processes told apart by number: 42 owns the source window,
// 43 the other application, and 7 is our own. Member order matters: the track is declared last and
// so destroyed first, while the clock, desktop, overlay list and accents its callbacks refer to
// still exist.
struct Fixture {
    explicit Fixture(std::chrono::nanoseconds real_pause = {}) : clock(real_pause) {
        source = desktop.add_window("Editor", {100, 100, 800, 600}, 42);
        other = desktop.add_window("Other", {0, 0, 300, 300}, 43);
        desktop.set_foreground(source);
        auto shared = std::make_shared<RecordingRenderer>(clock);
        // A plain pointer for the tests to look through. The local shared_ptr ends with the
        // constructor, so this stays valid only as long as the track holds its share.
        renderer = shared.get();
        // The accents callback reads the member at each call, so a test can change the accents
        // later and have the next theme refresh see them. The overlay and accents callbacks
        // capture this, so a Fixture must stay where it was built.
        track = std::make_unique<WordTrack>(WordTrackServices{
            desktop,
            [this] {
                auto overlay = std::make_unique<fake::FakeOverlay>();
                // Noted before ownership passes to the track. The pointers are in order of
                // creation: index 0 is the first overlay, back() the newest.
                overlays.push_back(overlay.get());
                return overlay;
            },
            shared, clock, [this] { return accents; }, [] { return std::optional<int>(7); }});
    }
    // One line of words 10 px per character, 8 px apart, at y 200..220.
    std::vector<WordRect> line(const std::vector<std::string>& words, double y = 200) {
        std::vector<WordRect> rects;
        double x = 150;
        for (const auto& w : words) {
            rects.push_back(RectF{x, y, x + 10.0 * double(w.size()), y + 20});
            x += 10.0 * double(w.size()) + 8;
        }
        return rects;
    }
    // Offsets as if the words were joined by single spaces: "the", "dog", "saw" start at 0, 4 and
    // 8. They count bytes, so after a non-ASCII word they run ahead of the character offsets.
    std::vector<WordToken> tokens(const std::vector<std::string>& words) {
        std::vector<WordToken> out;
        int offset = 0;
        for (const auto& w : words) {
            out.push_back({w, offset});
            offset += int(w.size()) + 1;
        }
        return out;
    }
    bool setup(const std::vector<std::string>& words, bool with_source = true) {
        return track->setup_word_track(
            {.rects = line(words),
             .texts = words,
             .source_window = with_source ? std::optional(source) : std::nullopt});
    }
    // Word i starts at i * step seconds and lasts 0.4 s; with the default step three words start
    // at 0, 0.5 and 1.0.
    std::vector<WordTiming> spoken(const std::vector<std::string>& words, double step = 0.5) {
        std::vector<WordTiming> out;
        for (std::size_t i = 0; i < words.size(); ++i) out.push_back({words[i], i * step, 0.4});
        return out;
    }

    testing::FakeClock clock;
    fake::FakeDesktop desktop;
    WindowHandle source = 0, other = 0;
    std::vector<fake::FakeOverlay*> overlays;
    RecordingRenderer* renderer = nullptr;
    std::pair<std::string, std::string> accents{"#112233", "#445566"};
    std::unique_ptr<WordTrack> track;
};

// Polls against the real clock, since it waits for something another thread does. On a timeout it
// returns false, so the test fails instead of hanging.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The captured-word index of each entry in the latest schedule, without the delays. It covers one
// chunk, so a test with several chunks has to read it after each of them.
std::vector<int> scheduled_indices(WordTrack& track) {
    std::vector<int> out;
    for (const auto& [delay, index] : track.walkers().last_schedule()) out.push_back(index);
    return out;
}

// Punctuation inside a word stays, so "e.g." loses just its last full stop and "don't" is
// unchanged. A word made of punctuation gives an empty key. The guillemets of the last case are
// not ASCII punctuation and are kept.
TEST(WordTrackTest, MatchKeyStripsPunctuationAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"cat.", "cat"},
        {"\"Hello,\"", "Hello"},
        {"(end)!", "end"},
        {"don't", "don't"},
        {"e.g.", "e.g"},
        {"The", "The"},
        {"...", ""},
        {"na\u00efve;", "na\u00efve"},
        {"\u00ab\u00e9t\u00e9\u00bb", "\u00ab\u00e9t\u00e9\u00bb"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(_highlight_match_key(text), key) << text;
}

// Each spoken word should get the index of a captured word at or after the latest match. In the
// "eleven" case the word would fit inside "eleventh" at index 6, but that is too far ahead of
// index 0; it is skipped, and "two" still finds index 1. A wrong jump to 6 would leave the words
// between unreachable, as the position does not go back.
TEST(WordTrackTest, SpokenWordsMapToSuccessiveOccurrencesAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> captured;
        std::vector<std::vector<std::string>> chunks;  // spoken, chunk by chunk
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        {"letter case kept, full stop stripped",
         {"The", "cat", "the", "cat."},
         {{"The", "cat", "the", "cat"}},
         {{0, 1, 2, 3}}},
        {"a repeated word in a later chunk goes forward",
         {"the", "dog", "saw", "the", "cat"},
         {{"the", "dog", "saw"}, {"the", "cat"}},
         {{0, 1, 2}, {3, 4}}},
        {"spoken more often than captured stays on the last",
         {"go", "and", "go"},
         {{"go", "go", "go"}},
         {{0, 2, 2}}},
        {"parts of a split word mark it; words joined or added are skipped",
         {"e-mail", "it", "to", "Anne-Marie"},
         {{"e", "mail", "it", "to", "AnneMarie", "um"}},
         {{0, 0, 1, 2}}},
        {"apostrophes, hyphens and numbers split by the voice or at a colon",
         {"I", "didn't", "go", "at", "12:30;", "well-known", "3.5", "1,000"},
         {{"I", "didn", "t", "go", "at", "12", "30"}, {"well", "known", "3.5", "1", "000"}},
         {{0, 1, 1, 2, 3, 4, 4}, {5, 5, 6, 7, 7}}},
        {"a part is looked for only in the few words after the latest one",
         {"one", "two", "three", "four", "five", "six", "eleventh"},
         {{"one", "eleven", "two"}},
         {{0, 1}}},
        {"pieces of a long run without spaces mark the run",
         {"\u65e5\u672c\u8a9e\u3067\u3059\u3002\u65e5\u672c\u8a9e\u3067\u3059\u3002", "\u6b21"},
         {{"\u65e5\u672c\u8a9e\u3067\u3059\u3002", "\u65e5\u672c\u8a9e\u3067\u3059\u3002",
           "\u6b21"}},
         {{0, 0, 1}}},
        {"non-ASCII words and punctuation",
         {"\u00ab\u00c9t\u00e9\u00bb,", "caf\u00e9.", "\u65e5\u672c\u8a9e"},
         {{"\u00ab\u00c9t\u00e9\u00bb", "caf\u00e9", "\u65e5\u672c\u8a9e"}},
         {{0, 1, 2}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.setup(c.captured)) << c.name;
        // Called once per case and not once per chunk: the chunks of a read share the matching
        // position, which is how the second "the" gets index 3 and not 0.
        f.track->walkers().begin_read();
        const auto tokens = f.tokens(c.captured);
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            // The second argument is the wall-clock time in milliseconds at which the chunk
            // started. Passing the present time means no word is late.
            f.track->walkers()._schedule_external_highlight_words(
                f.spoken(c.chunks[k]), f.clock.wall_seconds() * 1000, tokens, std::nullopt);
            EXPECT_EQ(scheduled_indices(*f.track), c.expected[k]) << c.name << " chunk " << k;
        }
        // The schedule is all this test looks at, so the walker is ended here instead of walking
        // through the delays.
        f.track->walkers()._cancel_pending_external_highlight_timers();
        EXPECT_TRUE(f.track->walkers().wait_for_walkers(2s));
    }
}

TEST(WordTrackTest, ALateStartMakesPastWordsDueAtOnceInTokenOrder) {
    Fixture f;
    const std::vector<std::string> words = {"one", "two", "three", "four"};
    ASSERT_TRUE(f.setup(words));
    f.track->walkers().begin_read();
    // Scheduled 300 ms after the chunk started: words before 0.3 s are due at once.
    const std::vector<WordTiming> spoken = {
        {"one", 0.0, 0.1}, {"two", 0.2, 0.1}, {"three", 0.5, 0.1}, {"four", 1.0, 0.1}};
    // A start 300 ms in the past takes 0.3 s off each delay, with zero as the floor: 0.0 and 0.2
    // become 0, 0.5 becomes 0.2 and 1.0 becomes 0.7.
    f.track->walkers()._schedule_external_highlight_words(
        spoken, f.clock.wall_seconds() * 1000 - 300, f.tokens(words), std::nullopt);
    const auto schedule = f.track->walkers().last_schedule();
    ASSERT_EQ(schedule.size(), 4u);
    EXPECT_DOUBLE_EQ(schedule[0].first, 0.0);
    EXPECT_DOUBLE_EQ(schedule[1].first, 0.0);
    EXPECT_NEAR(schedule[2].first, 0.2, 1e-9);
    EXPECT_NEAR(schedule[3].first, 0.7, 1e-9);
    ASSERT_TRUE(f.track->walkers().wait_for_walkers(5s));
    // The late words are still drawn one by one in order; being due at the same moment neither
    // drops nor swaps them.
    EXPECT_EQ(f.renderer->texts(), words);
}

TEST(WordTrackTest, TheActiveWordNeverMovesBackwards) {
    Fixture f;
    ASSERT_TRUE(f.setup({"a", "b", "c", "d"}));
    f.track->set_active_word(2);
    f.track->set_active_word(1);  // a repeated word resolved backwards: nothing changes
    f.track->set_active_word(3);
    EXPECT_EQ(f.renderer->texts(), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(f.track->active_index(), 3);
}

TEST(WordTrackTest, PausingShiftsTheRemainingDelaysByThePausedTime) {
    // The clock advances only by the walker's own sleeps and by the test.
    Fixture f(std::chrono::microseconds(200));
    const std::vector<std::string> words = {"w0", "w1", "w2", "w3"};
    ASSERT_TRUE(f.setup(words));
    f.track->walkers().begin_read();
    // Atomic because the sleep hook sets it on the walker's thread while the test polls it. It
    // also limits the hook to a single pause.
    std::atomic<bool> paused{false};
    // Pause at 1.2 s on the clock, in the walker's own sleep.
    f.clock.on_sleep = [&](std::chrono::nanoseconds now) {
        if (!paused && now >= 1200ms) {
            paused = true;
            f.track->walkers().set_paused(true);
        }
    };
    // Read before scheduling, as the frames are compared by their distance from this moment and
    // not by absolute clock values.
    const double t0 = RecordingRenderer::duration_seconds(f.clock.monotonic());
    f.track->walkers()._schedule_external_highlight_words(
        f.spoken(words, 1.0), f.clock.wall_seconds() * 1000, f.tokens(words), std::nullopt);
    ASSERT_TRUE(eventually([&] { return paused.load(); }));
    // Real time, to let the walker get from its sleep to waiting for the resume before the clock
    // jumps.
    std::this_thread::sleep_for(50ms);  // the walker now waits for the resume
    f.clock.set_on_sleep(nullptr);
    // The jump happens while paused, so the words still to come move by the same 10 s: w2 from 2.0
    // to 12.0 and w3 from 3.0 to 13.0. w0 and w1 were drawn before the pause and keep 0.0 and 1.0.
    f.clock.advance(10s);
    f.track->walkers().set_paused(false);
    ASSERT_TRUE(f.track->walkers().wait_for_walkers(5s));
    std::vector<RecordingRenderer::Frame> frames;
    {
        std::lock_guard lock(f.renderer->mutex);
        frames = f.renderer->frames;
    }
    ASSERT_EQ(frames.size(), 4u);
    const double expected[] = {0.0, 1.0, 12.0, 13.0};
    for (std::size_t i = 0; i < 4; ++i) {
        // The tolerance leaves room for a word drawn slightly after it is due, and is far smaller
        // than the one-second step between words.
        EXPECT_NEAR(frames[i].at - t0, expected[i], 0.11) << frames[i].text;
    }
}

// Cancelling has to wake a walker that waits for a resume which never comes; otherwise the wait
// below would run into its limit of 2 s. No frame may be drawn on the way out.
TEST(WordTrackTest, StopWhilePausedEndsTheWalker) {
    Fixture f(std::chrono::microseconds(200));
    const std::vector<std::string> words = {"a", "b"};
    ASSERT_TRUE(f.setup(words));
    f.track->walkers().begin_read();
    // Paused before the first word is due.
    f.clock.set_on_sleep([&](std::chrono::nanoseconds) { f.track->walkers().set_paused(true); });
    f.track->walkers()._schedule_external_highlight_words({{"a", 1.0, 0.1}, {"b", 2.0, 0.1}},
                                                          f.clock.wall_seconds() * 1000,
                                                          f.tokens(words), std::nullopt);
    std::this_thread::sleep_for(30ms);
    f.clock.set_on_sleep(nullptr);
    f.track->walkers()._cancel_pending_external_highlight_timers();
    EXPECT_TRUE(f.track->walkers().wait_for_walkers(2s));
    EXPECT_TRUE(f.renderer->texts().empty());
}

TEST(WordTrackTest, OverlayCoversTheWordsWithMarginsAndChipHeadroom) {
    Fixture f;
    // Two lines; the first line's reported top (180) is too high: from line 1's bottom (220),
    // line 2's height (20) and the lines' character widths it is estimated again.
    std::vector<WordRect> rects = {RectF{150, 180, 158, 220}, RectF{170, 180, 230, 220},
                                   std::nullopt, RectF{150, 230, 210, 250}};
    const std::vector<std::string> texts = {"a", "bcdefg", "x", "hijklm"};
    ASSERT_TRUE(f.track->setup_word_track(
        {.rects = rects, .texts = texts, .source_window = f.source, .bionic = true}));
    ASSERT_EQ(f.overlays.size(), 1u);
    const double scale = ((8.0 + 60.0) / 7.0) / (60.0 / 6.0);
    const double top = 220 - 20 * scale * 0.9 - 60;
    const Rect area = f.overlays[0]->where;
    // The leftmost word starts at 150 and the margin is 6 px. The right edge 236 is 230 + 6 and
    // the bottom edge 256 is 250 + 6.
    EXPECT_EQ(area.x, 144);
    EXPECT_EQ(area.y, static_cast<int>(top));
    EXPECT_EQ(area.width, 236 - 144);
    // Truncated from the fractional top and not from area.y: 256 - 142.51 gives 113, where 256 -
    // 142 would give 114.
    EXPECT_EQ(area.height, static_cast<int>(256 - top));
    EXPECT_TRUE(f.overlays[0]->shown);

    const auto marks = f.track->marks();
    ASSERT_EQ(marks.size(), 4u);
    // Marks are relative to the overlay, so screen values have the overlay's origin taken off: 144
    // across and oy down.
    const int oy = area.y;
    // A one-letter word 8 px wide gets a 16 px mark starting 4 px to its left.
    EXPECT_EQ(marks[0].left, 150 - 4 - 144);
    EXPECT_EQ(marks[0].width, 16);
    EXPECT_EQ(marks[0].top, 220 - 2 - oy);
    EXPECT_EQ(marks[0].boldWidth, 10);  // 16 x 0.6 = 9.6
    EXPECT_EQ(marks[1].boldWidth, 30);  // 60 x 0.5
    EXPECT_EQ(marks[2].width, 0);       // not located: never drawn
    // Line 1's chip anchor: line 2's glyph rise (18 px) scaled by the marks' character widths
    // ((16 + 60) / 7 over 60 / 6).
    const double rise = 18 * ((16.0 + 60.0) / 7.0) / 10.0 * 0.9;
    EXPECT_NEAR(*marks[1].chipBottom, marks[1].top - rise, 1e-9);
    EXPECT_EQ(*marks[3].chipBottom, 230 - oy);
    // The theme's colours.
    EXPECT_EQ(f.renderer->base_accents, (std::vector<std::string>{"#112233"}));
}

TEST(WordTrackTest, OverlayStaysOnTheScreenAndNothingIsSetUpWithoutWords) {
    Fixture f;
    // With no located word there is nothing to cover: setup reports false and creates no overlay.
    EXPECT_FALSE(f.track->setup_word_track({.rects = {std::nullopt, std::nullopt}}));
    EXPECT_TRUE(f.overlays.empty());
    f.desktop.set_screens(std::vector<Screen>{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}});
    ASSERT_TRUE(f.track->setup_word_track({.rects = {RectF{10, 5, 50, 25}}}));
    // The word's top less the chip headroom, 5 - 60. The second screen stands to the right but
    // starts at y -200, so it is the top of the whole desktop that limits the overlay; with one
    // screen starting at 0 the same word gives 0.
    EXPECT_EQ(f.overlays.back()->where.y, -55);  // a screen above leaves room
    f.desktop.set_screens(std::vector<Screen>{{0, 0, 1920, 1080}});
    ASSERT_TRUE(f.track->setup_word_track({.rects = {RectF{10, 5, 50, 25}}}));
    EXPECT_EQ(f.overlays.back()->where.y, 0);
}

TEST(WordTrackTest, TheSourceWindowDecidesWhetherMarksShow) {
    // hidden means the marks are off the screen now; stale means the captured rectangles no longer
    // fit the window and the track is over for this read. Moving, resizing, minimising or closing
    // the source causes both, while losing the front to another application only hides.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        bool hidden;
        bool stale;
    };
    const Case cases[] = {
        {"moved by 20 px keeps the track",
         [](Fixture& f) {
             f.desktop.set_rect(f.source, {120, 100, 800, 600});
         },
         false, false},
        {"moved by 40 px ends it",
         [](Fixture& f) {
             f.desktop.set_rect(f.source, {140, 100, 800, 600});
         },
         true, true},
        {"resized by 40 px ends it",
         [](Fixture& f) {
             f.desktop.set_rect(f.source, {100, 100, 840, 600});
         },
         true, true},
        {"minimised ends it", [](Fixture& f) { f.desktop.set_minimized(f.source, true); }, true,
         true},
        {"closed ends it", [](Fixture& f) { f.desktop.remove_window(f.source); }, true, true},
        {"another application in front hides it",
         [](Fixture& f) { f.desktop.set_foreground(f.other); }, true, false},
        {"our own toolbar in front does not",
         [](Fixture& f) {
             // Process 7 is what the fixture reports as our own, so this window counts as ours
             // although it is not the source.
             auto own = f.desktop.add_window("Lirevo", {0, 0, 10, 10}, 7);
             f.desktop.set_foreground(own);
         },
         false, false},
        {"a dialog of the same application does not",
         [](Fixture& f) {
             // Process 42 also owns the source window; the front is judged by process and not by
             // window handle.
             auto dialog = f.desktop.add_window("Save", {0, 0, 10, 10}, 42);
             f.desktop.set_foreground(dialog);
         },
         false, false},
        {"failing queries count as valid", [](Fixture& f) { f.desktop.fail_queries = true; }, false,
         false},
    };
    for (const auto& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.setup({"a", "b", "c"})) << c.name;
        f.clock.advance(1s);  // past the grace period
        c.change(f);
        // Passing the source window makes this call check it before drawing, so a hidden track
        // should get no frame for the word.
        f.track->set_active_word(0, f.source);
        EXPECT_EQ(f.track->hidden(), c.hidden) << c.name;
        EXPECT_EQ(f.track->stale(), c.stale) << c.name;
        EXPECT_EQ(f.overlays[0]->shown, !c.hidden) << c.name;
        EXPECT_EQ(f.renderer->texts().size(), c.hidden ? 0u : 1u) << c.name;
    }
}

TEST(WordTrackTest, HiddenForAnotherApplicationShowsAgainOnReturnButStaleStaysHidden) {
    Fixture f;
    ASSERT_TRUE(f.setup({"a", "b", "c", "d"}));
    // Within the grace period another window in front changes nothing.
    f.desktop.set_foreground(f.other);
    // The clock has not moved since setup, so this falls within the grace period and the word is
    // drawn although another window is in front.
    f.track->set_active_word(0, f.source);
    EXPECT_FALSE(f.track->hidden());
    f.clock.advance(1s);
    f.track->set_active_word(1, f.source);
    EXPECT_TRUE(f.track->hidden());
    f.desktop.set_foreground(f.source);
    f.track->set_active_word(2, f.source);
    EXPECT_FALSE(f.track->hidden());
    EXPECT_TRUE(f.overlays[0]->shown);
    // Moved: hidden for the rest of the read, even back in place.
    f.desktop.set_rect(f.source, {300, 100, 800, 600});
    f.track->set_active_word(3, f.source);
    EXPECT_TRUE(f.track->stale());
    f.desktop.set_rect(f.source, {100, 100, 800, 600});
    // The window is back at its first position, yet the track stays hidden, because stale is not
    // undone by a later check.
    f.track->set_active_word(3, f.source);
    EXPECT_TRUE(f.track->hidden());
    // "b" came while hidden and "d" once stale, so neither was drawn. "c" brought the overlay back
    // without catching up on "b".
    EXPECT_EQ(f.renderer->texts(), (std::vector<std::string>{"a", "c"}));
}

// A word without a rectangle (past the view's edge) takes the marks away until a located word
// comes: the previous word never stays marked while another is spoken.
TEST(WordTrackTest, AnUnlocatedWordHidesTheMarksUntilALocatedOneComes) {
    struct Step {
        int index;
        bool shown;          // the overlay is mapped after the word
        std::size_t frames;  // active frames pushed so far
    };
    struct Case {
        const char* name;
        std::vector<bool> located;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one unlocated word between two located ones",
         {true, false, true},
         {{0, true, 1}, {1, false, 1}, {2, true, 2}}},
        {"a run of unlocated words at the end",
         {true, true, false, false},
         {{0, true, 1}, {1, true, 2}, {2, false, 2}, {3, false, 2}}},
        {"the first word spoken is unlocated", {false, true}, {{0, false, 0}, {1, true, 1}}},
    };
    // Run with and without a source window, since hiding for an unlocated word must not depend on
    // the checks of that window.
    for (bool with_source : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_source ? ", with a source" : ", no source"));
            Fixture f;
            std::vector<WordRect> rects;
            std::vector<std::string> texts;
            double x = 150;
            for (bool located : c.located) {
                rects.push_back(located ? WordRect(RectF{x, 200, x + 40, 220}) : std::nullopt);
                texts.push_back("w" + std::to_string(texts.size()));
                x += 48;
            }
            const auto source = with_source ? std::optional(f.source) : std::nullopt;
            ASSERT_TRUE(f.track->setup_word_track(
                {.rects = rects, .texts = texts, .source_window = source}));
            for (const auto& step : c.steps) {
                f.track->set_active_word(step.index, source);
                EXPECT_EQ(f.overlays[0]->shown, step.shown) << "word " << step.index;
                EXPECT_EQ(f.track->hidden(), !step.shown) << "word " << step.index;
                EXPECT_EQ(f.renderer->texts().size(), step.frames) << "word " << step.index;
                // The index moves on even for a word that cannot be drawn, so the rule against
                // going backwards also counts the unlocated words.
                EXPECT_EQ(f.track->active_index(), step.index);
            }
        }
    }
}

TEST(WordTrackTest, PausedForegroundCheckOnlyHides) {
    Fixture f;
    ASSERT_TRUE(f.setup({"a", "b"}));
    f.track->check_paused_external_highlight();
    EXPECT_FALSE(f.track->hidden());
    f.desktop.set_foreground(f.other);
    // The clock is not advanced first: this check hides at once, where set_active_word would still
    // be within its grace period.
    f.track->check_paused_external_highlight();
    EXPECT_TRUE(f.track->hidden());
    f.desktop.set_foreground(f.source);
    f.track->check_paused_external_highlight();
    EXPECT_TRUE(f.track->hidden());  // the first word after resuming shows it
}

TEST(WordTrackTest, ChipsAreDroppedOnLinesAboveOneWhoseChipWasShown) {
    Fixture f;
    // The first and third words share the line at y 200 and the second is on the line at y 260, so
    // the order 0, 1, 2 goes down a line and back up.
    std::vector<WordRect> rects = {RectF{150, 200, 190, 220}, RectF{150, 260, 190, 280},
                                   RectF{200, 200, 240, 220}};
    ASSERT_TRUE(f.track->setup_word_track({.rects = rects, .texts = {"up", "down", "again"}}));
    f.track->set_active_word(0);
    f.track->set_active_word(1);
    f.track->set_active_word(2);
    std::lock_guard lock(f.renderer->mutex);
    ASSERT_EQ(f.renderer->frames.size(), 3u);
    EXPECT_EQ(f.renderer->frames[0].chip, "up");
    EXPECT_EQ(f.renderer->frames[1].chip, "down");
    // The word itself is still drawn as a frame; it is just the chip that is left out, because the
    // lower line has already shown one.
    EXPECT_EQ(f.renderer->frames[2].chip, std::nullopt);
}

TEST(WordTrackTest, AThemeChangeRecoloursTheRunningTrack) {
    Fixture f;
    ASSERT_TRUE(f.setup({"a", "b"}));
    f.track->set_active_word(1);
    f.accents = {"#AABBCC", "#DDEEFF"};
    // The refresh builds the base layer again with the new accent and redraws the active word on
    // it, hence two base accents and "b" twice. The active word does not change.
    f.track->_refresh_word_track_theme();
    EXPECT_EQ(f.renderer->base_accents, (std::vector<std::string>{"#112233", "#AABBCC"}));
    EXPECT_EQ(f.renderer->texts(), (std::vector<std::string>{"b", "b"}));
}

}  // namespace
}  // namespace lirevo
