// The translation client against the loopback stand-in of the service, and the interface
// texts' cache file with that client behind it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/service_config.hpp"
#include "base/settings_store.hpp"
#include "fake_translation_service.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/linux/curl_http.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeTranslationService;
using testing::HttpRequest;
using Kind = TranslationError::Kind;

class TranslationClient : public ::testing::Test {
  protected:
    // Runs for this suite and again for InterfaceTexts, which inherits it; both get the same
    // client. no_proxy keeps a proxy set in the environment from catching the loopback requests.
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        // What the shell installs: the requests made without a client go through it.
        set_online_translation_http(shared_http());
    }
    static std::shared_ptr<HttpClient> shared_http() {
        // A function-local static: created at the first call and kept until the program ends, so
        // the client installed for requests without one stays valid across both suites.
        static const std::shared_ptr<HttpClient> client = linux_backend::make_curl_http_client();
        return client;
    }
    static HttpClient& http() { return *shared_http(); }
    void SetUp() override { configure_persistence(dir / "config", nullptr, {}); }

    // Built anew for each call, so a test can change its copy freely. The 4096 bytes are the cap
    // that the oversized answers in FailuresOfTheService must exceed.
    OnlineTranslationConfig config() const {
        OnlineTranslationConfig c;
        c.url = service.url();
        c.client = "gtx";
        c.connect_timeout = 2s;
        c.total_timeout = 2s;  // only a stalled answer ever reaches it
        c.max_answer_bytes = 4096;
        return c;
    }
    // The error a request ends with, or nothing when it succeeded.
    std::optional<TranslationError> failure(const std::string& text = "Hello") {
        try {
            // Catches only TranslationError. Another exception type passes through and fails the
            // test, so the client is held to reporting its failures as this one type.
            translate_online(http(), config(), text, "en", "de");
        } catch (const TranslationError& e) {
            return e;
        }
        return std::nullopt;
    }

    // Both are new for each test, so request counts start at zero and no cache or services file is
    // carried over.
    testing::TempDir dir;
    FakeTranslationService service;
};

TEST_F(TranslationClient, PostsTheFormToTheSinglePath) {
    // Each special character would break a form that is not escaped: & ends a field, = splits it,
    // + reads as a space and % starts an escape. The line break and the non-ASCII letters must
    // come through as well.
    const std::string text = "Fish & chips = 100% + \"more\"?\nÜber alles ✓";
    const OnlineTranslation result = translate_online(http(), config(), text, "auto", "de");
    // The service's default answer is the target language, a colon and the text it received, so
    // this also proves that the text arrived unchanged.
    EXPECT_EQ(result.text, "de:" + text);
    EXPECT_EQ(result.detected_source, "en");
    ASSERT_EQ(service.request_count(), 1u);
    const HttpRequest request = service.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/translate_a/single");
    EXPECT_EQ(request.query(), "client=gtx&dt=t&dj=1");
    EXPECT_EQ(request.headers.at("content-type"),
              "application/x-www-form-urlencoded;charset=UTF-8");
    // form() gives the decoded fields. Comparing the entire map also fails on an extra field, not
    // just on a missing one.
    const auto form = request.form();
    EXPECT_EQ(form,
              (std::map<std::string, std::string>{{"sl", "auto"}, {"tl", "de"}, {"q", text}}));
}

TEST_F(TranslationClient, ClientValueAndTrailingSlashOfTheAddress) {
    OnlineTranslationConfig c = config();
    // The client joins address and path with a single slash; "//translate_a" would not match the
    // expected target.
    c.url += "/";
    // Must be escaped as one value: & becomes %26 and = becomes %3D. Left as it is, it would add a
    // parameter x to the query.
    c.client = "at&x=1";
    translate_online(http(), c, "Hi", "en", "fr");
    EXPECT_EQ(service.requests().front().target, "/translate_a/single?client=at%26x%3D1&dt=t&dj=1");
}

