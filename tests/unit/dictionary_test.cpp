// The dictionary: the answer shapes of both lookup services and of the completions, the
// phonetic choice, the requests as they go out, the saved words (order, cap, trimming), and
// the dialog's API on the fake platform (ready record, lookups counted, speech and recorded
// pronunciations through the speech engine, opening with a word).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/bridge/runtime_state.hpp"
#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "platform/fake/fake_platform.hpp"
#include "speech/speech_engine.hpp"
#include "test_support.hpp"
#include "tools/dictionary_client.hpp"
#include "tools/search_api.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds (at most 5 s).
void wait_until(const std::function<bool()>& condition) {
    // The steady clock keeps the limit right if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The condition is evaluated once more here, so it must bear repeated calls. A failure leaves
    // only this helper, and the calling test runs on.
    ASSERT_TRUE(condition());
}

// ---- answer shapes ----

TEST(DictionaryPhonetic, ChoiceFollowsTheRecordsWithTextAndAudio) {
    // A record with both text and audio is preferred to earlier ones with only one of them, so
    // that the spelling shown and the sound played belong together. Only without such a record are
    // the two picked separately.
    struct Case {
        const char* what;
        const char* entry;
        const char* phonetic;
        const char* audio;
    };
    // In the third case the first text is empty and is passed over, so the text comes from the
    // third record and the audio from the second. Members of a wrong type are treated like missing
    // ones and never cause an error.
    const Case cases[] = {
        {"the third has both, the first only text: the third gives text and audio",
         R"({"phonetics": [{"text": "/a/"}, {"audio": "x.mp3"}, {"text": "/c/", "audio": "c.mp3"}]})",
         "/c/", "c.mp3"},
        {"the entry's own phonetic wins for the text, the record's audio stays",
         R"({"phonetic": "own", "phonetics": [{"text": "/a/"}, {"text": "/c/", "audio": "c.mp3"}]})",
         "own", "c.mp3"},
        {"no record with both: the first text and the first audio, each on its own",
         R"({"phonetics": [{"text": ""}, {"audio": "b.mp3"}, {"text": "/c/"}, {"audio": "d.mp3"}]})",
         "/c/", "b.mp3"},
        {"no record with both, own phonetic: own text, first audio",
         R"({"phonetic": "own", "phonetics": [{"text": "/a/"}, {"audio": "b.mp3"}]})", "own",
         "b.mp3"},
        {"empty strings count as missing",
         R"({"phonetic": "", "phonetics": [{"text": "", "audio": "a.mp3"}, {"text": "/b/", "audio": ""}]})",
         "/b/", "a.mp3"},
        {"no phonetics at all", R"({"phonetic": "own"})", "own", ""},
        {"phonetics of another shape, records of another shape",
         R"({"phonetics": {"text": "/a/"}, "phonetic": 5})", "", ""},
        {"records that are not records, members that are not texts",
         R"({"phonetics": ["/a/", {"text": 1, "audio": true}, {"text": "/c/"}]})", "/c/", ""},
    };
    for (const Case& c : cases) {
        const PhoneticChoice choice = choose_phonetic(Json::parse(c.entry));
        EXPECT_EQ(choice.phonetic, c.phonetic) << c.what;
        EXPECT_EQ(choice.audio, c.audio) << c.what;
    }
}

// Of five elements two survive: those with a non-empty list of meanings. Each is reduced to
// phonetic, audio and meanings, and audio is an empty string when there is none, so the page can
// rely on the member. The meanings themselves pass through whole, unknown members included.
TEST(DictionaryAnswers, FirstServiceKeepsEntriesWithMeaningsExactlyAsSent) {
    const Json answer = Json::parse(R"([
        {"word": "hello", "phonetics": [{"text": "/h/", "audio": "h.mp3"}],
         "meanings": [{"partOfSpeech": "noun", "definitions": [{"definition": "a greeting", "example": "hello!"}],
                       "zeta": 1, "alpha": 2}]},
        {"word": "hello", "meanings": []},
        {"word": "hello"},
        "not a record",
        {"word": "hello", "phonetic": "/p/", "meanings": [{"partOfSpeech": "verb"}]}])");
    const auto data = free_dict_data(answer);
    ASSERT_TRUE(data);
    const Json expected = Json::parse(R"({"entries": [
        {"phonetic": "/h/", "audio": "h.mp3",
         "meanings": [{"partOfSpeech": "noun", "definitions": [{"definition": "a greeting", "example": "hello!"}],
                       "zeta": 1, "alpha": 2}]},
        {"phonetic": "/p/", "audio": "", "meanings": [{"partOfSpeech": "verb"}]}]})");
    EXPECT_EQ(*data, expected);
    // Member order is the service's, as the page sees it.
    EXPECT_EQ(data->dump(), expected.dump());
}

