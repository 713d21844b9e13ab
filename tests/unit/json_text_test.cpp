// The settings store's own JSON reader and writer against the JSON library they stand in for:
// the writer must give the bytes the store wrote before it (the library's UTF-8 dump with the
// store's escaping pass), the reader the library's document for every text it takes, and
// neither may take a text the library refuses.

#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.hpp"

namespace lirevo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The store's writer before this one, kept as the oracle: the library's dump of UTF-8, then
// every non-ASCII character and DEL of it as \u escapes (surrogate pairs beyond the BMP).
std::string previous_serialize(const Json& document) {
    // The replace handler turns ill-formed bytes into U+FFFD, so the dump is valid UTF-8 whatever
    // the document holds, and the decoding below need not check it. With ensure_ascii off, quotes,
    // backslashes and controls below 0x20 come out escaped already, while DEL and every non-ASCII
    // character are still raw bytes.
    const std::string text =
        document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    static const char hex[] = "0123456789abcdef";
    const auto escape = [](std::string& out, unsigned value) {
        out += "\\u";
        out += hex[(value >> 12) & 0xF];
        out += hex[(value >> 8) & 0xF];
        out += hex[(value >> 4) & 0xF];
        out += hex[value & 0xF];
    };
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Copied untouched, backslashes included: those belong to escapes the dump has written,
        // and escaping them again would double them.
        if (*p < 0x7F) {
            out += static_cast<char>(*p++);
            continue;
        }
        // DEL has to be taken before the lead-byte tests. In their last branch it would count as a
        // two-byte lead and swallow the character after it.
        if (*p == 0x7F) {
            escape(out, 0x7F);
            ++p;
            continue;
        }
        unsigned code = 0;
        int extra = 0;
        if (*p >= 0xF0) {
            code = *p & 0x07;
            extra = 3;
        } else if (*p >= 0xE0) {
            code = *p & 0x0F;
            extra = 2;
        } else {
            code = *p & 0x1F;
            extra = 1;
        }
        ++p;
        for (int i = 0; i < extra && p < end; ++i, ++p) code = (code << 6) | (*p & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            escape(out, 0xD800 + (code >> 10));
            escape(out, 0xDC00 + (code & 0x3FF));
        } else {
            escape(out, code);
        }
    }
    return out;
}

// The library's type_name() says "number" for all three number kinds, so without this a failure
// between 1 and 1.0 would read "number against number".
const char* kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_unsigned:
            return "unsigned";
        case Json::value_t::number_integer:
            return "signed";
        case Json::value_t::number_float:
            return "floating";
        default:
            return value.type_name();
    }
}

// Equal in everything the library's == lets pass: the kind of every number (unsigned,
// signed, floating), the bits of every double (-0.0 is not 0.0), and the order of members.
::testing::AssertionResult same(const Json& a, const Json& b, const std::string& where = "$") {
    // The kinds come first because the library's == converts between them and finds 1, 1u and 1.0
    // equal. Past this check both values have the same type, so a switch on a alone serves for
    // both.
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << where << ": " << kind(a) << " against " << kind(b)
                                             << " (" << a.dump() << " / " << b.dump() << ")";
    switch (a.type()) {
        case Json::value_t::object: {
            // The loop below tests only i against its end; equal sizes are what keep j from
            // running past the end of b.
            if (a.size() != b.size())
                return ::testing::AssertionFailure()
                       << where << ": " << a.size() << " members against " << b.size();
            auto i = a.begin();
            auto j = b.begin();
            for (; i != a.end(); ++i, ++j) {
                // Members are paired by position and not looked up by key, so two objects with the
                // same members in another order fail at the first key that differs.
                if (i.key() != j.key())
                    return ::testing::AssertionFailure()
                           << where << ": key \"" << i.key() << "\" against \"" << j.key() << "\"";
                // The path grows on the way down, as in "$.list[2]", and the first failure is
                // handed up unchanged, so the message names the innermost place. Each level of
                // nesting costs a call, which limits this function to documents of moderate depth.
                auto inner = same(*i, *j, where + "." + i.key());
                if (!inner) return inner;
            }
            return ::testing::AssertionSuccess();
        }
        case Json::value_t::array: {
            if (a.size() != b.size())
                return ::testing::AssertionFailure()
                       << where << ": " << a.size() << " items against " << b.size();
            for (std::size_t k = 0; k < a.size(); ++k) {
                auto inner = same(a[k], b[k], where + "[" + std::to_string(k) + "]");
                if (!inner) return inner;
            }
            return ::testing::AssertionSuccess();
        }
        case Json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            // Comparing bytes also lets a NaN match a NaN of the same bits, which == would never
            // do.
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return ::testing::AssertionFailure()
                       << where << ": " << a.dump() << " against " << b.dump();
            return ::testing::AssertionSuccess();
        }
        default:
            if (a != b)
                return ::testing::AssertionFailure()
                       << where << ": " << a.dump() << " against " << b.dump();
            return ::testing::AssertionSuccess();
    }
}

