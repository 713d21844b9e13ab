// The reading history and statistics: one entry per passage, the eight kept, the cut text,
// the week, day and streak counters across days, the settings dialog's two records, and a
// settings file that cannot be written.

#include "reading/reading_history.hpp"

#include <gtest/gtest.h>

#include <ctime>
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_process.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

// A wall clock the test sets to local calendar times.
class CalendarClock final : public Clock {
  public:
    // A fixed start, so a test that never sets the clock sees the same time on every run.
    double wall = 1'700'000'000.0;
    double wall_seconds() override { return wall; }
    // Monotonic time stands still and sleeping returns at once: the only time that moves is
    // `wall`, and only when a test assigns it.
    std::chrono::steady_clock::time_point monotonic() override { return {}; }
    void sleep_for(std::chrono::nanoseconds) override {}
    // Local time on a day; noon keeps daylight-saving changes out of the way.
    void set(int year, int month, int day, int hour = 12, int minute = 0) {
        // `std::tm` counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2.
        // The -1 for `tm_isdst` lets `mktime` work out from the date whether daylight saving
        // applies. The quarter second gives the code under test a fractional time, as a real clock
        // would, without changing the day.
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_isdst = -1;
        wall = static_cast<double>(std::mktime(&local)) + 0.25;
    }
};

// Builds "w0 w1 w2" for a count of 3: exactly `count` words with single spaces between them, and
// an empty string for 0.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " w" : "w") + std::to_string(i);
    return text;
}

class ReadingHistoryTest : public ::testing::Test {
  protected:
    // Points the settings at this test's own temporary directory before the body runs, so no test
    // starts with the history or counters of another.
    void SetUp() override { configure_persistence(dir.path() / "config", nullptr, {}); }
    // Replaces whole top-level settings and leaves the others as they were: storing
    // `reading_stats` drops every counter that is not in the new value. The `ASSERT` ends only
    // this helper, so after a failed save the test is marked failed but its body goes on.
    void store(const Json& members) {
        Json settings = load_settings();
        for (const auto& [key, value] : members.items()) settings[key] = value;
        ASSERT_TRUE(save_settings(settings));
    }
    // Both helpers load the settings anew on each call and return a copy, so a value taken before
    // a further record does not follow it. A missing key comes back as JSON null.
    Json history() { return load_settings()["reading_history"]; }
    Json stats() { return load_settings()["reading_stats"]; }

    // Order matters here: `state` is built from `clock`, so `clock` must be declared before it.
    testing::TempDir dir;
    CalendarClock clock;
    RuntimeState state{clock};
};

TEST(ReadingHistoryText, LabelsAndWordCounts) {
    // The label limit is seventy characters, and the dots come on top of it. The multi-byte
    // characters are spelled as UTF-8 bytes, so the test does not depend on the encoding of the
    // source file.
    const std::string seventy(70, 'a');
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", em_dash = "\xE2\x80\x94";
    struct Case {
        const char* what;
        std::string text;
        std::string label;
        std::size_t words;
    };
    // The case with accented letters has 71 characters in 73 bytes. Its label keeps 70 characters,
    // which are 71 bytes, and then the dots; a cut after 70 bytes would split the first accented
    // letter in two.
    const Case cases[] = {
        {"runs of white space become one space", "  one\n\ttwo \r\n three  ", "one two three", 3},
        {"white space alone", " \n\t ", "", 0},
        {"empty", "", "", 0},
        {"exactly seventy characters", seventy, seventy, 1},
        {"seventy-one characters", seventy + "b", seventy + "...", 1},
        {"characters, not bytes", std::string(69, 'a') + "\xC3\xA9\xC3\xA9",
         std::string(69, 'a') + "\xC3\xA9...", 1},
        {"Unicode spaces separate words", "a" + nbsp + "b" + ideographic + "c", "a b c", 3},
        {"a dash is not a space", "a" + em_dash + "b", "a" + em_dash + "b", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_history_label(c.text), c.label) << c.what;
        EXPECT_EQ(count_words(c.text), c.words) << c.what;
    }
}

