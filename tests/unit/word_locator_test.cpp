// The word locator: tokens, captures from the selection and from text elements, word
// rectangles, and the correction of single wrong tops.

#include "wordtrack/word_locator.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/fake/fake_accessibility.hpp"

namespace lirevo {
namespace {

using fake::FakeAccessibility;

struct TokenCase {
    const char* name;
    std::string text;
    std::vector<WordToken> tokens;
};

// Expected offsets are character positions, not byte positions. In the accented case "café" takes
// characters 0 to 3 and the space takes 4, so the next token starts at 5; counted in bytes it
// would start at 6, because "é" takes two bytes in UTF-8.
TEST(WordLocatorTest, TokensAreRunsOfNonSpaceWithCharacterOffsets) {
    const TokenCase cases[] = {
        {"spaces and line feed", "one  two\nthree", {{"one", 0}, {"two", 5}, {"three", 9}}},
        {"punctuation stays", "The end. (Really!)", {{"The", 0}, {"end.", 4}, {"(Really!)", 9}}},
        {"offsets count characters, not bytes",
         "caf\u00e9 na\u00efve \u65e5\u672c \u00fcber",
         {{"caf\u00e9", 0}, {"na\u00efve", 5}, {"\u65e5\u672c", 11}, {"\u00fcber", 14}}},
        {"Unicode spaces split", "a\u00a0b\u2003c", {{"a", 0}, {"b", 2}, {"c", 4}}},
        {"leading and trailing space", "  \tx  ", {{"x", 3}}},
        {"only space", " \n\t ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize_words(c.text), c.tokens) << c.name;
    }
}

// Builds one row of rectangles, each 30 px wide and starting 40 px after the previous one. A
// negative top becomes an empty entry instead of being left out, so index i in the result still
// matches index i in the input.
std::vector<WordRect> tops(const std::vector<double>& values) {
    std::vector<WordRect> rects;
    double left = 0;
    for (double top : values) {
        if (top < 0) {
            rects.push_back(std::nullopt);
        } else {
            rects.push_back(RectF{left, top, left + 30, 150});
        }
        left += 40;
    }
    return rects;
}

// The one-word line case settles a tie: 130 has two tops of 100 before it and two of 160 after it,
// and the expected result is 100. The real line change shows the limit of the correction, since
// five words at 130 are enough to keep their own top.
TEST(WordLocatorTest, TopCorrectionPullsSingleAndDoubleOutliersToTheLine) {
    struct Case {
        const char* name;
        std::vector<double> reported;  // -1: not located
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"one bad value", {100, 100, 120, 100, 100}, {100, 100, 100, 100, 100}},
        {"two bad values in a row", {100, 100, 120, 120, 100, 100}, {100, 100, 100, 100, 100, 100}},
        {"a real line change",
         {100, 100, 100, 100, 100, 130, 130, 130, 130, 130},
         {100, 100, 100, 100, 100, 130, 130, 130, 130, 130}},
        {"a one-word line goes to the earlier line's top",
         {100, 100, 130, 160, 160},
         {100, 100, 100, 160, 160}},
        {"unlocated words stay and do not count", {100, -1, 120, -1, 100}, {100, -1, 100, -1, 100}},
        {"a lone word keeps its top", {77}, {77}},
    };
    for (const auto& c : cases) {
        auto rects = tops(c.reported);
        // The correction changes the vector in place, so this copy is needed to show afterwards
        // that the left, right and bottom edges did not move.
        const auto before = rects;
        _sanitize_word_tops(rects);
        ASSERT_EQ(rects.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // An unlocated word must still be empty after the correction. The loop has to move on
            // here, because the checks below dereference the entry.
            if (c.expected[i] < 0) {
                EXPECT_FALSE(rects[i]) << c.name << " #" << i;
                continue;
            }
            ASSERT_TRUE(rects[i]) << c.name << " #" << i;
            EXPECT_EQ(rects[i]->top, c.expected[i]) << c.name << " #" << i;
            // Only the top moves: the underline is drawn from the bottom.
            EXPECT_EQ(rects[i]->left, before[i]->left);
            EXPECT_EQ(rects[i]->right, before[i]->right);
            EXPECT_EQ(rects[i]->bottom, before[i]->bottom);
        }
    }
}

// Turns tokens into the (offset, length) pairs that the measuring function takes. The length must
// be in characters like the offset: "café" gives 4, while its size() is 5.
std::vector<std::pair<int, int>> stretches(const std::vector<WordToken>& tokens) {
    std::vector<std::pair<int, int>> out;
    for (const auto& token : tokens) {
        out.emplace_back(token.offset, static_cast<int>(utf8::count(token.text)));
    }
    return out;
}

// The rectangle given to the fake is that of one character, 10 px wide and 20 px high. "two"
// starts at character 5, so it spans x 150 to 180. "three" is on the next line, 30 px lower, which
// gives the bottom of 250.
TEST(WordLocatorTest, SelectionCaptureLocatesEveryWordInItsRange) {
    FakeAccessibility accessibility;
    accessibility.set_selection(7, "one  two\nthree", RectF{100, 200, 110, 220});
    auto capture = capture_selection_range(accessibility, 7);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, "selection");
    EXPECT_EQ(capture->text, "one  two\nthree");
    ASSERT_TRUE(capture->range);

