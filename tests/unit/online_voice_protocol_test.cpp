// The online voice service's protocol: the access token's inputs, the two request messages, and
// the parsing of what the service sends back; the client's configuration checks. The tokens and
// identifiers themselves are in online_voice_token_test.cpp (they need a real SHA-256).

#include "speech/online_voice_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/service_config.hpp"
#include "platform/fake/fake_network.hpp"
#include "speech/online_voice_client.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

namespace vp = voice_protocol;
using namespace std::string_literals;

// Checks the text side of the online voice protocol with fixed inputs and exact expected strings:
// dates, headers, escaping, the two request messages and the parsing of replies. Most tests are
// tables of rows, each passed to one function, and a parser shows refusal by an empty optional.
// The builders and the address parser throw instead. The last tests go one layer up: they read the
// configuration from a services file and then run the client on fake network objects, where bad
// settings must surface as OnlineVoiceError from synthesize.
constexpr const char* TOKEN = "0123456789ABCDEF0123456789ABCDEF";
// Every message that carries a timestamp is built with this fixed time, so whole messages can be
// compared as exact strings.
constexpr std::int64_t NEW_YEAR_NOON = 1767268800;  // Thu 2026-01-01 12:00:00 UTC

TEST(OnlineVoiceToken, VersionAndUserAgentFollowTheBrowserVersion) {
    EXPECT_EQ(vp::sec_ms_gec_version("143.0.3650.75"), "1-143.0.3650.75");
    EXPECT_EQ(vp::user_agent("143.0.3650.75"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0");
    // The closing semicolon is part of the value, even with a single cookie in it.
    EXPECT_EQ(vp::cookie_header("0123456789ABCDEF0123456789ABCDEF"),
              "muid=0123456789ABCDEF0123456789ABCDEF;");
}

// Both formats are written from Unix seconds in UTC, whatever the time zone of the machine that
// runs the test.
TEST(OnlineVoiceDates, JavaScriptAndHttpDatesInUtc) {
    struct Case {
        std::int64_t unix_seconds;
        const char* javascript;
        const char* http;
    };
    // The rows sit on calendar edges: 29 February 2000 exists because 2000 is divisible by 400,
    // and 4102444799 is the last second of 2099, beyond what a signed 32-bit time can hold.
    const Case cases[] = {
        {NEW_YEAR_NOON, "Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)",
         "Thu, 01 Jan 2026 12:00:00 GMT"},
        {951782400, "Tue Feb 29 2000 00:00:00 GMT+0000 (Coordinated Universal Time)",
         "Tue, 29 Feb 2000 00:00:00 GMT"},
        {4102444799, "Thu Dec 31 2099 23:59:59 GMT+0000 (Coordinated Universal Time)",
         "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vp::javascript_date(c.unix_seconds), c.javascript);
        EXPECT_EQ(vp::http_date(c.unix_seconds), c.http);
        // Only the HTTP form has a parser, so it is checked as a round trip: the text that
        // http_date writes must give back the same second.
        EXPECT_EQ(vp::parse_http_date(c.http), c.unix_seconds) << c.http;
    }
}

TEST(OnlineVoiceDates, HttpDatesOtherThanTheFixedFormAreNotRead) {
    // Each entry after the first two departs from the fixed form in one respect: the zone name, a
    // one-digit day, a day or hour out of range, an unknown month, or the older long form with a
    // two-digit year. The answer is an empty optional, not a nearby date.
    const char* bad[] = {
        "",
        "garbage",
        "Thu, 01 Jan 2026 12:00:00 UTC",
        "Thu, 1 Jan 2026 12:00:00 GMT",
        "Thu, 32 Jan 2026 12:00:00 GMT",
        "Sat, 29 Feb 2025 12:00:00 GMT",  // not a leap year
        "Thu, 01 Foo 2026 12:00:00 GMT",
        "Thu, 01 Jan 2026 24:00:00 GMT",
        "Thursday, 01-Jan-26 12:00:00 GMT",
    };
    for (const char* text : bad) EXPECT_EQ(vp::parse_http_date(text), std::nullopt) << text;
    // Blanks around the date are the one tolerance: they are dropped before the fixed form is
    // matched.
    EXPECT_EQ(vp::parse_http_date("  Thu, 01 Jan 2026 12:00:00 GMT "), NEW_YEAR_NOON);
}

// The argument says what can be decoded, and the result is the part of ACCEPT_ENCODING that it
// covers. A caller can narrow the header this way but cannot add to it.
TEST(OnlineVoiceToken, AcceptEncodingIsTheCurrentBrowsersLessWhatCannotBeDecoded) {
    EXPECT_EQ(vp::ACCEPT_ENCODING, "gzip, deflate, br, zstd");
    EXPECT_EQ(vp::accept_encoding_within({"gzip", "deflate", "br", "zstd"}),
              "gzip, deflate, br, zstd");
    // The order comes from ACCEPT_ENCODING and not from the argument: zstd is passed first here
    // and still comes out last.
    EXPECT_EQ(vp::accept_encoding_within({"zstd", "deflate", "gzip"}), "gzip, deflate, zstd");
    EXPECT_EQ(vp::accept_encoding_within({"gzip", "deflate"}), "gzip, deflate");
    // An encoding outside the constant is not taken over, so this list leaves an empty string.
    EXPECT_EQ(vp::accept_encoding_within({"compress"}), "");
}

TEST(OnlineVoiceMessages, SsmlEscapingKeepsQuotesAndReplacesWhatTheServiceRejects) {
    struct Case {
        // These are std::string and not char pointers because one input holds a zero byte. Its s
        // suffix keeps the full length, where a plain literal would end at the zero.
        std::string in, out;
    };
    // The number of spaces is part of the rule. A sequence with a complete shape but a forbidden
    // value becomes one space, such as the three bytes of U+D800 or the four of U+110000. Bytes
    // that form no complete sequence are replaced one by one, so the two bytes of the cut E2 82
    // give two spaces. Tab, line feed and carriage return are the control characters that stay.
    const Case cases[] = {
        // Quotes and apostrophes are legal in element text: as entities they are spoken.
        {"it's \"quoted\" 'single'", "it's \"quoted\" 'single'"},
        {"Tom & Jerry <3", "Tom &amp; Jerry &lt;3"},
        {"a > b", "a &gt; b"},
        {"&amp; &#39;", "&amp;amp; &amp;#39;"},  // escaped once more: the text is taken as it is
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"nul\0bell\abs\b"s, "nul bell bs "},
        {"esc\x1b del\x7f", "esc  del "},
        {"next\xc2\x85line", "next line"},                                   // U+0085, a C1 control
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},            // é and € stay
        {"\xc2\xa0nbsp \xf0\x9f\x98\x80", "\xc2\xa0nbsp \xf0\x9f\x98\x80"},  // U+00A0, U+1F600
        // What is not a character of XML in UTF-8: one space for each.
        {"lone\xed\xa0\x80surrogate", "lone surrogate"},  // U+D800 from damaged UTF-16
        {"low\xed\xbf\xbfsurrogate", "low surrogate"},    // U+DFFF
        {"non\xef\xbf\xbe"
         "char\xef\xbf\xbf",
         "non char "},                            // U+FFFE, U+FFFF
        {"stray\x80\xbf", "stray  "},             // continuation bytes alone
        {"cut\xe2\x82", "cut  "},                 // a sequence cut short
        {"over\xc0\xaflong", "over long"},        // "/" written in two bytes
        {"past\xf4\x90\x80\x80max", "past max"},  // U+110000
        {"byte\xff", "byte "},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::xml_escape_for_ssml(c.in), c.out) << c.in;
}

// This is the reverse direction, for text received from the service. Anything that is not a
// well-formed reference to an allowed character must pass through unchanged, so that ordinary text
// with an ampersand survives.
TEST(OnlineVoiceMessages, EntitiesAndCharacterReferencesAreUnescaped) {
    struct Case {
        std::string in, out;
    };
    // References are replaced in a single pass and the output is not scanned again: "&amp;amp;"
    // gives "&amp;" and stops there. Decimal 233 is U+00E9 and becomes the bytes C3 A9. Numbers
    // that name zero, a surrogate, U+FFFE or something above U+10FFFF are left as written.
    const Case cases[] = {
        {"AT&amp;T", "AT&T"},
        {"it&apos;s", "it's"},
        {"&quot;hi&quot;", "\"hi\""},
        {"&lt;now&gt;", "<now>"},
        {"it&#39;s &#x27;x&#X27;", "it's 'x&#X27;"},  // XML writes the hex mark in lower case
        {"caf&#233; &#x20AC; &#x1F600;", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"&amp;amp;", "&amp;"},  // once, not twice
        // Not references: kept as written.
        {"a & b", "a & b"},
        {"&nbsp; &unknown;", "&nbsp; &unknown;"},
        {"&#; &#x; &#12a; &#xZZ;", "&#; &#x; &#12a; &#xZZ;"},
        {"&#0; &#xD800; &#xFFFE; &#x110000; &#99999999;",
         "&#0; &#xD800; &#xFFFE; &#x110000; &#99999999;"},
        {"trailing &amp", "trailing &amp"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::xml_unescape(c.in), c.out) << c.in;
}

TEST(OnlineVoiceMessages, ConfigurationAsksForWordBoundariesOnlyWhenWanted) {
    // Headers end in CRLF and an empty line separates them from the JSON. The timestamp has no
    // trailing Z here, unlike the one in the SSML message.
    const std::string head =
        "X-Timestamp:Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)\r\n"
        "Content-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n";
    // The flag changes a single field. Sentence boundaries stay off in both variants, and both
    // switches are JSON strings, "true" and "false", not JSON booleans.
    const auto body = [](const char* words) {
        return std::string(
                   R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":")") +
               words + R"("},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})";
    };
    EXPECT_EQ(vp::build_config_message(true, NEW_YEAR_NOON), head + body("true"));
    EXPECT_EQ(vp::build_config_message(false, NEW_YEAR_NOON), head + body("false"));
}