TEST(ReadingHistoryText, RoundingHalfToEven) {
    // Only exact halves go to the even neighbour: 1.5 and 2.5 both give 2, while 2.4999 and 2.51
    // go to the nearest whole number. The same rule shows in the minutes of the settings dialog,
    // where 150 seconds give 2.
    const std::pair<double, long long> cases[] = {{0.5, 0},    {1.5, 2},  {2.5, 2},
                                                  {2.4999, 2}, {2.51, 3}, {-0.5, 0},
                                                  {-1.5, -2},  {0.0, 0},  {59.0, 59}};
    for (const auto& [value, rounded] : cases) EXPECT_EQ(round_half_even(value), rounded) << value;
}

TEST(ReadingHistoryText, IsoDates) {
    EXPECT_EQ(iso_date(*parse_iso_date("2024-02-29")), "2024-02-29");
    // Wrong dates and wrong shapes are both refused. 2025 has no 29 February, and "2025-01-0x" has
    // the right length but a letter for a digit. "+025-01-01" would pass a number parser that
    // accepts a sign, so the digits themselves have to be checked.
    for (const char* bad : {"2025-02-29", "2025-13-01", "2025-1-01", "yesterday", "", "2025-01-0x",
                            "2025/01/01", "+025-01-01"}) {
        EXPECT_FALSE(parse_iso_date(bad)) << bad;
    }
}

