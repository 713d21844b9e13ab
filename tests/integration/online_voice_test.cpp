// The online voice client against the loopback fake of the service, over ws:// and wss://.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/service_config.hpp"
#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "speech/online_voice_client.hpp"
#include "speech/online_voice_protocol.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using std::chrono::milliseconds;
using testing::FakeVoiceGarbage;
using testing::FakeVoiceService;
using testing::FakeVoiceServiceOptions;
using testing::FakeVoiceStall;

// The voice and the text go both to the client and to audio_for(), which gives the expected bytes,
// so the tests compare against the same input they send.
constexpr const char* VOICE = "en-US-AriaNeural";
// Four spoken words. The comma and the full stop belong to none of the word texts that come back.
constexpr const char* TEXT = "Hello, brave new world.";

// Bounds that only catch a hang: every case here ends in well under a second.
constexpr auto HANG = std::chrono::seconds(8);

// The browser identity every request carries, written out here on its own (not taken from the
// client's constants): the fake records the headers and leaves their checking to the tests.
void expect_browser_headers(const testing::FakeHttpRequest& request,
                            const std::string& browser_version, const char* what) {
    const std::string major = browser_version.substr(0, browser_version.find('.'));
    // An absent header becomes "(none)", so a failed comparison says so instead of reading an
    // empty optional.
    const auto header = [&](const char* name) { return request.header(name).value_or("(none)"); };
    EXPECT_EQ(header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/" +
                  major + ".0.0.0 Safari/537.36 Edg/" + major + ".0.0.0")
        << what;
    EXPECT_EQ(header("Origin"), "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold") << what;
    EXPECT_EQ(header("Pragma"), "no-cache") << what;
    EXPECT_EQ(header("Cache-Control"), "no-cache") << what;
    EXPECT_EQ(header("Accept-Language"), "en-US,en;q=0.9") << what;
    // regex_match has to cover the whole header: 32 upper-case hexadecimal digits and the closing
    // semicolon, with nothing before or after.
    EXPECT_TRUE(std::regex_match(header("Cookie"), std::regex("muid=[0-9A-F]{32};")))
        << what << ": " << header("Cookie");
    const auto version = request.query.find("Sec-MS-GEC-Version");
    // A fatal check in a helper leaves the helper and not the calling test. It is here to keep the
    // next line from reading past the end of the query.
    ASSERT_NE(version, request.query.end()) << what;
    EXPECT_EQ(version->second, "1-" + browser_version) << what;
}

// Returns the first header with exactly this name. The comparison is case-sensitive, so the tests
// also pin the spelling the client sends.
std::string header_of(const testing::FakeHeaders& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "(none)";
}

// Accepts either an ID3 tag or a bare audio frame at the start, and needs at least four bytes. It
// looks at the beginning only; the exact content is compared elsewhere with audio_for().
bool looks_like_mp3(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    if (bytes.compare(0, 3, "ID3") == 0) return true;
    // Without the cast a signed char 0xFF would be -1 and never equal 0xFF.
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    // Eleven set bits mark a frame: the whole first byte and the top three bits of the second. For
    // FF FB, 0xFB & 0xE0 is 0xE0, so it matches.
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0;  // an MPEG audio frame's sync bits
}

// The host goes into the fake's options, where tests can still change the certificate names before
// they start it.
FakeVoiceServiceOptions tls_options(std::string host = "localhost") {
    FakeVoiceServiceOptions options;
    options.tls = true;
    options.host = std::move(host);
    return options;
}

// Gives each test a folder of its own with an empty output file, and a client configuration whose
// limits are short enough for a test.
class OnlineVoice : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skew is kept for the whole process and not per client, so without this reset the two
        // hours learned by the clock skew test would reach the tests after it.
        set_online_voice_clock_skew(0);
        // The file exists and is empty before the client runs, so a test can tell "nothing was
        // written" from audio.
        testing::write_file(out_, "");
    }

    // The fake's configuration with short bounds.
    static OnlineVoiceConfig config_for(const FakeVoiceService& fake) {
        OnlineVoiceConfig config = fake.client_config();
        config.connect_timeout = milliseconds(3000);
        config.read_timeout = milliseconds(3000);
        // The whole request may take 6 s, more than connecting or one read but less than HANG, so
        // the client's own limit ends a stuck call first.
        config.request_timeout = milliseconds(6000);
        return config;
    }

    std::string audio() const { return testing::read_file(out_); }

    testing::TempDir dir_;
    // Members are initialized in the order of declaration, and this one uses dir_, so it has to
    // stay below it.
    const std::filesystem::path out_ = dir_ / "chunk.mp3";
};

// One way to reach the fake. The name becomes the suffix of the test's name, where GoogleTest
// allows letters, digits and underscores, so it must hold no spaces or dashes.
struct Transport {
    const char* name;
    bool tls;
    const char* host;
};

// GoogleTest finds this function by the parameter's type and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

class OnlineVoiceTransport : public OnlineVoice, public ::testing::WithParamInterface<Transport> {};

