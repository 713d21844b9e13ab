// The online voice client against the loopback fake of the service, over ws:// and wss://.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_voice_service.hpp"
#include "linux_network.hpp"
#include "speech/online_voice_client.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using std::chrono::milliseconds;
using testing::FakeVoiceGarbage;
using testing::FakeVoiceService;
using testing::FakeVoiceServiceOptions;
using testing::FakeVoiceStall;

constexpr const char* VOICE = "en-US-AriaNeural";
constexpr const char* TEXT = "Hello, brave new world.";

// Bounds that only catch a hang: every case here ends in well under a second.
constexpr auto HANG = std::chrono::seconds(8);

bool looks_like_mp3(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    if (bytes.compare(0, 3, "ID3") == 0) return true;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0;  // an MPEG audio frame's sync bits
}

FakeVoiceServiceOptions tls_options(std::string host = "localhost") {
    FakeVoiceServiceOptions options;
    options.tls = true;
    options.host = std::move(host);
    return options;
}

class OnlineVoice : public ::testing::Test {
  protected:
    void SetUp() override {
        set_online_voice_clock_skew(0);
        testing::write_file(out_, "");
    }

    // The fake's configuration with short bounds.
    static OnlineVoiceConfig config_for(const FakeVoiceService& fake) {
        OnlineVoiceConfig config = fake.client_config();
        config.connect_timeout = milliseconds(3000);
        config.read_timeout = milliseconds(3000);
        config.request_timeout = milliseconds(6000);
        return config;
    }

    std::string audio() const { return testing::read_file(out_); }

    testing::TempDir dir_;
    const std::filesystem::path out_ = dir_ / "chunk.mp3";
};

struct Transport {
    const char* name;
    bool tls;
    const char* host;
};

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

    const auto served = FakeVoiceService::audio_for(TEXT, VOICE, "+25%");
    EXPECT_TRUE(looks_like_mp3(audio()));
    EXPECT_EQ(audio(), served->mp3);

    std::vector<std::string> texts;
    for (const WordTiming& w : words) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "brave", "new", "world"}));
    double last_start = -1;
    for (const WordTiming& w : words) {
        EXPECT_GT(w.start, last_start) << w.text;
        EXPECT_GT(w.duration, 0) << w.text;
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
    EXPECT_EQ(fake.last_rejection(), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, OnlineVoiceTransport,
                         ::testing::Values(Transport{"plain", false, "127.0.0.1"},
                                           Transport{"tls_by_name", true, "localhost"},
                                           Transport{"tls_by_address", true, "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnlineVoice, PlainSynthesisAsksForNoWordBoundaries) {
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    client.synthesize(TEXT, VOICE, "+0%", out_, nullptr);
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);
    const auto seen = fake.last_request();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->word_boundaries);
    EXPECT_NE(seen->config_body.find(R"("wordBoundaryEnabled":"false")"), std::string::npos);
}

TEST_F(OnlineVoice, MarkupAndControlCharactersArriveAsPlainText) {
    FakeVoiceService fake;
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    std::vector<WordTiming> words;
    client.synthesize("Fish & <chips> \"now\"\x01 isn't it", VOICE, "-37%", out_, &words);
    const auto seen = fake.last_request();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, "Fish & <chips> \"now\"  isn't it");
    EXPECT_EQ(words.size(), FakeVoiceService::words_of(seen->text).size());
    EXPECT_FALSE(audio().empty());
}

TEST_F(OnlineVoice, ServiceWithoutWordBoundariesGivesAudioAndNoWords) {
    FakeVoiceService fake;
    fake.set_word_boundaries(false);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    std::vector<WordTiming> words;
    client.synthesize(TEXT, VOICE, "+0%", out_, &words);
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);
}

TEST_F(OnlineVoice, RefusedUpgradeIsAnErrorAfterOneRetry) {
    FakeVoiceService fake;
    fake.set_refuse(true);
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
    EXPECT_EQ(fake.upgrade_requests(), 2);
    EXPECT_EQ(audio(), "");
}