    const auto tokens = tokenize_words(capture->text);
    const auto rects = bounding_rects_for_words(accessibility, *capture, stretches(tokens));
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], (RectF{100, 200, 130, 220}));
    EXPECT_EQ(rects[1], (RectF{150, 200, 180, 220}));
    // A one-word line after a two-word line takes that line's top (two neighbours agree
    // against one); its bottom, where the underline goes, stays its own.
    EXPECT_EQ(rects[2], (RectF{100, 200, 150, 250}));
}

// A long selection in a view that shows its first lines: only their words are asked for, so
// the work does not grow with the selection; the rest get no rectangle, as they would measured.
TEST(WordLocatorTest, OnlyTheWordsTheViewShowsAreMeasured) {
    FakeAccessibility accessibility;
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "word" + std::to_string(line) + " more\n";
    accessibility.set_selection(7, text);
    accessibility.visible_lines = 3;
    const auto capture = capture_selection_range(accessibility, 7);
    ASSERT_TRUE(capture);
    const auto tokens = tokenize_words(capture->text);
    const auto rects = bounding_rects_for_words(accessibility, *capture, stretches(tokens));
    ASSERT_EQ(rects.size(), tokens.size());
    EXPECT_EQ(accessibility.measured, 6);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].has_value(), i < 6) << tokens[i].text;
    }
    // A view that cannot tell: every word is measured.
    accessibility.visible_lines.reset();
    accessibility.measured = 0;
    (void)bounding_rects_for_words(accessibility, *capture, stretches(tokens));
    EXPECT_EQ(accessibility.measured, static_cast<int>(tokens.size()));
}

// Spans are half-open character ranges in the joined text: "hello" is [0, 5) and "world" is [6,
// 11). The line feeds at 5 and 11 belong to no span, and the blank element adds neither text nor a
// span.
TEST(WordLocatorTest, ElementCaptureJoinsNamesWithLineFeedsAndMeasuresInsideEachElement) {
    FakeAccessibility accessibility;
    accessibility.set_elements(3, {"hello", "   ", "world"});
    auto capture = capture_selection_range(accessibility, 3);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, "elements");
    EXPECT_EQ(capture->text, "hello\nworld\n");
    EXPECT_FALSE(capture->range);
    ASSERT_EQ(capture->spans.size(), 2u);
    EXPECT_EQ(capture->spans[0].start, 0);
    EXPECT_EQ(capture->spans[0].end, 5);
    EXPECT_EQ(capture->spans[1].start, 6);
    EXPECT_EQ(capture->spans[1].end, 11);

    const auto rects = bounding_rects_for_words(accessibility, *capture, {{0, 5}, {6, 5}, {8, 5}});
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], (RectF{0, 0, 50, 20}));
    // The second word at offset 0 of the second element (the blank one is skipped, so the
    // element lies 60 px down).
    EXPECT_EQ(rects[1], (RectF{0, 60, 50, 80}));
    // Runs past the end of its element.
    EXPECT_FALSE(rects[2]);
    // Characters 4 to 6 begin in the first element and end beyond it, so there is no rectangle.
    // Offset 7 in the next check is character 1 of "world", hence x from 10 to 30 for two
    // characters.
    EXPECT_FALSE(bounding_rect_for_offset(accessibility, &*capture, 4, 3));
    EXPECT_EQ(bounding_rect_for_offset(accessibility, &*capture, 7, 2), (RectF{10, 60, 30, 80}));
}