TEST_F(ReadingHistoryTest, WeekStartsOnTheLocalMonday) {
    struct Case {
        int y, m, d, hour;
        const char* monday;
    };
    // The hours 0 and 23 are there because a date taken in UTC would be a day off for one of them
    // in many time zones. Sunday is the last day of its week, so 8 March goes back six days to 2
    // March.
    const Case cases[] = {
        {2026, 3, 9, 12, "2026-03-09"},  // a Monday is its own week's start
        {2026, 3, 9, 0, "2026-03-09"},   // just after midnight
        {2026, 3, 8, 23, "2026-03-02"},  // Sunday late evening belongs to the week before
        {2026, 3, 4, 12, "2026-03-02"}, {2026, 1, 1, 12, "2025-12-29"},  // across the year
        {2024, 3, 1, 12, "2024-02-26"},                                  // across a leap day
    };
    for (const Case& c : cases) {
        clock.set(c.y, c.m, c.d, c.hour);
        EXPECT_EQ(_current_week_start_iso(clock), c.monday) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST_F(ReadingHistoryTest, HistoryKeepsOneEntryPerPassageNewestFirstAtMostEight) {
    // The history stores the wall time with its fraction. Halves are exact in binary, so the test
    // can compare them with plain equality.
    clock.wall = 1000.5;
    _record_recent_read("The first passage.", clock);
    clock.wall = 2000.5;
    _record_recent_read("Second one", clock);
    clock.wall = 3000.5;
    // The label, with its white space evened out, decides what counts as the same passage. The
    // older entry is removed and the new one goes to the front, so the size stays 2 instead of
    // growing to 3.
    _record_recent_read("The first\n  passage.\n", clock);  // the same passage, new line breaks
    Json h = history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["label"], "The first passage.");
    EXPECT_EQ(h[0]["text"], "The first\n  passage.\n") << "the text is kept as it was read";
    EXPECT_EQ(h[0]["at"], 3000.5) << "the newer time";
    EXPECT_EQ(h[1]["label"], "Second one");

    _record_recent_read(" \n\t", clock);
    EXPECT_EQ(history().size(), 2u) << "white space alone is not recorded";

    // With the two passages above, these nine make eleven different entries. The eight newest
    // stay, "text 8" down to "text 1"; "text 0" and both passages drop out.
    for (int i = 0; i < 9; ++i) {
        clock.wall = 4000.0 + i;
        _record_recent_read("text " + std::to_string(i), clock);
    }
    h = history();
    ASSERT_EQ(h.size(), 8u) << "the ninth different text pushes the oldest out";
    EXPECT_EQ(h[0]["label"], "text 8");
    EXPECT_EQ(h[7]["label"], "text 1");
}

TEST_F(ReadingHistoryTest, LongTextIsCutToTwentyThousandCharacters) {
    // Two-byte characters: the cut counts characters, not bytes.
    std::string text;
    // 20,005 characters of two bytes make 40,010 bytes, and the stored text must be the first
    // 40,000 of them. The label is cut by its own limit: 70 characters are 140 bytes, plus three
    // for the dots.
    for (int i = 0; i < 20005; ++i) text += "\xC3\xA9";
    _record_recent_read(text, clock);
    const Json entry = history()[0];
    const std::string stored = entry["text"];
    EXPECT_EQ(stored.size(), 40000u);
    EXPECT_EQ(stored, text.substr(0, 40000));
    const std::string label = entry["label"];
    EXPECT_EQ(label.substr(label.size() - 3), "...");
    EXPECT_EQ(label.size(), 140u + 3u);
}

TEST_F(ReadingHistoryTest, EntriesThatAreNotObjectsAreSkippedForThePage) {
    // A settings file can hold anything, so the list mixes a good entry with a string, a number
    // and objects that lack a member or have one of the wrong type.
    store({{"reading_history", Json::array({{{"label", "a"}, {"text", "a"}, {"at", 5}},
                                            "stray text",
                                            {{"text", "no label"}},
                                            42,
                                            {{"label", "b"}, {"at", "later"}}})}});
    // The string and the number are left out of the page's list, while objects stay even when
    // incomplete: a missing label becomes "" and a time that is missing or not a number becomes
    // null.
    EXPECT_EQ(reading_history_list(load_settings()),
              Json::parse(R"([{"label":"a","at":5},{"label":"","at":null},
                              {"label":"b","at":null}])"));
    // Recording changes only what it must. The stored entry labelled "b" has no text and is still
    // replaced, because the label is what is compared. Five entries less one plus the new one make
    // five again, so "stray text" moves from index 1 to index 2.
    _record_recent_read("b", clock);
    const Json h = history();
    ASSERT_EQ(h.size(), 5u) << "the old 'b' went, the stray entries stay";
    EXPECT_EQ(h[0]["label"], "b");
    EXPECT_EQ(h[2], "stray text");
}

TEST_F(ReadingHistoryTest, WeekDayAndStreakAcrossDays) {
    struct Read {
        const char* what;
        int y, m, d;
        int words;
        // Expected afterwards:
        const char* week_start;
        long week_words, total_words, today_words, streak;
    };
    // The rows build on each other, since the counters carry over from one read to the next, so a
    // row cannot be moved or removed alone. The streak goes up only when the last read was the day
    // before: Saturday 1, Sunday 2, Monday 3. Monday also starts the week's words again at 4,
    // while the total goes on from 21 to 25. 1 January 2027 is still in the week of 28 December,
    // so that week's words go from 1 to 2.
    const Read reads[] = {
        {"first read ever (a Wednesday)", 2026, 3, 4, 10, "2026-03-02", 10, 10, 10, 1},
        {"same day", 2026, 3, 4, 5, "2026-03-02", 15, 15, 15, 1},
        {"next day", 2026, 3, 5, 1, "2026-03-02", 16, 16, 1, 2},
        {"Saturday after a gap of two days", 2026, 3, 7, 2, "2026-03-02", 18, 18, 2, 1},
        {"Sunday", 2026, 3, 8, 3, "2026-03-02", 21, 21, 3, 2},
        {"Monday: a new week, the streak goes on", 2026, 3, 9, 4, "2026-03-09", 4, 25, 4, 3},
        {"a week later: the week and streak restart", 2026, 3, 16, 6, "2026-03-16", 6, 31, 6, 1},
        {"into the new year, one day apart", 2026, 12, 31, 1, "2026-12-28", 1, 32, 1, 1},
        {"January 1st", 2027, 1, 1, 1, "2026-12-28", 2, 33, 1, 2},
    };
    for (const Read& r : reads) {
        clock.set(r.y, r.m, r.d);
        // One call updates both the stored counters and the session counters in `state`, which are
        // checked after the loop.
        _record_reading_stats(state, words(r.words), clock);
        const Json s = stats();
        EXPECT_EQ(s["week_start"], r.week_start) << r.what;
        EXPECT_EQ(s["week_words"], r.week_words) << r.what;
        EXPECT_EQ(s["total_words"], r.total_words) << r.what;
        EXPECT_EQ(s["today_words"], r.today_words) << r.what;
        EXPECT_EQ(s["streak_days"], r.streak) << r.what;
        EXPECT_EQ(s["today_date"], iso_date(local_date(clock.wall))) << r.what;
        EXPECT_EQ(s["last_read_date"], s["today_date"]) << r.what;
    }
    // The session knows no days or weeks: 10+5+1+2+3+4+6+1+1 makes 33 words. Each recorded read
    // also counts once as "play", without a separate call for it.
    const SessionStats session = state.session_stats.get();
    EXPECT_EQ(session.words_read, 33);
    EXPECT_EQ(session.feature_counts.at("play"), 9);
}

TEST_F(ReadingHistoryTest, StoredCountersThatCannotBeTrusted) {
    clock.set(2026, 3, 10);
    struct Case {
        const char* what;
        Json stored;
        long streak, week_words, total_words;
    };
    // Every row is a read of three words on Tuesday 10 March 2026. A stored streak counts only if
    // the last read was on the 9th: 4 becomes 5, and a missing streak starts from 0 and becomes 1.
    // A future date restarts it at 1. Counters of the current week are added to, 7 to 10 and 100
    // to 103, but a string or a boolean counts as 0.
    const Case cases[] = {
        {"no statistics at all", nullptr, 1, 3, 3},
        {"statistics of the wrong kind", Json::array({1, 2}), 1, 3, 3},
        {"last read date not a date",
         {{"last_read_date", "last tuesday"}, {"streak_days", 9}},
         1,
         3,
         3},
        {"last read yesterday, streak missing", {{"last_read_date", "2026-03-09"}}, 1, 3, 3},
        {"last read yesterday", {{"last_read_date", "2026-03-09"}, {"streak_days", 4}}, 5, 3, 3},
        {"last read date in the future",
         {{"last_read_date", "2026-03-11"}, {"streak_days", 4}},
         1,
         3,
         3},
        {"counters of this week kept",
         {{"week_start", "2026-03-09"}, {"week_words", 7}, {"total_words", 100}},
         1,
         10,
         103},
        {"counters that are not numbers",
         {{"week_start", "2026-03-09"}, {"week_words", "7"}, {"total_words", true}},
         1,
         3,
         3},
    };
    for (const Case& c : cases) {
        // Replaces the whole statistics value, so nothing from the row before leaks in. For the
        // first row the key is present but holds null.
        store({{"reading_stats", c.stored}});
        _record_reading_stats(state, "one two three", clock);
        const Json s = stats();
        EXPECT_EQ(s["streak_days"], c.streak) << c.what;
        EXPECT_EQ(s["week_words"], c.week_words) << c.what;
        EXPECT_EQ(s["total_words"], c.total_words) << c.what;
    }
}

TEST_F(ReadingHistoryTest, SecondsAreEstimatedFromTheSpeed) {
    clock.set(2026, 3, 10);
    // The speed is in words per minute: 100 words at 200 take 30 seconds, so the two reads add up
    // to 60.
    state.speed = 200;
    _record_reading_stats(state, words(100), clock);
    _record_reading_stats(state, words(100), clock);
    EXPECT_DOUBLE_EQ(stats()["total_seconds"].get<double>(), 60.0);
    EXPECT_DOUBLE_EQ(stats()["week_seconds"].get<double>(), 60.0);
    const Json record = _reading_stats_payload(load_settings(), clock);
    EXPECT_EQ(record["week_minutes"], 1);
    EXPECT_EQ(record["total_minutes"], 1);

    // Without this lower limit the estimate would divide by zero. One word at speed 1 takes 60
    // seconds, which brings the total to 120.
    state.speed = 0;  // a speed below 1 counts as 1
    _record_reading_stats(state, "one", clock);
    EXPECT_DOUBLE_EQ(stats()["total_seconds"].get<double>(), 120.0);

    // The whole document is compared, not just the counters, so a changed date or streak would
    // fail too.
    const Json before = load_settings();
    const long words_before = state.session_stats.get().words_read;
    _record_reading_stats(state, "  \n ", clock);
    EXPECT_EQ(load_settings(), before) << "a text without words records nothing";
    EXPECT_EQ(state.session_stats.get().words_read, words_before);
}

TEST_F(ReadingHistoryTest, StatisticsRecordForTheSettingsDialog) {
    clock.set(2026, 3, 10);
    struct Case {
        const char* what;
        Json settings;
        Json expected;
    };
    // The record holds all seven members even when nothing is stored. Comparing whole records
    // means an extra or a missing member fails as well.
    const Json zeros = {{"week_words", 0},     {"week_minutes", 0}, {"total_words", 0},
                        {"total_minutes", 0},  {"streak_days", 0},  {"today_words", 0},
                        {"daily_word_goal", 0}};
    // Copies the zero record and overrides the given members, so each case names only what differs
    // from zero.
    auto with = [&](Json changes) {
        Json record = zeros;
        for (const auto& [key, value] : changes.items()) record[key] = value;
        return record;
    };
    // Building the record does not bring stored values up to date, with one exception: today's
    // words count only if `today_date` is today, otherwise they show as 0. A goal of 12.7 loses
    // its fraction, and a goal given as a string counts as none.
    const Case cases[] = {
        {"nothing stored", Json::object(), zeros},
        {"goal null", {{"daily_word_goal", nullptr}}, zeros},
        {"goal set", {{"daily_word_goal", 250}}, with({{"daily_word_goal", 250}})},
        {"goal not a number", {{"daily_word_goal", "250"}}, zeros},
        {"goal with a fraction", {{"daily_word_goal", 12.7}}, with({{"daily_word_goal", 12}})},
        {"today counted",
         {{"reading_stats", {{"today_date", "2026-03-10"}, {"today_words", 40}}}},
         with({{"today_words", 40}})},
        {"today's counter from yesterday",
         {{"reading_stats", {{"today_date", "2026-03-09"}, {"today_words", 40}}}},
         zeros},
        {"a lapsed week and streak are shown as stored",
         {{"reading_stats",
           {{"week_start", "2026-01-05"},
            {"week_words", 9},
            {"streak_days", 6},
            {"last_read_date", "2026-01-06"}}}},
         with({{"week_words", 9}, {"streak_days", 6}})},
        {"minutes: 1.5 to 2, 2.5 to 2",
         {{"reading_stats", {{"week_seconds", 90.0}, {"total_seconds", 150.0}}}},
         with({{"week_minutes", 2}, {"total_minutes", 2}})},
        {"minutes: 0.5 to 0", {{"reading_stats", {{"week_seconds", 30}}}}, zeros},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_reading_stats_payload(c.settings, clock), c.expected) << c.what;
    }
}