TEST(OnlineVoiceMessages, SsmlMessageCarriesTheEscapedTextVoiceAndRate) {
    const std::string message =
        vp::build_ssml_message("0123456789abcdef0123456789abcdef", "en-US-AriaNeural", "+25%",
                               "Fish & <chips>", NEW_YEAR_NOON);
    // The whole message is compared, because header order, the Z after the timestamp and the
    // quoting of attributes are all fixed. Only the spoken text is escaped: "Fish & <chips>"
    // becomes "Fish &amp; &lt;chips&gt;".
    EXPECT_EQ(message,
              "X-RequestId:0123456789abcdef0123456789abcdef\r\n"
              "Content-Type:application/ssml+xml\r\n"
              "X-Timestamp:Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)Z\r\n"
              "Path:ssml\r\n\r\n"
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
              "xml:lang='en-US'><voice name='en-US-AriaNeural'><prosody pitch='+0Hz' "
              "rate='+25%' volume='+0%'>Fish &amp; &lt;chips&gt;</prosody></voice></speak>");
    // Quotes stay in the text; the long voice name is taken as it is.
    const std::string quoted = vp::build_ssml_message(
        "id", "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)", "-5%",
        "it's \"so\"", NEW_YEAR_NOON);
    // Attributes are delimited by apostrophes, which is why one is harmless in the spoken text but
    // not in a voice name. The search runs across the tags, so it also proves that the text
    // directly follows the prosody element.
    EXPECT_NE(quoted.find("<voice name='Microsoft Server Speech Text to Speech Voice (en-US, "
                          "AriaNeural)'><prosody pitch='+0Hz' rate='-5%' volume='+0%'>it's "
                          "\"so\"</prosody>"),
              std::string::npos)
        << quoted;
    // A voice or rate that could end the attribute it stands in is refused.
    for (const char* voice : {"x' evil='1", "x\" y", "a<b", "a&amp;b", "a>b", "", "a\nb"}) {
        // The check and the builder are both tested with each name, so the builder must refuse by
        // itself and not count on its caller having asked first. An empty name and one with a line
        // break are refused as well.
        EXPECT_FALSE(vp::is_valid_voice_name(voice)) << voice;
        EXPECT_THROW(vp::build_ssml_message("id", voice, "+0%", "t", NEW_YEAR_NOON),
                     std::invalid_argument)
            << voice;
    }
    // The rate goes into an attribute just as the voice does, and a bad one is refused with the
    // same exception.
    EXPECT_THROW(vp::build_ssml_message("id", "en-US-AriaNeural", "+0%' x='1", "t", NEW_YEAR_NOON),
                 std::invalid_argument);
}

