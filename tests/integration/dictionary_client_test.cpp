// The dictionary client over the Linux backend's HTTP client against the loopback stand-in of
// its three services: every answer shape, every failure, and the bounds on how long a lookup
// or a completion may take.

#include "tools/dictionary_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/service_config.hpp"
#include "fake_dictionary_service.hpp"
#include "platform/linux/curl_http.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using testing::DictionaryService;
using testing::FakeDictionaryService;
using testing::FakeReply;
using Clock = std::chrono::steady_clock;

// googletest builds a fresh fixture for each test, so answers set and requests recorded on the
// fake service do not carry over; only the HTTP client outlives a test. All three addresses lead
// to the one fake, so the request itself has to show which service is meant.
class DictionaryClientLoopback : public ::testing::Test {
  protected:
    // Runs before the suite's first test, and so before http() first builds the client. It keeps a
    // proxy named in the environment from taking the loopback requests.
    static void SetUpTestSuite() { ::setenv("no_proxy", "127.0.0.1", 1); }
    static std::shared_ptr<HttpClient> http() {
        static const std::shared_ptr<HttpClient> client = linux_backend::make_curl_http_client();
        return client;
    }
    // Sets the addresses only. The time limits keep their defaults, and a test that needs another
    // limit or address changes its own copy and passes that to client().
    DictionaryConfig config() const {
        DictionaryConfig c;
        c.completions_url = service.url();
        c.free_dict_url = service.url();
        c.wiktionary_url = service.url();
        return c;
    }
    DictionaryClient client(DictionaryConfig c) { return DictionaryClient(http(), std::move(c)); }
    DictionaryClient client() { return client(config()); }

    FakeDictionaryService service;
};

TEST_F(DictionaryClientLoopback, KnownWordFromTheFirstService) {
    service.answer(DictionaryService::free_dict, "hello", FakeDictionaryService::hello_entries());
    // The answer is stored under "hello", so it is found only if the lookup trims the blanks and
    // lowers the capitals before it asks.
    const Json answer = client().lookup("  HeLLo ");
    // Stops the test here on failure, because a not-found answer has no "data" for the checks
    // below to read.
    ASSERT_EQ(answer["found"], true);
    EXPECT_EQ(answer["word"], "hello");
    EXPECT_EQ(answer["source"], "free_dict");
    const Json& entries = answer["data"]["entries"];
    ASSERT_EQ(entries.size(), 1u);
    // The entry's own phonetic, and the audio of the first record that has text and audio.
    EXPECT_EQ(entries[0]["phonetic"], "h\u0259\u02c8l\u0259\u028a");
    EXPECT_EQ(entries[0]["audio"],
              "//ssl.gstatic.com/dictionary/static/sounds/20200429/hello--_gb_1.mp3");
    // The meanings must pass through untouched, so they are compared with those of the very body
    // the fake sent.
    EXPECT_EQ(entries[0]["meanings"],
              Json::parse(FakeDictionaryService::hello_entries().body)[0]["meanings"]);
    // The second service was never asked.
    EXPECT_TRUE(service.requests_to(DictionaryService::wiktionary).empty());
    const auto sent = service.requests_to(DictionaryService::free_dict);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v2/entries/en/hello");
    // Each kind of request has its own user agent: this one here, "Lirevo/1.0" for the Wiktionary
    // lookup and a longer text for the completions.
    EXPECT_EQ(sent[0].headers.at("user-agent"), "Mozilla/5.0");
}

TEST_F(DictionaryClientLoopback, UnknownToTheFirstKnownToWiktionary) {
    service.answer(DictionaryService::wiktionary, "hello",
                   FakeDictionaryService::wiktionary_hello());
    // The first service has no answer set, so it reports the word as unknown and the lookup moves
    // on. The word is lowered for the second service too, as the path checked below shows.
    const Json answer = client().lookup("Hello");
    ASSERT_EQ(answer["found"], true);
    EXPECT_EQ(answer["source"], "wiktionary");
    // The service's answer unchanged, member order included.
    EXPECT_EQ(answer["data"].dump(),
              Json::parse(FakeDictionaryService::wiktionary_hello().body).dump());
    const auto sent = service.requests_to(DictionaryService::wiktionary);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/rest_v1/page/definition/hello");
    EXPECT_EQ(sent[0].headers.at("user-agent"), "Lirevo/1.0");
}