// Builds from the inside out, so the highest number is on the outermost level: nested(2, true) is
// [["bottom é", 0], 1], and nested(2, false) has "level" 1 outside and "level" 0 inside. A depth
// of 0 gives the bare string.
Json nested(int depth, bool arrays) {
    Json value = "bottom \xC3\xA9";
    for (int i = 0; i < depth; ++i) {
        // Only the chosen branch of the conditional is evaluated, so value is still intact for the
        // object case below. Moving it into its new parent avoids copying the whole nest at every
        // level.
        Json outer = arrays ? Json::array({std::move(value), i}) : Json::object();
        if (!arrays) {
            outer["level"] = i;
            outer["inner"] = std::move(value);
        }
        value = std::move(outer);
    }
    return value;
}

// 33 characters, the first of them NUL. They are appended one by one because a string built from a
// plain literal would end at that NUL.
std::string all_control_characters() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    text += '\x7F';
    return text;
}

// Documents of every kind of value the store may have to write.
std::vector<std::pair<std::string, Json>> written_fixtures() {
    Json kinds = Json::object();
    kinds["null"] = nullptr;
    kinds["true"] = true;
    kinds["false"] = false;
    // The suffix makes this an unsigned number, whereas the plain 0 below is stored as signed.
    // Both are written as bare digits, which the library reads as unsigned, so a document read
    // back can differ in kind from its fixture.
    kinds["unsigned"] = 160u;
    kinds["signed"] = -42;
    kinds["zero"] = 0;
    kinds["double"] = 1766230000.25;
    kinds["text"] = "plain";
    kinds["empty text"] = "";
    kinds["empty object"] = Json::object();
    kinds["empty array"] = Json::array();
    kinds["list"] = Json::array({1, "two", 3.5, nullptr, false, Json::object(), Json::array()});
    kinds["object"] = {{"z", 1}, {"a", {{"y", Json::array({Json::array({1})})}}}};

    // The limits of both 64-bit kinds, doubles at the edges of their range (5e-324 is the smallest
    // above zero) and values whose shortest form may need an exponent. JSON has no NaN or
    // infinity: the library dumps the last three as null, and the writer has to do the same.
    Json numbers = Json::array({
        std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        1.2345678901234568e+29,
        0.1,
        -0.0,
        0.0,
        1e300,
        -1e300,
        1e21,
        1e-5,
        123456.789,
        5e-324,
        2.2250738585072014e-308,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    });

    Json text = Json::object();
    text["caf\xC3\xA9 \xE2\x82\xAC"] =
        "\xC3\x9F\xC3\xB8 \xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0 "
        "\xE6\x9D\xB1\xE4\xBA\xAC \xEF\xBF\xBF";
    text["beyond the plane"] =
        "\xF0\x9F\x93\x9A \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF \xF0\x90\x80\x80";
    text["controls"] = all_control_characters();
    text["quotes"] = "she said \"read\" at C:\\Users\\notes / here";
    // The length is given because the constructor would otherwise stop at the NUL; "nul", the NUL
    // and "inside" make 10.
    text["nul"] = std::string("nul\0inside", 10);
    text[std::string("key\nwith\tcontrols\x01")] = 1;
    // 15 bytes repeated 500 times, 7500 in all, so that plain text, both lengths of escape and the
    // short escapes follow one another through a long string.
    text["long mixed"] = [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "word \xC3\xA9\xF0\x9F\x98\x80\t\"\\ ";
        return s;
    }();

    // Each text breaks UTF-8 in its own way: stray, overlong, out of range, or cut short in the
    // middle or at the end. As the output is compared byte for byte, the writer must match the
    // library in the number of U+FFFD it puts for a bad sequence, not just in putting one.
    Json bad = Json::object();
    const std::vector<std::string> not_utf8 = {
        "lone \x80 continuation",
        "overlong \xC0\x80 nul",
        "overlong \xE0\x80\x80 three",
        "surrogate \xED\xA0\x80 half",
        "beyond \xF4\x90\x80\x80 U+10FFFF",
        "byte \xF5\x80\x80\x80",
        "byte \xFF",
        "cut \xC3",
        "cut \xF0\x9F\x98",
        "\xC3",
        "two cuts \xE2\x82 and \xE2\x82",
        "good \xC3\xA9 then bad \xC3( then good \xE2\x82\xAC",
    };
    for (std::size_t i = 0; i < not_utf8.size(); ++i)
        bad["text " + std::to_string(i)] = not_utf8[i];
    // Keys are written through the same replacement as values, so a bad one must not make the
    // writer fail either.
    bad["bad key \xC3"] = "value";

    Json binary = Json::object();
    binary["first"] = 1;
    binary["bytes"] = {{"inner", Json::binary({1, 2, 255}, 7)}, {"plain", Json::binary({})}};

    return {
        {"every kind of value", kinds},
        {"big numbers and doubles", numbers},
        {"non-ASCII, beyond the BMP, control characters", text},
        {"not UTF-8 (written with U+FFFD)", bad},
        {"objects 300 deep", nested(300, false)},
        {"arrays 300 deep", nested(300, true)},
        {"binary values (never read from a file)", binary},
        {"a bare string", Json("caf\xC3\xA9")},
        {"a bare number", Json(-0.0)},
        {"an empty object", Json::object()},
    };
}