TEST(OnlineVoiceMessages, RatesAndLongVoiceNames) {
    // A rate is a sign, one to three digits and a percent sign, with nothing before or after.
    // "+0%" is the neutral value and still needs its sign.
    for (const char* rate : {"+0%", "+25%", "-37%", "-45%", "+100%"}) {
        EXPECT_TRUE(vp::is_valid_rate(rate)) << rate;
    }
    // "+1000%" fails by having four digits and "+%" by having none. The last two have a valid rate
    // inside them, which shows that the whole string must match.
    for (const char* rate : {"", "0%", "25%", "+25", "+%", "+1000%", "+2a%", "+25%'", " +25%"}) {
        EXPECT_FALSE(vp::is_valid_rate(rate)) << rate;
    }
    // The first two parts of the short name form the locale and the rest is the name, hyphens
    // included. So zh-CN-liaoning-XiaobeiNeural splits into "zh-CN" and "liaoning-XiaobeiNeural",
    // not at its last hyphen.
    EXPECT_EQ(vp::long_voice_name("en-US-AriaNeural"),
              "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)");
    EXPECT_EQ(vp::long_voice_name("zh-CN-liaoning-XiaobeiNeural"),
              "Microsoft Server Speech Text to Speech Voice (zh-CN, liaoning-XiaobeiNeural)");
    // Without a locale, or with nothing after it, there is no long form. The empty optional lets a
    // caller tell this from a usable name.
    EXPECT_EQ(vp::long_voice_name("Aria"), std::nullopt);
    EXPECT_EQ(vp::long_voice_name("en-US-"), std::nullopt);
}

