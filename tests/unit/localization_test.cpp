/*
 * Checks the tables of interface texts, the lookup that turns an English text into another
 * language, and the cache file behind it. A text is looked for in the built-in rows, then among
 * earlier answers, and only then sent to the online translator, which the fixture replaces with a
 * function that records its calls. Most cases therefore check two things: the text that comes back
 * and what was asked. The localization state is global to the process, so configuring it again
 * counts as a new run, with the cache read again from its file. Time moves only through the fake
 * clock, so retry pauses pass without waiting.
 */
#include "language/localization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/bridge/runtime_state.hpp"
#include "core/shell/update_check.hpp"
#include "core/shell/window_manager.hpp"
#include "language/online_translation_client.hpp"
#include "reading/reading_controller.hpp"
#include "test_support.hpp"
#include "tools/ocr_api.hpp"
#include "tools/translate_api.hpp"
#include "wordtrack/caption_api.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using Kind = TranslationError::Kind;

// The placeholders of a text, in order ("{a}", "{b}").
std::multiset<std::string> placeholders(const std::string& text) {
    // A multiset ignores position but counts repeats, so a translation may reorder its
    // placeholders yet may not drop or double one.
    const auto runs = detail::protect_placeholders(text).runs;
    return {runs.begin(), runs.end()};
}

// Every case starts with an empty cache in a folder of its own, a log of its own, and a
// translator that answers "<target>:<text>" and records what it was asked.
class Localization : public ::testing::Test {
  protected:
    // One request as the translator received it, so text holds markers such as __PH0__ where the
    // caller wrote a placeholder.
    struct Call {
        std::string text, source, target;
    };

    // Some cases call this again midway to get the normal translator and a new run. The folder and
    // the recorded calls stay as they are, so a cache file written earlier is still found.
    void SetUp() override {
        configure_persistence(dir / "config", nullptr, {});
        configure_localization(per_user_dir(), clock);
        answer = [](const std::string& text, const std::string& target) {
            return target + ":" + text;
        };
        set_online_translator(
            [this](const std::string& text, const std::string& source, const std::string& target) {
                // The reply is copied under the lock and run after it is released, so worker
                // threads do not wait for each other's answers and answer_with can swap it at any
                // time.
                std::function<std::string(const std::string&, const std::string&)> reply;
                {
                    std::lock_guard lock(mutex);
                    calls.push_back({text, source, target});
                    reply = answer;
                }
                return OnlineTranslation{reply(text, target), "en"};
            });
    }
    // The installed translator captures this fixture, so it has to be replaced before the fixture
    // is destroyed.
    void TearDown() override {
        set_online_translator({});
        configure_localization({});
    }

    std::filesystem::path per_user_dir() const { return dir / "data" / "Lirevo"; }
    std::filesystem::path cache_file() const { return per_user_dir() / TRANSLATION_CACHE_FILE; }
    std::string log() const { return testing::read_file(dir / "config" / LOG_FILE); }
    // Returns a copy taken under the lock, so a test can walk the calls while a translation on
    // another thread adds one.
    std::vector<Call> asked() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void answer_with(std::function<std::string(const std::string&, const std::string&)> reply) {
        std::lock_guard lock(mutex);
        answer = std::move(reply);
    }
    static nlohmann::json cache_document(const std::filesystem::path& file) {
        return nlohmann::json::parse(testing::read_file(file));
    }

    testing::TempDir dir;
    // Handed to the localization code in SetUp; advancing it is what ends a retry pause.
    testing::FakeClock clock;
    std::mutex mutex;
    std::vector<Call> calls;
    std::function<std::string(const std::string&, const std::string&)> answer;
};

// ---- the tables ----