TEST_F(OnlineVoice, WrongTokenIsRefused) {
    FakeVoiceService fake;
    OnlineVoiceConfig config = config_for(fake);
    config.trusted_client_token = "FEDCBA9876543210FEDCBA9876543210";
    OnlineVoiceClient client(config, testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
    EXPECT_EQ(fake.last_rejection(), "wrong trusted client token");
    EXPECT_EQ(fake.syntheses(), 0);
}

TEST_F(OnlineVoice, ClockSkewFromTheRefusalIsKeptForLaterTokens) {
    FakeVoiceService fake;
    fake.set_clock_offset(std::chrono::hours(2));
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());

    client.synthesize(TEXT, VOICE, "+0%", out_, nullptr);
    EXPECT_EQ(fake.upgrade_requests(), 2);  // refused once, then accepted
    EXPECT_NEAR(double(online_voice_clock_skew()), 7200.0, 2.0);
    EXPECT_EQ(audio(), FakeVoiceService::audio_for(TEXT, VOICE, "+0%")->mp3);

    // Later requests, of any client, start with the corrected clock.
    testing::write_file(out_, "");
    OnlineVoiceClient other(config_for(fake), testing::linux_voice_network());
    other.synthesize("Again.", VOICE, "+0%", out_, nullptr);
    EXPECT_EQ(fake.upgrade_requests(), 3);
    EXPECT_EQ(other.voice_list().size(), testing::default_voice_names().size());
    EXPECT_EQ(fake.voice_list_requests(), 1);
}

TEST_F(OnlineVoice, ConnectionsClosedBeforeTheEndOfTheTurnFail) {
    FakeVoiceService fake;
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
        words.clear();
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, &words), OnlineVoiceError);
        EXPECT_TRUE(words.empty()) << "no words from a failed synthesis";
    }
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
        FakeVoiceService gone;
        config = config_for(gone);
    }
    OnlineVoiceClient client(config, testing::linux_voice_network());
    EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError);
}

TEST_F(OnlineVoice, StalledServiceFailsWithinTheBound) {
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
        OnlineVoiceConfig config = fake.client_config();
        config.connect_timeout = c.connect;
        config.read_timeout = c.read;
        config.request_timeout = c.request;
        OnlineVoiceClient client(config, testing::linux_voice_network());
        std::vector<WordTiming> words;
        const auto start = std::chrono::steady_clock::now();
        try {
            client.synthesize(TEXT, VOICE, "+0%", out_, &words);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const OnlineVoiceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, HANG) << c.name;
        EXPECT_TRUE(words.empty()) << c.name;
    }
}

TEST_F(OnlineVoice, GarbageFromTheServiceIsAnError) {
    struct Case {
        const char* name;
        FakeVoiceGarbage garbage;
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
        if (!c.trust) config.ca_file.clear();
        OnlineVoiceClient client(config, testing::linux_voice_network());
        EXPECT_THROW(client.synthesize(TEXT, VOICE, "+0%", out_, nullptr), OnlineVoiceError)
            << c.name;
        EXPECT_EQ(fake.upgrade_requests(), 0) << c.name << ": nothing may be sent";
        EXPECT_THROW(client.voice_list(), OnlineVoiceError) << c.name;
        EXPECT_EQ(fake.voice_list_requests(), 0) << c.name;
    }
}

TEST_F(OnlineVoice, ConcurrentSynthesesKeepTheirOwnAudioAndWords) {
    FakeVoiceService fake(tls_options());
    OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
    const std::vector<std::string> texts = {"One small step.", "Two big leaps ahead.",
                                            "Three quick brown foxes jump."};
    std::vector<std::vector<WordTiming>> words(texts.size());
    std::vector<std::string> errors(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        testing::write_file(dir_ / std::to_string(i), "");
        threads.emplace_back([&, i] {
            try {
                client.synthesize(texts[i], VOICE, "+0%", dir_ / std::to_string(i), &words[i]);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (std::thread& t : threads) t.join();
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
        options.host = tls ? "localhost" : "127.0.0.1";
        FakeVoiceService fake(options);
        OnlineVoiceClient client(config_for(fake), testing::linux_voice_network());
        EXPECT_EQ(client.voice_list(), testing::default_voice_names()) << (tls ? "https" : "http");
        EXPECT_EQ(fake.voice_list_requests(), 1);
    }
}

TEST_F(OnlineVoice, VoiceListFailuresAreErrors) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool refuse = false;
        bool stall = false;
        std::size_t cap = 8u << 20;
    };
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