TEST_F(DictionaryClientLoopback, UnknownToBoth) {
    // The whole object is compared, so a "failure" member would break the test: both services
    // answered, they just lack the word.
    EXPECT_EQ(client().lookup("zzqx"), (Json{{"found", false}}));
    // One request for each service, which also shows that an unknown word is not asked for again.
    EXPECT_EQ(service.requests().size(), 2u);
}

// What the first service may do instead of answering; each time the second is asked.
TEST_F(DictionaryClientLoopback, FirstServiceFailuresFallThroughToTheSecond) {
    FakeReply html = FakeReply::json("<html><body>Too many requests</body></html>", 429);
    html.content_type = "text/html";
    FakeReply reset;
    reset.mode = FakeReply::Mode::close;
    // The header promises 500 bytes but only 12 follow, so the transfer ends short. Status 200
    // alone must not make it count as an answer.
    FakeReply truncated;
    truncated.mode = FakeReply::Mode::raw;
    truncated.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n[{\"meanings\"";
    FakeReply garbage;
    garbage.mode = FakeReply::Mode::raw;
    garbage.raw = "SSH-2.0-OpenSSH_9.2\r\n";
    FakeReply redirect = FakeReply::json("", 302);  // to a port where nobody listens
    FakeReply chunked = FakeReply::json(R"({"title": "No Definitions Found"})", 200);
    chunked.chunked = true;
    // 5u << 20 is 5 242 880 blanks, and the brackets make it 5 242 882 bytes of valid JSON. The
    // body has to stay larger than the client's cap for this case to mean anything.
    FakeReply huge = FakeReply::json("[" + std::string(5u << 20, ' ') + "]");
    const std::pair<const char*, FakeReply> cases[] = {
        {"overloaded, HTML body", html},
        {"server error", FakeReply::json(R"({"error": "boom"})", 503)},
        {"connection reset", reset},
        {"body cut short", truncated},
        {"not HTTP", garbage},
        {"redirect elsewhere", redirect},
        {"an object instead of entries, chunked", chunked},
        {"entries without meanings", FakeReply::json(R"([{"word": "hello"}, {"meanings": []}])")},
        {"not JSON", FakeReply::json("[{\"word\": ")},
        {"over the answer cap", huge},
    };
    // Set once before the loop, as every case expects the second service to give this same answer.
    service.answer(DictionaryService::wiktionary, "hello",
                   FakeDictionaryService::wiktionary_hello());
    for (const auto& [what, reply] : cases) {
        // No word is named, so the reply stands for whatever the service is asked. Each pass
        // replaces the reply of the case before.
        service.fail(DictionaryService::free_dict, reply);
        const Json answer = client().lookup("hello");
        EXPECT_EQ(answer["found"], true) << what;
        EXPECT_EQ(answer["source"], "wiktionary") << what;
    }
}

TEST_F(DictionaryClientLoopback, SecondServiceFailuresGiveNotFound) {
    FakeReply reset;
    reset.mode = FakeReply::Mode::close;
    const std::pair<const char*, FakeReply> cases[] = {
        {"not found", FakeDictionaryService::wiktionary_not_found()},
        {"empty object", FakeReply::json("{}")},
        {"empty array", FakeReply::json("[]")},
        {"not JSON", FakeReply::json("<html>")},
        {"reset", reset},
        {"server error", FakeReply::json("{}", 500)},
    };
    // The first service has no answer set and so says in every case that it lacks the word. That
    // settles the result: even a reset or a 500 from the second leaves a plain not-found without a
    // "failure" member.
    for (const auto& [what, reply] : cases) {
        service.fail(DictionaryService::wiktionary, reply);
        EXPECT_EQ(client().lookup("hello"), (Json{{"found", false}})) << what;
    }
}

// When neither service has the word, the answer tells a word they lack from services that
// failed: a service that says it lacks the word wins over one that failed, and an error status
// or an unreadable answer over no connection.
TEST_F(DictionaryClientLoopback, WhyNothingWasFound) {
    const std::optional<FakeReply> unreachable;  // its address is a port nobody listens on
    // A connection that opens and is then closed without an answer counts as no connection, just
    // like a port that refuses.
    FakeReply reset;
    reset.mode = FakeReply::Mode::close;
    const FakeReply error = FakeReply::json(R"({"error": "boom"})", 500);
    const FakeReply not_json = FakeReply::json("<html>busy</html>");
    const Json not_found = {{"found", false}};
    const Json service_error = {{"found", false}, {"failure", "service_error"}};
    const Json no_connection = {{"found", false}, {"failure", "no_connection"}};
    struct Case {
        const char* what;
        std::optional<FakeReply> first, second;
        Json expected;
    };
    // With the first unreachable and the second answering 500, for example, the results are
    // no_connection and service_error, and the latter is reported. Swapping the roles, as in the
    // "not JSON" case, gives the same, so the order of the services does not matter.
    const Case cases[] = {
        {"both unreachable", unreachable, unreachable, no_connection},
        {"both reset", reset, reset, no_connection},
        {"both answer 500", error, error, service_error},
        {"first unreachable, second 500", unreachable, error, service_error},
        {"first not JSON, second unreachable", not_json, unreachable, service_error},
        {"first 500, second lacks the word", error, FakeDictionaryService::wiktionary_not_found(),
         not_found},
        {"first lacks the word, second unreachable", FakeDictionaryService::free_dict_not_found(),
         unreachable, not_found},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that an address changed for one case does not reach the
        // next.
        DictionaryConfig addresses = config();
        if (!c.first) addresses.free_dict_url = "http://127.0.0.1:1";
        if (!c.second) addresses.wiktionary_url = "http://127.0.0.1:1";
        // An empty optional is passed on here too. It has no effect on that case's result, since
        // the address set above already leads away from the fake.
        service.fail(DictionaryService::free_dict, c.first);
        service.fail(DictionaryService::wiktionary, c.second);
        EXPECT_EQ(client(addresses).lookup("light"), c.expected) << c.what;
    }
}

TEST_F(DictionaryClientLoopback, RefusedConnectionsEndAtOnce) {
    DictionaryConfig c = config();
    c.completions_url = c.free_dict_url = c.wiktionary_url = "http://127.0.0.1:1";
    const auto start = Clock::now();
    EXPECT_EQ(client(c).lookup("hello"), (Json{{"found", false}, {"failure", "no_connection"}}));
    // Completions report no reason for a failure: the caller gets an empty list, the same as for
    // no match.
    EXPECT_TRUE(client(c).get_suggestions_from_datamuse("hel").empty());
    EXPECT_LT(Clock::now() - start, 2s);
}

// A stalling service costs at most its deadline: a lookup ends within two of them.
TEST_F(DictionaryClientLoopback, StallingServicesAreCutAtTheirDeadlines) {
    FakeReply stall;
    stall.mode = FakeReply::Mode::stall;
    service.fail(DictionaryService::free_dict, stall);
    service.fail(DictionaryService::wiktionary, stall);
    DictionaryConfig c = config();
    // The limit holds for each service, not for the whole lookup.
    c.lookup_timeout = 700ms;
    auto start = Clock::now();
    EXPECT_EQ(client(c).lookup("hello"), (Json{{"found", false}, {"failure", "no_connection"}}));
    auto took = Clock::now() - start;
    // The lower bound shows that the services are asked one after the other and each is given its
    // full time: 700 ms + 700 ms = 1400 ms. Asked at the same time, they would end after about 700
    // ms. The upper bound leaves 1.5 s for a slow machine.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 1400ms + 1500ms);

    // The completions with the real bound of 3 s.
    service.fail(DictionaryService::completions, stall);
    start = Clock::now();
    // Uses the default configuration, since the shortened c only changes the lookup limit. The
    // lower bound below sits 100 ms under the 3 s to allow for timer rounding.
    EXPECT_TRUE(client().get_suggestions_from_datamuse("hel").empty());
    took = Clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 4500ms);
}

TEST_F(DictionaryClientLoopback, AWordOfTenThousandCharacters) {
    std::string word;
    for (int i = 0; i < 5000; ++i) word += "\u00e9a";  // 10 000 characters, 15 000 bytes
    const auto start = Clock::now();
    EXPECT_EQ(client().lookup(word), (Json{{"found", false}}));
    EXPECT_LT(Clock::now() - start, 3s);
    // Sent whole, each byte of the é encoded.
    const auto sent = service.requests_to(DictionaryService::free_dict);
    ASSERT_EQ(sent.size(), 1u);
    // Each é becomes %C3%A9, six characters, and the "a" stays as it is, so a round gives 7 and
    // the target is 19 + 35 000 = 35 019 long. The 19 is the length of the path before the word,
    // which the next check cuts off.
    EXPECT_EQ(sent[0].target.size(), std::string("/api/v2/entries/en/").size() + 5000 * 7);
    EXPECT_EQ(FakeDictionaryService::decoded(sent[0].target.substr(19)), word);
    // Known to the first service, it comes back as any word does.
    service.answer(DictionaryService::free_dict, word, FakeDictionaryService::hello_entries());
    // The answer carries the word that was asked for, although the entries are the ones used for
    // "hello". This second lookup has to follow the check for exactly one request.
    EXPECT_EQ(client().lookup(word)["word"], word);
}

TEST_F(DictionaryClientLoopback, CompletionsAsTheServiceAnswers) {
    service.answer(DictionaryService::completions, "hel",
                   FakeDictionaryService::titles(
                       "hel", {"hello", "help", "helicopter", "Hello Kitty", "h\u00e9las"}));
    // Order, capitals and accents of the titles are kept; "Hello Kitty" is not lowered.
    EXPECT_EQ(
        client().get_suggestions_from_datamuse("hel"),
        (std::vector<std::string>{"hello", "help", "helicopter", "Hello Kitty", "h\u00e9las"}));
    const auto sent = service.requests_to(DictionaryService::completions);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target,
              "/w/api.php?action=opensearch&search=hel&limit=15&namespace=0&format=json");
    EXPECT_EQ(sent[0].headers.at("user-agent"), "Lirevo/1.0 (educational app)");

    // The query goes as typed: blanks and capitals kept, encoded.
    service.answer(DictionaryService::completions, " Ice c",
                   FakeDictionaryService::titles(" Ice c", {"ice cream"}));
    // Unlike lookup(), which trims and lowers its word, so the fake's answer is stored under the
    // query with its leading blank.
    EXPECT_EQ(client().get_suggestions_from_datamuse(" Ice c"),
              std::vector<std::string>{"ice cream"});
    // The request for "hel" is still recorded, so the newest one is taken.
    EXPECT_EQ(service.requests_to(DictionaryService::completions).back().target,
              "/w/api.php?action=opensearch&search=%20Ice%20c&limit=15&namespace=0&format=json");

    // No match, and answers of other shapes.
    EXPECT_TRUE(client().get_suggestions_from_datamuse("zzqx").empty());
    service.fail(DictionaryService::completions, FakeReply::json(R"({"error": "x"})"));
    EXPECT_TRUE(client().get_suggestions_from_datamuse("hel").empty());
    service.fail(DictionaryService::completions, FakeReply::json(R"(["hel", []])", 503));
    EXPECT_TRUE(client().get_suggestions_from_datamuse("hel").empty());
}

