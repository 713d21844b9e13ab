/*
 * Exercises loading and saving of the settings file, the log beside it, the rights of the folder
 * that holds both, and the login-start entry. The code under test keeps its state per process:
 * configure_persistence sets the folder, user store, executable path and lock factory, and the
 * free functions called afterwards work on them. The fixture therefore configures a fresh
 * temporary folder before each of its tests, and tests that need another folder or a fake lock
 * configure again. Results are mostly judged from outside, by reading the files left in the
 * folder, so file names, bytes, modes and log line counts are all part of what is checked.
 */
#include "base/settings_store.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <fstream>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "base/settings_model.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_process.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The configured state points at members of the fixture, which die with the test. The next fixture
// test replaces that state in SetUp before it loads, saves or logs; a plain TEST that touches the
// store has to configure it for itself.
class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder "cfg" does not exist before this call; SettingsFolderIsPrivate relies on the
        // call creating it. The last argument is the command that LoginStartEntry later finds in
        // the fake store.
        configure_persistence(dir.path() / "cfg", &store, "/opt/lirevo/bin/lirevo");
    }
    std::filesystem::path settings() const { return dir.path() / "cfg" / SETTINGS_FILE; }
    std::filesystem::path log() const { return dir.path() / "cfg" / LOG_FILE; }

    TempDir dir;
    fake::FakeUserStore store;
};

// Order matters here: the list is compared as a vector with keys_of, so a default key that is
// added, removed or moved must be changed at the same position here.
const std::vector<std::string> kDefaultKeys = {
    "speed",
    "voice",
    "language",
    "app_language",
    "hotkey",
    "translate_source_lang",
    "translate_target_lang",
    "theme",
    "theme_variant",
    "ocr_lang",
    "dismissed_update_version",
    "animations_enabled",
    "toolbar_layout",
    "toolbar_x",
    "toolbar_y",
    "always_on_top",
    "hotkeys",
    "settings_active_category",
    "toolbar_profiles",
    "active_toolbar_profile",
    "reading_history",
    "reading_stats",
    "saved_words",
    "translate_history",
    "summary_history",
    "daily_word_goal",
    "toolbar_compact",
    "ocr_history",
    "auto_save_translate",
    "auto_save_summarize",
    "auto_save_ocr",
    "show_captions",
    "dyslexia_font",
    "bionic_reading",
    "highlight_in_source_app",
    "highlight_show_line",
    "highlight_show_chip",
};

// Walks the document in its own order, which is insertion order for Json, so comparisons of the
// result also check where a key stands. A null document gives an empty list; an array would throw,
// as its elements have no key.
std::vector<std::string> keys_of(const Json& document) {
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Files of the settings folder whose names begin with `prefix`.
std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir,
                                               const std::string& prefix) {
    // The result is in directory order, which is unspecified, so callers that expect more than one
    // file must sort.
    std::vector<std::filesystem::path> found;
    // With the error code, a folder that cannot be opened gives an empty result instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
}

// Counts physical lines, not entries: a message holding a newline gives several. The newline that
// ends the last entry adds no empty line, so for one-line messages the size equals the number of
// entries.
std::vector<std::string> log_lines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A document a user has lived with: a theme, a speed, a voice, saved words and history.
Json lived_in_document() {
    // The forty words make the text long enough to be cut at 600 bytes in the middle of the
    // document, and "neon" is the spot where a stray byte is inserted.
    Json document = default_settings();
    document["theme"] = "neon";
    document["speed"] = 210;
    // This key is not among the defaults, so it is appended after them.
    document["webview_voice_key"] = "online:en-GB-SoniaNeural";
    for (int i = 0; i < 40; ++i)
        document["saved_words"].push_back({{"word", "word" + std::to_string(i)}, {"at", i}});
    document["reading_history"].push_back({{"label", "caf\u00e9"}, {"text", "x"}, {"at", 1}});
    return document;
}