TEST_F(ReadingHistoryTest, SessionRecordForTheSettingsDialog) {
    // A session without activity gives null for the favourites and an empty array for the flow,
    // not missing members.
    Json record = _session_stats_payload(state, clock);
    EXPECT_EQ(record["most_used_feature"], nullptr);
    EXPECT_EQ(record["most_used_profile"], nullptr);
    EXPECT_EQ(record["minutes_active"], 0);
    EXPECT_EQ(record["flow"], Json::array());
    EXPECT_EQ(record["theme_name"], "Pirate");

    for (int i = 0; i < 3; ++i) state.record_session_activity("play");
    for (int i = 0; i < 3; ++i) state.record_session_activity("translate");
    state.session_stats.with([](SessionStats& s) {
        s.words_summarized = 12;
        s.ocr_extracts = 2;
        // "Exam" is inserted first and ties with "Default". A container sorted by name would put
        // "Default" first, so this pair shows that insertion order settles a tie; "play" and
        // "translate" are in alphabetical order anyway.
        s.profile_counts["Exam"] = 2;
        s.profile_counts["Default"] = 2;
    });
    clock.wall = state.session_started_at + 150;  // 2.5 minutes
    record = _session_stats_payload(state, clock);
    EXPECT_EQ(record["most_used_feature"], "play") << "equal counts: the one counted first";
    EXPECT_EQ(record["most_used_profile"], "Exam");
    EXPECT_EQ(record["words_summarized"], 12);
    EXPECT_EQ(record["ocr_extracts"], 2);
    EXPECT_EQ(record["minutes_active"], 2);
    EXPECT_EQ(record["flow"],
              Json::parse(R"(["play","play","play","translate","translate","translate"])"));

    // These three make nine activities, and the flow keeps eight, so the oldest "play" drops out.
    // The counts are kept apart from the flow: "translate" leads with 4 against 3.
    state.record_session_activity("translate");
    state.record_session_activity("ocr");
    state.record_session_activity("dictionary");
    record = _session_stats_payload(state, clock);
    EXPECT_EQ(record["most_used_feature"], "translate");
    EXPECT_EQ(record["flow"], Json::parse(R"(["play","play","translate","translate","translate",
                                             "translate","ocr","dictionary"])"))
        << "the last eight, oldest first";

    // Ten minutes before the session's start would give -10, so the value is held at 0.
    clock.wall = state.session_started_at - 600;  // the wall clock moved back
    EXPECT_EQ(_session_stats_payload(state, clock)["minutes_active"], 0);

    store({{"theme", "no_such_theme"}});
    EXPECT_EQ(_session_stats_payload(state, clock)["theme_name"], "Pirate")
        << "an unknown stored theme falls back to the default";
}