TEST_F(TranslationClient, SentencesAreJoinedInOrderAndTransliterationsSkipped) {
    service.set_handler([](const HttpRequest&) {
        return FakeReply::json(R"({"sentences": [{"trans": "Hallo ", "orig": "Hello "},
            {"trans": "Welt.", "orig": "world."}, {"translit": "Hallo Velt", "src_translit": ""}],
            "src": "fr", "confidence": 0.9})");
    });
    const OnlineTranslation result =
        translate_online(http(), config(), "Hello world.", "auto", "de");
    // "Hallo " and "Welt." are joined as they are, with no space added, and the third entry is
    // passed over because it has no trans. The source language comes from src in the answer.
    EXPECT_EQ(result.text, "Hallo Welt.");
    EXPECT_EQ(result.detected_source, "fr");
}

TEST_F(TranslationClient, FailuresOfTheService) {
    // The kinds tell how far a request got: refused is an answer with an error or redirect status,
    // bad_answer a complete one whose content is unusable or too big, and unreachable means that
    // no complete HTTP answer came.
    struct Case {
        std::string what;
        FakeReply reply;
        Kind kind;
    };
    auto with_mode = [](FakeReply::Mode mode, std::string raw = "") {
        FakeReply reply;
        reply.mode = mode;
        reply.raw = std::move(raw);
        return reply;
    };
    // A chunked answer does not announce its length, so the cap has to hold while the data arrives
    // and not only by a look at Content-Length.
    auto chunked = [](std::string body) {
        FakeReply reply = FakeReply::json(std::move(body));
        reply.chunked = true;
        return reply;
    };
    // 5000 characters of text alone already exceed the cap of 4096 bytes, whatever the JSON around
    // them adds.
    const std::string big = FakeReply::sentences({std::string(5000, 'x')}).body;
    const std::vector<Case> cases = {
        {"rate limited", FakeReply::json(R"({"error": "slow down"})", 429), Kind::refused},
        {"server error", FakeReply::json("oops", 500), Kind::refused},
        {"redirect, not followed", FakeReply::json("", 302), Kind::refused},
        {"not JSON", FakeReply::json("<html>captcha</html>"), Kind::bad_answer},
        {"JSON but not an object", FakeReply::json(R"([[["Hallo","Hello"]],null,"en"])"),
         Kind::bad_answer},
        {"no sentences", FakeReply::json(R"({"src": "en"})"), Kind::bad_answer},
        {"sentences not a list", FakeReply::json(R"({"sentences": "Hallo"})"), Kind::bad_answer},
        {"empty sentences", FakeReply::json(R"({"sentences": [], "src": "en"})"), Kind::bad_answer},
        {"sentences without trans", FakeReply::json(R"({"sentences": [{"translit": "x"}, 3]})"),
         Kind::bad_answer},
        {"over the cap, with a length", FakeReply::json(big), Kind::bad_answer},
        {"over the cap, chunked", chunked(big), Kind::bad_answer},
        {"garbage instead of HTTP",
         with_mode(FakeReply::Mode::raw, std::string("\x01\xff garbage\r\n\r\n")),
         Kind::unreachable},
        {"closed without an answer", with_mode(FakeReply::Mode::close), Kind::unreachable},
        {"cut off in the middle",
         with_mode(FakeReply::Mode::raw, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"sen"),
         Kind::unreachable},
        {"stalls until the time-out", with_mode(FakeReply::Mode::stall), Kind::unreachable},
    };
    for (const Case& c : cases) {
        // Capturing by reference is enough: the case lives in the vector, and the handler is
        // replaced before the next request, also by the loop below.
        service.set_handler([&](const HttpRequest&) { return c.reply; });
        const auto error = failure();
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_EQ(error->kind(), c.kind) << c.what << ": " << error->what();
        // The message must not be empty, whichever kind it is.
        EXPECT_STRNE(error->what(), "") << c.what;
    }
    // Within the cap is fine, chunked or not.
    for (bool chunks : {false, true}) {
        // Counterpart to the oversized cases: 1500 characters stay below the cap, so an answer is
        // not rejected just for being chunked.
        service.set_handler([chunks](const HttpRequest&) {
            FakeReply reply = FakeReply::sentences({std::string(1500, 'y')});
            reply.chunked = chunks;
            return reply;
        });
        EXPECT_EQ(translate_online(http(), config(), "y", "en", "de").text, std::string(1500, 'y'));
    }
}