TEST(UiTexts, EveryKeyOnceWithAnEnglishText) {
    const auto& texts = UI_TEXTS();
    // The exact count makes an added or removed key a deliberate change: this number has to follow
    // the table.
    EXPECT_EQ(texts.size(), 230u);
    std::set<std::string> keys;
    for (const auto& [key, english] : texts) {
        EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
        // Lower-case letters and underscores only; a digit, a space or a capital fails here.
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << key;
        EXPECT_FALSE(english.empty()) << key;
    }
    // Every key a page's text list or the toolbar asks for is in the table; a missing one
    // would show as its key.
    for (const auto& key : detail::DIALOG_TEXT_KEYS) EXPECT_TRUE(keys.count(key)) << key;
    for (const char* key :
         {"stop_tooltip", "pause_tooltip", "speed_tooltip", "voice_tooltip", "search_tooltip",
          "write_tooltip", "settings_tooltip", "reading_speed", "wpm", "language", "voice",
          "recently_read", "nothing_read_yet", "minimize", "close", "move_toolbar",
          "words_per_minute", "preview_voice", "stop_preview"}) {
        EXPECT_TRUE(keys.count(key)) << key;
    }
}

TEST(UiTexts, TextsWithLineBreaksAndSymbolsAreKeptAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"update_available_text",
         "A new version of Lirevo is available: {new}\n(you have {current})"},
        {"translating", "Translating\u2026"},
        {"straightened_message", "Straightened the image by {angle}\u00b0 before reading it."},
        {"reading_stats_streak", "\U0001F525 {days} day streak - keep it going!"},
        {"theme_mix_editing_prefix", "Editing: "},
    };
    for (const auto& [key, english] : cases) EXPECT_EQ(get_text(key, "en"), english) << key;
}

TEST(BuiltinTables, EightLanguagesWithTheSameKeysKeepingPlaceholdersAndLineBreaks) {
    // Danish is only the yardstick. Equal sizes here, together with the check below that each
    // English key is in the Danish table, prove that the key sets are identical.
    const auto* reference = ui_translations("da");
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->size(), 303u);
    for (const char* language : BUILTIN_LANGUAGES) {
        const auto* table = ui_translations(language);
        ASSERT_NE(table, nullptr) << language;
        ASSERT_EQ(table->size(), reference->size()) << language;
        for (const auto& [english, translated] : *table) {
            EXPECT_TRUE(reference->count(english)) << language << ": " << english;
            // Lookups ignore letter case, as "CLOSE" finding "Zamknij" shows further down, so the
            // rows are keyed by the lower-case text and a key with a capital would be out of
            // reach.
            EXPECT_EQ(detail::lower_text(english), english) << "not lower case: " << english;
            EXPECT_FALSE(translated.empty()) << language << ": " << english;
            EXPECT_EQ(placeholders(translated), placeholders(english))
                << language << ": " << english;
            // Line breaks are part of a text's layout, so a translation has to keep their number,
            // though not their place.
            EXPECT_EQ(std::count(translated.begin(), translated.end(), '\n'),
                      std::count(english.begin(), english.end(), '\n'))
                << language << ": " << english;
        }
    }
    // English has no table because its texts need no translation, and codes are case-sensitive:
    // "DE" is not "de".
    for (const char* other : {"en", "it", "", "DE"})
        EXPECT_EQ(ui_translations(other), nullptr) << other;
}

TEST_F(Localization, TellingBuiltinRowsInEveryLanguage) {
    struct Row {
        std::string english;
        std::vector<std::string> translations;  // da de fr es nl sv no pl
    };
    const std::vector<Row> rows = {
        {"close", {"Luk", "Schließen", "Fermer", "Cerrar", "Sluiten", "Stäng", "Lukk", "Zamknij"}},
        {"auto-detect",
         {"Automatisk", "Automatisch", "Détection automatique", "Detección automática",
          "Automatisch detecteren", "Automatisk", "Automatisk", "Automatyczne wykrywanie"}},
        {"theme", {"Tema", "Design", "Thème", "Tema", "Thema", "Tema", "Tema", "Motyw"}},
        {"sentences",
         {"sætninger", "Sätze", "phrases", "frases", "zinnen", "meningar", "setninger", "zdania"}},
        {"straightened the image by {angle}° before reading it.",
         {"Rettede billedet med {angle}° før oplæsning.",
          "Bild vor dem Vorlesen um {angle}° begradigt.",
          "Image redressée de {angle}° avant la lecture.",
          "Imagen enderezada {angle}° antes de leerla.",
          "Afbeelding met {angle}° rechtgezet voordat deze werd voorgelezen.",
          "Rätade bilden {angle}° innan uppläsning.", "Rettet bildet med {angle}° før opplesning.",
          "Wyprostowano obraz o {angle}° przed odczytaniem."}},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < std::size(BUILTIN_LANGUAGES); ++i) {
            // Translations are matched by position, so a row has to follow the order of
            // BUILTIN_LANGUAGES; a language inserted there shifts the columns after it.
            EXPECT_EQ(translate_text(row.english, BUILTIN_LANGUAGES[i]), row.translations[i])
                << BUILTIN_LANGUAGES[i] << ": " << row.english;
        }
    }
    EXPECT_TRUE(asked().empty());
}