TEST_F(SettingsStore, NoFileGivesTheDefaultRecordAndWritesNothing) {
    Json document = load_settings();
    // Compared before the reads below: operator[] on a non-const document adds a missing key as
    // null and would hide its absence.
    EXPECT_EQ(keys_of(document), kDefaultKeys);
    EXPECT_EQ(document["speed"], 160);
    EXPECT_EQ(document["hotkey"], "f8");
    EXPECT_TRUE(document["voice"].is_null());
    EXPECT_EQ(document["toolbar_profiles"], Json::array());
    EXPECT_EQ(document["reading_stats"], Json::object());
    // A load alone must not create the file; the first save does that.
    EXPECT_FALSE(std::filesystem::exists(settings()));
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(SettingsStore, FirstSaveWritesTheDefaultsPlusTheChangeAtTheEnd) {
    Json document = load_settings();
    document["volume"] = 40;
    save_settings(document);
    // Parsed directly rather than through load_settings, so that the check sees what is in the
    // file and not what a load might make of it.
    Json saved = Json::parse(read_file(settings()));
    std::vector<std::string> expected = kDefaultKeys;
    expected.push_back("volume");
    EXPECT_EQ(keys_of(saved), expected);
    EXPECT_EQ(saved["volume"], 40);
}

// Several cases begin with a complete object, such as {"speed": 200} followed by more text.
// Reading only that first object would look like success, so the expected keys are the full
// defaults and not just "speed".
TEST_F(SettingsStore, UnusableFilesGiveTheDefaultRecordAndAreKeptAsideWithOneLogLine) {
    const std::string lived = serialize_settings(lived_in_document());
    std::string latin1 = lived;
    // The byte 0xE9 announces a three-byte UTF-8 sequence, but the "n" of "neon" follows it, so
    // the sequence is broken.
    latin1.insert(latin1.find("neon"), "\xE9");  // one Latin-1 byte: not UTF-8
    // In the nested cases the document itself counts as a level: 64 arrays inside it make 65. The
    // one with 100 000 levels could exhaust the stack of a reader that recurses once per level.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"object followed by stray characters", R"({"speed": 200} x)"},
        {"two objects", R"({"speed": 200}{"speed": 201})"},
        {"a JSON array", "[1, 2]"},
        {"a bare number", "42"},
        {"a bare string", "\"speed\""},
        {"null", "null"},
        {"empty", ""},
        {"truncated", R"({"speed": 2)"},
        {"not JSON", "speed=200"},
        {"a saved file cut at 600 bytes", lived.substr(0, 600)},
        {"a saved file with one Latin-1 byte", latin1},
        {"a value nested 65 levels deep", R"({"speed": 160, "toolbar_profiles": )" +
                                              std::string(64, '[') + std::string(64, ']') + "}"},
        {"a value nested 100 000 levels deep", R"({"speed": 160, "reading_stats": )" +
                                                   std::string(100000, '[') +
                                                   std::string(100000, ']') + "}"},
    };
    // The cases share one folder and one log. Copies are removed at the end of each round so that
    // exactly one is expected, while the log keeps growing and is measured against its size before
    // the load.
    for (const auto& [what, text] : cases) {
        write_file(settings(), text);
        const size_t log_before = log_lines(log()).size();
        Json document = load_settings();
        EXPECT_EQ(keys_of(document), kDefaultKeys) << what;
        EXPECT_FALSE(std::filesystem::exists(settings())) << what << ": not moved aside";
        const auto kept = files_named(settings().parent_path(), DAMAGED_SETTINGS_PREFIX);
        // Must stop the test when it fails, because kept[0] is used from here on.
        ASSERT_EQ(kept.size(), 1u) << what;
        EXPECT_EQ(read_file(kept[0]), text) << what << ": the copy must hold the file's bytes";
        const auto lines = log_lines(log());
        ASSERT_EQ(lines.size(), log_before + 1) << what;
        EXPECT_NE(lines.back().find("ERROR: Settings file"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(kept[0].filename().string()), std::string::npos)
            << what << ": the line must name the copy: " << lines.back();

        // The next save writes the defaults plus its change; the copy stays.
        document["speed"] = 170;
        save_settings(document);
        // This load reads a good file, so it adds no log line; the total checked below is still
        // the one from the damaged load.
        EXPECT_EQ(load_settings()["speed"], 170) << what;
        EXPECT_EQ(read_file(kept[0]), text) << what;
        EXPECT_EQ(log_lines(log()).size(), log_before + 1) << what << ": logged once";
        // Without this the next case would find two copies and fail its count.
        std::filesystem::remove(kept[0]);
        std::filesystem::remove(settings());
    }
}

// Valid JSON that the JSON library refuses, in the value of any one key: that key reads as its
// default (with one ERROR line) or, for a text, with U+FFFD in place of the half pair; every
// other key keeps its value, nothing is kept aside, and a save writes a file that loads the same.
TEST_F(SettingsStore, ANumberBeyondADoubleOrAHalfSurrogatePairSpoilsOnlyItsOwnKey) {
    Json full = lived_in_document();
    full["volume"] = 40;
    full["theme_accent"] = "#12AB34";
    full["theme_mixes"] = Json::array({{{"name", "mine"}}});
    full["active_theme_mix"] = "mine";
    full["highlight_chip_size"] = "large";
    full["exclusive_hotkeys"] = true;
    // Proves that the document has a value for each known key, so the loops below replace a real
    // value each time. With the 37 names of kDefaultKeys, webview_voice_key and the six keys added
    // here, that is 44.
    ASSERT_EQ(full.size(), SETTING_KEY_COUNT);
    // Stands in the serialized text where the odd value will go, since a Json value cannot hold
    // 1e400 or half a surrogate pair. The quotes belong to the marker, so "speed": "@odd value@"
    // becomes "speed": 1e400, a bare number.
    const std::string marker = "\"@odd value@\"";
    const std::vector<std::pair<std::string, Json>> odd_values = {
        {"1e400", std::numeric_limits<double>::max()},
        {"-1E+99999", -std::numeric_limits<double>::max()},
        {R"("caf\ud800")", "caf\xEF\xBF\xBD"},
        {R"(["\udfff", {"k": "\ud83d!"}])",
         Json::array({"\xEF\xBF\xBD", {{"k", "\xEF\xBF\xBD!"}}})},
    };
    for (const auto& [odd, held] : odd_values) {
        for (const SettingRule& rule : setting_rules()) {
            const std::string name(rule.name);
            const std::string what = name + " = " + odd;
            Json document = full;
            document[name] = "@odd value@";
            std::string text = serialize_settings(document);
            text.replace(text.find(marker), marker.size(), odd);
            write_file(settings(), text);
            // The same key comes round once for each odd value and may have to log each time, so
            // what was reported in earlier rounds must not count.
            detail::reset_setting_reports();
            const std::size_t log_before = log_lines(log()).size();

            const Json loaded = load_settings();
            EXPECT_TRUE(files_named(settings().parent_path(), DAMAGED_SETTINGS_PREFIX).empty())
                << what;
            // Must hold before the lookups below: loaded is const, and operator[] on a const
            // document requires the key to exist.
            ASSERT_EQ(keys_of(loaded), keys_of(full)) << what;
            for (const SettingRule& other : setting_rules()) {
                const std::string key(other.name);
                if (key == name) continue;
                EXPECT_EQ(loaded[key], full[key]) << what << ": " << key;
            }
            // The loaded document keeps the held value even where the key's rule refuses it; the
            // fallback appears only when the key is read through setting_value.
            EXPECT_EQ(loaded[name], held) << what;
            const SettingKey key = *setting_key_named(name);
            const Json read = setting_value(loaded, key);
            // Which branch applies depends on the rule of the key as well as on the value: the
            // largest double may do for one key and be refused by another. A usable value must be
            // read unchanged and without a log line, a refused one as rule.fallback with exactly
            // one.
            if (setting_state(loaded, key) == SettingState::usable) {
                EXPECT_EQ(read, held) << what;
                EXPECT_EQ(log_lines(log()).size(), log_before) << what;
            } else {
                EXPECT_EQ(read, rule.fallback) << what;
                const auto lines = log_lines(log());
                ASSERT_EQ(lines.size(), log_before + 1) << what;
                EXPECT_NE(lines.back().find("ERROR: Setting \"" + name + "\""), std::string::npos)
                    << lines.back();
            }

            // Written back, the file is JSON that loads as the same document.
            ASSERT_TRUE(save_settings(loaded)) << what;
            // With exceptions off, a parse error comes back as a discarded value, so the failure
            // can name the key and value at hand instead of ending the test with an exception.
            EXPECT_FALSE(Json::parse(read_file(settings()), nullptr, false).is_discarded()) << what;
            EXPECT_EQ(load_settings(), loaded) << what;
        }
    }
}

// The accepting side of the nesting limit: one object and 63 arrays make 64 levels. The
// damaged-file test has one array more and must be refused, so the two fix the limit from both
// sides.
TEST_F(SettingsStore, ADocumentNestedToTheBoundIsRead) {
    // The document is the first level: 63 arrays inside it reach the bound exactly.
    const std::string text = R"({"speed": 170, "toolbar_profiles": )" + std::string(63, '[') +
                             std::string(63, ']') + "}";
    write_file(settings(), text);
    const Json document = load_settings();
    EXPECT_EQ(document["speed"], 170);
    EXPECT_TRUE(files_named(settings().parent_path(), DAMAGED_SETTINGS_PREFIX).empty());
}

// The copies must get different names even when the clock has not moved on between them; otherwise
// the second would replace the first and its bytes would be lost.
TEST_F(SettingsStore, TwoDamagedFilesInOneSecondGetTwoCopies) {
    write_file(settings(), "{");
    (void)load_settings();
    // The first load has moved the file aside, so this creates a new one.
    write_file(settings(), "[");
    (void)load_settings();
    auto kept = files_named(settings().parent_path(), DAMAGED_SETTINGS_PREFIX);
    ASSERT_EQ(kept.size(), 2u);
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> contents = {read_file(kept[0]), read_file(kept[1])};
    // Neither directory order nor the names are relied on to tell which copy is which, so the
    // contents are sorted; "[" is 0x5B and comes before "{" at 0x7B.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"[", "{"}));
}

TEST_F(SettingsStore, OnlyARegularFileIsReadAndOtherKindsAreLoggedOnce) {
    // Each entry pairs a name, which also becomes the case's folder, with a function that puts the
    // odd kind of file at the settings path.
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
        cases = {
#ifndef _WIN32
            {"a FIFO",
             [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
#endif
            {"a folder",
             [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        };
    for (const auto& [what, make] : cases) {
        // A new folder for each case also means a new log, so the line count below is absolute.
        configure_persistence(dir.path() / what, &store, "/opt/lirevo/bin/lirevo");
        const auto path = dir.path() / what / SETTINGS_FILE;
        make(path);
        // Opening a FIFO would wait for a writer for ever: the load runs aside with a deadline.
        auto load = std::async(std::launch::async, [] { return load_settings(); });
        // A future from std::async waits for its task when it is destroyed, so leaving the test
        // while the load still hangs would hang too.
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Opening the write end releases a reader that waits in open, and the stream is
            // destroyed before the future declared outside this block, so the reader also meets
            // the end of the file.
            std::ofstream unblock(path);  // lets the load end before the test fails
            FAIL() << what << ": the load waits on the settings path";
        }
        // Takes the result out of the future and can be called once; an exception thrown by the
        // load would surface here.
        EXPECT_EQ(keys_of(load.get()), kDefaultKeys) << what;
        (void)load_settings();
        const auto lines = log_lines(dir.path() / what / LOG_FILE);
        ASSERT_EQ(lines.size(), 1u) << what << ": one line, however many loads";
        EXPECT_NE(lines[0].find("not a regular file"), std::string::npos) << lines[0];
        EXPECT_TRUE(files_named(dir.path() / what, DAMAGED_SETTINGS_PREFIX).empty()) << what;
    }
}

// Defaults stand in only for a missing or unusable file; they are not merged into a readable one.
// Code that reads a key must therefore bring its own fallback, as the call to value() does here.
TEST_F(SettingsStore, AnOlderFileIsReturnedAsItIsWithoutMissingKeys) {
    write_file(settings(), R"({"speed": 210, "theme": "neon"})");
    Json document = load_settings();
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"speed", "theme"}));
    EXPECT_FALSE(document.contains("highlight_show_chip"));
    EXPECT_EQ(document.value("highlight_show_chip", true), true);
}

// Fixes the exact bytes: two spaces per level, keys in insertion order ("zeta" before "alpha"),
// empty containers on one line and no newline at the end.
TEST_F(SettingsStore, FileFormatIsIndentedOrderedAndPureAscii) {
    Json document = Json::object();
    document["zeta"] = 1;
    // The second text is U+1F600, which needs a surrogate pair in ASCII JSON: less 0x10000 it is
    // 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
    document["alpha"] = Json::array({"caf\u00e9", "\xF0\x9F\x98\x80", "line\nbreak"});
    document["nested"] = {{"b", Json::object()}, {"a", Json::array()}};
    save_settings(document);
    const std::string text = read_file(settings());
    EXPECT_EQ(text,
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    \"caf\\u00e9\",\n"
              "    \"\\ud83d\\ude00\",\n"
              "    \"line\\nbreak\"\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"b\": {},\n"
              "    \"a\": []\n"
              "  }\n"
              "}");
    // Unsigned on purpose: where plain char is signed, a byte of 0x80 or more would be negative
    // and pass the comparison.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the file must be pure ASCII";
    EXPECT_EQ(load_settings(), document) << "the text must read back to the same document";
}

TEST(SettingsText, EscapesLikeTheJsonLibrarysAsciiMode) {
    // The writer's own escaping must give exactly the text of the library's ASCII mode.
    const std::vector<std::string> texts = {
        "plain",
        "caf\u00e9",
        "\u00df\u00f8\u00e5",
        "\u20ac 5",
        "\xF0\x9F\x98\x80 \xF0\x9F\x94\xA5",
        "\xEF\xBF\xBF",
        "\xF4\x8F\xBF\xBF",
        "tab\tquote\"back\\slash",
        std::string("nul\0in", 6),
        "\x7F\x01",
        "mixed \u00e9\xF0\x9F\x98\x80z",
        "bad \xC3 byte",
        "cut \xF0\x9F",
    };
    for (const auto& text : texts) {
        // The key is not ASCII either, because keys go through the same escaping as values.
        Json document = {{"k\u00e9y", text}, {"list", {text, 1, nullptr}}};
        EXPECT_EQ(serialize_settings(document),
                  document.dump(2, ' ', true, Json::error_handler_t::replace))
            << text;
    }
}

// By default the JSON library throws when it writes invalid UTF-8, which would lose the whole save
// for one bad byte. Here 0xC3 lacks its second byte: it alone becomes U+FFFD, and the space after
// it is kept.
TEST_F(SettingsStore, InvalidUtf8IsReplacedRatherThanLosingTheSave) {
    Json document = load_settings();
    document["label"] = std::string("bad \xC3 byte");
    save_settings(document);
    ASSERT_TRUE(std::filesystem::exists(settings()));
    EXPECT_EQ(load_settings()["label"], "bad \xEF\xBF\xBD byte");
}

TEST_F(SettingsStore, TwoThreadsSavingAtOnceLeaveOneWholeDocumentAndNoTemporaryFile) {
    Json first = load_settings();
    first["who"] = "first";
    // The two payloads differ in length and letter, so a mix of both documents, or a short one
    // written over a long one, cannot equal either.
    first["payload"] = std::string(20000, 'a');
    Json second = load_settings();
    second["who"] = "second";
    second["payload"] = std::string(30000, 'b');
    for (int round = 0; round < 25; ++round) {
        std::thread a([&] {
            for (int i = 0; i < 8; ++i) save_settings(first);
        });
        std::thread b([&] {
            for (int i = 0; i < 8; ++i) save_settings(second);
        });
        a.join();
        b.join();
        // Throws on a torn file and so fails the test. Which thread saved last is open, hence the
        // two accepted outcomes.
        Json saved = Json::parse(read_file(settings()));
        EXPECT_TRUE(saved == first || saved == second) << "round " << round;
    }
    EXPECT_TRUE(files_named(settings().parent_path(), SETTINGS_TEMP_PREFIX).empty());
}

TEST_F(SettingsStore, TheNextStartRemovesTemporaryFilesOfKilledSavesAndNothingElse) {
    const auto folder = settings().parent_path();
    write_file(settings(), "{\"speed\": 190}");
    // What a save killed before its rename leaves, and neighbours that only look alike.
    write_file(folder / (std::string(SETTINGS_TEMP_PREFIX) + "0123456789abcdef"), "{\"speed\"");
    write_file(folder / (std::string(SETTINGS_TEMP_PREFIX) + "fedcba9876543210"), "");
    write_file(folder / "lirevo_settings.json.tmp", "kept: not a save's name");
    write_file(dir.path() / "elsewhere", "outside");
#ifndef _WIN32
    std::filesystem::create_symlink(dir.path() / "elsewhere",
                                    folder / (std::string(SETTINGS_TEMP_PREFIX) + "link"));
#endif
    // Plays the next start. The files were planted after the configure call in SetUp, so it is
    // this call that has to clean up.
    configure_persistence(folder, &store, "/opt/lirevo/bin/lirevo");
    const auto left = files_named(folder, SETTINGS_TEMP_PREFIX);
#ifndef _WIN32
    EXPECT_EQ(left, std::vector<std::filesystem::path>{folder / (std::string(SETTINGS_TEMP_PREFIX) +
                                                                 "link")})
        << "a link is not a save's file and is left alone";
#else
    EXPECT_TRUE(left.empty());
#endif
    // Had the link been followed, this file outside the folder could have been damaged through it.
    EXPECT_EQ(read_file(dir.path() / "elsewhere"), "outside");
    EXPECT_TRUE(std::filesystem::exists(folder / "lirevo_settings.json.tmp"));
    EXPECT_EQ(load_settings()["speed"], 190);
}

TEST_F(SettingsStore, StaleTemporaryFilesStayWhileAnotherProcessMayBeSaving) {
    const auto folder = settings().parent_path();
    const auto temporary = folder / (std::string(SETTINGS_TEMP_PREFIX) + "0123456789abcdef");
    write_file(temporary, "{\"speed\"");
    // The fake lock works on this object by reference, so the test can change its answer and read
    // its counters while the store uses it. It is local, so nothing may use that lock once the
    // test has returned.
    fake::FakeFileLock::Counts counts;
    counts.refuse = true;  // another process holds the lock beyond its patience
    const auto make_lock = [&](const std::filesystem::path&) {
        return std::make_unique<fake::FakeFileLock>(counts);
    };
    configure_persistence(folder, &store, "/opt/lirevo/bin/lirevo", make_lock);
    EXPECT_TRUE(std::filesystem::exists(temporary)) << "it may be that process's save";
    // The same start with the lock granted removes the file, which shows that only the refused
    // lock kept it.
    counts.refuse = false;
    configure_persistence(folder, &store, "/opt/lirevo/bin/lirevo", make_lock);
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// Four threads of 100 cycles each must end at 400. If the lock did not span load, change and save,
// two threads could both read 7 and both write 8, and one step would be lost.
TEST_F(SettingsStore, CyclesFromManyThreadsLoseNoChange) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                EXPECT_TRUE(update_settings([](Json& document) {
                    // "count" is not a default key, so the very first cycle starts from the
                    // fallback 0.
                    document["count"] = document.value("count", 0) + 1;
                    // A save inside the cycle takes the lock again without waiting for itself.
                    save_settings(document);
                }));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(load_settings()["count"], 400);
}

// The answer of the change function decides whether the document in hand is written, and becomes
// the result of the cycle. A declined edit leaves no file behind, even though the document was
// altered.
TEST_F(SettingsStore, ACycleWhoseChangeDeclinesSavesNothing) {
    EXPECT_FALSE(update_settings_if([](Json& document) {
        document["speed"] = 90;  // changed in hand, but declined
        return false;
    }));
    EXPECT_FALSE(std::filesystem::exists(settings()));

    EXPECT_TRUE(update_settings_if([](Json& document) {
        document["speed"] = 90;
        return true;
    }));
    EXPECT_EQ(load_settings()["speed"], 90);
}

TEST_F(SettingsStore, TheSharedLockIsTakenOncePerSaveOrCycleAndAMissingOneDoesNotStopSaves) {
    fake::FakeFileLock::Counts counts;
    std::filesystem::path lock_path;
    configure_persistence(dir.path() / "cfg", &store, "/opt/lirevo/bin/lirevo",
                          [&](const std::filesystem::path& path) {
                              lock_path = path;
                              return std::make_unique<fake::FakeFileLock>(counts);
                          });
    // Checked straight after configuring, before any save: the factory is called during
    // configure_persistence itself.
    EXPECT_EQ(lock_path, dir.path() / "cfg" / SETTINGS_LOCK_FILE);
    save_settings(load_settings());
    EXPECT_TRUE(update_settings([](Json& document) { document["speed"] = 190; }));
    // One lock for the plain save and one for the cycle make 2. The load takes none, and neither
    // does the save that ends the cycle, which runs under the lock already held.
    EXPECT_EQ(counts.locks, 2) << "a cycle's own save must not take the lock a second time";
    EXPECT_EQ(counts.unlocks, 2);

    // From here on each attempt to lock fails. The cycle goes ahead without it and still reports
    // success, so the shared lock is a help between processes and not a condition for saving.
    counts.refuse = true;  // another process holds it for too long
    EXPECT_TRUE(update_settings([](Json& document) { document["speed"] = 200; }));
    EXPECT_EQ(load_settings()["speed"], 200);
    EXPECT_EQ(counts.unlocks, 2) << "a lock not taken is not given back";
}

#ifndef _WIN32
// Each case makes saves fail its own way (POSIX folder modes and file size limits); a save that
// fails keeps the previous file, leaves no temporary file, and the first failure after a good
// save is logged once.
TEST_F(SettingsStore, AFailedSaveKeepsThePreviousFileAndIsLoggedOnce) {
    // A case breaks saving and mends it again. mend must work even when break_saves answered
    // false, because the attempt may already have changed something.
    struct Case {
        const char* what;
        std::function<bool()> break_saves;  // false: cannot here
        std::function<void()> mend;
    };
    // Static, so that the lambdas without captures can use it, and shared by the breaking and the
    // mending half. The second break reads the limit again, but only after mend has restored it.
    static rlimit saved_limit{};
    const std::vector<Case> cases = {
        {"the folder is not writable",
         [this] {
             std::filesystem::permissions(
                 settings().parent_path(),
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             // Root writes anyway: nothing to see then.
             return access(settings().parent_path().c_str(), W_OK) != 0;
         },
         [this] {
             std::filesystem::permissions(settings().parent_path(),
                                          std::filesystem::perms::owner_all);
         }},
        {"the disk takes no more (file size limit)",
         [] {
             // The default action of this signal would kill the test process at the first write
             // past the limit; ignored, the write fails with an error instead.
             std::signal(SIGXFSZ, SIG_IGN);
             getrlimit(RLIMIT_FSIZE, &saved_limit);
             // Only the soft limit is lowered. The hard limit stays, so the process may raise the
             // soft one again without special rights.
             rlimit small = saved_limit;
             small.rlim_cur = 16384;  // the log stays below it, the big document does not
             return setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         [] { setrlimit(RLIMIT_FSIZE, &saved_limit); }},
    };
    for (const auto& c : cases) {
        // Each case starts without a log, so the counts of 1 and 2 lines below are absolute.
        std::filesystem::remove(log());
        Json document = load_settings();
        document["speed"] = 180;
        save_settings(document);
        const std::string before = read_file(settings());
        if (!c.break_saves()) {
            c.mend();
            std::cout << "skipped: " << c.what << " (cannot be arranged here)\n";
            continue;
        }
        document["speed"] = 999;
        document["payload"] = std::string(40000, 'p');
        save_settings(document);
        save_settings(document);
        // Third failure in a row, this time through a cycle: the change function runs, but the
        // result is false because the document did not reach the disk.
        EXPECT_FALSE(update_settings([](Json& d) {
            d["speed"] = 998;
            d["payload"] = std::string(40000, 'p');
        })) << c.what;
        // Undone before the checks, since a failing ASSERT leaves the test at once and would leave
        // the folder mode or the process-wide limit in place.
        c.mend();
        EXPECT_EQ(read_file(settings()), before) << c.what;
        EXPECT_TRUE(files_named(settings().parent_path(), SETTINGS_TEMP_PREFIX).empty()) << c.what;
        auto lines = log_lines(log());
        ASSERT_EQ(lines.size(), 1u) << c.what << ": one line for three failed saves";
        EXPECT_NE(lines[0].find("ERROR: Settings cannot be saved"), std::string::npos) << lines[0];

        // Once saves work again, a new failure is reported again.
        save_settings(document);
        EXPECT_EQ(load_settings()["speed"], 999) << c.what;
        ASSERT_TRUE(c.break_saves());
        document["payload"] = std::string(80000, 'q');
        save_settings(document);
        c.mend();
        EXPECT_EQ(log_lines(log()).size(), 2u) << c.what;
    }
}
#endif

TEST_F(SettingsStore, SettingsFolderIsPrivate) {
    ASSERT_TRUE(std::filesystem::is_directory(dir.path() / "cfg"));
#ifndef _WIN32  // Windows folders have no mode: one under the user's profile is theirs alone
    auto perms = std::filesystem::status(dir.path() / "cfg").permissions();
    // The mask leaves the nine read, write and enter bits, so a set-group-ID bit inherited from
    // the parent folder does not disturb the comparison with 0700.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif
}

#ifndef _WIN32  // Windows files have no mode
// A settings folder that other users may enter is made the user's alone when it holds nothing
// but Lirevo's files; one that holds other files as well keeps its rights, and says so once.
// Lirevo's settings file and logs are the user's alone either way.
TEST_F(SettingsStore, AnExistingFolderOpenToOthersIsMadePrivateWhenItHoldsOnlyLirevosFiles) {
    namespace fs = std::filesystem;
    // files are paths relative to the folder and may contain a subfolder; logged tells whether the
    // notice about other users is expected.
    struct Case {
        const char* what;
        fs::perms mode;
        std::vector<std::string> files;  // besides a log readable by all
        fs::perms mode_after;
        bool logged;
    };
    // Mode 0755: others may list and enter the folder but not write to it.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // The first case lists names that count as Lirevo's own, a rotated log, the lock files and the
    // "store" folder among them. One unknown name is enough to keep the mode, as closing the
    // folder could shut another program out. A folder that is already private gives no notice,
    // whatever it holds.
    const Case cases[] = {
        {"open, with only Lirevo's files",
         open,
         {SETTINGS_FILE, "lirevo_debug.log.1", SETTINGS_LOCK_FILE, "lirevo.lock", "store/value"},
         fs::perms::owner_all,
         false},
        {"open, with another file too", open, {SETTINGS_FILE, "notes.txt"}, open, true},
        {"open to the group, with a folder of another program",
         fs::perms::owner_all | fs::perms::group_all,
         {"other-program/cache"},
         fs::perms::owner_all | fs::perms::group_all,
         true},
        {"private, with another file too",
         fs::perms::owner_all,
         {"notes.txt"},
         fs::perms::owner_all,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path() / c.what;
        fs::create_directories(folder);
        for (const auto& name : c.files) write_file(folder / name, "{}");
        write_file(folder / LOG_FILE, "[2026-12-01 10:00:00] INFO: an older start\n");
        // The log starts at 0644 and must end at 0600, which shows that the rights of an existing
        // log are tightened and not just those of a new one.
        fs::permissions(folder / LOG_FILE, fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
        // Set explicitly, because the mode of a newly created folder depends on the umask of
        // whoever runs the tests.
        fs::permissions(folder, c.mode);

        configure_persistence(folder, &store, "/opt/lirevo/bin/lirevo");
        (void)save_settings(load_settings());
        log_info("after the start");

        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, c.mode_after);
        for (const fs::path& file : {folder / LOG_FILE, folder / SETTINGS_FILE}) {
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << file.filename();
        }
        int told = 0;
        for (const auto& line : log_lines(folder / LOG_FILE))
            told += line.find("is open to other users") != std::string::npos ? 1 : 0;
        EXPECT_EQ(told, c.logged ? 1 : 0);
    }
}

TEST_F(SettingsStore, ANewLogIsTheUsersAlone) {
    // With umask 022 a file created in the usual way would get 0644, so a result of 0600 must come
    // from the logging code. The umask belongs to the whole process and is restored right after
    // the entry.
    const mode_t saved = umask(022);
    log_info("first entry");
    umask(saved);
    EXPECT_EQ(std::filesystem::status(log()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

// What a message longer than the bound leaves in the log: its start, cut where a character
// begins, and how many bytes were left out.
TEST(LogFormat, AMessagePastTheBoundIsCutWithANoteOfWhatIsLeftOut) {
    const std::string euros = [] {
        std::string text;
        while (text.size() < LOG_MESSAGE_MAX_BYTES + 100) text += "\u20ac";  // 3 bytes each
        return text;
    }();
    struct Case {
        const char* what;
        std::string message;
        size_t kept;
    };
    // The last three kept sizes hold only while the bound leaves remainder 1 when divided by 3.
    // With a bound of 10, characters after "a" begin at 1, 4, 7, 10, so 10 bytes are kept; after
    // "ab" at 2, 5, 8, 11, so 8; with no letter in front at 0, 3, 6, 9, so 9. Another remainder
    // needs other sizes here.
    const Case cases[] = {
        {"exactly at the bound", std::string(LOG_MESSAGE_MAX_BYTES, '-'), LOG_MESSAGE_MAX_BYTES},
        {"a 1.5 MB text without letters or digits", std::string(1500000, '.'),
         LOG_MESSAGE_MAX_BYTES},
        {"a character ending at the bound", "a" + euros, LOG_MESSAGE_MAX_BYTES},
        {"a character across the bound", "ab" + euros, LOG_MESSAGE_MAX_BYTES - 2},
        {"a character one byte into the bound", euros, LOG_MESSAGE_MAX_BYTES - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = format_log_entry("INFO", c.message, 0);
        // The marker "] INFO: " is 8 characters long, so start is the first byte of the message,
        // whatever the time stamp looks like.
        const size_t start = entry.find("] INFO: ") + 8;
        ASSERT_EQ(entry.compare(start, c.kept, c.message, 0, c.kept), 0);
        const std::string rest = entry.substr(start + c.kept);
        // A message that fits, even one exactly at the bound, gets no note; otherwise the note
        // counts the bytes dropped, including those of a character that was cut off whole.
        if (c.kept == c.message.size()) {
            EXPECT_EQ(rest, "\n");
        } else {
            EXPECT_EQ(rest, " [... " + std::to_string(c.message.size() - c.kept) +
                                " more bytes not logged]\n");
        }
    }
}

TEST_F(SettingsStore, AHugeMessageAddsAtMostTheBoundToTheLog) {
    log_info("Text was empty or only symbols after cleanup: '" + std::string(1500000, '-') + "'");
    log_error("next");
    const auto lines = log_lines(log());
    ASSERT_EQ(lines.size(), 2u);
    // The extra 200 bytes leave room for two stamps, the note and the short second entry.
    EXPECT_LT(std::filesystem::file_size(log()), LOG_MESSAGE_MAX_BYTES + 200);
    EXPECT_NE(lines[0].find("more bytes not logged]"), std::string::npos);
    EXPECT_NE(lines[1].find("] ERROR: next"), std::string::npos);
}

TEST(LogFormat, EntryHasTimestampLevelAndTheMessageUnchanged) {
    // Years count from 1900 and months from 0, so 2 is March. The time is built as local time,
    // with daylight saving left for mktime to settle, so the expected stamp is the same in
    // whatever time zone the test runs.
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    EXPECT_EQ(format_log_entry("INFO", "Lirevo starting up", when),
              "[2025-03-07 14:05:09] INFO: Lirevo starting up\n");
    EXPECT_EQ(format_log_entry("ERROR", "first line\nsecond line", when),
              "[2025-03-07 14:05:09] ERROR: first line\nsecond line\n");
}

TEST_F(SettingsStore, LogAppendsOneEntryPerCallAndNeverTruncates) {
    log_info("one");
    log_error("two\nthree");
    log_info("four");
    const std::string text = read_file(log());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Three entries but four lines, as the second message holds a newline.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("] INFO: one"), std::string::npos);
    EXPECT_EQ(lines[0].front(), '[');
    EXPECT_NE(lines[1].find("] ERROR: two"), std::string::npos);
    EXPECT_EQ(lines[2], "three") << "only the first line of a message carries the stamp";
    EXPECT_NE(lines[3].find("] INFO: four"), std::string::npos);
}

// Eight threads of 50 entries must give 400 lines. Each must end in its full run of 300 letters
// and have something in front of it, so an entry split by another one shows up as a line with the
// wrong end.
TEST_F(SettingsStore, LogEntriesFromManyThreadsDoNotInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                log_info("thread " + std::to_string(t) + " " + std::string(300, 'x'));
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream in(read_file(log()));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(
            line.size() > 300 && line.compare(line.size() - 300, 300, std::string(300, 'x')) == 0,
            true)
            << line;
    }
    EXPECT_EQ(count, 400);
}

// The log is capped: once it reaches the rotation size it becomes the ".1" file, replacing
// an older one, and a new log begins with the next entry.
TEST_F(SettingsStore, AFullLogIsRotatedToOneOlderFile) {
    std::filesystem::path older = log();
    older += ".1";
    const std::string filler(1000, 'x');
    // Adds entries until the log has reached the rotation size. Existence is tested first because
    // file_size throws for a missing file.
    auto fill = [&](const std::string& tag) {
        while (!std::filesystem::exists(log()) ||
               std::filesystem::file_size(log()) < LOG_ROTATE_BYTES) {
            log_info(tag + filler);
        }
    };
    fill("fill-one ");
    // The log is now full but still in place: rotation happens when the next entry is about to be
    // written, not when the limit is reached.
    const auto full = std::filesystem::file_size(log());
    EXPECT_FALSE(std::filesystem::exists(older)) << "nothing rotates before the log is full";

    log_error("after the first rotation");
    // Equal sizes show that the full log was moved as it was and the new entry went to the fresh
    // file.
    EXPECT_EQ(std::filesystem::file_size(older), full);
    std::string text = read_file(log());
    EXPECT_EQ(text.find("fill-one "), std::string::npos);
    EXPECT_NE(text.find("ERROR: after the first rotation\n"), std::string::npos);

    fill("fill-two ");
    log_info("after the second rotation");
    text = read_file(older);
    EXPECT_EQ(text.find("fill-one "), std::string::npos) << "only one older file is kept";
    // This entry opened the second log, so it moves to the older file along with the "fill-two"
    // entries.
    EXPECT_NE(text.find("after the first rotation"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(log()), 100u);
    // A log may pass the limit by its last entry only. That entry is about 1040 bytes here, with
    // tag and stamp, well within twice the filler.
    EXPECT_LT(std::filesystem::file_size(older), LOG_ROTATE_BYTES + 2 * filler.size());
}

// Both directions can be repeated: a second enable leaves one entry, a second disable still
// succeeds. None of this is worth a log line.
TEST_F(SettingsStore, LoginStartEntry) {
    EXPECT_FALSE(get_startup_with_windows());
    EXPECT_TRUE(set_startup_with_windows(true));
    EXPECT_TRUE(set_startup_with_windows(true));
    EXPECT_EQ(store.login_entries.size(), 1u);
    EXPECT_EQ(store.login_entries.at("Lirevo"), "/opt/lirevo/bin/lirevo");
    EXPECT_TRUE(get_startup_with_windows());
    EXPECT_TRUE(set_startup_with_windows(false));
    EXPECT_FALSE(get_startup_with_windows());
    EXPECT_TRUE(set_startup_with_windows(false)) << "removing an absent entry counts as removed";
    EXPECT_FALSE(std::filesystem::exists(log()));
}

// The caller sees only false; the reason given by the store goes to the log. Asking for the state
// of a failing store also answers false.
TEST_F(SettingsStore, LoginStartFailureIsLoggedAndAnsweredFalse) {
    store.fail_all = true;
    EXPECT_FALSE(set_startup_with_windows(true));
    EXPECT_FALSE(get_startup_with_windows());
    EXPECT_NE(read_file(log()).find("ERROR: Startup registry error: access denied"),
              std::string::npos);
}

// A null store is a valid configuration: both calls answer false without touching it. It needs no
// fixture, since that would supply a store.
TEST(SettingsStoreWithoutUserStore, LoginStartIsUnavailable) {
    TempDir dir;
    configure_persistence(dir.path(), nullptr, {});
    EXPECT_FALSE(set_startup_with_windows(true));
    EXPECT_FALSE(get_startup_with_windows());
}

}  // namespace
}  // namespace lirevo