TEST_F(TranslationClient, UnusableAddressesAreRefusedWithoutARequest) {
    // The ftp address names the service's real port, so an attempt to connect there could show up.
    // The other cases are a missing address, a missing client value and a scheme that would read a
    // local file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "gtx"},
        {service.url(), ""},
        {"ftp://127.0.0.1:" + std::to_string(service.port()), "gtx"},
        {"file:///etc/passwd", "gtx"},
    };
    for (const auto& [url, client] : cases) {
        OnlineTranslationConfig c = config();
        c.url = url;
        c.client = client;
        try {
            translate_online(http(), c, "Hello", "en", "de");
            // Reached only if no exception came. ADD_FAILURE does not end the test, so the
            // remaining addresses are still tried.
            ADD_FAILURE() << url;
        } catch (const TranslationError& e) {
            EXPECT_EQ(e.kind(), Kind::unreachable) << url;
        }
    }
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(TranslationClient, NobodyListening) {
    OnlineTranslationConfig c = config();
    {
        // Lives only inside this block. Its address is well formed, but the service behind it is
        // gone by the time of the request.
        FakeTranslationService gone;
        c.url = gone.url();
    }
    try {
        translate_online(http(), c, "Hello", "en", "de");
        ADD_FAILURE() << "answered";
    } catch (const TranslationError& e) {
        EXPECT_EQ(e.kind(), Kind::unreachable) << e.what();
    }
}

TEST_F(TranslationClient, ServicesFileNamesTheServiceAndTheSeamReplacesIt) {
    testing::write_file(dir / "services.json",
                        R"({"translation": {"url": ")" + service.url() + R"(", "client": "at"}})");
    configure_services(dir / "services.json");
    // configure_services has to come first: this call and the translate_online without client and
    // config both depend on the file named there.
    const OnlineTranslationConfig c = online_translation_config_from_services();
    EXPECT_EQ(c.url, service.url());
    EXPECT_EQ(c.client, "at");
    EXPECT_EQ(translate_online("Hi", "en", "sv").text, "sv:Hi");
    EXPECT_EQ(service.requests().back().query(), "client=at&dt=t&dj=1");

    // While a translator is set, it answers in place of the service, and an empty function takes
    // it out again. The count of 2 below covers the calls before and after; the one in between
    // sent nothing.
    set_online_translator([](const std::string& text, const std::string&, const std::string&) {
        return OnlineTranslation{"seam:" + text, "xx"};
    });
    EXPECT_EQ(translate_online("Hi", "en", "sv").text, "seam:Hi");
    set_online_translator({});
    EXPECT_EQ(translate_online("Hi", "en", "sv").text, "sv:Hi");
    EXPECT_EQ(service.request_count(), 2u);

    // Valid JSON without a translation section. The file is configured again so that the new
    // content counts; the missing section then gives the same kind of error as a service that
    // cannot be reached.
    testing::write_file(dir / "services.json", R"({"voice": {}})");
    configure_services(dir / "services.json");
    try {
        translate_online("Hi", "en", "sv");
        ADD_FAILURE() << "no section, yet translated";
    } catch (const TranslationError& e) {
        EXPECT_EQ(e.kind(), Kind::unreachable);
    }
}