TEST(OnlineVoiceParsing, TextMessages) {
    struct Case {
        std::string in;
        bool ok;
        std::string path, body;
    };
    // The first empty line ends the headers and everything after it is the body, unchanged. A
    // message without that empty line is refused as a whole, and so is one with a header line that
    // lacks a colon or a name.
    const Case cases[] = {
        {"X-RequestId:abc\r\nContent-Type:application/json; charset=utf-8\r\nPath:turn.start"
         "\r\n\r\n{\"context\":{}}",
         true, "turn.start", "{\"context\":{}}"},
        // The value keeps its own colons; blanks around it go; the name's case does not matter.
        {"X-Timestamp: Thu Jan 01 2026 12:00:00 \r\npath:turn.end\r\n\r\n", true, "turn.end", ""},
        // The body may hold empty lines of its own.
        {"Path:response\r\n\r\na\r\n\r\nb", true, "response", "a\r\n\r\nb"},
        {"Path:turn.end\r\n", false, "", ""},      // no empty line
        {"Path turn.end\r\n\r\n", false, "", ""},  // no colon
        {":turn.end\r\n\r\n", false, "", ""},      // no name
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto message = vp::parse_text_message(c.in);
        // This has to be an ASSERT: the lines below dereference the optional, and a wrong result
        // must end the test before they run.
        ASSERT_EQ(message.has_value(), c.ok) << c.in;
        if (!c.ok) continue;
        EXPECT_EQ(message->path(), c.path);
        EXPECT_EQ(message->body, c.body);
    }
    // A message without a Path header is still a valid message. Its path reads as an empty string,
    // so the caller decides what to do with it.
    const auto message = vp::parse_text_message("A:1\r\nB:2\r\n\r\n");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->path(), "");
    // Headers are found without regard to case, so "b" finds "B". The result is a pointer, and the
    // assertion stops the test before a null one is read.
    ASSERT_NE(message->header("b"), nullptr);
    EXPECT_EQ(*message->header("b"), "2");
}