// Nothing here has a usable list of meanings, so the result is empty rather than a record with no
// entries. The lookup needs that difference to go on to the second service.
TEST(DictionaryAnswers, FirstServiceAnswersOfOtherShapesGiveNothing) {
    const char* shapes[] = {
        R"([])",
        R"({"title": "No Definitions Found", "message": "...", "resolution": "..."})",
        R"([{"word": "x"}, {"meanings": []}, {"meanings": {"a": 1}}])",
        R"("hello")",
        R"(null)",
        R"([1, 2, 3])",
    };
    for (const char* shape : shapes) EXPECT_FALSE(free_dict_data(Json::parse(shape))) << shape;
}

// Null and empty containers or strings are empty, but 0 and false are values. An object with one
// member is not empty even if that member is an empty list, which is why a lookup answered with
// {"en": []} counts as found.
TEST(DictionaryAnswers, EmptyDataOfTheSecondService) {
    const std::pair<const char*, bool> cases[] = {
        {"null", true},           {"{}", true},      {"[]", true},
        {R"("")", true},          {"0", false},      {"false", false},
        {R"({"en": []})", false}, {R"("x")", false},
    };
    for (const auto& [text, empty] : cases)
        EXPECT_EQ(is_empty_data(Json::parse(text)), empty) << text;
}

// The body has the form of an opensearch answer: the query, then the list of completions. One
// element that is not a string discards the whole list, and a body that is not JSON gives an empty
// list instead of an exception.
TEST(DictionaryAnswers, SuggestionsAreTheSecondElementCut) {
    struct Case {
        const char* body;
        // Upper limit on the result: with 2, the three completions a, b and c are cut to a and b.
        std::size_t max;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {R"(["hel", ["hello", "help", "Hello Kitty", "hélas"], ["", "", "", ""], []])",
         15,
         {"hello", "help", "Hello Kitty", "h\u00e9las"}},
        {R"(["hel", ["a", "b", "c"]])", 2, {"a", "b"}},
        {R"(["zzqx", [], [], []])", 15, {}},
        {R"(["hel"])", 15, {}},
        {R"(["hel", "hello"])", 15, {}},
        {R"({"hel": ["hello"]})", 15, {}},
        {R"(["hel", ["hello", 5]])", 15, {}},
        {"<html>busy</html>", 15, {}},
        {"", 15, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_suggestions(c.body, c.max), c.expected) << c.body;
}

TEST(DictionaryWords, EncodingAndNormalising) {
    // The second argument names characters to leave as they are, so the slash becomes %2F without
    // it and stays with it. Encoding works on UTF-8 bytes, which turns one accented letter into
    // two escapes, %C3%A9.
    EXPECT_EQ(percent_encode("a b/c_d.e-f~g"), "a%20b%2Fc_d.e-f~g");
    EXPECT_EQ(percent_encode("a b/c_d.e-f~g", "/"), "a%20b/c_d.e-f~g");
    EXPECT_EQ(percent_encode("h\u00e9las?&=#+%", "/"), "h%C3%A9las%3F%26%3D%23%2B%25");
    // Trimming covers Unicode spaces such as the no-break and the ideographic one, and
    // lower-casing covers letters beyond ASCII. Spaces inside a phrase are kept.
    const std::pair<const char*, const char*> words[] = {
        {"  Hello \t", "hello"},
        {"\u00a0\u3000\u00c9T\u00c9\u2003", "\u00e9t\u00e9"},
        {" \n\t ", ""},
        {"", ""},
        {"Ice Cream", "ice cream"},
    };
    for (const auto& [raw, expected] : words) EXPECT_EQ(normalize_word(raw), expected) << raw;
}

// ---- the requests, on the fake network ----

class DictionaryClientTest : public ::testing::Test {
  protected:
    // The completions address ends in a slash and the others do not. The expected request
    // addresses hold no double slash, so the client has to cope with both spellings.
    DictionaryClientTest() {
        config.completions_url = "https://complete.test/";
        config.free_dict_url = "https://free.test";
        config.wiktionary_url = "https://wikt.test";
    }
    // Answers by address prefix (status -1: an answer over its cap); anything else is
    // refused.
    void answer(std::vector<std::tuple<std::string, int, std::string>> table) {
        // The table is captured by value because the handler outlives this call. The first
        // matching prefix wins, so a more specific address has to come before a shorter one.
        http->answer = [table](const HttpRequest& request) -> NetResult<HttpResponse> {
            for (const auto& [prefix, status, body] : table) {
                if (request.url.rfind(prefix, 0) == 0) {
                    if (status < 0) return NetError{NetErrorKind::too_large, "too large"};
                    HttpResponse response;
                    response.status = status;
                    response.body = body;
                    return response;
                }
            }
            // Services left out of a table thus look unreachable, which the lookup cases use for
            // their "unreachable" rows.
            return NetError{NetErrorKind::connect, "refused"};
        };
    }
    std::shared_ptr<fake::FakeHttpClient> http = std::make_shared<fake::FakeHttpClient>();
    DictionaryConfig config;
    // Builds a new client on each call, so a test may change config or replace http beforehand and
    // the next call picks it up.
    DictionaryClient client() { return DictionaryClient(http, config); }
};

// Unlike a lookup, a completion request sends the query as typed: the leading space becomes %20,
// the capital stays and the slash is not escaped.
TEST_F(DictionaryClientTest, CompletionRequestAsTheServiceExpects) {
    answer({{"https://complete.test/w/api.php", 200, R"(["Ice c", ["ice cream"]])"}});
    EXPECT_EQ(client().get_suggestions_from_datamuse(" Ice c/", 15),
              std::vector<std::string>{"ice cream"});
    const auto sent = http->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url,
              "https://complete.test/w/api.php?action=opensearch&search=%20Ice%20c/&limit=15"
              "&namespace=0&format=json");
    ASSERT_FALSE(sent[0].headers.empty());
    EXPECT_EQ(sent[0].headers[0].name, "User-Agent");
    EXPECT_EQ(sent[0].headers[0].value, "Lirevo/1.0 (educational app)");
    // The connect timeout is held within the total, as a longer one could never take effect.
    EXPECT_EQ(sent[0].total_timeout, 3000ms);
    EXPECT_LE(sent[0].connect_timeout, 3000ms);
}

