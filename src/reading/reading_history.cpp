/*
 * Turns each text that is read into two records in the settings document, a recent-reads list and
 * running word and time totals, and answers queries over both. The functions whose names end in
 * "_in" edit a document already in hand; the others wrap them in an update cycle that loads and
 * saves it. White-space scanning is the shared base: labels, word counts and the blank-text test
 * all go through the same per-character check, so they agree on which texts count as empty. Stored
 * values are read through helpers that fall back to zero or an empty string, so a missing or
 * wrongly typed field does not stop a record. The session counters live in the runtime state
 * instead and are merely read out here.
 */
#include "reading/reading_history.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/file_io.hpp"
#include "base/settings_model.hpp"
#include "base/utf8.hpp"
#include "speech/speech_engine.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

namespace {

// The byte length of the white-space character (utf8::is_space) that starts at `i`, 0 when
// there is none or the bytes there are not well-formed UTF-8.
std::size_t space_at(const std::string& text, std::size_t i) {
    const utf8::Sequence sequence = utf8::decode_at(text, i);
    // Malformed bytes count as non-space, so the scanning loops step over them one byte at a time
    // and still reach the end of the text.
    return utf8::is_well_formed(sequence) && utf8::is_space(sequence.code) ? sequence.length : 0;
}

// Every run of white space made one space, both ends trimmed.
// With `limit`, stops once the result holds more than `limit` characters.
std::string collapse_white_space(const std::string& text, std::size_t limit = std::string::npos) {
    std::string out;
    bool pending_space = false;
    std::size_t characters = 0;  // in `out`
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = space_at(text, i)) {
            // A space is only noted here and written just before the next visible character.
            // Leading white space is dropped because `out` is still empty, and trailing white
            // space because no character follows it.
            pending_space = !out.empty();
            i += n;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx. Counting and stopping only at other
        // bytes keeps the result from ending inside a character. With a limit of 70 the loop goes
        // on until more than 70 characters are held, which is how the caller can tell a longer
        // text from one that fits exactly.
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && characters > limit) break;
        if (pending_space) {
            out.push_back(' ');
            ++characters;
        }
        pending_space = false;
        out.push_back(text[i]);
        characters += starts ? 1 : 0;
        ++i;
    }
    return out;
}

double number_or_zero(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0.0;
    // A value that is not finite would spread through every later sum, so it is read as 0.
    const double value = it->get<double>();
    return std::isfinite(value) ? value : 0.0;
}

long long whole_or_zero(const Json& object, const char* key) {
    const double value = number_or_zero(object, key);
    constexpr double most = 9.0e15;  // beyond this a double no longer holds every whole number
    // The range is checked before the cast because converting a double that does not fit the
    // integer type is undefined. A fraction is cut toward zero: 12.7 gives 12.
    if (value > most || value < -most) return 0;
    return static_cast<long long>(value);
}

std::string text_or_empty(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A record that could not be saved: the previous file stays.
void log_unsaved(const char* what) {
    log_error(std::string("Could not save the ") + what + ": the settings file " +
              settings_file_path().string() + " could not be written; it keeps its " +
              "previous content");
}

// Runs one change cycle and says so in the log when the file could not be written.
void update_or_log(const std::function<void(Json&)>& change, const char* what) {
    if (!update_settings(change)) log_unsaved(what);
}

// The entries of the history that are objects, in stored order.
std::vector<Json> history_objects(const Json& settings) {
    std::vector<Json> entries;
    // Both the list and the lookup by index go through this filter, so a position in one means the
    // same entry in the other. Filtering in only one of them would shift the indexes.
    for (const Json& entry : setting_value(settings, SettingKey::reading_history)) {
        if (entry.is_object()) entries.push_back(entry);
    }
    return entries;
}

// The name with the highest count; among equal counts the one counted first.
template <class Counts>
Json most_used(const Counts& counts) {
    // Stays null when there are no counts. The strict comparison below keeps the earlier name on a
    // tie: counts of 2, 3 and 3 give the second name.
    Json best = nullptr;
    long best_count = 0;
    for (const auto& [name, count] : counts) {
        if (best.is_null() || count > best_count) {
            best = name;
            best_count = count;
        }
    }
    return best;
}

}  // namespace