TEST_P(OnlineVoiceTransport, SynthesisGivesTheServicesMp3AndOneWordPerSpokenWord) {
    FakeVoiceServiceOptions options;
    options.tls = GetParam().tls;
    options.host = GetParam().host;
    FakeVoiceService fake(options);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());

    std::vector<WordTiming> words;
    client.synthesize(TEXT, VOICE, "+25%", out_, &words);

    // The fake derives its audio from text, voice and rate, so asking again with the same three
    // values gives the bytes the client must have written.
    const auto served = FakeVoiceService::audio_for(TEXT, VOICE, "+25%");
    EXPECT_TRUE(looks_like_mp3(audio()));
    EXPECT_EQ(audio(), served->mp3);

    std::vector<std::string> texts;
    for (const WordTiming& w : words) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "brave", "new", "world"}));
    // Starting at -1 lets the first word begin at 0, while the starts after it must strictly
    // increase.
    double last_start = -1;
    for (const WordTiming& w : words) {
        EXPECT_GT(w.start, last_start) << w.text;
        EXPECT_GT(w.duration, 0) << w.text;
        // No word may end after the audio does; the small allowance covers rounding in the sum.
        EXPECT_LE(w.start + w.duration, served->seconds + 1e-6) << w.text;
        last_start = w.start;
    }

    const auto seen = fake.last_request();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->word_boundaries);
    EXPECT_EQ(seen->voice, VOICE);
    EXPECT_EQ(seen->rate, "+25%");
    EXPECT_EQ(seen->text, TEXT);
    EXPECT_EQ(fake.syntheses(), 1);
    // The fake refused nothing, so the single synthesis came from the first attempt and not from a
    // retry.
    EXPECT_EQ(fake.last_rejection(), "");

    // The request's form, which the fake records without judging.
    expect_browser_headers(seen->upgrade, testing::FAKE_VOICE_BROWSER_VERSION, "upgrade");
    EXPECT_EQ(seen->upgrade.header("Accept-Encoding"), "gzip, deflate, br, zstd");
    EXPECT_TRUE(
        std::regex_match(seen->upgrade.query.at("ConnectionId"), std::regex("[0-9a-f]{32}")));
    // The date form of a browser's JavaScript, always in GMT. The plus sign and the parentheses
    // are escaped because they have a meaning in regular expressions.
    const std::regex date(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\\+0000 \\(Coordinated "
        "Universal Time\\)");
    EXPECT_EQ(header_of(seen->config_headers, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(std::regex_match(header_of(seen->config_headers, "X-Timestamp"), date));
    EXPECT_EQ(header_of(seen->ssml_headers, "Content-Type"), "application/ssml+xml");
    // The SSML message's time has the same form as the configuration message's, followed by one
    // more "Z". The letter is checked by itself and cut off so that the same expression can judge
    // the rest.
    const std::string ssml_time = header_of(seen->ssml_headers, "X-Timestamp");
    ASSERT_TRUE(ssml_time.ends_with("Z")) << ssml_time;
    EXPECT_TRUE(std::regex_match(ssml_time.substr(0, ssml_time.size() - 1), date)) << ssml_time;
    EXPECT_TRUE(
        std::regex_match(header_of(seen->ssml_headers, "X-RequestId"), std::regex("[0-9a-f]{32}")));
    // The configuration is parsed instead of compared as text, so neither the order of its keys
    // nor its spacing matters here. The word boundary switch is the string "true", not a JSON
    // boolean.
    const nlohmann::json config = nlohmann::json::parse(seen->config_body);
    EXPECT_EQ(config["context"]["synthesis"]["audio"]["outputFormat"],
              "audio-24khz-48kbitrate-mono-mp3");
    EXPECT_EQ(config["context"]["synthesis"]["audio"]["metadataoptions"]["wordBoundaryEnabled"],
              "true");
}

// The two TLS variants differ in what the certificate has to prove: a host name in one, an IP
// address in the other. The lambda takes the test's suffix from the transport's name.
INSTANTIATE_TEST_SUITE_P(Transports, OnlineVoiceTransport,
                         ::testing::Values(Transport{"plain", false, "127.0.0.1"},
                                           Transport{"tls_by_name", true, "localhost"},
                                           Transport{"tls_by_address", true, "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Passing no word list is what turns the word boundaries off in the request; the audio is the same
// kind of answer as before.
TEST_F(OnlineVoice, PlainSynthesisAsksForNoWordBoundaries) {
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    client.synthesize(TEXT, VOICE, "+0%", out_, nullptr);
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);
    const auto seen = fake.last_request();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->word_boundaries);
    // This searches the raw body, so it also relies on the client writing its JSON without spaces.
    EXPECT_NE(seen->config_body.find(R"("wordBoundaryEnabled":"false")"), std::string::npos);
}

TEST_F(OnlineVoice, MarkupAndControlCharactersArriveAsPlainText) {
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    std::vector<WordTiming> words;
    client.synthesize("Fish & <chips> \"now\"\x01 isn't it", VOICE, "-37%", out_, &words);
    const auto seen = fake.last_request();
    ASSERT_TRUE(seen);
    // The control character becomes one space and the space after it stays, hence the two spaces
    // before "isn't".
    EXPECT_EQ(seen->text, "Fish & <chips> \"now\"  isn't it");
    EXPECT_EQ(words.size(), FakeVoiceService::words_of(seen->text).size());
    EXPECT_FALSE(audio().empty());
}

// Texts of every kind go through the client into the service: the SSML it receives is
// well-formed XML (the fake parses it with an XML parser) whose text is the input after the
// rule for characters XML cannot hold, quotes and apostrophes are not sent as entities (the
// service would speak them), and the escaped word texts that come back are the input's words.
TEST_F(OnlineVoice, TextsArriveAsWrittenAndTheirWordsComeBackAsWritten) {
    // One text on its way through the service and back: what goes in, what the service must read
    // from the SSML, and the words the client must return with their escapes undone.
    struct Case {
        const char* name;
        std::string text;
        std::string received;  // the text the service reads from the SSML
        std::vector<std::string> words;
    };
    // A character that XML cannot hold becomes one space, however many bytes it has: the two bytes
    // c2 85 and the three of the lone surrogate each give one. Stray bytes are replaced one by
    // one, so "bad", ff, 80 and a space give "bad" and three spaces. A tab stays. Some literals
    // are split before a "5", which would otherwise be read as part of the hexadecimal escape in
    // front of it.
    const Case cases[] = {
        {"apostrophes",
         "It's what they don't say.",
         "It's what they don't say.",
         {"It's", "what", "they", "don't", "say"}},
        {"quotes",
         "Say \"hi\" to 'them'!",
         "Say \"hi\" to 'them'!",
         {"Say", "\"hi\"", "to", "'them'"}},
        {"ampersands",
         "AT&T and Fish & chips",
         "AT&T and Fish & chips",
         {"AT&T", "and", "Fish", "&", "chips"}},
        {"angle brackets",
         "Read <now> if a<b or b>a.",
         "Read <now> if a<b or b>a.",
         {"Read", "<now>", "if", "a<b", "or", "b>a"}},
        {"entities in the text",
         "&amp;x &#39;y &lt;z",
         "&amp;x &#39;y &lt;z",
         {"&amp;x", "&#39;y", "&lt;z"}},
        {"control characters",
         "bell\aring\x01 tab\tend\x7f next\xc2\x85line",
         "bell ring  tab\tend  next line",
         {"bell", "ring", "tab", "end", "next", "line"}},
        {"non-ASCII",
         "Caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac"
         "5 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "Caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac"
         "5 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         {"Caf\xc3\xa9", "na\xc3\xafve",
          "\xe2\x82\xac"
          "5",
          "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
        {"lone surrogate from a damaged source",
         "broken\xed\xa0\x80text here",
         "broken text here",
         {"broken", "text", "here"}},
        {"stray bytes", "bad\xff\x80 byte", "bad   byte", {"bad", "byte"}},
        {"the earlier mix",
         "Fish & <chips> \"now\"\x01 isn't it",
         "Fish & <chips> \"now\"  isn't it",
         {"Fish", "&", "<chips>", "\"now\"", "isn't", "it"}},
    };
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    for (const Case& c : cases) {
        // Emptied for each case, as the audio of the case before would otherwise satisfy the last
        // check.
        testing::write_file(out_, "");
        std::vector<WordTiming> words;
        try {
            client.synthesize(c.text, VOICE, "+0%", out_, &words);
        } catch (const OnlineVoiceError& e) {
            // A failure is noted together with the fake's reason, and the loop goes on, so one bad
            // text does not hide the results of the others.
            ADD_FAILURE() << c.name << ": " << e.what() << " (" << fake.last_rejection() << ")";
            continue;
        }
        const auto seen = fake.last_request();
        ASSERT_TRUE(seen) << c.name;
        // Tells that the fake's XML parser accepted the SSML; the text compared next comes from
        // that parse.
        EXPECT_TRUE(seen->ssml_read) << c.name << ": " << seen->ssml_body;
        EXPECT_EQ(seen->text, c.received) << c.name;
        // These two look at the SSML as sent, because after parsing an entity and the plain
        // character cannot be told apart.
        EXPECT_EQ(seen->ssml_body.find("&apos;"), std::string::npos) << c.name;
        EXPECT_EQ(seen->ssml_body.find("&quot;"), std::string::npos) << c.name;
        std::vector<std::string> texts;
        for (const WordTiming& w : words) texts.push_back(w.text);
        EXPECT_EQ(texts, c.words) << c.name;
        EXPECT_FALSE(audio().empty()) << c.name;
    }
}

// A synthesis made by hand, the way other clients of the service make theirs: the upgrade's
// query for the fake's credentials and clock, and the two messages.
testing::RawSynthesisRequest raw_request(const FakeVoiceService& fake, const std::string& ssml,
                                         testing::FakeHeaders headers = {}) {
    // The credentials and the browser version come from the fake itself, so an unchanged request
    // is accepted and a test case can spoil exactly one thing.
    const OnlineVoiceConfig config = fake.client_config();
    // The access token is computed from the current time, so a request should be made shortly
    // before it is sent and not kept for later.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    testing::RawSynthesisRequest request;
    request.target = "/consumer/speech/synthesize/readaloud/edge/v1?TrustedClientToken=" +
                     config.trusted_client_token + "&Sec-MS-GEC=" +
                     voice_protocol::sec_ms_gec(now, config.trusted_client_token,
                                                *linux_backend::make_openssl_digest()) +
                     "&Sec-MS-GEC-Version=1-" + config.browser_version +
                     "&ConnectionId=00112233445566778899aabbccddeeff";
    request.headers = std::move(headers);
    // The order matters: the configuration first, then the SSML. Each message has header lines, an
    // empty line and its body. The dates in them are fixed, unlike the time that goes into the
    // access token.
    request.messages = {
        "X-Timestamp:Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)\r\n"
        "Content-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
        R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false",)"
        R"("wordBoundaryEnabled":"true"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})",
        "X-RequestId:0123456789abcdef0123456789abcdef\r\nContent-Type:application/ssml+xml\r\n"
        "X-Timestamp:Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)Z\r\n"
        "Path:ssml\r\n\r\n" +
            ssml};
    return request;
}

// The fake serves what the service would serve, however the request is written, and refuses
// only what decides the outcome.
TEST_F(OnlineVoice, OtherClientsFormsAreServedAndOnlyWhatDecidesIsRefused) {
    const std::string plain =
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='en-US-AriaNeural'><prosody pitch='+0Hz' rate='+0%' volume='+0%'>"
        "It's here.</prosody></voice></speak>";
    // For a served case the voice, the rate and the text are compared; for a refused one the
    // rejection is, and the other three stay empty. The optional change edits the finished request
    // just before it is sent.
    struct Case {
        const char* name;
        std::string ssml;
        testing::FakeHeaders headers;
        bool served;
        std::string voice, rate, text;  // what the fake read, when served
        std::string rejection;          // part of the reason, when refused
        std::function<void(testing::RawSynthesisRequest&)> change = nullptr;
    };
    // The served cases show what the fake reads: a rate written as "default" stays "default", SSML
    // without prosody gives an empty rate, and references and CDATA arrive as plain characters.
    // The refused ones have unusable SSML, swapped messages or a token that does not fit the time.
    const Case cases[] = {
        {"a client with another browser's headers",
         plain,
         {{"Accept-Encoding", "gzip, deflate, br"},
          {"User-Agent", "Mozilla/5.0 Chrome/130.0.0.0 Edg/130.0.0.0"},
          {"Origin", "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold"}},
         true,
         "en-US-AriaNeural",
         "+0%",
         "It's here.",
         ""},
        {"no browser headers at all", plain, {}, true, "en-US-AriaNeural", "+0%", "It's here.", ""},
        {"double quotes, a second namespace, white space, attributes reordered, rate default",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<speak xmlns=\"http://www.w3.org/2001/10/synthesis\" "
         "xmlns:mstts=\"https://www.w3.org/2001/mstts\" xml:lang=\"en-US\" version=\"1.0\">\n"
         "  <voice name=\"Microsoft Server Speech Text to Speech Voice (en-US, GuyNeural)\">"
         "<mstts:express-as style=\"calm\"><prosody volume=\"default\" rate=\"default\" "
         "pitch=\"default\">Say &quot;hi&quot; &amp; go</prosody></mstts:express-as></voice>\n"
         "</speak>",
         {{"Accept-Encoding", "gzip"}},
         true,
         "Microsoft Server Speech Text to Speech Voice (en-US, GuyNeural)",
         "default",
         "Say \"hi\" & go",
         ""},
        {"no prosody, a character reference, CDATA",
         "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
         "<voice name='en-GB-LibbyNeural'>it&#39;s <![CDATA[<raw> & ready]]></voice></speak>",
         {},
         true,
         "en-GB-LibbyNeural",
         "",
         "it's <raw> & ready",
         ""},
        {"SSML that is not well-formed",
         "<speak version='1.0' xml:lang='en-US'><voice name='en-US-AriaNeural'>Fish & "
         "chips</voice></speak>",
         {},
         false,
         "",
         "",
         "",
         "not well-formed"},
        {"a control character in the SSML",
         "<speak><voice name='en-US-AriaNeural'>bell\a</voice></speak>",
         {},
         false,
         "",
         "",
         "",
         "not well-formed"},
        {"a lone surrogate in the SSML",
         "<speak><voice name='en-US-AriaNeural'>bad\xed\xa0\x80</voice></speak>",
         {},
         false,
         "",
         "",
         "",
         "not well-formed"},
        {"SSML without a voice",
         "<speak version='1.0'><prosody>Hello</prosody></speak>",
         {},
         false,
         "",
         "",
         "",
         "not well-formed"},
        {"a root other than speak",
         "<voice name='en-US-AriaNeural'>Hello</voice>",
         {},
         false,
         "",
         "",
         "",
         "not well-formed"},
        {"the messages in the other order",
         plain,
         {},
         false,
         "",
         "",
         "",
         "the first message is not speech.config",
         [](auto& r) { std::swap(r.messages[0], r.messages[1]); }},
        {"another time's access token",
         plain,
         {},
         false,
         "",
         "",
         "",
         "Sec-MS-GEC does not match the time",
         [](auto& r) {
             // The pattern needs "GEC=", so it changes the access token and leaves
             // Sec-MS-GEC-Version alone, where a dash follows "GEC". The new value still has 64
             // digits and is wrong by its content alone.
             r.target = std::regex_replace(r.target, std::regex("GEC=[0-9A-F]+"),
                                           "GEC=" + std::string(64, '0'));
         }},
    };
    FakeVoiceService fake;
    for (const Case& c : cases) {
        // Built anew for each case, so the token fits the current time.
        testing::RawSynthesisRequest request = raw_request(fake, c.ssml, c.headers);
        if (c.change) c.change(request);
        const testing::RawSynthesisAnswer answer = testing::raw_synthesis(fake.port(), request);
        const auto seen = fake.last_request();
        ASSERT_TRUE(seen) << c.name;
        if (!c.served) {
            // A refusal shows in two places: the answer never reaches its turn.end, and the fake
            // has noted a reason that contains the expected words.
            EXPECT_FALSE(answer.turn_end) << c.name;
            EXPECT_NE(fake.last_rejection().find(c.rejection), std::string::npos)
                << c.name << ": " << fake.last_rejection();
            continue;
        }
        // 101 is HTTP's answer for a connection that has switched to WebSocket.
        EXPECT_EQ(answer.status, 101u) << c.name;
        EXPECT_TRUE(answer.turn_end) << c.name << ": " << fake.last_rejection();
        // The audio comes in several binary messages, each with a header of its own, so the bodies
        // are joined before the result is judged as one MP3.
        std::string mp3;
        for (const auto& message : answer.messages) {
            if (!message.binary) continue;
            const auto parsed = voice_protocol::parse_binary_message(message.data);
            ASSERT_TRUE(parsed) << c.name;
            mp3 += parsed->body;
        }
        EXPECT_TRUE(looks_like_mp3(mp3)) << c.name;
        EXPECT_EQ(seen->voice, c.voice) << c.name;
        EXPECT_EQ(seen->rate, c.rate) << c.name;
        EXPECT_EQ(seen->text, c.text) << c.name;
        // raw_request() always asks for word boundaries in its configuration, so this holds for
        // each served case.
        EXPECT_TRUE(seen->word_boundaries) << c.name;
    }
}

// What the fake answers has the service's shape: turn.start first, audio with its
// Content-Type, word texts XML-escaped, the audio ended by an empty audio message without
// Content-Type, SessionEnd in a metadata message of its own, turn.end last.
TEST_F(OnlineVoice, AnswersHaveTheServicesShape) {
    FakeVoiceService fake;
    const testing::RawSynthesisAnswer answer = testing::raw_synthesis(
        fake.port(), raw_request(fake,
                                 "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
                                 "xml:lang='en-US'><voice name='en-US-AriaNeural'>it's AT&amp;T "
                                 "&lt;now&gt; \"hi\"</voice></speak>"));
    ASSERT_TRUE(answer.turn_end) << fake.last_rejection();
    // The loop below sorts the answer into the path of every message in order, the audio messages
    // and the word texts, and the checks after it judge their order and content.
    std::vector<std::string> paths, word_texts;
    std::vector<voice_protocol::VoiceMessage> audio;
    int session_ends = 0;
    for (const auto& message : answer.messages) {
        // The two kinds of message are framed differently: a binary one announces the length of
        // its header, a text one separates the header with an empty line. Both parsers give the
        // same type, so the rest of the loop need not care.
        const auto parsed = message.binary ? voice_protocol::parse_binary_message(message.data)
                                           : voice_protocol::parse_text_message(message.data);
        ASSERT_TRUE(parsed);
        paths.push_back(parsed->path());
        if (message.binary) audio.push_back(*parsed);
        if (parsed->path() != "audio.metadata") continue;
        // One metadata message may carry several entries, so the entries are walked one by one.
        // The size is checked for SessionEnd alone, which must be the single entry of its message.
        const nlohmann::json metadata = nlohmann::json::parse(parsed->body)["Metadata"];
        for (const auto& entry : metadata) {
            if (entry["Type"] == "WordBoundary") {
                word_texts.push_back(entry["Data"]["text"]["Text"]);
            } else if (entry["Type"] == "SessionEnd") {
                ++session_ends;
                EXPECT_EQ(metadata.size(), 1u) << "SessionEnd shares its message";
            }
        }
    }
    // The fatal check comes first because front() and back() need a list that is not empty.
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths.front(), "turn.start");
    EXPECT_EQ(paths.back(), "turn.end");
    EXPECT_EQ(session_ends, 1);
    // The words are compared as they travel, still escaped. The quotes were sent as plain
    // characters and come back as entities, so a client has to undo escapes it never wrote itself.
    EXPECT_EQ(word_texts,
              (std::vector<std::string>{"it&apos;s", "AT&amp;T", "&lt;now&gt;", "&quot;hi&quot;"}));
    ASSERT_GE(audio.size(), 2u);
    // Runs over all audio messages but the last, which ends the audio and is checked separately.
    // Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < audio.size(); ++i) {
        ASSERT_NE(audio[i].header("Content-Type"), nullptr);
        EXPECT_EQ(*audio[i].header("Content-Type"), "audio/mpeg");
        EXPECT_FALSE(audio[i].body.empty());
    }
    EXPECT_EQ(audio.back().path(), "audio");
    // header() gives a null pointer for a header that is absent, and that absence sets the closing
    // message apart from those with sound in them.
    EXPECT_EQ(audio.back().header("Content-Type"), nullptr);
    EXPECT_TRUE(audio.back().body.empty());
}

// The program takes the real service's credentials from a services file, so that a client
// carrying them (this one, configured by the shipped file) is served by it.
TEST_F(OnlineVoice, TheProgramServesClientsWithTheCredentialsOfAServicesFile) {
    const std::filesystem::path shipped = testing::shipped_services_file();
    // This sets the services for the whole process, and the next line builds its configuration
    // from them, so the order of the two calls matters.
    configure_services(shipped);
    OnlineVoiceConfig real = online_voice_config_from_services();
    ASSERT_FALSE(real.trusted_client_token.empty());
    // The two tokens have to differ, or the refusal expected at the end of the test would prove
    // nothing.
    ASSERT_NE(real.trusted_client_token, testing::FAKE_VOICE_TOKEN);

    testing::FakeVoiceProgram program(
        {"--credentials-from", shipped.string(), "--time-limit", "60"});
    // The address and the time limit for the request are replaced, so the client talks to the
    // local program while its credentials stay those of the file.
    real.url = "ws://127.0.0.1:" + std::to_string(program.port());
    real.request_timeout = milliseconds(6000);
    OnlineVoiceClient client(real, testing::linux_voice_network());
    std::vector<WordTiming> words;
    client.synthesize(TEXT, VOICE, "+0%", out_, &words);
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);
    // The four words of TEXT.
    EXPECT_EQ(words.size(), 4u);

    // The fake's own credentials no longer open it.
    OnlineVoiceConfig own = real;
    // The copy differs from the accepted configuration in the token alone, so the token must be
    // the cause of the error.
    own.trusted_client_token = testing::FAKE_VOICE_TOKEN;
    OnlineVoiceClient other(own, testing::linux_voice_network());
    EXPECT_THROW(other.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
}

TEST_F(OnlineVoice, ServiceWithoutWordBoundariesGivesAudioAndNoWords) {
    FakeVoiceService fake;
    fake.set_word_boundaries(false);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    std::vector<WordTiming> words;
    client.synthesize(TEXT, VOICE, "+0%", out_, &words);
    // A service that sends no word boundaries although they were asked for is no error: the audio
    // is complete and the list just stays empty.
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);
}

TEST_F(OnlineVoice, RefusedUpgradeIsAnErrorAfterOneRetry) {
    FakeVoiceService fake;
    fake.set_refuse(true);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
    // The first attempt and one retry. More would mean that the client keeps knocking at a service
    // that refuses it.
    EXPECT_EQ(fake.upgrade_requests(), 2);
    // The output file is still as SetUp() left it, so a refused request writes nothing.
    EXPECT_EQ(audio(), "");
}

TEST_F(OnlineVoice, WrongTokenIsRefused) {
    FakeVoiceService fake;
    OnlineVoiceConfig config = config_for(fake);
    config.trusted_client_token = "FEDCBA9876543210FEDCBA9876543210";
    OnlineVoiceClient client(config, testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
    // The fake's reason shows that the token was the cause, since the client's error alone could
    // come from some other failure.
    EXPECT_EQ(fake.last_rejection(), "wrong trusted client token");
    EXPECT_EQ(fake.syntheses(), 0);
}

TEST_F(OnlineVoice, ClockSkewFromTheRefusalIsKeptForLaterTokens) {
    FakeVoiceService fake;
    // The fake's clock runs two hours ahead, so a token made from the local time does not fit it.
    // The client has to learn the difference from the refusal and try again.
    fake.set_clock_offset(std::chrono::hours(2));
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());

    client.synthesize(TEXT, VOICE, "+0%", out_, nullptr);
    EXPECT_EQ(fake.upgrade_requests(), 2);  // refused once, then accepted
    // Two hours are 7200 seconds; the 2 seconds allow for rounding to whole seconds and for the
    // time the exchange takes.
    EXPECT_NEAR(double(online_voice_clock_skew()), 7200.0, 2.0);
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);

    // Later requests, of any client, start with the corrected clock.
    testing::write_file(out_, "");
    OnlineVoiceClient other(config_for(fake), testing::linux_voice_network());
    other.synthesize("Again.", VOICE, "+0%", out_, nullptr);
    // One more than before: the second client, though new, was accepted at its first attempt
    // because the skew is shared. The same correction serves its voice list, which also needs a
    // single request.
    EXPECT_EQ(fake.upgrade_requests(), 3);
    EXPECT_EQ(other.voice_list().size(), testing::default_voice_names().size());
    EXPECT_EQ(fake.voice_list_requests(), 1);
}