// The no-break space counts as blank too, so a query of nothing but spaces is dropped before a
// request is built.
TEST_F(DictionaryClientTest, BlankQueriesMakeNoRequest) {
    for (const char* query : {"", " ", "\t\n", "\u00a0"}) {
        EXPECT_TRUE(client().get_suggestions_from_datamuse(query).empty());
    }
    EXPECT_TRUE(http->requests().empty());
}

// The word is trimmed and lower-cased once and then used for both addresses and for the answer.
// The 404 of the first service does not end the lookup; it moves on to the second.
TEST_F(DictionaryClientTest, LookupAsksTheServicesInOrderWithTheLowerCasedWord) {
    answer({{"https://free.test/", 404, R"({"title": "No Definitions Found"})"},
            {"https://wikt.test/", 200, R"({"en": [{"partOfSpeech": "Noun"}], "fr": []})"}});
    const Json found = client().lookup("  Caf\u00c9 ");
    EXPECT_EQ(found, Json::parse(R"({"found": true, "word": "caf\u00e9", "source": "wiktionary",
                                     "data": {"en": [{"partOfSpeech": "Noun"}], "fr": []}})"));
    // The log keeps the order of sending. Each service gets its own User-Agent and its own four
    // seconds, so a lookup can take the sum of both.
    const auto sent = http->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "https://free.test/api/v2/entries/en/caf%C3%A9");
    EXPECT_EQ(sent[0].headers[0].value, "Mozilla/5.0");
    EXPECT_EQ(sent[0].total_timeout, 4000ms);
    EXPECT_EQ(sent[1].url, "https://wikt.test/api/rest_v1/page/definition/caf%C3%A9");
    EXPECT_EQ(sent[1].headers[0].value, "Lirevo/1.0");
    EXPECT_EQ(sent[1].total_timeout, 4000ms);
}

