// Text preparation, rates and chunking of the speech engine.

#include <gtest/gtest.h>

#include "speech/speech_engine.hpp"

namespace lirevo {
namespace {

// Needed for letters of more than one byte, which the repeating constructor of std::string cannot
// take because it repeats a single char.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A sentence of exactly `length` characters ending in a full stop.
std::string sentence(std::size_t length, char letter = 'a') {
    return std::string(length - 1, letter) + ".";
}

// A line feed becomes a full stop and a space, so a blank line gives two stops. A carriage return
// counts as white space, which leaves the space in "one . two". Colons and semicolons become a
// comma and a space in addition to the space already there, hence the double spaces in "list,  a,
// b".
TEST(SpeechText, PreparationTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"  \t \n ", "."},
        {"one\ntwo", "one. two"},
        {"one\r\ntwo", "one . two"},
        {"para one\n\npara two", "para one. . para two"},
        {"a   b\t\tc", "a b c"},
        {"  trimmed  ", "trimmed"},
        {"list: a; b", "list,  a,  b"},
        {"non\u00a0breaking", "non breaking"},
        {"\u00e6bler og p\u00e6rer", "\u00e6bler og p\u00e6rer"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_text_for_speech(c.in), c.out) << c.in;
}

// Commas, colons, semicolons and brackets are dropped, while sentence ends stay.
TEST(SpeechText, OnlineCleanupTable) {
    struct Case {
        std::string text;
        std::string cleaned;
        bool speakable;
    } cases[] = {
        {"Hello, world (really) [yes]", "Hello world really yes", true},
        {"list,  a,  b", "list a b", true},
        {"...!?", "...!?", false},
        {", ; : ( ) [ ]", "", false},
        {"\u2014 \u2026 \u00bf", "\u2014 \u2026 \u00bf", false},
        {"42", "42", true},
        {"\u00e9t\u00e9", "\u00e9t\u00e9", true},
        {"\u65e5\u672c", "\u65e5\u672c", true},
    };
    for (const auto& c : cases) {
        const std::string cleaned = clean_text_for_online_voice(c.text);
        EXPECT_EQ(cleaned, c.cleaned) << c.text;
        // Both conditions are needed: ", ; :" is cleaned to nothing, while "...!?" is left with
        // characters but has no letter or digit. Letters beyond ASCII count as speakable.
        EXPECT_EQ(!cleaned.empty() && has_letter_or_digit(cleaned), c.speakable) << c.text;
    }
}

// Runs the two steps in the order of a read. The stop put in for the line break survives the
// cleanup, which a comma would not.
TEST(SpeechText, LineBreakBetweenTwoWordsReachesTheServiceAsTwoSentences) {
    EXPECT_EQ(clean_text_for_online_voice(prepare_text_for_speech("Hello\nworld")), "Hello. world");
}

// The online column is the difference from 160 in percent, cut toward zero and limited to 45
// either way: 231 gives 44.375, so +44%. A small negative difference must print as +0%, not -0%.
// The local column fits 0.92 times the speed, cut to a whole number and at least 110: 140 gives
// 128.8, so 128.
TEST(SpeechText, RateTable) {
    struct Case {
        int speed;
        std::string online;
        int local;
    } cases[] = {
        {160, "+0%", 147},
        {200, "+25%", 184},
        {100, "-37%", 110},
        {60, "-45%", 110},
        {80, "-45%", 110},
        {232, "+45%", 213},
        {231, "+44%", 212},
        {300, "+45%", 276},
        {161, "+0%", 148},
        {159, "+0%", 146},
        {140, "-12%", 128} /* -12.5 cut toward zero */,
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rate_string(rate_percent_for_speed(c.speed)), c.online) << c.speed;
        EXPECT_EQ(local_rate_for_speed(c.speed), c.local) << c.speed;
    }
}