// ---- translate_text ----

TEST_F(Localization, TheNextStartRemovesTheTemporaryFileOfAKilledWriteAndKeepsTheCache) {
    // SetUp has already configured once, so the files are laid out first and the second
    // configure_localization below plays the next start.
    const auto cache = per_user_dir() / TRANSLATION_CACHE_FILE;
    std::filesystem::create_directories(per_user_dir());
    testing::write_file(cache, "{\"de\": {\"good evening\": \"Guten Abend\"}}");
    auto temporary = cache;
    temporary += ".tmp";
    testing::write_file(temporary, "{\"de\": {\"good");
    configure_localization(per_user_dir(), clock);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // The file holds the key in lower case, and the lookup lowers "Good evening" the same way
    // before comparing.
    EXPECT_EQ(known_translation("Good evening", "de"), "Guten Abend");
}

TEST_F(Localization, EnglishOrEmptyTextCostsNothing) {
    // Covers both ways out: the language is English or empty, or the text is empty whatever the
    // language. The placeholder case shows that English text comes back untouched.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello", "en"}, {"Hello", ""}, {"", "de"}, {"", "it"}, {"{error} x", "en"}};
    for (const auto& [text, language] : cases) {
        EXPECT_EQ(translate_text(text, language), text) << "[" << language << "]";
    }
    // Without a language argument both functions answer in English.
    EXPECT_EQ(translate_text("Hello"), "Hello");
    EXPECT_EQ(get_text("close"), "Close");
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(Localization, BuiltinRowsServeAnyLetterCaseWithoutService) {
    // The last row shows that a character outside ASCII, the ellipsis, does not disturb the match.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"AUTO-DETECT", "fr", "Détection automatique"},
        {"Auto-Detect", "fr", "Détection automatique"},
        {"Close", "de", "Schließen"},
        {"CLOSE", "pl", "Zamknij"},
        {"Theme", "de", "Design"},
        {"Translating…", "sv", "Översätter…"},
    };
    for (const auto& [text, language, expected] : cases) {
        EXPECT_EQ(translate_text(text, language), expected) << text << " " << language;
    }
    // The key is first turned into its English text, and that text is then looked up, so the
    // placeholders and the line break come from the translated row.
    EXPECT_EQ(get_text("update_available_text", "de"),
              "Eine neue Version von Lirevo ist verfügbar: {new}\n(du hast {current})");
    EXPECT_EQ(get_text("auto_detect", "es"), "Detección automática");
    EXPECT_TRUE(asked().empty());
    EXPECT_FALSE(std::filesystem::exists(cache_file())) << "built-in rows are not cached";
}

TEST_F(Localization, TextsDifferingOnlyInCaseShareOneEntry) {
    // Lowering has to work on characters beyond ASCII: "Ä" and "ä", or Cyrillic capitals and small
    // letters, must end in the same key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Good night", "GOOD NIGHT"},
        {"Ärger über Öl", "ÄRGER ÜBER ÖL"},
        {"Привет Мир", "привет мир"},
    };
    for (const auto& [first, second] : cases) {
        const std::size_t before = asked().size();
        EXPECT_EQ(translate_text(first, "da"), "da:" + first);
        // The answer keeps the spelling that was sent first: "GOOD NIGHT" returns "da:Good night",
        // because it is served from the entry that "Good night" made.
        EXPECT_EQ(translate_text(second, "da"), "da:" + first) << "the first one fills the entry";
        EXPECT_EQ(asked().size(), before + 1) << first;
    }
    EXPECT_EQ(cache_document(cache_file())["da"].size(), cases.size());
    EXPECT_EQ(asked().front().source, "en");
    EXPECT_EQ(asked().front().target, "da");
    EXPECT_EQ(asked().front().text, "Good night") << "the service gets the text in its own case";
}