TEST(OnlineVoiceParsing, BinaryMessagesAndTheirHeaderLength) {
    // This block is 37 bytes long, 12 for the first line and 25 for the second. The length rows
    // below are built from its size.
    const std::string headers = "Path:audio\r\nContent-Type:audio/mpeg\r\n";
    // A binary message starts with the length of its header block in two bytes, high byte first.
    // The bytes are added through the count constructor, so a zero byte is kept as a character.
    const auto framed = [](std::size_t length, const std::string& rest) {
        return std::string(1, char(length >> 8)) + std::string(1, char(length & 0xFF)) + rest;
    };
    const std::string long_value(300, 'x');  // a header block over 255 bytes: both length bytes
    // This block has 321 bytes, 309 for the long line and 12 for the path. The length bytes are
    // therefore 1 and 65, since 256 + 65 = 321, and a parser that read one byte or swapped the two
    // would fail.
    const std::string long_headers = "X-Long:" + long_value + "\r\nPath:audio\r\n";
    struct Case {
        const char* name;
        std::string in;
        bool ok;
        std::string path, payload;
    };
    // The length decides where the payload begins, not a line end: with 10, "Path:audioID3" splits
    // right after "audio". A length of 0 is valid and makes everything payload. A length that
    // exceeds the bytes present by just one is refused, and so is a message too short to hold the
    // two length bytes.
    const Case cases[] = {
        {"headers and audio", framed(headers.size(), headers + "\xff\xf3MP3"), true, "audio",
         "\xff\xf3MP3"},
        {"headers without audio", framed(headers.size(), headers), true, "audio", ""},
        {"two-byte length", framed(long_headers.size(), long_headers + "ID3"), true, "audio",
         "ID3"},
        {"header block without its last line end", framed(10, "Path:audioID3"), true, "audio",
         "ID3"},
        {"no header block at all", framed(0, "ID3"), true, "", "ID3"},
        {"length past the end", framed(headers.size() + 1, headers), false, "", ""},
        {"length 0xFFFF on a short message", framed(0xFFFF, headers), false, "", ""},
        {"one byte", std::string(1, '\0'), false, "", ""},
        {"empty", "", false, "", ""},
        {"header line without colon", framed(6, "Path\r\nID3"), false, "", ""},
    };
    for (const Case& c : cases) {
        const auto message = vp::parse_binary_message(c.in);
        ASSERT_EQ(message.has_value(), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(message->path(), c.path) << c.name;
        EXPECT_EQ(message->body, c.payload) << c.name;
    }
    // What the builder makes, the parser reads back.
    const std::string built =
        vp::build_binary_message({{"Path", "audio"}, {"X-Long", long_value}}, "payload");
    const auto parsed = vp::parse_binary_message(built);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), "audio");
    EXPECT_EQ(parsed->body, "payload");
}