TEST(JsonText, WritesTheBytesThePreviousWriterWrote) {
    for (const auto& [what, document] : written_fixtures()) {
        const std::string expected = previous_serialize(document);
        EXPECT_EQ(write_json_text(document), expected) << what;
        // Checks the oracle itself: the library's own ASCII-only dump must agree with the
        // hand-written escaping pass. A slip in previous_serialize shows up here and is not
        // mistaken for a fault of the writer.
        EXPECT_EQ(expected, document.dump(2, ' ', true, Json::error_handler_t::replace)) << what;
        // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative
        // and pass as less than 0x80.
        for (unsigned char c : write_json_text(document)) ASSERT_LT(c, 0x80) << what;
    }
}

TEST(JsonText, ReadsTheLibrarysDocumentBackFromEveryWrittenFixture) {
    for (const auto& [what, document] : written_fixtures()) {
        // The skip goes by the start of the fixture's name, so renaming that fixture would bring
        // it into this test.
        if (what.rfind("binary", 0) == 0) continue;  // written as objects, read back as objects
        const std::string text = previous_serialize(document);
        Json read;
        ASSERT_TRUE(read_json_text(text, read)) << what;
        // The comparison is with the library's reading of the text, not with the fixture, because
        // writing loses things on purpose: NaN becomes null, bad bytes become U+FFFD, and a signed
        // 0 comes back unsigned.
        EXPECT_TRUE(same(read, Json::parse(text))) << what;
        EXPECT_EQ(write_json_text(read), text) << what << ": a load and a save change nothing";
    }
}