TEST_F(OnlineVoice, ConnectionsClosedBeforeTheEndOfTheTurnFail) {
    FakeVoiceService fake;
    // The fake completes two syntheses and then closes connections before the end of the turn, so
    // the first loop must succeed and the second must fail.
    fake.set_close_after(2);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    std::vector<WordTiming> words;
    for (int i = 0; i < 2; ++i) {
        testing::write_file(out_, "");
        words.clear();
        client.synthesize(TEXT, VOICE, "+0%", out_, &words);
        EXPECT_FALSE(words.empty());
    }
    for (int i = 0; i < 2; ++i) {
        // Cleared first, so that words found after the failure could come only from the failed
        // call.
        words.clear();
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, &words), OnlineVoiceError);
        EXPECT_TRUE(words.empty()) << "no words from a failed synthesis";
    }
    // The two broken attempts are not counted as syntheses.
    EXPECT_EQ(fake.syntheses(), 2);
}

TEST_F(OnlineVoice, UnknownVoiceGivesNoAudioAndFails) {
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, "xx-XX-NobodyNeural", "+0%", out_, nullptr),
                 OnlineVoiceError);
    EXPECT_EQ(fake.last_rejection(), "unknown voice xx-XX-NobodyNeural");
}

TEST_F(OnlineVoice, UnreachableServiceFails) {
    OnlineVoiceConfig config;
    {
        // The fake lives just long enough to hand out its configuration. After this block its port
        // has no listener, so the client meets an address that was valid a moment ago.
        FakeVoiceService gone;
        config = config_for(gone);
    }
    OnlineVoiceClient client(config, testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
}

TEST_F(OnlineVoice, StalledServiceFailsWithinTheBound) {
    // Each case shortens one of the three limits and leaves the others at 5 s, so the message
    // shows which limit ended the call. In the last case 600 ms for the whole request run out long
    // before a read may take 5 s.
    struct Case {
        const char* name;
        bool tls;
        FakeVoiceStall stall;
        milliseconds connect, read, request;
        const char* message;  // part of the error
    };
    const Case cases[] = {
        {"no upgrade answer", false, FakeVoiceStall::before_answer, milliseconds(300),
         milliseconds(5000), milliseconds(5000), "connecting took longer than 300 ms"},
        {"no TLS answer", true, FakeVoiceStall::before_answer, milliseconds(300),
         milliseconds(5000), milliseconds(5000), "connecting took longer than 300 ms"},
        {"nothing after some audio", false, FakeVoiceStall::after_audio, milliseconds(5000),
         milliseconds(300), milliseconds(5000), "waiting for the service took longer than 300 ms"},
        {"whole request too long", true, FakeVoiceStall::after_audio, milliseconds(5000),
         milliseconds(5000), milliseconds(600), "the request took longer than 600 ms"},
    };
    for (const Case& c : cases) {
        FakeVoiceServiceOptions options;
        options.tls = c.tls;
        FakeVoiceService fake(options);
        fake.set_stall(c.stall);
        // Taken straight from the fake and not from config_for(), since each case sets all three
        // limits itself.
        OnlineVoiceConfig config = fake.client_config();
        config.connect_timeout = c.connect;
        config.read_timeout = c.read;
        config.request_timeout = c.request;
        OnlineVoiceClient client(config, testing::linux_voice_network());
        std::vector<WordTiming> words;
        const auto start = std::chrono::steady_clock::now();
        // A try block is used instead of EXPECT_THROW because the text of the error is checked
        // too. Reaching the line after the call means that the client did not notice the stall.
        try {
            client.synthesize(TEXT, VOICE, "+0%", out_, &words);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const OnlineVoiceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, HANG) << c.name;
        // This holds for the stalls after some audio as well: an unfinished answer must not leave
        // words behind.
        EXPECT_TRUE(words.empty()) << c.name;
    }
}

TEST_F(OnlineVoice, GarbageFromTheServiceIsAnError) {
    struct Case {
        const char* name;
        FakeVoiceGarbage garbage;
        // The broken word boundaries are of use only in a request that asks for them, and passing
        // a word list is what makes the client ask. The other two cases need no words.
        bool want_words;
    };
    const Case cases[] = {
        {"binary message with a bad header length", FakeVoiceGarbage::binary_frame, false},
        {"text message without an empty line", FakeVoiceGarbage::text_message, false},
        {"word boundaries that are not JSON", FakeVoiceGarbage::metadata_json, true},
    };
    for (const Case& c : cases) {
        FakeVoiceService fake;
        fake.set_garbage(c.garbage);
        OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
        std::vector<WordTiming> words;
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, c.want_words ? &words : nullptr),
                     OnlineVoiceError)
            << c.name;
    }
}