TEST_F(Localization, PlaceholdersTravelAsMarkersAndComeBack) {
    struct Case {
        std::string text, sent;
    };
    // Markers are numbered by occurrence, not by name, so {a} used twice becomes __PH0__ and
    // __PH1__. Empty braces count as a placeholder, of nested braces only the inner pair does, and
    // a brace without a partner is sent as it is.
    const std::vector<Case> cases = {
        {"Icon for {button}", "Icon for __PH0__"},
        {"{a} and {a} again", "__PH0__ and __PH1__ again"},
        {"{words} / {goal} words today", "__PH0__ / __PH1__ words today"},
        {"Empty {} braces", "Empty __PH0__ braces"},
        {"Nested {a{b}} here", "Nested {a__PH0__} here"},
        {"Open {brace only", "Open {brace only"},
        {"Close} first {x}", "Close} first __PH0__"},
    };
    for (const Case& c : cases) {
        const std::size_t before = asked().size();
        // The fixture's translator echoes the markers, so getting the original text back proves
        // that each one was turned into its own placeholder again.
        EXPECT_EQ(translate_text(c.text, "it"), "it:" + c.text) << c.text;
        // Stops the case if nothing was sent, since back() on an empty list would be undefined.
        ASSERT_EQ(asked().size(), before + 1);
        EXPECT_EQ(asked().back().text, c.sent) << c.text;
    }
}

TEST_F(Localization, MarkersMayMoveOrRepeatButNotGoMissing) {
    // Sees the text with markers already in place, so it compares against __PH0__ and not {words}.
    // The third text below matches neither branch and gets an answer without its marker.
    answer_with([](const std::string& text, const std::string&) {
        if (text == "__PH0__ / __PH1__ pages today") return std::string("__PH1__ vor __PH0__");
        if (text == "Hello __PH0__") return std::string("__PH0__, hallo __PH0__");
        return std::string("lost it");
    });
    // __PH0__ stands for {words} and __PH1__ for {goal}, so "__PH1__ vor __PH0__" becomes "{goal}
    // vor {words}".
    EXPECT_EQ(translate_text("{words} / {goal} pages today", "de"), "{goal} vor {words}");
    EXPECT_EQ(translate_text("Hello {name}", "de"), "{name}, hallo {name}");
    EXPECT_EQ(translate_text("Saved to {path}.", "it"), "Saved to {path}.");
    EXPECT_NE(log().find("ERROR: Translation error: the answer lost a placeholder"),
              std::string::npos);
    // The two German answers have already created the file, so it can be read here and must simply
    // lack an Italian section.
    EXPECT_FALSE(cache_document(cache_file()).contains("it")) << "a broken answer is not kept";
}

TEST_F(Localization, LogLinesOfATranslation) {
    answer_with([](const std::string&, const std::string&) {
        return std::string("Ein ziemlich langer Oberflächentext, der weitergeht");
    });
    translate_text("A rather long interface text that goes on and on", "de");
    // The log shows the first thirty characters and then three dots. The dots follow a short text
    // as well, as "Short..." below shows.
    EXPECT_NE(log().find("] INFO: Translating to de: A rather long interface text t...\n"),
              std::string::npos)
        << log();
    // The "ä" takes two bytes in UTF-8, so the expected thirty characters are thirty-one bytes;
    // cutting by bytes would lose the final "e", and could split a character in other texts.
    EXPECT_NE(log().find("] INFO: Translation result: Ein ziemlich langer Oberfläche...\n"),
              std::string::npos)
        << "thirty characters, not bytes: " << log();
    translate_text("Short", "de");
    EXPECT_NE(log().find("INFO: Translating to de: Short...\n"), std::string::npos);
}