TEST(JsonText, ReadsAnyDepthWithoutRecursion) {
    // The library reads nesting of any depth; a reader that recursed would overflow its
    // stack long before this.
    constexpr std::size_t depth = 1'000'000;
    // The object in the middle is what ends the walk below, which goes on for as long as it meets
    // arrays.
    const std::string text = std::string(depth, '[') + "{\"a\": 1}" + std::string(depth, ']');
    Json document;
    ASSERT_TRUE(read_json_text(text, document));
    std::size_t levels = 0;
    // The walk follows a pointer in a loop because same() recurses and could not be used on a nest
    // this deep; it is called only on the innermost object.
    const Json* at = &document;
    while (at->is_array()) {
        // This has to stop the test on failure, since taking item 0 of an empty const array is
        // undefined.
        ASSERT_EQ(at->size(), 1u);
        at = &(*at)[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    // 1u and not 1: the reader gives unsigned for a number without a minus, and same() tells the
    // two kinds apart.
    EXPECT_TRUE(same(*at, Json{{"a", 1u}}));
}

// Texts the library reads; the reader must give the very same document.
TEST(JsonText, ReadsWhatTheLibraryReadsAsTheLibraryDoes) {
    // 70 distinct keys, of which k0 to k29 come twice in the loop: k0 ends as 70 and k29 as 99. k3
    // comes a third time at the end, going from 3 to 73 to an object, so the last value must win
    // even when its type changes.
    std::string many_keys = "{";
    for (int i = 0; i < 100; ++i)
        many_keys += "\"k" + std::to_string(i % 70) + "\": " + std::to_string(i) + ",";
    many_keys += "\"k3\": {\"last\": true}}";
    // The number rows fix where one kind gives way to the next: 18446744073709551615 is still
    // unsigned, while one more makes it floating; -9223372036854775808 is still signed, while one
    // less makes it floating; and -0 is a signed zero, unlike 0.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an object", R"({"speed": 160, "voice": null, "on": true, "off": false, "t": "x"})"},
        {"white space of every kind", " \t\r\n{ \"a\" \t:\r\n[ 1 ,\t2 ] } \n\t "},
        {"a byte order mark", "\xEF\xBB\xBF{\"a\": 1}"},
        {"top-level values", R"([1, "two", null, true, -3.5, {}, []])"},
        {"a bare number", "42"},
        {"a bare string", "\"caf\\u00e9\""},
        {"every escape", R"(["\" \\ \/ \b \f \n \r \t", "\u0000\u001f\u007F\u00e9\u20AC\uFFFF"])"},
        {"surrogate pairs in either case", R"(["\ud83d\ude00", "\uD834\uDD1E", "\udbff\udfff"])"},
        {"raw UTF-8 of every length",
         "[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF "
         "\xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]"},
        {"integers at the edges",
         "[0, -0, 1, -1, 18446744073709551615, -9223372036854775808, 9223372036854775807,"
         " 9223372036854775808]"},
        {"integers beyond 64 bits",
         "[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]"},
        {"floating numbers",
         "[0.0, -0.0, 0.1, 1e300, -1E+300, 1e-300, 5e-324, 2.2250738585072011e-308,"
         " 1.7976931348623157e308, 1.5e0, 10E-1, 0.30000000000000004, 123456.789e3]"},
        {"duplicate keys keep the first place and the last value",
         R"({"a": 1, "b": 2, "a": {"x": [1]}, "c": 3, "b": null})"},
        {"duplicates in an object of many keys", many_keys},
        {"a duplicate in a nested object",
         R"({"o": {"k": 1, "k": 2}, "o": {"k": 3, "j": 4, "k": 5}})"},
        {"objects deep inside arrays", R"([[[{"a": [[{"b": {}}]]}]]])"},
        {"objects 2000 deep", nested(2000, false).dump()},
        {"arrays 2000 deep", nested(2000, true).dump(1)},
        // The library takes a NUL byte for the end of the text, whatever follows it.
        {"a NUL after the value", std::string("{\"a\": 1} \0{ not JSON", 20)},
        {"an empty key and empty values", R"({"": "", "e": [], "o": {}})"},
        {"a long text of escapes", "\"" +
                                       [] {
                                           // 3000 rounds of 22 bytes make 66000 bytes of text that
                                           // decode to 27000, as each round yields a two-byte
                                           // letter, a four-byte character from its surrogate
                                           // pair, a space, an x and a line break.
                                           std::string s;
                                           for (int i = 0; i < 3000; ++i)
                                               s += "\\u0430\\ud83d\\ude00 x\\n";
                                           return s;
                                       }() +
                                       "\""},
    };
    for (const auto& [what, text] : cases) {
        Json read;
        ASSERT_TRUE(read_json_text(text, read)) << what;
        // This call of parse throws on a text the library refuses, so a fixture that does not
        // belong in this list fails the test too.
        EXPECT_TRUE(same(read, Json::parse(text))) << what;
    }
}