TEST_F(DictionaryClientLoopback, HostsComeFromTheServicesFile) {
    testing::TempDir dir;
    testing::write_file(dir / "services.json",
                        R"({"dictionary": )" + service.services_section() + "}");
    // The services file is set for the whole process and has to be in place before the
    // configuration is read from it. The other tests of this fixture build their addresses from
    // the fake and do not depend on it.
    configure_services(dir / "services.json");
    const DictionaryConfig c = dictionary_config_from_services();
    EXPECT_EQ(c.completions_url, service.url());
    EXPECT_EQ(c.free_dict_url, service.url());
    EXPECT_EQ(c.wiktionary_url, service.url());
    service.answer(DictionaryService::free_dict, "hello", FakeDictionaryService::hello_entries());
    EXPECT_EQ(client(c).lookup("hello")["source"], "free_dict");

    // The shipped file names the public hosts over https.
    configure_services(std::filesystem::path(LIREVO_SOURCE_DIR) / "config" / "services.json");
    // Only read, never given to a client, so the test sends nothing to the public hosts.
    const DictionaryConfig shipped = dictionary_config_from_services();
    EXPECT_EQ(shipped.completions_url, "https://en.wiktionary.org");
    EXPECT_EQ(shipped.free_dict_url, "https://api.dictionaryapi.dev");
    EXPECT_EQ(shipped.wiktionary_url, "https://en.wiktionary.org");
}

}  // namespace
}  // namespace lirevo