// A read's two records go into one settings cycle (one take of the lock the user's processes
// share), and the read's set-up gets the document that cycle saved.
TEST_F(ReadingHistoryTest, AReadRecordsBothInOneCycleAndHandsOnTheSavedDocument) {
    fake::FakeFileLock::Counts counts;
    // Sets up the same directory again, now with a lock factory that counts each take. The factory
    // refers to `counts`, which must stay alive as long as settings are used here.
    configure_persistence(dir.path() / "config", nullptr, {}, [&](const std::filesystem::path&) {
        return std::make_unique<fake::FakeFileLock>(counts);
    });
    clock.set(2026, 3, 10);
    struct Case {
        const char* text;
        bool recorded;  // a history entry and counted words
    };
    for (const Case& c : {Case{"two words", true}, Case{" \n\t ", false}}) {
        SCOPED_TRACE(c.text);
        // Taken before the load below as well, so the single lock allowed covers both: a plain
        // load that took the lock would fail the check.
        const int locks_before = counts.locks;
        const Json before = load_settings();
        Json handed;
        // The text of white space goes through the cycle too. It takes the lock once, succeeds and
        // hands on the document unchanged, here with the entry and counters from the first case.
        EXPECT_TRUE(_record_read(state, c.text, handed, clock));
        EXPECT_EQ(counts.locks - locks_before, 1);
        EXPECT_EQ(handed, load_settings()) << "the document as saved";
        if (c.recorded) {
            EXPECT_EQ(handed["reading_history"][0]["label"], c.text);
            EXPECT_EQ(handed["reading_stats"]["today_words"], 2);
        } else {
            EXPECT_EQ(handed, before) << "nothing to record changes nothing";
        }
    }
    EXPECT_EQ(state.session_stats.get().words_read, 2);
}