// The second service is asked only when the first gives no usable entry, hence one request in the
// first case and two in the others.
TEST_F(DictionaryClientTest, LookupOutcomes) {
    const std::string entries =
        R"([{"phonetics": [{"text": "/h/", "audio": "//a.test/h.mp3"}], "meanings": [{"partOfSpeech": "noun"}]}])";
    struct Case {
        const char* what;
        std::vector<std::tuple<std::string, int, std::string>> table;
        const char* expected;  // the answer, or null for {"found": false}
        std::size_t requests;
    };
    // When nothing is found, the reasons have a ranking. A service that says the word is unknown,
    // by a 404 or by empty data, gives a plain "not found" even if the other one failed. Otherwise
    // any broken answer gives service_error, and no_connection is left for the case where neither
    // could be reached.
    const Case cases[] = {
        {"first service knows it",
         {{"https://free.test/", 200, entries}},
         R"({"found": true, "word": "hello", "source": "free_dict", "data": {"entries": [
             {"phonetic": "/h/", "audio": "//a.test/h.mp3", "meanings": [{"partOfSpeech": "noun"}]}]}})",
         1},
        {"first service's entries all lack meanings: the second is asked",
         {{"https://free.test/", 200, R"([{"word": "hello"}])"},
          {"https://wikt.test/", 200, R"({"en": []})"}},
         R"({"found": true, "word": "hello", "source": "wiktionary", "data": {"en": []}})",
         2},
        {"first overloaded with HTML",
         {{"https://free.test/", 503, "<html>busy</html>"},
          {"https://wikt.test/", 200, R"(["any", "shape"])"}},
         R"({"found": true, "word": "hello", "source": "wiktionary", "data": ["any", "shape"]})",
         2},
        {"first answers bad JSON",
         {{"https://free.test/", 200, "[{"},
          {"https://wikt.test/", 404, R"({"title": "Not found."})"}},
         nullptr,
         2},
        {"second answers empty data", {{"https://wikt.test/", 200, "{}"}}, nullptr, 2},
        {"first not found, second unreachable",
         {{"https://free.test/", 404, R"({"title": "No Definitions Found"})"}},
         nullptr,
         2},
        {"first unreachable, second not found",
         {{"https://wikt.test/", 404, R"({"title": "Not found."})"}},
         nullptr,
         2},
        // Nothing said the word is unknown: the page is told why nothing came.
        {"second answers bad JSON",
         {{"https://wikt.test/", 200, "<html>"}},
         R"({"found": false, "failure": "service_error"})",
         2},
        {"both answer with an error status",
         {{"https://free.test/", 500, "{}"}, {"https://wikt.test/", 503, "busy"}},
         R"({"found": false, "failure": "service_error"})",
         2},
        {"first answers another shape, second over its cap",
         {{"https://free.test/", 200, R"({"title": "odd"})"}, {"https://wikt.test/", -1, ""}},
         R"({"found": false, "failure": "service_error"})",
         2},
        {"both unreachable", {}, R"({"found": false, "failure": "no_connection"})", 2},
    };
    for (const Case& c : cases) {
        // A new fake for each case starts the request count at zero. It has to be made before
        // answer(), which installs its handler on the current one.
        http = std::make_shared<fake::FakeHttpClient>();
        answer(c.table);
        const Json got = client().lookup("Hello");
        // A plain "not found" has no failure member at all, and the comparison would notice an
        // extra one.
        const Json expected = c.expected ? Json::parse(c.expected) : Json{{"found", false}};
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(http->requests().size(), c.requests) << c.what;
    }
}

// An empty address or one with a scheme other than the web's is skipped before the network is
// used. No failure is reported, as no service was tried.
TEST_F(DictionaryClientTest, UnconfiguredOrUnsafeHostsAreNeverAsked) {
    config.free_dict_url = "";
    config.wiktionary_url = "file:///etc";
    config.completions_url = "ftp://complete.test";
    EXPECT_EQ(client().lookup("hello"), (Json{{"found", false}}));
    EXPECT_TRUE(client().get_suggestions_from_datamuse("hel").empty());
    EXPECT_TRUE(http->requests().empty());
}

// After trimming nothing is left to ask for, so the answer is the plain "not found" without a
// failure.
TEST_F(DictionaryClientTest, BlankWordMakesNoRequest) {
    EXPECT_EQ(client().lookup(" \t "), (Json{{"found", false}}));
    EXPECT_TRUE(http->requests().empty());
}

// ---- saved words ----

TEST(SavedWords, NewestFirstEachOnceAtMostThreeHundred) {
    // The number serves as both name and time, so w299 is the newest. The function returns the new
    // list, which has to be assigned back.
    Json stored = Json::array();
    for (int i = 0; i < 300; ++i) stored = with_saved_word(stored, "w" + std::to_string(i), i);
    ASSERT_EQ(stored.size(), 300u);
    EXPECT_EQ(stored.front()["word"], "w299");
    EXPECT_EQ(stored.back()["word"], "w0");
    // The 301st distinct word pushes the oldest out.
    stored = with_saved_word(stored, "w300", 300);
    ASSERT_EQ(stored.size(), 300u);
    EXPECT_EQ(stored.front()["word"], "w300");
    EXPECT_EQ(stored.back()["word"], "w1");
    // Saving one already saved moves it to the top with the new time.
    stored = with_saved_word(stored, "w1", 400.5);
    // The word is taken from its old place before it goes to the front, so the list stays at 300
    // and nothing is pushed out. w1 had been last, which leaves w2 there.
    ASSERT_EQ(stored.size(), 300u);
    EXPECT_EQ(stored.front(), (Json{{"word", "w1"}, {"at", 400.5}}));
    EXPECT_EQ(stored[1]["word"], "w300");
    EXPECT_EQ(stored.back()["word"], "w2");
}