// Texts the library refuses: the reader must refuse them too.
TEST(JsonText, RefusesWhatTheLibraryRefuses) {
    // Two rows hold a NUL that does not end the text quietly: one is inside a string and one
    // stands where a value is due, so in both cases the document is incomplete. Their lengths are
    // passed explicitly to keep the bytes after the NUL.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing", ""},
        {"only white space", " \n\t"},
        {"only a byte order mark", "\xEF\xBB\xBF"},
        {"half a byte order mark", "\xEF\xBB{}"},
        {"an object followed by stray characters", R"({"speed": 200} x)"},
        {"two objects", R"({"a": 1}{"a": 2})"},
        {"two values", "1 2"},
        {"a truncated object", R"({"speed": 2)"},
        {"a truncated array", "[1, 2"},
        {"a truncated key", R"({"spe)"},
        {"a missing colon", R"({"a" 1})"},
        {"a missing comma", R"({"a": 1 "b": 2})"},
        {"a trailing comma in an object", R"({"a": 1,})"},
        {"a trailing comma in an array", "[1,]"},
        {"a leading comma", "[,1]"},
        {"a key that is not a string", "{1: 2}"},
        {"single quotes", "{'a': 1}"},
        {"a closing bracket of the other kind", R"({"a": [1}])"},
        {"a misspelt literal", "[tru]"},
        {"a capitalised literal", "True"},
        {"a literal cut short", "nul"},
        {"NaN", "NaN"},
        {"Infinity", "[Infinity]"},
        {"a leading zero", "[01]"},
        {"a plus sign", "[+1]"},
        {"a lone minus", "[-]"},
        {"a minus before a letter", "[-a]"},
        {"a point without digits", "[1.]"},
        {"a point first", "[.5]"},
        {"an exponent without digits", "[1e]"},
        {"an exponent sign without digits", "[1e+]"},
        {"a hexadecimal number", "[0x10]"},
        {"a comment", "{} // note"},
        {"a raw tab in a string", "[\"a\tb\"]"},
        {"a raw line break in a string", "[\"a\nb\"]"},
        {"a raw NUL in a string", std::string("[\"a\0b\"]", 7)},
        {"a NUL where a value belongs", std::string("[1,\0]", 5)},
        {"an unknown escape", R"(["\x41"])"},
        {"an upper-case U escape", R"(["\U0041"])"},
        {"a short \\u escape", R"(["\u12"])"},
        {"a \\u escape with a letter beyond f", R"(["\u12g4"])"},
        {"a high surrogate and a bad escape", R"(["\ud83d\u12g4"])"},
        {"an unterminated string", "[\"abc"},
        {"a string ending in a backslash", "[\"abc\\\"]"},
        {"a lone continuation byte", "[\"\x80\"]"},
        {"an overlong NUL", "[\"\xC0\x80\"]"},
        {"an overlong three-byte form", "[\"\xE0\x80\xAF\"]"},
        {"an encoded surrogate", "[\"\xED\xA0\x80\"]"},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
        {"a byte that never starts a character", "[\"\xF5\x80\x80\x80\"]"},
        {"a character cut by the quote", "[\"\xE2\x82\"]"},
        {"a Latin-1 byte in a key", "{\"caf\xE9\": 1}"},
        {"a non-ASCII byte outside strings", "[1,\xC2\xA0 2]"},
    };
    for (const auto& [what, text] : cases) {
        // The false asks for a discarded value in place of an exception, so the loop goes on to
        // the next row. The check proves that the library does refuse the text, without which the
        // row would say nothing about the reader.
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << what << ": fixture";
        Json read;
        EXPECT_FALSE(read_json_text(text, read)) << what;
    }
}

