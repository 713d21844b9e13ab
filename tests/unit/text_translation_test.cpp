// Document translation: the untranslated-answer test, the one retry, and the translation
// dialog's API (history, statistics, language pair, failures reaching the page as null).

#include "tools/text_translation.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/bridge/runtime_state.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "tools/translate_api.hpp"

namespace lirevo {
namespace {

// An empty or blank answer counts as untranslated whatever the languages are. Otherwise equal
// languages and texts under four words are let through, and the rest is judged by the share of the
// source's different words that come back, from 0.85 up. In the repetition row 7 of the 8 answer
// words occur in the source, but they are 3 different ones out of 7, about 0.43.
TEST(LooksUntranslated, Table) {
    struct Case {
        const char* name;
        std::string source, answer, from, to;
        bool untranslated;
    };
    // Four words is the shortest text judged by overlap: the row with three unchanged words passes
    // as translated.
    const std::string four = "alpha beta gamma delta";
    const Case cases[] = {
        {"empty answer", "hi", "", "en", "de", true},
        {"white-space answer", "hi", " \n", "en", "de", true},
        {"empty answer, same languages", "hi", "", "de", "de", true},
        {"three words unchanged", "alpha beta gamma", "alpha beta gamma", "auto", "en", false},
        {"four words unchanged", four, four, "auto", "en", true},
        {"same real language", four, four, "de", "de", false},
        {"auto to de unchanged", four, four, "auto", "de", true},
        {"case does not matter", four, "ALPHA Beta GAMMA delta", "en", "de", true},
        {"repeating a word does not raise the overlap", four + " epsilon zeta eta",
         "alpha alpha alpha beta beta gamma gamma x", "en", "de", false},
        {"under 0.85: 5 of 12 shared", "a1 b2 c3 d4 e5 f6 gg hh ii jj kk ll", "gg hh ii jj kk",
         "en", "de", false},
        {"exactly 0.85 counts: 17 of 20",
         "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr ss tt",
         "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq", "en", "de", true},
        {"digits and underscores separate words", "alpha1beta_gamma2delta", four, "en", "de", true},
        {"translated", "The reader finds every word", "Der Leser findet jedes Wort", "en", "de",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_looks_untranslated(c.source, c.answer, c.from, c.to), c.untranslated) << c.name;
    }
}

// Replaces the online translator with one that records each request and answers from a script, so
// that tests can check both the result and the number of requests.
class TranslationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings go to a temporary directory made for each test, so language pairs saved by one
        // test or by the user cannot change the defaults another expects.
        configure_persistence(dir.path() / "config", nullptr, {});
        set_online_translator(
            [this](const std::string& text, const std::string& source, const std::string& target) {
                std::lock_guard lock(mutex);
                asked.push_back({text, source, target});
                // Counted after the request is added, so the first request takes answers[0].
                // Clearing asked therefore starts the script again.
                const std::size_t number = asked.size();
                if (number <= answers.size()) {
                    const std::string& answer = answers[number - 1];
                    if (answer == "<fail>") throw TranslationError(failure, "refused");
                    return OnlineTranslation{answer, "en"};
                }
                // Past the end of the script the target code in brackets comes back, such as
                // "[de]", so an unexpected extra request succeeds with a recognizable text.
                return OnlineTranslation{"[" + target + "]", "en"};
            });
    }
    // The translator captures this fixture and is registered outside it, so it has to be removed
    // before the fixture is destroyed.
    void TearDown() override { set_online_translator({}); }

    struct Asked {
        std::string text, source, target;
    };
    testing::TempDir dir;
    std::mutex mutex;
    TranslationError::Kind failure = TranslationError::Kind::unreachable;  // of "<fail>"
    std::vector<std::string> answers;
    std::vector<Asked> asked;
};

// The source has four words, so an unchanged answer is long enough to count as untranslated and
// cause the retry. The second answer is returned without being judged again, and if the retry
// throws, the first answer is kept rather than the error passed on.
TEST_F(TranslationTest, OneRetryAtMostAndItsAnswerStands) {
    const std::string text = "alpha beta gamma delta";
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::size_t requests;
        std::string result;
    };
    const Case cases[] = {
        {"translated at once", {"eins zwei drei vier"}, 1, "eins zwei drei vier"},
        {"retry returns its answer even if the same", {text, text}, 2, text},
        {"retry translates", {text, "eins zwei drei vier"}, 2, "eins zwei drei vier"},
        {"empty answer retried", {"", "eins"}, 2, "eins"},
        {"a failed retry leaves the first answer", {text, "<fail>"}, 2, text},
    };
    for (const Case& c : cases) {
        answers = c.answers;
        asked.clear();
        EXPECT_EQ(translate_document_text(text, "auto", "en"), c.result) << c.name;
        EXPECT_EQ(asked.size(), c.requests) << c.name;
    }
    // Empty codes become auto and en; blank text asks nothing.
    answers = {"x y z w"};
    asked.clear();
    // Two words are too few for the overlap test, and the answer is not blank, so one request is
    // enough.
    translate_document_text("a b", "", "");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].source, "auto");
    EXPECT_EQ(asked[0].target, "en");
    EXPECT_EQ(translate_document_text(" \n ", "de", "fr"), "");
    EXPECT_EQ(asked.size(), 1u);
    // A failing first request fails.
    answers = {"<fail>"};
    asked.clear();
    // The script holds one failure; a second request would have been answered "[de]". The
    // exception thus shows that a failed first request is not retried.
    EXPECT_THROW(translate_document_text("Hello", "en", "de"), TranslationError);
}