// Reading is stricter than storing. The list for the page keeps only records with a non-empty
// string as word and fills a missing time with null.
TEST(SavedWords, RecordsOfAnotherShape) {
    const Json stored = Json::parse(R"([
        {"word": "a", "at": 1}, "b", {"word": ""}, {"at": 3}, {"word": 7}, {"word": "c"}, null])");
    EXPECT_EQ(saved_word_list(stored), Json::parse(R"([{"word": "a", "at": 1},
                                                        {"word": "c", "at": null}])"));
    // Saving and removing drop what is not a record, keep other records as they are.
    EXPECT_EQ(with_saved_word(stored, "d", 9), Json::parse(R"([{"word": "d", "at": 9},
        {"word": "a", "at": 1}, {"word": ""}, {"at": 3}, {"word": 7}, {"word": "c"}])"));
    // Removal drops the two elements that are no objects, "b" and null, along with the word
    // itself, but leaves odd objects alone.
    EXPECT_EQ(without_saved_word(stored, "a"),
              Json::parse(R"([{"word": ""}, {"at": 3}, {"word": 7}, {"word": "c"}])"));
    // A stored value that is no array reads as an empty list, so a damaged setting does not stop
    // the dialog.
    EXPECT_EQ(saved_word_list(Json::object()), Json::array());
}

// An address without a scheme gets https. The scheme is matched without regard to case and the
// text is otherwise returned unchanged. A missing host or whitespace anywhere in the address
// refuses it.
TEST(Pronunciation, OnlyWebAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"//ssl.gstatic.com/a/hello.mp3", "https://ssl.gstatic.com/a/hello.mp3"},
        {"https://api.test/hello-us.mp3", "https://api.test/hello-us.mp3"},
        {"HTTP://api.test/a.mp3", "HTTP://api.test/a.mp3"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"/relative.mp3", nullptr},
        {"", nullptr},
        {"https://", nullptr},
        {"https://a.test/x y.mp3", nullptr},
        {"https://a.test/x\n.mp3", nullptr},
    };
    for (const auto& [audio, expected] : cases) {
        const auto url = pronunciation_url(audio);
        // A null expectation means the address is refused; it must not be turned into a string, so
        // the two outcomes are compared separately.
        if (expected) {
            EXPECT_EQ(url, std::optional<std::string>(expected)) << audio;
        } else {
            EXPECT_FALSE(url) << audio;
        }
    }
}

// ---- the dialog's API ----

class SearchApiTest : public ::testing::Test {
  protected:
    // Settings go into the temporary directory, so the saved words of a test start empty and leave
    // the user's own untouched. Two windows are made because speech reports to both the dialog and
    // the toolbar.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        WindowOptions options;
        options.title = "Lirevo (webview) \u2014 Dictionary";
        options.page = "dialogs/search.html";
        window = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
        options.title = "Lirevo";
        options.page = "index.html";
        toolbar = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
    }
    // Each call makes a separate API on the same state, engine and settings, as if the dialog had
    // been closed and opened again. Tests use this to show what outlives one window.
    std::shared_ptr<SearchApi> make(std::optional<std::string> word = std::nullopt) {
        DialogArguments arguments;
        arguments.initial_word = std::move(word);
        // The windows are handed over as functions, looked up at the time of use, and the last
        // function counts how often the API reports that it closed.
        DialogInputs inputs{state,
                            manager,
                            [this] { return std::shared_ptr<WebWindow>(toolbar); },
                            [this] { return std::shared_ptr<WebWindow>(window); },
                            [this] { ++closed; },
                            arguments};
        auto client = std::make_shared<DictionaryClient>(http, config);
        return std::make_shared<SearchApi>(inputs, client, &engine, http, clock);
    }
    // Patches are parsed so that tests compare values and not the spacing of the text.
    static std::vector<Json> patches(const fake::FakeWebWindow& w) {
        std::vector<Json> out;
        for (const auto& text : w.patches()) out.push_back(Json::parse(text));
        return out;
    }
    // Serves one body for the audio host and refuses other hosts, so a request to a wrong address
    // shows up as a connection failure.
    void answer_audio(std::string body, int status = 200) {
        http->answer = [body, status](const HttpRequest& request) -> NetResult<HttpResponse> {
            if (request.url.rfind("https://audio.test/", 0) != 0)
                return NetError{NetErrorKind::connect, "refused"};
            HttpResponse response;
            response.status = status;
            response.body = body;
            return response;
        };
    }
    // Either worker may be null when nothing was started. Waiting for both has to come before
    // looking at patches or played sounds, which the workers produce.
    void wait_speech(const std::shared_ptr<SearchApi>& api) {
        for (const auto& worker : {api->audio_thread(), api->reader()}) {
            if (worker) {
                ASSERT_TRUE(worker->wait_for(5s));
            }
        }
    }

    // The order of these members matters: later ones are built from earlier ones, as the engine is
    // from fake, synthesizer, dir and clock, and they are destroyed in reverse, so the engine goes
    // before what it refers to.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock{1ms};
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path(), clock};
    WindowManager manager{state, [this] { return std::shared_ptr<WebWindow>(toolbar); }};
    std::shared_ptr<fake::FakeHttpClient> http = std::make_shared<fake::FakeHttpClient>();
    DictionaryConfig config{"https://complete.test", "https://free.test", "https://wikt.test"};
    std::shared_ptr<fake::FakeWebWindow> window, toolbar;
    int closed = 0;
};