TEST_F(OnlineVoice, AnswersOverTheirCapsAreErrors) {
    struct Case {
        const char* name;
        std::size_t audio_cap, message_cap;
    };
    // Each case makes one limit tiny and leaves the other ample: 1000 bytes of audio beside
    // messages of 1 MiB, then messages of 60 bytes beside 16 MiB of audio. The error can then be
    // put down to the tiny one.
    const Case cases[] = {
        {"audio over its cap", 1000, 1u << 20},
        {"text message over its cap", 16u << 20, 60},
    };
    for (const Case& c : cases) {
        FakeVoiceService fake;
        OnlineVoiceConfig config = config_for(fake);
        config.max_audio_bytes = c.audio_cap;
        config.max_message_bytes = c.message_cap;
        OnlineVoiceClient client(config, testing::linux_voice_network());
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError)
            << c.name;
    }
}

TEST_F(OnlineVoice, CertificatesThatDoNotProveTheServiceAreRefused) {
    // Which names the certificate carries, which host the client connects to, and whether the
    // client knows the authority behind the certificate. Each case breaks one of these and keeps
    // the others right.
    struct Case {
        const char* name;
        std::vector<std::string> certificate_names;
        const char* host;
        bool trust;
    };
    const Case cases[] = {
        {"certificate not trusted", {"localhost", "127.0.0.1"}, "localhost", false},
        {"certificate for another name", {"other.test"}, "localhost", true},
        {"name certificate, address used", {"localhost"}, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        FakeVoiceServiceOptions options = tls_options(c.host);
        options.certificate_names = c.certificate_names;
        FakeVoiceService fake(options);
        OnlineVoiceConfig config = config_for(fake);
        // Without the fake's authority file the client has nothing that vouches for the
        // certificate, although its names are right.
        if (!c.trust) config.ca_file.clear();
        OnlineVoiceClient client(config, testing::linux_voice_network());
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError)
            << c.name;
        // The TLS handshake has to fail before the upgrade is sent, because that request already
        // carries the token. The voice list below is held to the same rule.
        EXPECT_EQ(fake.upgrade_requests(), 0) << c.name << ": nothing may be sent";
        EXPECT_THROW(client.voice_list(), OnlineVoiceError) << c.name;
        EXPECT_EQ(fake.voice_list_requests(), 0) << c.name;
    }
}

