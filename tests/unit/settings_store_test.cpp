#include "base/settings_store.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_persistence(dir.path() / "cfg", &store, "/opt/lirevo/bin/lirevo");
    }
    std::filesystem::path settings() const { return dir.path() / "cfg" / SETTINGS_FILE; }
    std::filesystem::path log() const { return dir.path() / "cfg" / LOG_FILE; }

    TempDir dir;
    fake::FakeUserStore store;
};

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

std::vector<std::string> keys_of(const Json& document) {
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(SettingsStore, NoFileGivesTheDefaultRecordAndWritesNothing) {
    Json document = load_settings();
    EXPECT_EQ(keys_of(document), kDefaultKeys);
    EXPECT_EQ(document["speed"], 160);
    EXPECT_EQ(document["hotkey"], "f8");
    EXPECT_TRUE(document["voice"].is_null());
    EXPECT_EQ(document["toolbar_profiles"], Json::array());
    EXPECT_EQ(document["reading_stats"], Json::object());
    EXPECT_FALSE(std::filesystem::exists(settings()));
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(SettingsStore, FirstSaveWritesTheDefaultsPlusTheChangeAtTheEnd) {
    Json document = load_settings();
    document["volume"] = 40;
    save_settings(document);
    Json saved = Json::parse(read_file(settings()));
    std::vector<std::string> expected = kDefaultKeys;
    expected.push_back("volume");
    EXPECT_EQ(keys_of(saved), expected);
    EXPECT_EQ(saved["volume"], 40);
}

TEST_F(SettingsStore, UnusableFilesGiveTheDefaultRecord) {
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
    };
    for (const auto& [what, text] : cases) {
        write_file(settings(), text);
        Json document = load_settings();
        EXPECT_EQ(keys_of(document), kDefaultKeys) << what;
        EXPECT_EQ(read_file(settings()), text) << what << ": the damaged file must stay untouched";
    }
}

TEST_F(SettingsStore, AnOlderFileIsReturnedAsItIsWithoutMissingKeys) {
    write_file(settings(), R"({"speed": 210, "theme": "neon"})");
    Json document = load_settings();
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"speed", "theme"}));
    EXPECT_FALSE(document.contains("highlight_show_chip"));
    EXPECT_EQ(document.value("highlight_show_chip", true), true);
}

TEST_F(SettingsStore, FileFormatIsIndentedOrderedAndPureAscii) {
    Json document = Json::object();
    document["zeta"] = 1;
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
        Json document = {{"k\u00e9y", text}, {"list", {text, 1, nullptr}}};
        EXPECT_EQ(serialize_settings(document),
                  document.dump(2, ' ', true, Json::error_handler_t::replace))
            << text;
    }
}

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
        Json saved = Json::parse(read_file(settings()));
        EXPECT_TRUE(saved == first || saved == second) << "round " << round;
    }
    auto temporary = settings();
    temporary += ".tmp";
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(SettingsStore, AFailedSaveKeepsThePreviousFile) {
    Json document = load_settings();
    document["speed"] = 180;
    save_settings(document);
    const std::string before = read_file(settings());
    // A folder where the temporary file should go makes the write fail.
    auto temporary = settings();
    temporary += ".tmp";
    std::filesystem::create_directory(temporary);
    document["speed"] = 999;
    save_settings(document);
    EXPECT_EQ(read_file(settings()), before);
    EXPECT_FALSE(std::filesystem::exists(log())) << "a failed save logs nothing";
}

TEST_F(SettingsStore, SettingsFolderIsPrivate) {
    ASSERT_TRUE(std::filesystem::is_directory(dir.path() / "cfg"));
#ifndef _WIN32  // Windows folders have no mode: one under the user's profile is theirs alone
    auto perms = std::filesystem::status(dir.path() / "cfg").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif
}

TEST(LogFormat, EntryHasTimestampLevelAndTheMessageUnchanged) {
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
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("] INFO: one"), std::string::npos);
    EXPECT_EQ(lines[0].front(), '[');
    EXPECT_NE(lines[1].find("] ERROR: two"), std::string::npos);
    EXPECT_EQ(lines[2], "three") << "only the first line of a message carries the stamp";
    EXPECT_NE(lines[3].find("] INFO: four"), std::string::npos);
}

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

TEST_F(SettingsStore, LoginStartFailureIsLoggedAndAnsweredFalse) {
    store.fail_all = true;
    EXPECT_FALSE(set_startup_with_windows(true));
    EXPECT_FALSE(get_startup_with_windows());
    EXPECT_NE(read_file(log()).find("ERROR: Startup registry error: access denied"),
              std::string::npos);
}

TEST(SettingsStoreWithoutUserStore, LoginStartIsUnavailable) {
    TempDir dir;
    configure_persistence(dir.path(), nullptr, {});
    EXPECT_FALSE(set_startup_with_windows(true));
    EXPECT_FALSE(get_startup_with_windows());
}

}  // namespace
}  // namespace lirevo