// A selection that runs through several objects (a page's paragraphs): its words are measured
// in the part that holds them, at their offset inside it, never in the selection's own range;
// that range is still the one the capture keeps (to select the passage again).
TEST(WordLocatorTest, SelectionInSeveralObjectsMeasuresEachWordInItsPart) {
    FakeAccessibility accessibility;
    accessibility.set_selection_parts(4, {"first part", "second one"});
    const auto capture = capture_selection_range(accessibility, 4);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, "selection");
    EXPECT_EQ(capture->text, "first part\nsecond one");
    ASSERT_TRUE(capture->range);
    ASSERT_EQ(capture->spans.size(), 2u);
    EXPECT_EQ(capture->spans[1].start, 11);
    EXPECT_EQ(capture->spans[1].end, 21);

    const auto tokens = tokenize_words(capture->text);
    ASSERT_EQ(tokens.size(), 4u);
    struct Case {
        const char* name;
        std::pair<int, int> word;
        WordRect expected;
    };
    const Case cases[] = {
        {"first word of the first part", {0, 5}, RectF{0, 0, 50, 20}},
        {"last word of the first part", {6, 4}, RectF{60, 0, 100, 20}},
        {"first word of the second part, at its own start", {11, 6}, RectF{0, 30, 60, 50}},
        {"last word of the second part", {18, 3}, RectF{70, 30, 100, 50}},
        {"a stretch across the parts' line feed", {6, 8}, std::nullopt},
        {"a stretch past the end", {18, 9}, std::nullopt},
    };
    std::vector<std::pair<int, int>> words;
    for (const auto& c : cases) words.push_back(c.word);
    const auto rects = bounding_rects_for_words(accessibility, *capture, words);
    ASSERT_EQ(rects.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(rects[i], c.expected) << c.name;
        EXPECT_EQ(bounding_rect_for_offset(accessibility, &*capture, c.word.first, c.word.second),
                  c.expected)
            << c.name;
    }
}

TEST(WordLocatorTest, NoCaptureWithoutTextAndNoRectanglesWhenNothingMeasures) {
    FakeAccessibility accessibility;
    EXPECT_FALSE(capture_selection_range(accessibility, 1));
    // A white-space selection gives way to the elements; without them, nothing.
    accessibility.set_selection(1, " \n ");
    EXPECT_FALSE(capture_selection_range(accessibility, 1));
    accessibility.set_elements(1, {"fallback"});
    auto capture = capture_selection_range(accessibility, 1);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, "elements");

    accessibility.set_selection(2, "a b c");
    auto selection = capture_selection_range(accessibility, 2);
    ASSERT_TRUE(selection);
    // Measuring is switched off only after the capture succeeded, so the failure occurs in the
    // rectangle step alone. The result still holds one entry per requested word, each of them
    // empty, which keeps it aligned with the words.
    accessibility.measurable = false;
    const auto rects =
        bounding_rects_for_words(accessibility, *selection, {{0, 1}, {2, 1}, {4, 1}});
    ASSERT_EQ(rects.size(), 3u);
    for (const auto& rect : rects) EXPECT_FALSE(rect);
    EXPECT_FALSE(bounding_rect_for_offset(accessibility, nullptr, 0, 1));
}

TEST(WordLocatorTest, ManyWordsAreAllMeasuredOnce) {
    FakeAccessibility accessibility;
    std::string text;
    // Each twelfth word ends its line, so word i lies on line i / 12.
    for (int i = 0; i < 5000; ++i) text += (i % 12 == 11) ? "word\n" : "word ";
    accessibility.set_selection(9, text);
    auto capture = capture_selection_range(accessibility, 9);
    ASSERT_TRUE(capture);
    const auto tokens = tokenize_words(capture->text);
    ASSERT_EQ(tokens.size(), 5000u);
    const auto rects = bounding_rects_for_words(accessibility, *capture, stretches(tokens));
    // One measurement per word is the limit checked here; measuring a word again for its
    // neighbours' sake would raise the count above 5000.
    EXPECT_EQ(accessibility.measured.load(), 5000);
    ASSERT_TRUE(rects[4999]);
    // The integer division is intended: 4999 / 12 is 416, so the top is 416 x 30 = 12480. The last
    // line holds eight words, enough for the top correction to leave it alone.
    EXPECT_EQ(rects[4999]->top, (4999 / 12) * 30.0);
}

}  // namespace
}  // namespace lirevo