// ---- text and date helpers ----

std::string _history_label(const std::string& text) {
    // The label also serves as the identity of a history entry, so a change to how it is built
    // stops new reads from matching entries already stored. A collapsed text of 70 characters is
    // kept whole; one of 71 becomes 70 characters plus "...".
    const std::string collapsed = collapse_white_space(text, detail::RECENT_READ_LABEL_CHARS);
    if (utf8_length(collapsed) <= detail::RECENT_READ_LABEL_CHARS) return collapsed;
    return utf8_prefix(collapsed, detail::RECENT_READ_LABEL_CHARS) + "...";
}

std::size_t count_words(const std::string& text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = space_at(text, i)) {
            in_word = false;
            i += n;
            continue;
        }
        // A word is counted on its first byte; the flag keeps its remaining bytes, including those
        // of multi-byte characters, from counting again.
        if (!in_word) ++words;
        in_word = true;
        ++i;
    }
    return words;
}

long long round_half_even(double value) {
    if (!std::isfinite(value)) return 0;
    // Flooring makes the fraction non-negative for negative values too: -2.5 has floor -3 and
    // fraction 0.5, and as -3 is odd the result is -2.
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double rounded = floor;
    if (fraction > 0.5) {
        rounded = floor + 1;
    } else if (fraction == 0.5) {
        rounded = std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
    }
    constexpr double most = 9.0e15;
    if (rounded > most || rounded < -most) return 0;
    return static_cast<long long>(rounded);
}

std::chrono::year_month_day local_date(double wall_seconds) {
    // Floor rather than a plain cast, so that a time before the epoch such as -0.5 falls in the
    // second before it and not in second 0.
    const std::time_t when = static_cast<std::time_t>(std::floor(wall_seconds));
    const std::tm local = local_time(when);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two offsets.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{unsigned(local.tm_mon + 1)},
                                       std::chrono::day{unsigned(local.tm_mday)}};
}