TEST_F(Localization, UnknownLanguagesAndKeysGoToTheService) {
    EXPECT_EQ(translate_text("Close", "it"), "it:Close") << "no built-in rows for Italian";
    // A key missing from the table is treated as its own English text, so the service is asked for
    // "no_such_key".
    EXPECT_EQ(get_text("no_such_key", "de"), "de:no_such_key");
    EXPECT_EQ(get_text("toolbar_compact_mode", "it"), "it:Compact toolbar");
    ASSERT_EQ(asked().size(), 3u);
    EXPECT_EQ(asked()[1].text, "no_such_key");
    // The entry made by "Close" answers "close" too, with the first spelling, and the count below
    // stays at three.
    EXPECT_EQ(translate_text("close", "it"), "it:Close") << "cached";
    EXPECT_EQ(asked().size(), 3u);
}

TEST_F(Localization, AFailedAnswerShowsEnglishAndIsAskedAgain) {
    set_online_translator(
        [](const std::string&, const std::string&, const std::string&) -> OnlineTranslation {
            // A bad answer starts no pause, so the same text can be asked for again right away in
            // the next step.
            throw TranslationError(Kind::bad_answer, "the answer is not JSON");
        });
    EXPECT_EQ(translate_text("Hello", "de"), "Hello");
    EXPECT_NE(log().find("] ERROR: Translation error: the answer is not JSON\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cache_file()));

    set_online_translator([](const std::string& text, const std::string&, const std::string&) {
        // For a text such as "Hello" this gives an empty answer, which is handled like a failure:
        // English is shown, an error is logged and nothing is stored.
        return OnlineTranslation{text.empty() ? "x" : "", "en"};
    });
    EXPECT_EQ(translate_text("Hello", "de"), "Hello") << "an empty answer is no translation";
    EXPECT_NE(log().find("Translation error: the service answered an empty text"),
              std::string::npos);

    // The folder stays the same, so a failure stored in the cache file would be served below
    // instead of a new answer.
    SetUp();  // the normal translator again
    EXPECT_EQ(translate_text("Hello", "de"), "de:Hello") << "nothing was kept from the failures";
}

TEST_F(Localization, AServiceOutOfReachIsLeftAloneForAWhile) {
    for (Kind kind : {Kind::unreachable, Kind::refused}) {
        // A new run for each kind, because the pause begun by the previous kind would otherwise
        // keep this translator from being asked.
        SetUp();
        std::atomic<int> tries{0};
        set_online_translator(
            [&](const std::string&, const std::string&, const std::string&) -> OnlineTranslation {
                ++tries;
                throw TranslationError(kind, "HTTP 429");
            });
        EXPECT_EQ(translate_text("One", "de"), "One");
        // The pause belongs to the service and not to a language: the German failure also holds
        // back the French text.
        EXPECT_EQ(translate_text("Two", "fr"), "Two");
        EXPECT_EQ(translate_text("Three", "de"), "Three");
        // One second short of the pause, so "Four" still has to come back without a request.
        clock.advance(detail::SERVICE_RETRY_AFTER - 1s);
        EXPECT_EQ(translate_text("Four", "de"), "Four");
        EXPECT_EQ(tries, 1) << "later texts come back in English without a request";
        EXPECT_NE(log().find("] ERROR: Translation error: HTTP 429\n"), std::string::npos);
        EXPECT_EQ(log().find("not asked"), std::string::npos) << "the texts left alone log nothing";
    }
    // A bad answer says nothing about the next text: it is asked for at once.
    SetUp();
    std::atomic<int> tries{0};
    set_online_translator(
        [&](const std::string&, const std::string&, const std::string&) -> OnlineTranslation {
            ++tries;
            throw TranslationError(Kind::bad_answer, "no sentences");
        });
    translate_text("One", "de");
    translate_text("Two", "de");
    EXPECT_EQ(tries, 2);
}

// Offline, a window asks for dozens of texts at start-up: the log gets one line per kind of
// failure in a run, whatever the number of texts, languages or retries.
TEST_F(Localization, EachKindOfFailureIsLoggedOncePerRun) {
    // These two switches choose how the one installed translator fails, so the kind can change
    // within a run without installing another.
    std::atomic<Kind> failing{Kind::unreachable};
    std::atomic<bool> lose_placeholder{false};
    set_online_translator(
        [&](const std::string& text, const std::string&, const std::string&) -> OnlineTranslation {
            if (lose_placeholder) return {"ohne Platzhalter", "en"};
            // The message carries the text, so a logged line tells which request produced it.
            throw TranslationError(failing, "Could not resolve host: " + text);
        });
    auto error_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            // The marker "] ERROR: " is nine characters long; skipping them leaves the bare
            // message without the time in front.
            if (line.find("] ERROR: ") != std::string::npos)
                lines.push_back(line.substr(line.find("] ERROR: ") + 9));
        }
        return lines;
    };
    // Only texts 0, 10 and 20 reach the translator: each failure starts a pause, and the clock
    // moves on after 9 and 19. That makes three failures of one kind in two languages and a single
    // line, from Text 0. The loop ends at 28, so the pause begun at 20 is still running.
    for (int i = 0; i < 29; ++i) {
        translate_text("Text " + std::to_string(i), i % 2 ? "de" : "fr");
        if (i % 10 == 9) clock.advance(detail::SERVICE_RETRY_AFTER);  // asked again, fails again
    }
    EXPECT_EQ(error_lines(),
              std::vector<std::string>{"Translation error: Could not resolve host: Text 0"});

    failing = Kind::refused;
    // Ends the pause still running, or "Later" would come back without a request and the new kind
    // of failure would not occur.
    clock.advance(detail::SERVICE_RETRY_AFTER);
    translate_text("Later", "de");
    failing = Kind::bad_answer;
    clock.advance(detail::SERVICE_RETRY_AFTER);
    translate_text("Bad", "de");
    // This one is asked, since a bad answer starts no pause, but its kind is already in the log.
    translate_text("Bad again", "de");
    lose_placeholder = true;
    // An answer that loses its marker counts as a kind of its own, apart from bad_answer, so it
    // gets one line for both texts.
    translate_text("Frame for {button}", "de");
    translate_text("Frame for {theme}", "de");
    EXPECT_EQ(error_lines(), (std::vector<std::string>{
                                 "Translation error: Could not resolve host: Text 0",
                                 "Translation error: Could not resolve host: Later",
                                 "Translation error: Could not resolve host: Bad",
                                 "Translation error: the answer lost a placeholder",
                             }));

    // The next run logs its first failure again.
    configure_localization(per_user_dir(), clock);
    lose_placeholder = false;
    failing = Kind::unreachable;
    translate_text("Next run", "de");
    // Four lines from the first run and one from the second: the log file carries on, and only the
    // memory of what was reported starts afresh.
    EXPECT_EQ(error_lines().size(), 5u);
    EXPECT_EQ(error_lines().back(), "Translation error: Could not resolve host: Next run");
}