TEST_F(TranslationTest, TheDialogRecordsCountsAndFailsTowardThePage) {
    fake::FakePlatform fake{dir.path()};
    RuntimeState state;
    // The window sources return null, so the dialog's API is tested without any web window.
    WindowManager manager{state, [] { return std::shared_ptr<WebWindow>(); }};
    const DialogInputs inputs{state,
                              manager,
                              [] { return std::shared_ptr<WebWindow>(); },
                              [] { return std::shared_ptr<WebWindow>(); },
                              [] {},
                              {}};
    const auto api = std::static_pointer_cast<TranslateApi>(translate_api_factory({})(inputs));

    const Json ready = api->invoke("ready", Json::array());
    // With nothing saved yet the pair is auto to en, the same defaults that empty codes get in
    // translate_document_text.
    EXPECT_EQ(ready["source_lang"], "auto");
    EXPECT_EQ(ready["target_lang"], "en");
    EXPECT_EQ(ready["initial_text"], "");
    ASSERT_EQ(ready["language_options"].size(), 37u);
    // The first and last entries pin both ends of the list, so a language added or removed changes
    // the size above and perhaps the last index.
    EXPECT_EQ(ready["language_options"][0], Json({{"code", "ar"}, {"label", "Arabic"}}));
    EXPECT_EQ(ready["language_options"][36], Json({{"code", "cy"}, {"label", "Welsh"}}));
    EXPECT_TRUE(ready["texts"].contains("swap_languages"));
    EXPECT_EQ(ready["language"], "en");

    answers = {"Hallo Welt heute hier"};
    EXPECT_EQ(api->invoke("translate", {"Hello world today here", "en", "de"}),
              "Hallo Welt heute hier");
    // Source and answer both have four words, so this does not tell which of the two is counted.
    EXPECT_EQ(state.session_stats.get().words_translated, 4);
    EXPECT_EQ(api->invoke("get_history", Json::array()).size(), 1u);
    EXPECT_EQ(api->invoke("load_history_entry", {0}), Json({{"source", "Hello world today here"},
                                                            {"translated", "Hallo Welt heute hier"},
                                                            {"source_lang", "en"},
                                                            {"target_lang", "de"}}));

    // Empty text: no request, no entry, no words, but one use.
    const std::size_t before = asked.size();
    EXPECT_EQ(api->invoke("translate", {"", "en", "de"}), "");
    EXPECT_EQ(asked.size(), before);
    // The translation above and this empty call make two uses, although only the first made a
    // request.
    EXPECT_EQ(state.session_stats.get().feature_counts.at("translate"), 2);
    EXPECT_EQ(api->invoke("get_history", Json::array()).size(), 1u);

    // A failure fails the page's call (not a null result); nothing is recorded or counted.
    answers.assign(asked.size() + 1, "<fail>");
    // One request has been made so far, so the script now holds two failures and the next request
    // meets the second. dispatch is used because it returns the error as a value that can be
    // examined.
    const auto failed = api->dispatch("translate", {"Another text entirely", "en", "de"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, CallErrorKind::failed);
    EXPECT_EQ(api->invoke("get_history", Json::array()).size(), 1u);
    EXPECT_EQ(state.session_stats.get().words_translated, 4);
    // Its message is the key of the text the page shows: the service out of reach, or an error
    // of the service.
    const std::pair<TranslationError::Kind, const char*> shown[] = {
        {TranslationError::Kind::unreachable, "no_connection"},
        {TranslationError::Kind::refused, "service_error"},
        {TranslationError::Kind::bad_answer, "service_error"},
    };
    for (const auto& [kind, key] : shown) {
        // Read by the fake translator when it throws, so it must be set before the call. The
        // script is refilled each time because every failed call has added to asked.
        failure = kind;
        answers.assign(asked.size() + 1, "<fail>");
        const auto refused = api->dispatch("translate", {"Another text entirely", "en", "de"});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, key);
    }

    api->invoke("persist_langs", {"fr", "es"});
    // A second ready call has to report the saved pair instead of auto and en, which is how a
    // reopened page gets its last languages.
    const Json again = api->invoke("ready", Json::array());
    EXPECT_EQ(again["source_lang"], "fr");
    EXPECT_EQ(again["target_lang"], "es");
    // The language code of speak is accepted (and not used).
    EXPECT_TRUE(api->has_method("speak"));
    EXPECT_TRUE(api->invoke("speak", {"text", "ja"}).is_null());
}

}  // namespace
}  // namespace lirevo
