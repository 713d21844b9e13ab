// The program's one UTF-8 reader and writer.

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lirevo {
namespace {

constexpr char32_t R = utf8::REPLACEMENT;

std::string hex(const std::string& bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
    return out;
}

// Each input with the code points it decodes to (an invalid byte is one U+FFFD and the next
// sequence starts right after it).
TEST(Utf8, DecodeTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string code_points;
    } cases[] = {
        {"empty", "", U""},
        {"ASCII, NUL and DEL", std::string("a\0\x7F", 3), {U'a', 0, 0x7F}},
        {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"three bytes, lowest and highest", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
        {"four bytes, lowest and highest", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"mixed text", "a\u00e6\u20ac\U0001F600", {U'a', 0xE6, 0x20AC, 0x1F600}},
        {"lone continuation bytes",
         "\x80\xBF"
         "a",
         {R, R, U'a'}},
        {"C0 and C1 (overlong two-byte leads)", "\xC0\x80\xC1\xBF", {R, R, R, R}},
        {"F5 to FF leads", "\xF5\x80\xFF", {R, R, R}},
        {"two-byte sequence cut by the end", "a\xC3", {U'a', R}},
        {"three-byte sequence cut by the end", "\xE2\x82", {R, R}},
        {"four-byte sequence cut by the end", "\xF0\x9F\x98", {R, R, R}},
        {"sequence cut by an ASCII byte",
         "\xE2\x82"
         "a",
         {R, R, U'a'}},
        {"sequence cut by a new lead", "\xE2\xC3\xA6", {R, 0xE6}},
        // Only the lead byte decides: three- and four-byte overlong forms and encoded
        // surrogates decode to the value they spell, as the program has always read them.
        {"three-byte overlong", "\xE0\x80\x80", {0}},
        {"encoded surrogate", "\xED\xA0\x80", {0xD800}},
        {"four-byte overlong", "\xF0\x80\x80\x80", {0}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0x110000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::decode(c.bytes), c.code_points) << c.name << ": " << hex(c.bytes);
        EXPECT_EQ(utf8::count(c.bytes), c.code_points.size()) << c.name;
    }
}

// decode_at tells an invalid byte from a valid one: the invalid byte comes back as itself,
// which is how the interface texts keep stray bytes unchanged.
TEST(Utf8, DecodeAtReportsTheSequenceOrTheStrayByte) {
    struct Case {
        std::string bytes;
        std::size_t offset;
        utf8::Sequence expected;
    } cases[] = {
        {"a", 0, {U'a', 1, true}},
        {"x\u00e6", 1, {0xE6, 2, true}},
        {"\U0001F600", 0, {0x1F600, 4, true}},
        {"\xC3", 0, {0xC3, 1, false}},
        {"\x80", 0, {0x80, 1, false}},
        {"\xE2\x82x", 0, {0xE2, 1, false}},
        {"\xFF", 0, {0xFF, 1, false}},
    };
    for (const Case& c : cases) {
        const utf8::Sequence got = utf8::decode_at(c.bytes, c.offset);
        EXPECT_EQ(got.code, c.expected.code) << hex(c.bytes);
        EXPECT_EQ(got.length, c.expected.length) << hex(c.bytes);
        EXPECT_EQ(got.valid, c.expected.valid) << hex(c.bytes);
    }
}

TEST(Utf8, EncodeWritesTheShortestFormAndRoundTrips) {
    struct Case {
        char32_t code;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = "<";
        utf8::append(out, c.code);
        EXPECT_EQ(out, "<" + c.bytes) << std::hex << unsigned(c.code);
        EXPECT_EQ(utf8::encode(std::u32string(1, c.code)), c.bytes) << std::hex << unsigned(c.code);
        EXPECT_EQ(utf8::decode(c.bytes), std::u32string(1, c.code)) << std::hex << unsigned(c.code);
    }
    // Invalid input comes back with each bad byte replaced.
    EXPECT_EQ(utf8::encode(utf8::decode("a\xE2\x82"
                                        "b")),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
}

// Code-point offsets against byte offsets in "aæ€😀" plus one stray byte (bytes: a=0, æ=1..2,
// €=3..5, 😀=6..9, stray=10; 11 bytes, 5 code points).
TEST(Utf8, OffsetsTable) {
    const std::string text = "a\u00e6\u20ac\U0001F600\x80";
    ASSERT_EQ(text.size(), 11u);
    ASSERT_EQ(utf8::count(text), 5u);
    struct Case {
        std::size_t code_points, bytes;
    } to_bytes[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 11}, {6, 11}, {100, 11}};
    for (const Case& c : to_bytes) {
        EXPECT_EQ(utf8::byte_offset(text, c.code_points), c.bytes) << c.code_points;
    }
    // A byte offset inside a sequence counts the sequence as started.
    struct Back {
        std::size_t bytes, code_points;
    } to_points[] = {{0, 0}, {1, 1},  {2, 2},  {3, 2},  {4, 3}, {6, 3},
                     {7, 4}, {10, 4}, {11, 5}, {12, 5}, {99, 5}};
    for (const Back& c : to_points) {
        EXPECT_EQ(utf8::code_point_offset(text, c.bytes), c.code_points) << c.bytes;
    }
    for (std::size_t points = 0; points <= 5; ++points) {
        EXPECT_EQ(utf8::code_point_offset(text, utf8::byte_offset(text, points)), points);
    }
    EXPECT_EQ(utf8::byte_offset("", 3), 0u);
    EXPECT_EQ(utf8::code_point_offset("", 3), 0u);
}

// The strict rule on top of the lead-byte rule: what the capture accepts as UTF-8.
TEST(Utf8, WellFormedRefusesOverlongsSurrogatesAndValuesPastTheLast) {
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // an emoji
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xF0\x80\x80\xAF", false},  // overlong "/" in four bytes
        {"\xED\xA0\x80", false},      // an encoded surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a stray continuation byte
        {"\xE2\x82", false},          // cut short
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(utf8::is_well_formed(utf8::decode_at(bytes, 0)), expected)
            << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace lirevo