TEST_F(SearchApiTest, ReadyRecord) {
    state.app_language.set("en");
    (void)make()->save_word("anchor");
    // The anchor was saved through another API object, so finding it here shows that the record
    // reads the stored settings. The initial word is passed on with its spaces.
    const Json record = make("  Lantern")->invoke("ready", Json::array());
    EXPECT_TRUE(record["theme"].is_object());
    EXPECT_EQ(record["language"], "en");
    EXPECT_EQ(record["initial_word"], "  Lantern");
    ASSERT_EQ(record["saved_words"].size(), 1u);
    EXPECT_EQ(record["saved_words"][0]["word"], "anchor");
    EXPECT_EQ(record["texts"], dialog_chrome_texts("en"));
    EXPECT_EQ(record["texts"]["my_words"], "My words");
    // Opened without a word, the record still has the member, with null as its value.
    EXPECT_TRUE(make()->invoke("ready", Json::array())["initial_word"].is_null());
}

// Saving and removing normalise the word first, so the three spellings of harbour are one entry.
// Both return the list as it stands afterwards.
TEST_F(SearchApiTest, SavedWordsAreTrimmedLowerCasedAndSurviveTheWindow) {
    auto api = make();
    EXPECT_EQ(api->save_word("  Harbour ").size(), 1u);
    const double first_at = api->list_saved_words()[0]["at"].get<double>();
    // Puts time between the two saves of harbour, so that the second one has a later time to show.
    clock.sleep_for(2s);
    (void)api->save_word("Anchor");
    const Json list = api->save_word("HARBOUR");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["word"], "harbour");
    EXPECT_GT(list[0]["at"].get<double>(), first_at);
    EXPECT_EQ(list[1]["word"], "anchor");
    // A blank word saves nothing but still returns the current list, so the page can redraw from
    // the answer in the same way.
    EXPECT_EQ(api->save_word("   "), list);
    EXPECT_EQ(make()->remove_word(" ANCHOR\t"), Json::array({list[0]}));
    // Read from the settings and not through an API, to show that the removal was written and not
    // just left out of the answer.
    const Json stored = load_settings()["saved_words"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["word"], "harbour");
    EXPECT_EQ(make()->remove_word(""), saved_word_list(stored));
}

// The first search fails with no service reachable, and the counter has no entry for the
// dictionary afterwards, not even a zero.
TEST_F(SearchApiTest, OnlyAFoundWordCountsAsAUse) {
    auto api = make();
    EXPECT_EQ(api->search("zzqx"), (Json{{"found", false}, {"failure", "no_connection"}}));
    EXPECT_EQ(state.session_stats.get().feature_counts.count("dictionary"), 0u);
    http->answer = [](const HttpRequest& request) -> NetResult<HttpResponse> {
        if (request.url.rfind("https://wikt.test/", 0) != 0)
            return NetError{NetErrorKind::connect, "refused"};
        HttpResponse response;
        response.status = 200;
        response.body = R"({"en": [{"partOfSpeech": "Noun"}]})";
        return response;
    };
    EXPECT_EQ(api->search(" Hello ")["word"], "hello");
    // A found word enters both statistics: the count for the feature and the end of the flow of
    // features used.
    const SessionStats stats = state.session_stats.get();
    EXPECT_EQ(stats.feature_counts.at("dictionary"), 1);
    ASSERT_FALSE(stats.flow.empty());
    EXPECT_EQ(stats.flow.back(), "dictionary");
}