// The interface texts with the real client behind them.
class InterfaceTexts : public TranslationClient {
  protected:
    // The order matters: persistence first, then the services file with this test's address, and
    // the localization last, so that the first text already finds the service.
    void SetUp() override {
        TranslationClient::SetUp();
        testing::write_file(dir / "services.json", R"({"translation": {"url": ")" + service.url() +
                                                       R"(", "client": "gtx"}})");
        configure_services(dir / "services.json");
        start_run();
    }
    // Takes the localization off this test's directory, which is deleted together with the test
    // object.
    void TearDown() override { configure_localization({}); }
    // A new run of the program: the cache is read afresh from the file.
    void start_run() { configure_localization(dir / "data" / "Lirevo", clock); }
    std::filesystem::path cache_file() const {
        return dir / "data" / "Lirevo" / TRANSLATION_CACHE_FILE;
    }
    // Throws if the file is missing or is not JSON, so a cache that was not written fails the test
    // here.
    nlohmann::json cache_document() const {
        return nlohmann::json::parse(testing::read_file(cache_file()));
    }

    testing::FakeClock clock;
};

TEST_F(InterfaceTexts, CacheFileIsWrittenOncePerNewEntryAndReadOncePerRun) {
    // The placeholder is swapped for __PH0__ before the text goes out and put back in the answer,
    // so the service cannot translate the name inside the braces.
    EXPECT_EQ(translate_text("Icon for {button}", "it"), "it:Icon for {button}");
    EXPECT_EQ(service.requests().back().form().at("q"), "Icon for __PH0__");
    // The key is the English text in lower case with its placeholder restored; the value keeps its
    // spelling.
    EXPECT_EQ(cache_document(),
              (nlohmann::json{{"it", {{"icon for {button}", "it:Icon for {button}"}}}}));

    // A text from memory writes nothing.
    std::filesystem::remove(cache_file());
    // Found under the same lower-case key, so the answer has the spelling of the first request.
    // With the file removed just before, a write would bring it back and be noticed.
    EXPECT_EQ(translate_text("ICON FOR {button}", "it"), "it:Icon for {button}");
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
    EXPECT_EQ(service.request_count(), 1u);

    // A new entry writes the whole cache.
    EXPECT_EQ(translate_text("Close it", "it"), "it:Close it");
    // Both entries are in the file although it had been deleted, so it was written from memory and
    // not extended.
    EXPECT_EQ(
        cache_document(),
        (nlohmann::json{
            {"it", {{"icon for {button}", "it:Icon for {button}"}, {"close it", "it:Close it"}}}}));

    // The file is not read again during the run.
    testing::write_file(cache_file(), R"({"it": {"planted": "PLANTED"}})");
    // "PLANTED" would mean that the file was read again. Instead the service is asked a third
    // time, and saving its answer replaces the planted file, which is why the next run finds
    // "it:Planted".
    EXPECT_EQ(translate_text("Planted", "it"), "it:Planted");
    EXPECT_EQ(service.request_count(), 3u);

    // The next run starts from the file, without asking the service.
    start_run();
    EXPECT_EQ(translate_text("Close it", "it"), "it:Close it");
    EXPECT_EQ(translate_text("Planted", "it"), "it:Planted");
    EXPECT_EQ(translate_text("Icon for {button}", "it"), "it:Icon for {button}");
    // Still three: all three texts of the new run came from the file.
    EXPECT_EQ(service.request_count(), 3u);
}

TEST_F(InterfaceTexts, RateLimitedServiceShowsEnglishUntilItAnswersAgain) {
    service.set_handler([](const HttpRequest&) { return FakeReply::json("{}", 429); });
    // Italian has no built-in rows: its texts go to the service.
    EXPECT_EQ(get_text("toolbar_compact_mode", "it"), "Compact toolbar");
    EXPECT_EQ(get_text("cancel", "it"), "Cancel");
    EXPECT_EQ(service.request_count(), 1u) << "the window waits for one failure, not for each text";
    EXPECT_FALSE(std::filesystem::exists(cache_file()));

    service.set_handler(&FakeTranslationService::echo);
    clock.advance(detail::SERVICE_RETRY_AFTER);
    EXPECT_EQ(get_text("cancel", "it"), "it:Cancel");
    EXPECT_EQ(get_text("close", "de"), "Schließen") << "built in, whatever the service does";
    EXPECT_EQ(service.request_count(), 2u);
}

}  // namespace
}  // namespace lirevo