TEST_F(Localization, RetryPauseEndsWithoutReconfiguring) {
    std::atomic<bool> down{true};
    set_online_translator(
        [&](const std::string& text, const std::string&, const std::string& target) {
            if (down) throw TranslationError(Kind::unreachable, "Timeout was reached");
            return OnlineTranslation{target + ":" + text, "en"};
        });
    EXPECT_EQ(translate_text("One", "de"), "One");
    down = false;
    // The service would answer by now, but the pause depends on the clock alone, so no request is
    // made.
    EXPECT_EQ(translate_text("One", "de"), "One") << "still pausing";
    clock.advance(detail::SERVICE_RETRY_AFTER);
    EXPECT_EQ(translate_text("One", "de"), "de:One") << "translated once the service answers";
    // A new request would give "de:ONE"; the spelling shows that the stored answer is used.
    EXPECT_EQ(translate_text("ONE", "de"), "de:One");
}

// ---- the cache file ----

TEST_F(Localization, CacheFileIsOneLineOfUtf8InThePerUserFolder) {
    // Nothing has created the folder yet, so the permissions checked below are those given by the
    // first cache write.
    ASSERT_FALSE(std::filesystem::exists(per_user_dir()));
    answer_with([](const std::string& text, const std::string&) {
        return text == "Hello" ? std::string("Grüß dich ✓") : std::string("Zeile eins\nZeile zwei");
    });
    EXPECT_EQ(translate_text("Hello", "de"), "Grüß dich ✓");
    EXPECT_EQ(translate_text("Line one\nline two", "de"), "Zeile eins\nZeile zwei");
    EXPECT_EQ(translation_cache_path(), cache_file());
    const std::string text = testing::read_file(cache_file());
    // The line breaks inside the texts are escaped in JSON, so a raw one could only come from
    // indentation or a final newline.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("Grüß dich ✓"), std::string::npos) << "written as itself: " << text;
    // Keys are stored in lower case, values exactly as answered.
    EXPECT_EQ(
        cache_document(cache_file()),
        (nlohmann::json{
            {"de", {{"hello", "Grüß dich ✓"}, {"line one\nline two", "Zeile eins\nZeile zwei"}}}}));
    // The write goes through a temporary file beside the cache, and none may remain once it is
    // done.
    EXPECT_FALSE(std::filesystem::exists(cache_file().string() + ".tmp"));
    // It holds the previews of what was read: the user's alone.
#ifndef _WIN32  // Windows files have no mode: the folder's place under the profile protects them
    using std::filesystem::perms;
    // The mask keeps the nine read, write and execute bits and drops special ones such as
    // set-group-id. The folder must come out as 0700 and the file as 0600.
    EXPECT_EQ(std::filesystem::status(per_user_dir()).permissions() & perms::all, perms::owner_all);
    EXPECT_EQ(std::filesystem::status(cache_file()).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
#endif
}

TEST_F(Localization, DamagedCacheFileCountsAsEmptyAndIsReplaced) {
    struct Case {
        std::string file;
        nlohmann::json after;  // the file once "Hello" was translated to German
    };
    const nlohmann::json fresh = {{"de", {{"hello", "de:Hello"}}}};
    // A file that does not parse completely is dropped as a whole, even if only trailing text
    // spoils it. In a file that parses, just the unusable parts are dropped, so the French entry
    // in the last case survives beside a broken German section.
    const std::vector<Case> cases = {
        {"not json at all", fresh},
        {R"({"de": {"hello": "Hal)", fresh},
        {R"({"de": {"hello": "Hallo"}} trailing)", fresh},
        {"[1, 2, 3]", fresh},
        {"", fresh},
        {R"({"de": 5})", fresh},
        {R"({"de": {"hello": 7}})", fresh},
        {R"({"de": [], "fr": {"close it": "Ferme-le"}})",
         {{"de", {{"hello", "de:Hello"}}}, {"fr", {{"close it", "Ferme-le"}}}}},
    };
    for (const Case& c : cases) {
        SetUp();
        // Written after SetUp has configured the run, which works because the file is read at the
        // first lookup and not during configuration.
        testing::write_file(cache_file(), c.file);
        EXPECT_EQ(translate_text("Hello", "de"), "de:Hello") << c.file;
        EXPECT_EQ(asked().size(), 1u) << c.file;
        EXPECT_EQ(cache_document(cache_file()), c.after) << c.file;
        // SetUp does not empty the list, so without this the next case would count the calls of
        // the earlier ones.
        calls.clear();
    }
    // The usable part of a file is used.
    EXPECT_EQ(translate_text("Close it", "fr"), "Ferme-le");
    EXPECT_TRUE(asked().empty());
}

TEST_F(Localization, UnwritableCacheKeepsTranslationsForTheRun) {
    // A folder cannot be created below a regular file, so saving the cache fails in this run.
    testing::write_file(dir / "blocker", "a file where the folder should be");
    configure_localization(dir / "blocker" / "Lirevo", clock);
    EXPECT_EQ(translate_text("Hello", "de"), "de:Hello");
    EXPECT_EQ(translate_text("Hello", "de"), "de:Hello");
    // The second call was answered from memory, although nothing could be saved.
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << "a failed write logs nothing: " << log();
}

TEST_F(Localization, ManyThreadsShareOneCache) {
    constexpr int threads = 8, texts = 40;
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < texts; ++i) {
                // Half the texts are shared by all threads, half are each thread's own.
                const std::string text = i % 2
                                             ? "Shared " + std::to_string(i)
                                             : "Own " + std::to_string(t) + "-" + std::to_string(i);
                // The language depends on i alone, so a shared text has the same language in all
                // threads and ends as one entry, not one per language.
                const std::string language = i % 3 ? "de" : "it";
                // The workers only count mismatches; the main thread checks the total after
                // joining them.
                if (translate_text(text, language) != language + ":" + text) ++wrong;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong, 0);
    const nlohmann::json document = cache_document(cache_file());
    std::size_t entries = 0;
    for (const auto& language : document) entries += language.size();
    // Eight threads with twenty own texts each make 160 entries, and the twenty shared ones bring
    // the total to 180. A lost update would give fewer.
    EXPECT_EQ(entries, static_cast<std::size_t>(threads * texts / 2 + texts / 2));
}

