// The settings table and its typed reads: the default record comes from the table unchanged,
// every read gives the stored value or the key's default, and a bad value is logged once per
// key however many threads read it.

#include "base/settings_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "core/shell/window_manager.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

// Checks the settings table against a written-out record, then feeds small JSON documents through
// the typed reads and compares value, state and log. The fixture keeps persistence in a temporary
// folder, so complaints about bad values can be read back as text from the log file there. Which
// keys have already been complained about is remembered between reads and forgotten when
// persistence is configured again, so the tests that count log lines depend on when configure()
// runs.
class SettingsModel : public ::testing::Test {
  protected:
    void SetUp() override { configure(); }
    // Called again inside tests to make every key loggable afresh. It leaves the log file's
    // earlier lines in place, so a caller that wants a count from zero must remove the file too.
    void configure() { configure_persistence(dir.path() / "cfg", nullptr, {}); }
    // The log's lines that name the key.
    std::vector<std::string> log_lines_of(std::string_view key) const {
        std::vector<std::string> lines;
        std::istringstream log(testing::read_file(dir.path() / "cfg" / LOG_FILE));
        // The quotes belong to the search: a look for "theme" must not match a line about
        // "theme_accent".
        const std::string quoted = "\"" + std::string(key) + "\"";
        for (std::string line; std::getline(log, line);) {
            if (line.find(quoted) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    testing::TempDir dir;
};

// The read that fits the key's kind, as JSON (null for "none").
Json typed_read(const Json& settings, SettingKey key) {
    // The table's own kind picks the read, so a case needs to name only its key.
    switch (setting_rule(key).kind) {
        case SettingKind::flag:
            return setting_flag(settings, key);
        case SettingKind::whole:
            // This read may give nothing because some whole-number keys, such as toolbar_x, have
            // no default. A key with one still gives it: speed in an empty document reads as 160,
            // while toolbar_x set to "far" would become null here.
            if (const auto value = setting_whole_or_none(settings, key)) return *value;
            return nullptr;
        case SettingKind::text:
        case SettingKind::choice:
        case SettingKind::colour:
            // Three kinds share one text read; what differs is the check behind it, such as a
            // choice's list or a colour's form. An unusable "sepia" for theme_variant gives
            // "dark", an unusable theme_accent gives null.
            if (const auto value = setting_text_or_none(settings, key)) return *value;
            return nullptr;
        default:
            // Lists and records come back as JSON already, so nothing needs converting: 5 stored
            // for reading_history gives the default [].
            return setting_value(settings, key);
    }
}

TEST(SettingsTable, TheDefaultRecordIsTheTablesFirstThirtySevenKeysWithTheirDefaults) {
    // Compared as text, so a key added to the default record, or moved within it, must be changed
    // at the same place here.
    const Json expected = Json::parse(R"({
        "speed": 160, "voice": null, "language": "all", "app_language": "en", "hotkey": "f8",
        "translate_source_lang": "auto", "translate_target_lang": "en", "theme": "pirate",
        "theme_variant": "dark", "ocr_lang": "en", "dismissed_update_version": null,
        "animations_enabled": true, "toolbar_layout": null, "toolbar_x": null,
        "toolbar_y": null, "always_on_top": true, "hotkeys": null,
        "settings_active_category": "toolbar", "toolbar_profiles": [],
        "active_toolbar_profile": null, "reading_history": [], "reading_stats": {},
        "saved_words": [], "translate_history": [], "summary_history": [],
        "daily_word_goal": 0, "toolbar_compact": false, "ocr_history": [],
        "auto_save_translate": true, "auto_save_summarize": true, "auto_save_ocr": true,
        "show_captions": false, "dyslexia_font": false, "bionic_reading": false,
        "highlight_in_source_app": true, "highlight_show_line": true,
        "highlight_show_chip": true})");
    const Json record = default_settings();
    EXPECT_EQ(record.dump(), expected.dump());  // dump: member order counts too

    std::vector<std::string> outside;
    for (const SettingRule& rule : setting_rules()) {
        // Keys outside the record still have a default for reads: volume is not written by
        // default_settings(), yet reads as 100 when missing.
        if (!rule.in_default_record) outside.emplace_back(rule.name);
    }
    EXPECT_EQ(outside, (std::vector<std::string>{"volume", "webview_voice_key", "theme_accent",
                                                 "theme_mixes", "active_theme_mix",
                                                 "highlight_chip_size", "exclusive_hotkeys"}));
}

TEST(SettingsTable, EveryKeyHasOneRowFoundByItsName) {
    std::set<std::string_view> names;
    // Walks the keys by number, which needs the enum's values to run from 0 without gaps up to
    // SETTING_KEY_COUNT.
    for (std::size_t i = 0; i < SETTING_KEY_COUNT; ++i) {
        const auto key = static_cast<SettingKey>(i);
        const SettingRule& rule = setting_rule(key);
        EXPECT_TRUE(names.insert(rule.name).second) << rule.name << " twice";
        EXPECT_EQ(setting_key_named(rule.name), key) << rule.name;
        // A default a read could not give back would make every missing key a complaint.
        if (!rule.fallback.is_null()) {
            // The double braces build an object with one member, the key and its default, as if a
            // file held just that. Null defaults are skipped because they stand for no value.
            const Json alone = {{std::string(rule.name), rule.fallback}};
            EXPECT_EQ(setting_state(alone, key), SettingState::usable) << rule.name;
        }
    }
    // The loop visits only as many rows as there are keys, so a surplus row would show up only in
    // this count.
    EXPECT_EQ(setting_rules().size(), SETTING_KEY_COUNT);
    EXPECT_EQ(setting_key_named("no_such_key"), std::nullopt);
}

// The choices are listed in two places, and a category added to just one of them fails here. Sets
// are compared, so the order in either list is free.
TEST(SettingsTable, TheSettingsCategoriesAreTheOnesTheWindowManagerSaves) {
    const auto& choices = setting_rule(SettingKey::settings_active_category).choices;
    std::set<std::string_view> table(choices.begin(), choices.end());
    std::set<std::string_view> saved(std::begin(detail::SETTINGS_CATEGORIES),
                                     std::end(detail::SETTINGS_CATEGORIES));
    EXPECT_EQ(table, saved);
}

struct ReadCase {
    const char* stored;  // the document's JSON text
    SettingKey key;
    const char* read;  // what the typed read gives, as JSON text ("null": none)
    // Also settles the expected log: wrong_kind and out_of_range leave one line, while absent,
    // none and usable leave nothing.
    SettingState state;
};

TEST_F(SettingsModel, ReadsGiveTheStoredValueOrTheDefaultAndLogOnlyUnusableValues) {
    using K = SettingKey;
    using S = SettingState;
    // The range is checked before the fraction is cut: 1000000000.5 is refused although cutting it
    // would give the allowed 1000000000. A stored null depends on the key: for toolbar_x, whose
    // default is null, it is none, but for speed, whose default is 160, it is wrong_kind.
    const ReadCase cases[] = {
        // Whole numbers: a fraction is cut toward zero; the range holds both its ends.
        {R"({})", K::speed, "160", S::absent},
        {R"({"speed": 200})", K::speed, "200", S::usable},
        {R"({"speed": 160.9})", K::speed, "160", S::usable},
        {R"({"speed": -5.5})", K::speed, "-5", S::usable},
        {R"({"speed": 1000000000})", K::speed, "1000000000", S::usable},
        {R"({"speed": 1000000000.5})", K::speed, "160", S::out_of_range},
        {R"({"speed": "fast"})", K::speed, "160", S::wrong_kind},
        {R"({"speed": null})", K::speed, "160", S::wrong_kind},
        {R"({"speed": true})", K::speed, "160", S::wrong_kind},
        {R"({})", K::volume, "100", S::absent},
        {R"({"volume": 150})", K::volume, "150", S::usable},
        {R"({"daily_word_goal": 1e16})", K::daily_word_goal, "0", S::out_of_range},
        {R"({"daily_word_goal": 300})", K::daily_word_goal, "300", S::usable},
        {R"({"toolbar_x": null})", K::toolbar_x, "null", S::none},
        {R"({"toolbar_x": -20.7})", K::toolbar_x, "-20", S::usable},
        {R"({"toolbar_x": 3000000000})", K::toolbar_x, "null", S::out_of_range},
        {R"({"toolbar_y": "12"})", K::toolbar_y, "null", S::wrong_kind},
        // Flags: only true and false.
        {R"({})", K::highlight_in_source_app, "true", S::absent},
        {R"({"show_captions": true})", K::show_captions, "true", S::usable},
        {R"({"show_captions": "yes"})", K::show_captions, "false", S::wrong_kind},
        {R"({"highlight_show_chip": 0})", K::highlight_show_chip, "true", S::wrong_kind},
        // Files written before the key existed read as off.
        {R"({})", K::exclusive_hotkeys, "false", S::absent},
        {R"({"exclusive_hotkeys": true})", K::exclusive_hotkeys, "true", S::usable},
        // Texts, choices and colours.
        {R"({"app_language": ""})", K::app_language, R"("")", S::usable},
        {R"({"translate_source_lang": ""})", K::translate_source_lang, R"("auto")",
         S::out_of_range},
        {R"({"ocr_lang": "de"})", K::ocr_lang, R"("de")", S::usable},
        {R"({"theme_variant": "light"})", K::theme_variant, R"("light")", S::usable},
        {R"({"theme_variant": "sepia"})", K::theme_variant, R"("dark")", S::out_of_range},
        {R"({"highlight_chip_size": "large"})", K::highlight_chip_size, R"("large")", S::usable},
        {R"({"highlight_chip_size": "huge"})", K::highlight_chip_size, R"("medium")",
         S::out_of_range},
        {R"({"highlight_chip_size": 2})", K::highlight_chip_size, R"("medium")", S::wrong_kind},
        {R"({"theme_accent": "#12ab9F"})", K::theme_accent, R"("#12ab9F")", S::usable},
        {R"({"theme_accent": "#12ab9"})", K::theme_accent, "null", S::out_of_range},
        {R"({"theme_accent": "#12ab9g"})", K::theme_accent, "null", S::out_of_range},
        {R"({})", K::theme_accent, "null", S::absent},
        {R"({})", K::webview_voice_key, "null", S::absent},
        {R"({"webview_voice_key": 5})", K::webview_voice_key, "null", S::wrong_kind},
        {R"({"active_theme_mix": null})", K::active_theme_mix, "null", S::none},
        {R"({"active_theme_mix": ""})", K::active_theme_mix, "null", S::out_of_range},
        {R"({"dismissed_update_version": "1.2"})", K::dismissed_update_version, R"("1.2")",
         S::usable},
        {R"({"dismissed_update_version": 3})", K::dismissed_update_version, "null", S::wrong_kind},
        // Lists and records.
        {R"({"reading_history": [1, {"a": 2}]})", K::reading_history, R"([1, {"a": 2}])",
         S::usable},
        {R"({"reading_history": 5})", K::reading_history, "[]", S::wrong_kind},
        {R"({"reading_stats": []})", K::reading_stats, "{}", S::wrong_kind},
        {R"({"hotkeys": null})", K::hotkeys, "null", S::none},
        {R"({"hotkeys": "f8"})", K::hotkeys, "null", S::wrong_kind},
        {R"({"toolbar_layout": [{"id": "play"}]})", K::toolbar_layout, R"([{"id": "play"}])",
         S::usable},
        {R"({"voice": "x"})", K::voice, "null", S::wrong_kind},
        // A document that is no object holds no key.
        {R"([1, 2])", K::speed, "160", S::absent},
        {R"(null)", K::show_captions, "false", S::absent},
    };
    for (const ReadCase& c : cases) {
        // Several cases share a key: speed alone has four unusable values, and without this only
        // the first of them would be logged.
        configure();  // each case starts with nothing logged
        const Json settings = Json::parse(c.stored);
        const std::string name(setting_name(c.key));
        // All cases fail at the same few lines, so the trace tells which document and key were at
        // fault.
        SCOPED_TRACE(std::string(c.stored) + " " + name);
        EXPECT_EQ(setting_state(settings, c.key), c.state);
        EXPECT_EQ(typed_read(settings, c.key), Json::parse(c.read));
        const bool unusable = c.state == S::wrong_kind || c.state == S::out_of_range;
        // Both the state query and the typed read have run by now, and together they may leave no
        // more than one line.
        EXPECT_EQ(log_lines_of(name).size(), unusable ? 1u : 0u);
        // Configuring again does not clear old lines, so a second bad speed would otherwise count
        // two.
        std::filesystem::remove(dir.path() / "cfg" / LOG_FILE);
    }
}

TEST_F(SettingsModel, TheLogLineSaysWhatIsStoredWhatWasExpectedAndWhatIsUsed) {
    // One key with a default and one without, since the message ends differently: the first names
    // the value used, the second says the key is taken as absent.
    const Json settings = {{"speed", "fast"}, {"theme_accent", 7}};
    (void)setting_whole(settings, SettingKey::speed);
    (void)setting_text_or_none(settings, SettingKey::theme_accent);
    const auto speed = log_lines_of("speed");
    // Stops the test here on a wrong count, as indexing an empty vector below would be undefined.
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_NE(speed[0].find("ERROR: Setting \"speed\" holds \"fast\", not a number from "
                            "-1000000000 to 1000000000; 160 is used instead"),
              std::string::npos)
        << speed[0];
    const auto accent = log_lines_of("theme_accent");
    ASSERT_EQ(accent.size(), 1u);
    EXPECT_NE(accent[0].find("holds 7, not a colour \"#RRGGBB\"; it is taken as absent"),
              std::string::npos)
        << accent[0];
}

TEST_F(SettingsModel, ABadValueIsLoggedOncePerKeyAcrossThreadsUntilTheStoreIsConfiguredAgain) {
    // Two bad values and a good one: -2e9 lies below the lower limit of -1000000000, so speed
    // reads as 160, while volume must never be logged.
    const Json settings = {{"show_captions", "yes"}, {"speed", -2e9}, {"volume", 80}};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // The threads share one document by reference, which holds because it is only read and
        // outlives them until the joins below.
        readers.emplace_back([&settings] {
            // Eight threads with 200 rounds make 1600 reads of each key, against a single log line
            // for each bad one.
            for (int i = 0; i < 200; ++i) {
                EXPECT_FALSE(setting_flag(settings, SettingKey::show_captions));
                EXPECT_EQ(setting_whole(settings, SettingKey::speed), 160);
                EXPECT_EQ(setting_whole(settings, SettingKey::volume), 80);
            }
        });
    }
    // The log is read only after every reader has ended, so no late line is missed; a thread
    // destroyed unjoined would also end the program.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(log_lines_of("show_captions").size(), 1u);
    EXPECT_EQ(log_lines_of("speed").size(), 1u);
    EXPECT_EQ(log_lines_of("volume").size(), 0u);

    // The log file stays this time, so the next complaint adds to the earlier line and the count
    // becomes two.
    configure();
    (void)setting_flag(settings, SettingKey::show_captions);
    EXPECT_EQ(log_lines_of("show_captions").size(), 2u);
}

}  // namespace
}  // namespace lirevo
