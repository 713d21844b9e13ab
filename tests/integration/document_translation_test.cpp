// Document translation over the real HTTP client against the loopback stand-in of the
// service: every way the service can fail reaches the caller as a failure, in bounded time,
// and a retry that fails leaves the first answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/service_config.hpp"
#include "base/settings_store.hpp"
#include "fake_translation_service.hpp"
#include "language/online_translation_client.hpp"
#include "platform/linux/curl_http.hpp"
#include "test_support.hpp"
#include "tools/text_translation.hpp"
#include "tools/translate_api.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::HttpRequest;
using Kind = TranslationError::Kind;

// Sends document texts through translate_document_text() and the real curl client to a fake
// translation service on the loopback address. SetUp() wires process-wide state: the HTTP client,
// the settings directory and a services file that names the fake's URL. Each test then installs a
// handler that decides the replies, and checks the returned text, the kind of the TranslationError
// or the recorded requests. TearDown() takes the HTTP client out again so that it is not left set
// for later tests.
class DocumentTranslation : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("no_proxy", "127.0.0.1", 1);
        // Clears any translator that was set earlier in the process, so that the translation
        // really goes through the HTTP client installed next.
        set_online_translator({});
        set_online_translation_http(linux_backend::make_curl_http_client());
        configure_persistence(dir / "config", nullptr, {});
        // Written once the fake exists, since its URL is known only then, and before
        // configure_services() is pointed at the file.
        testing::write_file(dir / "services.json", R"({"translation": {"url": ")" + service.url() +
                                                       R"(", "client": "gtx"}})");
        configure_services(dir / "services.json");
    }
    void TearDown() override { set_online_translation_http(nullptr); }

    testing::TempDir dir;
    testing::FakeTranslationService service;
};

// Each failure with the text the dialog shows for it: the service out of reach, or an error of
// the service (its status, or an answer that cannot be read).
TEST_F(DocumentTranslation, FailuresOfTheServiceFailTheTranslation) {
    struct Case {
        const char* name;
        FakeReply reply;
        Kind kind;
        const char* shown;
    };
    FakeReply closed;
    closed.mode = FakeReply::Mode::close;
    FakeReply truncated;
    truncated.mode = FakeReply::Mode::raw;
    truncated.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"sentences\":";
    const Case cases[] = {
        {"rate limited", FakeReply::json("{}", 429), Kind::refused, "service_error"},
        {"server error", FakeReply::json("oops", 500), Kind::refused, "service_error"},
        {"connection reset", closed, Kind::unreachable, "no_connection"},
        {"cut short", truncated, Kind::unreachable, "no_connection"},
        {"nested arrays instead of dj=1", FakeReply::json(R"([[["Hallo","Hello"]],null,"en"])"),
         Kind::bad_answer, "service_error"},
        {"not JSON", FakeReply::json("<html>busy</html>"), Kind::bad_answer, "service_error"},
        {"no sentences", FakeReply::json(R"({"src":"en"})"), Kind::bad_answer, "service_error"},
    };
    for (const Case& c : cases) {
        service.set_handler([&](const HttpRequest&) { return c.reply; });
        try {
            translate_document_text("Hello there", "en", "de");
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const TranslationError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
            EXPECT_STREQ(translation_failure_key(error), c.shown) << c.name;
        }
    }

    // Nobody listening on the service's port: no connection.
    testing::write_file(dir / "closed.json",
                        R"({"translation": {"url": "http://127.0.0.1:1", "client": "gtx"}})");
    configure_services(dir / "closed.json");
    try {
        translate_document_text("Hello there", "en", "de");
        ADD_FAILURE() << "closed port: no failure";
    } catch (const TranslationError& error) {
        EXPECT_STREQ(translation_failure_key(error), "no_connection") << error.what();
    }
}

TEST_F(DocumentTranslation, AStalledServiceFailsWithinTheRequestBound) {
    FakeReply stall;
    stall.mode = FakeReply::Mode::stall;
    // A copy: the service may still be answering the abandoned request when this test ends.
    service.set_handler([stall](const HttpRequest&) { return stall; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(translate_document_text("Hello there", "en", "de"), TranslationError);
    const auto took = std::chrono::steady_clock::now() - start;
    const OnlineTranslationConfig config = online_translation_config_from_services();
    // The limit is read from the same configuration the client uses, so it follows a changed
    // timeout; 3 s are allowed on top for a slow machine.
    EXPECT_LT(took, config.total_timeout + 3s);
}

TEST_F(DocumentTranslation, TheWholeTextGoesInOneRequestAndAFailedRetryKeepsTheFirstAnswer) {
    const std::string text = "alpha beta gamma delta\n\nepsilon zeta";
    int count = 0;
    service.set_handler([&](const HttpRequest& request) {
        ++count;
        // The first answer is the source text itself, and the two requests counted below show that
        // the client then asks again. That second request gets a 503, and the result must still be
        // the first answer.
        if (count == 1) return FakeReply::sentences({request.form().at("q")});
        return FakeReply::json("{}", 503);
    });
    EXPECT_EQ(translate_document_text(text, "auto", "de"), text);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The blank line between the paragraphs must not split the text into several requests.
    EXPECT_EQ(requests[0].form().at("q"), text);
    EXPECT_EQ(requests[0].form().at("sl"), "auto");
    EXPECT_EQ(requests[0].form().at("tl"), "de");

    service.set_handler(testing::FakeTranslationService::echo);
    // The echo handler puts the target language before the text, so the result shows that both
    // reached the service.
    EXPECT_EQ(translate_document_text("Hej", "da", "en"), "en:Hej");
}

}  // namespace
}  // namespace lirevo