TEST(OnlineVoiceParsing, WordBoundariesInSecondsOtherTypesSkipped) {
    // Times arrive in units of 100 nanoseconds, ten million to the second: offset 1000000 is 0.1 s
    // and duration 4375000 is 0.4375 s. The skipped entries lie between the two words, and
    // SessionEnd has neither duration nor text, so fields may be demanded of word entries alone.
    const auto words = vp::parse_word_boundaries(
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":1000000,"Duration":4375000,)"
        R"("text":{"Text":"Hello","Length":5,"BoxType":"Word"}}},)"
        R"({"Type":"SentenceBoundary","Data":{"Offset":0,"Duration":9,"text":{"Text":"x"}}},)"
        R"({"Type":"SessionEnd","Data":{"Offset":30000000}},)"
        R"({"Type":"WordBoundary","Data":{"Offset":12500000,"Duration":2500000,)"
        R"("text":{"Text":"world","Length":5,"BoxType":"Word"}}}]})");
    ASSERT_TRUE(words);
    const std::vector<WordTiming> expected = {{"Hello", 0.1, 0.4375}, {"world", 1.25, 0.25}};
    EXPECT_EQ(*words, expected);

    // Word texts come XML-escaped inside the JSON.
    const auto escaped = vp::parse_word_boundaries(
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":0,"Duration":1,)"
        R"("text":{"Text":"AT&amp;T","Length":4,"BoxType":"Word"}}},)"
        R"({"Type":"WordBoundary","Data":{"Offset":2,"Duration":1,)"
        R"("text":{"Text":"it&apos;s","Length":4,"BoxType":"Word"}}},)"
        R"({"Type":"WordBoundary","Data":{"Offset":4,"Duration":1,)"
        R"("text":{"Text":"&quot;don&#39;t&quot;","Length":7,"BoxType":"Word"}}}]})");
    ASSERT_TRUE(escaped);
    std::vector<std::string> texts;
    for (const WordTiming& w : *escaped) texts.push_back(w.text);
    // Two layers are undone in order, first the JSON string and then the XML references in it.
    // This also covers an escaped apostrophe inside escaped quotes.
    EXPECT_EQ(texts, (std::vector<std::string>{"AT&T", "it's", "\"don't\""}));

    // Metadata without any word is valid and gives an empty list. That differs from the empty
    // optional, which means the message could not be read.
    const auto none = vp::parse_word_boundaries(R"({"Metadata":[{"Type":"SessionEnd"}]})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(OnlineVoiceParsing, MalformedMetadataIsRefused) {
    // The rows go inwards: text that is not JSON, a wrong outer type, a wrong list or entry, an
    // entry without a type, and word entries with absent or wrongly typed fields. An offset of "1"
    // as a string is not converted to a number.
    const char* bad[] = {
        "",
        "{not json",
        "[]",
        R"({"Metadata":{}})",
        R"({"Metadata":[42]})",
        R"({"Metadata":[{"Data":{}}]})",
        R"({"Metadata":[{"Type":"WordBoundary"}]})",
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":"1","Duration":1,"text":{"Text":"a"}}}]})",
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":1,"Duration":1}}]})",
        R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":1,"Duration":1,"text":{"Text":7}}}]})",
    };
    for (const char* json : bad) EXPECT_EQ(vp::parse_word_boundaries(json), std::nullopt) << json;
}

TEST(OnlineVoiceAddress, PlainHostsAndPorts) {
    struct Case {
        const char* url;
        bool tls;
        const char *host, *port, *authority;
    };
    // Without a port, wss gives 443 and ws gives 80, and the authority then leaves the port out.
    // For IPv6 the host loses its brackets, while the authority keeps them so that the port stays
    // distinguishable from the address.
    const Case cases[] = {
        {"wss://speech.example.com", true, "speech.example.com", "443", "speech.example.com"},
        {"wss://speech.example.com/", true, "speech.example.com", "443", "speech.example.com"},
        {"ws://127.0.0.1:8080", false, "127.0.0.1", "8080", "127.0.0.1:8080"},
        {"ws://localhost", false, "localhost", "80", "localhost"},
        {"wss://[::1]:9443", true, "::1", "9443", "[::1]:9443"},
    };
    for (const Case& c : cases) {
        const OnlineVoiceAddress address = parse_online_voice_address(c.url);
        EXPECT_EQ(address.tls, c.tls) << c.url;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.authority, c.authority) << c.url;
    }
    // A single slash is the most that may follow the host; paths, queries and user names are
    // refused. Ports 0 and 65536 lie just outside the allowed range of 1 to 65535.
    for (const char* url :
         {"", "https://speech.example.com", "wss://", "wss://host/path", "wss://host?x=1",
          "wss://user@host", "wss://host:", "wss://host:0", "wss://host:65536", "wss://host:8a",
          "wss://[::1", "wss://[::1]x", "wss://host name"}) {
        EXPECT_THROW(parse_online_voice_address(url), OnlineVoiceError) << url;
    }
}

TEST(OnlineVoiceConfigTest, ReadFromTheVoiceSectionOfTheServicesFile) {
    testing::TempDir dir;
    testing::write_file(dir / "services.json", R"({"voice":{"url":"wss://voice.example",
        "trusted_client_token":"ABC123","browser_version":"1.2.3","ca_file":"/etc/extra.pem"}})");
    // The steps must keep this order: write the file, hand its path to configure_services, then
    // read the configuration. The same sequence is repeated for the second file below.
    configure_services(dir / "services.json");
    const OnlineVoiceConfig config = online_voice_config_from_services();
    EXPECT_EQ(config.url, "wss://voice.example");
    EXPECT_EQ(config.trusted_client_token, "ABC123");
    EXPECT_EQ(config.browser_version, "1.2.3");
    EXPECT_EQ(config.ca_file, "/etc/extra.pem");
    // The file sets no timeouts, so these are the defaults: 10 seconds each for connecting and
    // reading, and 20 for the whole request.
    EXPECT_EQ(config.connect_timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(config.read_timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(config.request_timeout, std::chrono::milliseconds(20000));

    testing::write_file(dir / "services.json", R"({"translation":{}})");
    configure_services(dir / "services.json");
    // A services file without a voice section is not an error at this point. It yields an empty
    // address, which the client refuses when it is asked to speak, as the next test shows.
    EXPECT_TRUE(online_voice_config_from_services().url.empty());
}

// Configuration and arguments that would change a request's shape are refused before anything
// is sent (the network is one where nobody listens).
TEST(OnlineVoiceConfigTest, UnusableConfigurationAndArgumentsAreRefusedUpFront) {
    testing::TempDir dir;
    const std::filesystem::path out = dir / "out.mp3";
    // The output file exists beforehand and is empty. The last line of the test can then show that
    // no refused request wrote anything into it.
    testing::write_file(out, "");
    // The voice has a default, so a row names it only when the voice is what is wrong.
    struct Case {
        const char* name;
        OnlineVoiceConfig config;
        std::string rate;
        std::string voice = "en-US-AriaNeural";
    };
    // Every part of this configuration is acceptable. Each row spoils exactly one thing, so a
    // refusal can be traced to that one value.
    OnlineVoiceConfig good;
    good.url = "ws://127.0.0.1:9";
    good.trusted_client_token = TOKEN;
    good.browser_version = "120.0.1.2";
    // Each call works on its own copy, so one row's change does not leak into the next or into the
    // shared base.
    auto with = [&](auto change) {
        OnlineVoiceConfig config = good;
        change(config);
        return config;
    };
    const Case cases[] = {
        {"no address", with([](auto& c) { c.url.clear(); }), "+0%"},
        {"no token", with([](auto& c) { c.trusted_client_token.clear(); }), "+0%"},
        {"token with a line break",
         with([](auto& c) { c.trusted_client_token = "ABC\r\nX-Evil: 1"; }), "+0%"},
        {"token with a query", with([](auto& c) { c.trusted_client_token = "A&b=c"; }), "+0%"},
        {"browser version with text", with([](auto& c) { c.browser_version = "120 evil"; }), "+0%"},
        {"no browser version", with([](auto& c) { c.browser_version.clear(); }), "+0%"},
        {"address of another scheme", with([](auto& c) { c.url = "http://127.0.0.1:9"; }), "+0%"},
        {"rate that is not a percentage", good, "fast"},
        {"rate that would end its attribute", good, "+0%' volume='+50%"},
        {"voice that would end its attribute", good, "+0%", "en-US-AriaNeural' x='1"},
        {"no voice", good, "+0%", ""},
    };
    for (const Case& c : cases) {
        // The client is built outside the expectation, so construction has to succeed even with a
        // bad configuration. The refusal must come from synthesize.
        OnlineVoiceClient client(c.config, {std::make_shared<fake::FakeHttpClient>(),
                                            [] { return std::make_unique<fake::FakeWebSocket>(); },
                                            std::make_shared<fake::FakeDigest>()});
        // Bad arguments reach the caller as OnlineVoiceError too, although the message builder
        // itself reports them with std::invalid_argument.
        EXPECT_THROW(client.synthesize("Hello", c.voice, c.rate, out, nullptr), OnlineVoiceError)
            << c.name;
    }
    EXPECT_EQ(testing::read_file(out), "");
}

}  // namespace
}  // namespace lirevo