std::string iso_date(const std::chrono::year_month_day& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

std::optional<std::chrono::year_month_day> parse_iso_date(const std::string& text) {
    // Exactly four digits, a dash, two digits, a dash, two digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    const char* begin = text.data();
    // Each character is checked first because `from_chars` alone would take a leading minus sign
    // for the year and would stop without an error at the first non-digit, reading "1x" as 1.
    auto digits = [&](std::size_t from, std::size_t count, auto& value) {
        for (std::size_t k = from; k < from + count; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
        }
        return std::from_chars(begin + from, begin + from + count, value).ec == std::errc{};
    };
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // Rejects well-formed text that names no real day: "2023-02-29" fails while "2024-02-29"
    // passes.
    if (!date.ok()) return std::nullopt;
    return date;
}

// ---- recording a read ----

void _record_recent_read(const std::string& text, Clock& clock) {
    // Checked before the update cycle starts, so a blank text causes no load or save.
    if (_history_label(text).empty()) return;
    update_or_log([&](Json& settings) { _record_recent_read_in(settings, text, clock); },
                  "reading history");
}

bool _record_recent_read_in(Json& settings, const std::string& text, Clock& clock) {
    const std::string label = _history_label(text);
    if (label.empty()) return false;
    // The new entry goes first and the old ones follow in their order, leaving room for seven of
    // them. An old entry with the same label is skipped, so reading a text again moves it to the
    // front, and two long texts that share their first 70 characters replace one another. Stored
    // values that are not objects are carried over and take up a place.
    Json kept = Json::array();
    kept.push_back(Json{{"label", label},
                        {"text", utf8_prefix(text, detail::RECENT_READ_TEXT_CHARS)},
                        {"at", clock.wall_seconds()}});
    for (Json& entry : setting_value(settings, SettingKey::reading_history)) {
        if (kept.size() >= detail::MAX_RECENT_READS) break;
        if (entry.is_object() && text_or_empty(entry, "label") == label) continue;
        kept.push_back(std::move(entry));
    }
    settings["reading_history"] = std::move(kept);
    return true;
}

void _record_reading_stats(RuntimeState& state, const std::string& text, Clock& clock) {
    if (count_words(text) == 0) return;
    update_or_log([&](Json& settings) { _record_reading_stats_in(settings, state, text, clock); },
                  "reading statistics");
}

bool _record_reading_stats_in(Json& settings, RuntimeState& state, const std::string& text,
                              Clock& clock) {
    const std::size_t words = count_words(text);
    if (words == 0) return false;
    // Held to at least 1 because it is the divisor below. At speed 150, 300 words give 300 / 150 *
    // 60 = 120 seconds.
    const int speed = std::max(1, state.speed.load());
    const double seconds = static_cast<double>(words) / speed * 60.0;
    const long long added = static_cast<long long>(words);

    const double now = clock.wall_seconds();
    const auto today = local_date(now);
    const std::string today_iso = iso_date(today);
    const std::string monday = _current_week_start_iso(clock);

    Json stats = setting_value(settings, SettingKey::reading_stats);

    // The reset has to come before the additions, or this read would be wiped or added to last
    // week's figures. A missing or unreadable week start also differs from this Monday and so
    // starts a new week; the totals are untouched.
    if (text_or_empty(stats, "week_start") != monday) {
        stats["week_start"] = monday;
        stats["week_words"] = 0;
        stats["week_seconds"] = 0.0;
    }
    stats["week_words"] = whole_or_zero(stats, "week_words") + added;
    stats["total_words"] = whole_or_zero(stats, "total_words") + added;
    stats["week_seconds"] = number_or_zero(stats, "week_seconds") + seconds;
    stats["total_seconds"] = number_or_zero(stats, "total_seconds") + seconds;

    // These counters are not part of the document, so they include the read whether or not the
    // document is saved afterwards.
    state.session_stats.with([&](SessionStats& session) { session.words_read += long(words); });
    state.record_session_activity("play");

    if (text_or_empty(stats, "today_date") != today_iso) {
        stats["today_date"] = today_iso;
        stats["today_words"] = 0;
    }
    stats["today_words"] = whole_or_zero(stats, "today_words") + added;

    const std::string last = text_or_empty(stats, "last_read_date");
    // Only the first read of a day moves the streak; later ones find today's date already stored.
    if (last != today_iso) {
        std::optional<long long> days;
        if (const auto last_date = parse_iso_date(last)) {
            days = (std::chrono::sys_days{today} - std::chrono::sys_days{*last_date}).count();
        }
        // Whole days are counted on the calendar, so month ends need no special case: last read
        // 2024-02-28 and today 2024-02-29 differ by 1, and a streak of 4 becomes 5. A longer gap,
        // a stored date in the future or one that does not parse restarts it at 1.
        if (days == 1) {
            stats["streak_days"] = whole_or_zero(stats, "streak_days") + 1;
        } else {
            stats["streak_days"] = 1;
        }
        stats["last_read_date"] = today_iso;
    }

    settings["reading_stats"] = std::move(stats);
    return true;
}

bool _record_read(RuntimeState& state, const std::string& text, Json& settings, Clock& clock,
                  const std::function<void(const Json&)>& on_document) {
    bool history = false, stats = false;
    // Keeps `on_document` to a single call, either inside the cycle or after it.
    bool told = false;
    const bool saved = update_settings_if([&](Json& document) {
        // The document as loaded goes to the caller before the records are made: both scan
        // the whole text (its words), and the caller's settings are not among them.
        if (on_document && !told) {
            told = true;
            on_document(document);
        }
        // Two separate statements, so that a result from the first record cannot short-circuit the
        // second.
        history = _record_recent_read_in(document, text, clock);
        stats = _record_reading_stats_in(document, state, text, clock);
        // Copied after both records are made, so the caller's settings already hold this read.
        settings = document;
        return history || stats;
    });
    // Covers a cycle that handed over no document: the settings are loaded instead, so the caller
    // and `on_document` still get one.
    if (settings.is_null()) settings = load_settings();
    if (on_document && !told) on_document(settings);
    // A blank text makes neither record and leaves nothing to save, so it counts as success
    // although `saved` is false.
    if (saved || !(history || stats)) return true;
    if (history) log_unsaved("reading history");
    if (stats) log_unsaved("reading statistics");
    return false;
}

// ---- queries ----

std::string _current_week_start_iso(Clock& clock) {
    const std::chrono::sys_days today{local_date(clock.wall_seconds())};
    // ISO numbering runs from Monday 1 to Sunday 7, so Sunday goes back six days. For Wednesday
    // 2024-05-15 this is 3 - 1 = 2, giving 2024-05-13.
    const unsigned from_monday = std::chrono::weekday{today}.iso_encoding() - 1;
    return iso_date(std::chrono::year_month_day{today - std::chrono::days{from_monday}});
}

Json reading_history_list(const Json& settings) {
    Json list = Json::array();
    for (const Json& entry : history_objects(settings)) {
        Json at = nullptr;
        if (auto it = entry.find("at"); it != entry.end() && it->is_number()) at = *it;
        list.push_back(Json{{"label", text_or_empty(entry, "label")}, {"at", at}});
    }
    return list;
}

std::optional<std::string> reading_history_text(const Json& settings, const Json& index) {
    if (!index.is_number()) return std::nullopt;
    const double value = index.get<double>();
    // The index arrives as JSON, so 2.0 is accepted and 2.5 or -1 is not. The upper bound is then
    // compared as a double, before the cast, so a huge value never reaches the conversion.
    if (!std::isfinite(value) || value != std::floor(value) || value < 0) return std::nullopt;
    const std::vector<Json> entries = history_objects(settings);
    if (value >= static_cast<double>(entries.size())) return std::nullopt;
    std::string text = text_or_empty(entries[static_cast<std::size_t>(value)], "text");
    // Collapsing serves only as the blank test; the stored text is returned with its white space
    // as it was.
    if (collapse_white_space(text).empty()) return std::nullopt;
    return text;
}

Json _reading_stats_payload(const Json& settings, Clock& clock) {
    const Json stats = setting_value(settings, SettingKey::reading_stats);
    const std::string today = iso_date(local_date(clock.wall_seconds()));
    // The stored count goes back to zero only when a read is recorded, so until the first read of
    // a new day it still belongs to an earlier date and is shown as 0.
    const bool counts_today = text_or_empty(stats, "today_date") == today;
    return Json{
        {"week_words", whole_or_zero(stats, "week_words")},
        {"week_minutes", round_half_even(number_or_zero(stats, "week_seconds") / 60.0)},
        {"total_words", whole_or_zero(stats, "total_words")},
        {"total_minutes", round_half_even(number_or_zero(stats, "total_seconds") / 60.0)},
        {"streak_days", whole_or_zero(stats, "streak_days")},
        {"today_words", counts_today ? whole_or_zero(stats, "today_words") : 0},
        {"daily_word_goal", setting_whole(settings, SettingKey::daily_word_goal)},
    };
}

Json _session_stats_payload(RuntimeState& state, Clock& clock) {
    // Works on a copy, so the fields below all come from one moment.
    const SessionStats session = state.session_stats.get();
    const double minutes = (clock.wall_seconds() - state.session_started_at) / 60.0;
    Json flow = Json::array();
    // Skips the oldest steps so that the latest eight remain: 11 entries skip 3. The size test
    // comes first because the unsigned subtraction would wrap for a shorter flow.
    const std::size_t skip = session.flow.size() > detail::SESSION_FLOW_SHOWN
                                 ? session.flow.size() - detail::SESSION_FLOW_SHOWN
                                 : 0;
    for (std::size_t i = skip; i < session.flow.size(); ++i) flow.push_back(session.flow[i]);

    const Json settings = load_settings();
    const std::string theme_id = active_theme_id_in(settings);
    // The id stands in when the theme is not registered or has an empty name.
    std::string theme_name = theme_id;
    if (const ThemeRecord* theme = THEMES.find(theme_id); theme && !theme->name.empty()) {
        theme_name = theme->name;
    }
    return Json{
        {"words_read", session.words_read},
        {"words_summarized", session.words_summarized},
        {"words_translated", session.words_translated},
        {"ocr_extracts", session.ocr_extracts},
        {"minutes_active", std::max(0LL, round_half_even(minutes))},
        {"most_used_feature", most_used(session.feature_counts)},
        {"most_used_profile", most_used(session.profile_counts)},
        {"theme_name", theme_name},
        {"flow", std::move(flow)},
    };
}

}  // namespace lirevo