// The dialog's screen reader says each lookup's outcome as the page words it: the word found,
// or urgently that it was not found or why there is no answer.
TEST_F(SearchApiTest, TheOutcomeOfALookupIsSaid) {
    struct Case {
        const char* name;
        int status;  // of both services; 0: neither can be reached
        std::string body;
        std::string word;
        fake::FakeWebWindow::Announcement said;
    };
    // The second value of each announcement marks it as urgent: false for a word that was found,
    // true for the rest. The word is spoken in its normalised form, so " Zzqx " is said as zzqx.
    const Case cases[] = {
        {"found", 200, R"({"en": [{"partOfSpeech": "Noun"}]})", " Hello ", {"hello", false}},
        {"not found", 404, "", " Zzqx ", {"Word not found: zzqx", true}},
        {"no connection", 0, "", "zzqx", {get_text("no_connection", "en"), true}},
        {"an error of the service", 500, "", "zzqx", {get_text("service_error", "en"), true}},
    };
    auto api = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http->answer = [&c](const HttpRequest& request) -> NetResult<HttpResponse> {
            // Found: in Wiktionary only.
            const bool free_dict = request.url.rfind("https://free.test/", 0) == 0;
            // With status 200 the first service is refused, so the body has to come from the
            // second. Error statuses reach the client from both.
            if (c.status == 0 || (c.status == 200 && free_dict))
                return NetError{NetErrorKind::connect, "refused"};
            HttpResponse response;
            response.status = c.status;
            response.body = c.body;
            return response;
        };
        (void)api->search(c.word);
        const auto said = window->announcements();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.said);
    }
    // The window is shared by all cases and its announcements add up, so the total proves that no
    // lookup spoke twice.
    EXPECT_EQ(window->announcements().size(), std::size(cases)) << "one each";
    EXPECT_TRUE(toolbar->announcements().empty()) << "said by the toolbar";
}

// The service sends sixteen completions and the page gets fifteen. The call goes through invoke
// with only the query, so the limit is the API's own and a15 is the last one kept.
TEST_F(SearchApiTest, SuggestionsThroughTheBridgeAreTexts) {
    http->answer = [](const HttpRequest&) -> NetResult<HttpResponse> {
        HttpResponse response;
        response.status = 200;
        response.body =
            R"(["a", ["a1","a2","a3","a4","a5","a6","a7","a8","a9","a10","a11","a12","a13","a14","a15","a16"]])";
        return response;
    };
    const Json got = make()->invoke("suggestions", Json::array({"a"}));
    ASSERT_TRUE(got.is_array());
    EXPECT_EQ(got.size(), 15u);
    EXPECT_EQ(got.back(), "a15");
}

// A blank text starts no reader and sends no patches. For a real word the first and last patches
// are fixed, but others may come between them, so only a minimum count is checked.
TEST_F(SearchApiTest, SpeakPulsesTheButtonAndUnlocksTheToolbarUntilTheEnd) {
    auto api = make();
    api->speak("  ");
    EXPECT_EQ(api->reader(), nullptr);
    api->speak("lantern");
    wait_speech(api);
    const auto dialog = patches(*window);
    ASSERT_GE(dialog.size(), 2u);
    EXPECT_EQ(dialog.front(), (Json{{"play_pulsing", true}}));
    EXPECT_EQ(dialog.back(), (Json{{"play_pulsing", false}}));
    const auto bar = patches(*toolbar);
    ASSERT_GE(bar.size(), 2u);
    EXPECT_EQ(bar.front(), (Json{{"playback", {{"locked", false}}}}));
    EXPECT_EQ(bar.back(), (Json{{"playback", {{"locked", true}}}}));
}

// The address without a scheme is fetched over https under a size limit, and the bytes played are
// those of the answer.
TEST_F(SearchApiTest, PronunciationIsFetchedAndPlayedThroughTheSpeechEngine) {
    answer_audio("ID3 fake mp3 bytes");
    auto api = make();
    api->play_audio("//audio.test/hello.mp3");
    wait_speech(api);
    ASSERT_EQ(fake.music->played(), std::vector<std::string>{"ID3 fake mp3 bytes"});
    EXPECT_EQ(http->requests().back().url, "https://audio.test/hello.mp3");
    EXPECT_EQ(http->requests().back().max_body_bytes, detail::PRONUNCIATION_MAX_BYTES);
    EXPECT_EQ(patches(*window).back(), (Json{{"play_pulsing", false}}));
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".mp3") << entry.path();
}