TEST_F(OnlineVoice, ConcurrentSynthesesKeepTheirOwnAudioAndWords) {
    FakeVoiceService fake(tls_options());
    // One client is shared by the threads on purpose, so state kept in it between calls would mix
    // up the answers.
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    const std::vector<std::string> texts = {"One small step.", "Two big leaps ahead.",
                                            "Three quick brown foxes jump."};
    // Both lists have their full size before the first thread starts. Each thread then writes to
    // its own element, and nothing is moved while others hold references.
    std::vector<std::vector<WordTiming>> words(texts.size());
    std::vector<std::string> errors(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        testing::write_file(dir_ / std::to_string(i), "");
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the whole program, so its text is
            // kept and checked after the join.
            try {
                client.synthesize(texts[i], VOICE, "+0%", dir_ / std::to_string(i), &words[i]);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // The texts differ in length and wording, so audio or words that went to the wrong call show
    // up against the values worked out for each text.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(errors[i], "") << texts[i];
        EXPECT_EQ(testing::read_file(dir_ / std::to_string(i)),
                  FakeVoiceService::audio_for(texts[i], VOICE, "+0%")->mp3);
        EXPECT_EQ(words[i].size(), FakeVoiceService::words_of(texts[i]).size()) << texts[i];
    }
}

TEST_F(OnlineVoice, VoiceListGivesEveryTextShortNameOverHttpAndHttps) {
    for (bool tls : {false, true}) {
        FakeVoiceServiceOptions options;
        options.tls = tls;
        // With TLS the client connects by name, without it by address.
        options.host = tls ? "localhost" : "127.0.0.1";
        FakeVoiceService fake(options);
        OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
        EXPECT_EQ(client.voice_list(), testing::default_voice_names()) << (tls ? "https" : "http");
        EXPECT_EQ(fake.voice_list_requests(), 1);
        const auto seen = fake.last_voice_list_request();
        ASSERT_TRUE(seen);
        expect_browser_headers(*seen, testing::FAKE_VOICE_BROWSER_VERSION, "voice list");
        // The browser's encodings, less any this libcurl cannot decode.
        const std::string encodings = seen->header("Accept-Encoding").value_or("");
        // Needed beside the next check, because an empty string is a prefix of any list and would
        // pass there.
        EXPECT_TRUE(encodings.starts_with("gzip, deflate")) << encodings;
        // Accepts the full list, the list cut off at its end, such as "gzip, deflate, br", and the
        // list without br in the middle, which is no prefix and so is named separately.
        EXPECT_TRUE(std::string("gzip, deflate, br, zstd").starts_with(encodings) ||
                    encodings == "gzip, deflate, zstd")
            << encodings;
    }
}

TEST_F(OnlineVoice, VoiceListFailuresAreErrors) {
    // The defaults describe a service that neither refuses nor stalls and a limit of 8 MiB, so a
    // case states just what is wrong with it.
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool refuse = false;
        bool stall = false;
        std::size_t cap = 8u << 20;
    };
    // The cases with a bad status, a refusal or a stall carry "[]", which is valid JSON, so the
    // body is not what makes them fail. In the case over its cap the list itself is good and the
    // limit of 100 bytes is the cause.
    const Case cases[] = {
        {"server error", 500, "[]"},
        {"not found", 404, "[]"},
        {"not JSON", 200, "<html>oops</html>"},
        {"not an array", 200, R"({"ShortName":"en-US-AriaNeural"})"},
        {"over its cap", 200, testing::default_voice_list_json(), false, false, 100},
        {"refused", 200, "[]", true},
        {"stalled", 200, "[]", false, true},
    };
    for (const Case& c : cases) {
        FakeVoiceService fake;
        fake.set_voice_list(c.status, c.body);
        fake.set_refuse(c.refuse);
        if (c.stall) fake.set_stall(FakeVoiceStall::before_answer);
        OnlineVoiceConfig config = config_for(fake);
        config.max_voice_list_bytes = c.cap;
        // These short limits matter for the stalled case, which has to end by itself well before
        // HANG.
        config.connect_timeout = milliseconds(500);
        config.request_timeout = milliseconds(700);
        OnlineVoiceClient client(config, testing::linux_voice_network());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(client.voice_list(), OnlineVoiceError) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, HANG) << c.name;
    }
}

}  // namespace
}  // namespace lirevo