// The first chunk takes up to 110 characters and later ones up to 220. A sentence that opens a
// chunk may exceed the 110, but one over 220 is split between words.
TEST(SpeechText, ChunkingTable) {
    // Two of these with a space make 101 and fit the first chunk; a third would make 152. Four
    // make 203 and fit a later one.
    const std::string s50 = sentence(50);
    const std::string s50b = sentence(50, 'b');
    const std::string s50c = sentence(50, 'c');
    struct Case {
        std::string what;
        std::string text;
        std::vector<std::string> chunks;
    } cases[] = {
        {"empty", "", {}},
        {"white space only", " \t ", {}},
        {"one short sentence", "Hello there.", {"Hello there."}},
        {"three of fifty: the first two fit 110",
         s50 + " " + s50b + " " + s50c,
         {s50 + " " + s50b, s50c}},
        {"later chunks take 220",
         s50 + " " + s50b + " " + s50c + " " + s50 + " " + s50b + " " + s50c,
         {s50 + " " + s50b, s50c + " " + s50 + " " + s50b + " " + s50c}},
        {"a long first sentence opens the first chunk whole",
         sentence(150) + " " + s50,
         {sentence(150), s50}},
        {"sentence ends need white space after them",
         "Version 1.5 is out.Really! Yes? ok",
         {"Version 1.5 is out.Really! Yes? ok"}},
        {"runs of white space after an end", "One.   \t Two.", {"One. Two."}},
        {"a single very long word is never cut", std::string(300, 'x'), {std::string(300, 'x')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_split_into_speech_chunks(c.text), c.chunks) << c.what;
    }
}

TEST(SpeechText, ALongTextWithoutSentenceEndsIsSplitByWords) {
    // 100 words of four letters: 499 characters, no sentence punctuation.
    std::string text;
    for (int i = 0; i < 100; ++i) text += (i ? " " : "") + std::string("word");
    ASSERT_EQ(text.size(), 499u);
    const auto chunks = _split_into_speech_chunks(text);
    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), 220u);
    // 44 words with their spaces make 219 characters, and a 45th would make 224. The three chunks
    // hold 44, 44 and 12 words.
    EXPECT_EQ(chunks[0].size(), 219u);  // 44 words: longer than 110, as the first part is
    std::string joined;
    for (const auto& chunk : chunks) joined += (joined.empty() ? "" : " ") + chunk;
    // Joining the chunks with single spaces must give the text back, so no word is lost, doubled
    // or moved.
    EXPECT_EQ(joined, text);
}

// The limit is inclusive: "aa bb" has exactly 5 characters. A word over the limit becomes a part
// of its own, and blanks alone give no part.
TEST(SpeechText, LongSentenceParts) {
    EXPECT_EQ(_split_long_sentence("aa bb cc", 5), (std::vector<std::string>{"aa bb", "cc"}));
    EXPECT_EQ(_split_long_sentence("aaaaaaa bb", 5), (std::vector<std::string>{"aaaaaaa", "bb"}));
    EXPECT_EQ(_split_long_sentence("  ", 5), (std::vector<std::string>{}));
}

TEST(SpeechText, LengthsCountCharactersNotBytes) {
    // 60 two-byte letters and a full stop: 61 characters, 121 bytes, twice.
    const std::string s = repeat("\u00e6", 60) + ".";
    const auto chunks = _split_into_speech_chunks(s + " " + s);
    EXPECT_EQ(chunks.size(), 2u);  // 123 characters would exceed the first limit
    const std::string t = repeat("\u00e6", 40) + ".";
    // This is the case that tells characters from bytes: the same text has 163 bytes and would be
    // split if bytes were counted.
    EXPECT_EQ(_split_into_speech_chunks(t + " " + t).size(), 1u);  // 83 characters
    EXPECT_EQ(utf8_length(s), 61u);
    // Two characters are four bytes here, so a prefix cut by bytes would return just the first
    // letter.
    EXPECT_EQ(utf8_prefix("\u00e6\u00f8\u00e5x", 2), "\u00e6\u00f8");
}

}  // namespace
}  // namespace lirevo