// A refused address is turned away before a worker exists, so there is no thread and no request. A
// 404 is found out only on the worker, which then plays nothing but still locks the toolbar again.
TEST_F(SearchApiTest, PronunciationsThatAreRefusedPlayNothing) {
    auto api = make();
    for (const char* audio : {"file:///etc/passwd", "", "data:audio/mp3;base64,AAAA"}) {
        api->play_audio(audio);
        EXPECT_EQ(api->audio_thread(), nullptr) << audio;
    }
    EXPECT_TRUE(http->requests().empty());
    answer_audio("", 404);
    api->play_audio("https://audio.test/missing.mp3");
    wait_speech(api);
    EXPECT_TRUE(fake.music->played().empty());
    // The end patches come however it ended.
    EXPECT_EQ(patches(*toolbar).back(), (Json{{"playback", {{"locked", true}}}}));
}

// The sound never ends by itself and the timeout is an hour, so within the five seconds allowed
// only the second press can end the worker.
TEST_F(SearchApiTest, PressingWhileSpeechRunsStopsIt) {
    fake.music->never_finishes = true;
    engine.playback_timeout = std::chrono::hours(1);
    answer_audio("sound");
    auto api = make();
    api->play_audio("https://audio.test/long.mp3");
    // Both conditions are needed for the press to fall into playback and not into the fetch before
    // it, which the next test covers.
    wait_until([&] { return engine.is_reading.load() && !fake.music->played().empty(); });
    const auto first = api->audio_thread();
    api->speak("anything");  // stops, starts nothing
    ASSERT_TRUE(first->wait_for(5s));
    EXPECT_EQ(api->reader(), nullptr);
    // The same worker as before: the press to stop neither replaced it nor started a reader.
    EXPECT_EQ(api->audio_thread(), first);
    EXPECT_FALSE(engine.is_reading);
}

// The handler runs on the worker and holds the answer back until the test releases it, which fixes
// the order of events without relying on timing.
TEST_F(SearchApiTest, PressingWhileThePronunciationIsFetchedCancelsIt) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, release = false;
    http->answer = [&](const HttpRequest&) -> NetResult<HttpResponse> {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can set release meanwhile; the predicate guards
        // against spurious wakeups.
        changed.wait(lock, [&] { return release; });
        HttpResponse response;
        response.status = 200;
        response.body = "late sound";
        return response;
    };
    auto api = make();
    api->play_audio("https://audio.test/slow.mp3");
    {
        // Only once the request is under way may the button be pressed again, or the press might
        // come before there is a fetch to cancel.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return asked; });
    }
    api->play_audio("https://audio.test/slow.mp3");  // the same button again: stop
    api->speak("word");                              // nothing starts while it ends
    {
        // The flag is set under the mutex so that the worker cannot check it and then miss the
        // notification.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The handler refers to locals of this test, so the worker has to be finished before they go
    // out of scope.
    wait_speech(api);
    // The answer did arrive, with status 200 and a body, so the silence comes from the cancelling.
    // The single request shows that the second press did not fetch again.
    EXPECT_TRUE(fake.music->played().empty());
    EXPECT_EQ(api->reader(), nullptr);
    EXPECT_EQ(http->requests().size(), 1u);
}

// Closing does both parts itself: it destroys the window and calls the function from the inputs
// exactly once.
TEST_F(SearchApiTest, CloseDestroysTheWindowAndTellsTheManager) {
    auto api = make();
    api->close();
    EXPECT_FALSE(window->alive());
    EXPECT_EQ(closed, 1);
}

// A manager with the fake web platform and the engine creates the dialog through the factory,
// which notes each API it makes. The size of that list tells how many dialogs were built.
TEST_F(SearchApiTest, OpeningWithAWordThroughTheWindowManager) {
    WindowManager shell{state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, fake.web,
                        &engine};
    std::vector<std::shared_ptr<SearchApi>> made;
    shell.set_dialog_factory(DialogKind::search, [&](const DialogInputs& inputs) {
        made.push_back(std::make_shared<SearchApi>(
            inputs, std::make_shared<DictionaryClient>(http, config), &engine, http, clock));
        return made.back();
    });
    shell.open_search("Lantern");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->invoke("ready", Json::array())["initial_word"], "Lantern");
    const auto open = std::static_pointer_cast<fake::FakeWebWindow>(
        shell.dialog_window(DialogKind::search).get());
    // The dialog is already open, so no second one is built. The new word reaches the page as a
    // patch, and opening without a word sends none, which leaves exactly one patch.
    shell.open_search("harbour");
    shell.open_search();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(patches(*open), std::vector<Json>{(Json{{"search_word", "harbour"}})});
}

}  // namespace
}  // namespace lirevo