// ---- the toolbar's texts ----

TEST_F(Localization, ToolbarTextsInAnotherLanguage) {
    const Json texts = toolbar_texts("de", "ctrl+r");
    EXPECT_EQ(texts["captions"]["translate"], "Übersetzen");
    EXPECT_EQ(texts["captions"]["settings"], "Einstellungen");
    EXPECT_EQ(texts["captions"]["play"], "Abspielen");
    // The hotkey is put in capitals and added in brackets after translation, so the lookup sees
    // only the plain text and finds its built-in row.
    EXPECT_EQ(texts["tooltips"]["play"], "Abspielen (CTRL+R)") << "the hotkey is added afterwards";
    EXPECT_EQ(texts["tooltips"]["pause"], "Pause/Fortsetzen");
    EXPECT_EQ(texts["voice"], "Stimme") << "the label shares the entry of the caption Voice";
    EXPECT_EQ(texts["language"], "Sprache");
    EXPECT_TRUE(asked().empty()) << "every toolbar text is built in";
}

// Every text the program shows or sends to a page is built in for every language of the
// tables, so that an interface without network is never half English. The walk covers the
// whole text table, the text records of every window, the toolbar's captions, tooltips and
// statuses, the caption bar, the notices and the language names of the pickers; not one
// text may reach the translation service.
TEST_F(Localization, EveryInterfaceTextIsBuiltInForEveryLanguage) {
    std::vector<std::string> texts;
    for (const auto& [key, english] : UI_TEXTS()) texts.push_back(english);
    for (const ToolbarButton& button : TOOLBAR_BUTTONS) texts.emplace_back(button.caption);
    for (const char* status :
         {status::READY, status::FINDING, status::FOUND, status::NO_TEXT_FOUND, status::FETCHING,
          status::USING_LAST, status::NO_TEXT_MARKED, status::TERMINAL_UNMARKED, status::READING,
          status::FINISHED, status::READ_ERROR, status::STOPPED, status::NOTHING_TO_PAUSE,
          status::PAUSED, status::RESUMED, status::PREVIEW_FAILED, status::NO_SETTINGS,
          detail::EXAM_LOCKED_NOTICE})
        texts.emplace_back(status);
    // A newly made state already shows a status before anything has happened, and that text needs
    // its rows too.
    texts.push_back(RuntimeState().status_text.get());
    for (const auto& [key, english] : CAPTION_TEXTS) texts.emplace_back(english);
    for (const auto& [code, name] : LANGUAGE_NAME_MAP) texts.emplace_back(name);
    texts.emplace_back("Unknown");

    for (const char* language : BUILTIN_LANGUAGES) {
        for (const auto& english : texts) {
            // Returns an empty optional for a missing row, where translate_text would fall back to
            // the service or to English and hide the gap.
            const auto known = known_translation(english, language);
            EXPECT_TRUE(known.has_value()) << language << " lacks: " << english;
            if (known) {
                EXPECT_EQ(placeholders(*known), placeholders(english)) << *known;
            }
        }
        // The records the windows get, built the way the windows build them.
        (void)toolbar_texts(language, "f8");
        for (const auto* keys :
             {&detail::DIALOG_TEXT_KEYS, &detail::OCR_TEXT_KEYS, &detail::UPDATE_TEXT_KEYS})
            (void)dialog_chrome_texts(language, *keys);
        (void)translation_language_options(language);
    }
    // A set lists each missing text once per language, however many windows asked for it.
    std::set<std::string> sent;
    for (const auto& call : asked()) sent.insert(call.target + ": " + call.text);
    // The message after the check is evaluated only when it fails, so begin() is not dereferenced
    // on an empty set.
    EXPECT_TRUE(sent.empty()) << "sent to the service, first: " << *sent.begin();
}

}  // namespace
}  // namespace lirevo