TEST_F(ReadingHistoryTest, AReadWithNothingToRecordWritesNoFile) {
    Json handed;
    // Having nothing to record is a success, not a failed save. With no file on disk, the document
    // handed on is the default settings, and the call must not create the file just to hold them.
    EXPECT_TRUE(_record_read(state, "   ", handed, clock));
    EXPECT_FALSE(std::filesystem::exists(settings_file_path()));
    EXPECT_EQ(handed, default_settings());
}

#ifndef _WIN32
TEST_F(ReadingHistoryTest, UnwritableSettingsFileIsLoggedAndNothingIsLost) {
    clock.set(2026, 3, 10);
    // Puts a setting, a history entry and counters into the file while saving still works, so
    // there is something to lose when it stops.
    store({{"speed", 222}});
    _record_recent_read("kept passage", clock);
    _record_reading_stats(state, "one two", clock);
    const std::string before = testing::read_file(settings_file_path());

    // The disk takes no more than 1 KiB per file: the log's lines fit, the document does not.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    rlimit small = saved_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // These two calls report nothing to the caller, so their failures are looked for in the log
    // below. `_record_read` also returns false.
    _record_recent_read("new passage", clock);
    _record_reading_stats(state, "three four five", clock);
    Json handed;
    EXPECT_FALSE(_record_read(state, "a read of its own", handed, clock));
    // The limit holds for the whole process, so it is lifted before any further check reads or
    // writes files.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    EXPECT_EQ(handed["reading_history"][0]["label"], "a read of its own")
        << "the read still gets the document it would have saved";

    // Compared byte by byte: a failed save must leave neither a shortened file nor a partly
    // updated one.
    EXPECT_EQ(testing::read_file(settings_file_path()), before) << "the file keeps every setting";
    EXPECT_EQ(load_settings()["speed"], 222);
    const std::string log = testing::read_file(log_file_path());
    EXPECT_NE(log.find("ERROR: Could not save the reading history"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Could not save the reading statistics"), std::string::npos) << log;

    _record_recent_read("new passage", clock);
    EXPECT_EQ(history()[0]["label"], "new passage") << "the next save works again";
}
#endif

// ---- the toolbar's operations ----

class HistoryToolbarTest : public ReadingHistoryTest {
  protected:
    // Each member is built from ones above it: the engine from the fake platform and the
    // synthesizer, the services from the engine and the catalogue, and the toolbar from all of
    // these. Keep this order when adding one.
    fake::FakePlatform fake{dir.path()};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path(), clock};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    // The window getter returns a null pointer, so the operations are tested without a toolbar
    // window.
    ToolbarApi api{
        state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, *fake.desktop, speech, clock};
};

TEST_F(HistoryToolbarTest, PageGetsLabelsAndTimesButNoTexts) {
    clock.wall = 10.5;
    _record_recent_read("secret text one", clock);
    // The whole answer is compared, so an added "text" member would fail. The text's words still
    // show because the label of a short text is the text itself.
    EXPECT_EQ(api.invoke("get_reading_history", Json::array()),
              Json::parse(R"([{"label":"secret text one","at":10.5}])"));
}

TEST_F(HistoryToolbarTest, ReadFromHistoryChecksTheIndexAndTheText) {
    Json entries = Json::array();
    for (int i = 0; i < 8; ++i) {
        entries.push_back(
            {{"label", "t" + std::to_string(i)}, {"text", "text " + std::to_string(i)}, {"at", i}});
    }
    // Two entries at valid indexes that still cannot be read: one has no text, the other only
    // white space.
    entries[5] = {{"label", "no text"}, {"at", 1}};
    entries[6] = {{"label", "blank"}, {"text", " \n "}, {"at", 1}};
    store({{"reading_history", entries}});
    std::vector<std::string> started;
    // Stands in for the reading controller: it notes the text it is given and reports that the
    // read started.
    api.history_read_start.set([&](const std::string& text) {
        started.push_back(text);
        return true;
    });

    struct Case {
        Json index;
        std::optional<std::string> reads;
    };
    // Indexes 0 to 7 exist, so 8 is one past the end. A number with no fraction is accepted even
    // as 2.0; 1.5, a string, a boolean and null are refused rather than converted.
    const Case cases[] = {
        {0, "text 0"},           {7, "text 7"},       {2.0, "text 2"},     {8, std::nullopt},
        {-1, std::nullopt},      {1.5, std::nullopt}, {"1", std::nullopt}, {true, std::nullopt},
        {nullptr, std::nullopt}, {5, std::nullopt},   {6, std::nullopt},
    };
    for (const Case& c : cases) {
        started.clear();
        // A marker value: a refused call must leave the last successful text as "before", and an
        // accepted one must replace it with the entry's text.
        state.last_successful_text.set("before");
        const Json answer = api.invoke("read_from_history", Json::array({c.index}));
        EXPECT_EQ(answer, c.reads.has_value()) << c.index.dump();
        EXPECT_EQ(started,
                  c.reads ? std::vector<std::string>{*c.reads} : std::vector<std::string>{})
            << c.index.dump();
        EXPECT_EQ(state.last_successful_text.get(), c.reads.value_or("before")) << c.index.dump();
        if (c.reads) {
            EXPECT_EQ(state.last_captured_text.get(), *c.reads);
        }
    }

    // Index 0 was accepted in the loop, so only the running read can be the reason for refusing it
    // now. `started` is empty at this point because the last case of the loop is a refused one; a
    // readable case added at the end would break the check below.
    engine.is_reading = true;
    EXPECT_EQ(api.invoke("read_from_history", Json::array({0})), false) << "a read is running";
    EXPECT_TRUE(started.empty());
    // Cleared before the next check, so that the missing start function is the only reason left
    // for a refusal.
    engine.is_reading = false;

    api.history_read_start.set(nullptr);
    EXPECT_EQ(api.invoke("read_from_history", Json::array({0})), false)
        << "no reading controller to start the read";
}

}  // namespace
}  // namespace lirevo