// Valid JSON that the library refuses: a number beyond a double is the largest double of its
// sign, half a surrogate pair is U+FFFD (and what follows it is read as it is).
TEST(JsonText, ReadsNumbersBeyondADoubleAndHalfSurrogatePairs) {
    const double most = std::numeric_limits<double>::max();
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::tuple<const char*, std::string, Json>> cases = {
        {"numbers too large for a double",
         "[1e400, -1e400, 1E+309, 123456789e301, 0.000001e315, -99999.9e99999999999999999999]",
         Json::array({most, -most, most, most, most, -most})},
        {"too small ones beside: zero of their sign, as the library reads them alone",
         "[1e-400, -0.0000123e-330, 1e-99999999999999999999, 1e400]",
         Json::array({0.0, -0.0, 0.0, most})},
        {"one too large among others", R"({"speed": 1e400, "volume": 40})",
         Json{{"speed", most}, {"volume", 40u}}},
        {"a lone high surrogate", R"(["\ud800", "a\ud83db"])",
         Json::array({fffd, "a" + fffd + "b"})},
        {"a lone low surrogate", R"(["\udc00\ude00"])", Json::array({fffd + fffd})},
        {"two high surrogates, then a pair", R"(["\ud83d\ud83d\ude00"])",
         Json::array({fffd + "\xF0\x9F\x98\x80"})},
        {"a high surrogate and a plain escape", R"(["\ud83d\n"])", Json::array({fffd + "\n"})},
        {"a high surrogate at the end of a key", R"({"k\ud83d": 1})", Json{{"k" + fffd, 1u}}},
    };
    for (const auto& [what, text, expected] : cases) {
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << what << ": fixture";
        Json read;
        ASSERT_TRUE(read_json_text(text, read)) << what;
        EXPECT_TRUE(same(read, expected)) << what << ": " << read.dump();
        // Written out, it is JSON the library reads, and it reads back the same.
        const std::string written = write_json_text(read);
        // The replacement happens once: what is written is the largest double or U+FFFD itself,
        // both of which the library accepts, so later loads and saves have nothing left to change.
        EXPECT_TRUE(same(Json::parse(written), read)) << what << ": " << written;
        Json again;
        ASSERT_TRUE(read_json_text(written, again)) << what;
        EXPECT_TRUE(same(again, read)) << what;
    }
}

// Googletest builds a new fixture object for each test, so each one gets its own directory. The
// member exists before SetUp hands its path to the store, and it outlives the test body.
class JsonTextStore : public ::testing::Test {
  protected:
    void SetUp() override { configure_persistence(dir.path(), nullptr, {}); }
    TempDir dir;
};

// A number that rounds to zero: the load gives the library's document, and the file stays
// where it is.
TEST_F(JsonTextStore, ALoadOfANumberThatRoundsToZeroGivesTheLibrarysDocument) {
    const std::string text = R"({"tiny": 1e-400, "negative tiny": -1e-400, "speed": 170})";
    Json read;
    EXPECT_TRUE(read_json_text(text, read));
    EXPECT_TRUE(same(read, Json::parse(text)));
    write_file(settings_file_path(), text);
    const Json loaded = load_settings();
    EXPECT_TRUE(same(loaded, Json::parse(text)));
    // The sign needs a test of its own kind, because -0.0 < 0 is false and -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit(loaded["negative tiny"].get<double>()));
    // The text is on a single line, whereas the store writes with an indent of two, so equal bytes
    // also show that loading did not save the file again.
    EXPECT_EQ(read_file(settings_file_path()), text);
}

// What the store writes and reads back, through the files themselves.
TEST_F(JsonTextStore, SavesAndLoadsEveryFixtureUnchanged) {
    for (const auto& [what, document] : written_fixtures()) {
        // Only fixtures with an object at the top go through the file; the arrays and bare values
        // are covered by the tests above. Both skips by name depend on the wording in
        // written_fixtures.
        if (!document.is_object() || what.rfind("binary", 0) == 0) continue;
        // Deeper than a settings file may be: the store keeps such a file aside (its own test).
        if (what.find(" deep") != std::string::npos) continue;
        // Every round saves to the same path, so from the second one on this also covers replacing
        // an existing file with a shorter or longer one.
        ASSERT_TRUE(save_settings(document)) << what;
        const std::string text = read_file(settings_file_path());
        EXPECT_EQ(text, previous_serialize(document)) << what;
        const Json loaded = load_settings();
        // Compared with the parsed file and not with the fixture, as the text that is not UTF-8
        // has changed on its way to the disk.
        EXPECT_TRUE(same(loaded, Json::parse(text))) << what;
        ASSERT_TRUE(save_settings(loaded)) << what;
        EXPECT_EQ(read_file(settings_file_path()), text) << what;
    }
}

}  // namespace
}  // namespace lirevo
