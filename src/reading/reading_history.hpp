#pragma once
// Reading history and statistics: the "Recently read" list that a text can be read again
// from, the weekly, total and daily word counts with the streak of reading days, and the two
// records the settings dialog shows (reading statistics, this session's usage).
//
// Both records of a read are kept in the settings document ("reading_history",
// "reading_stats"), each change as one update cycle (a read records both in one). Dates are local
// calendar dates taken from the injected clock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/settings_store.hpp"
#include "core/bridge/runtime_state.hpp"

namespace lirevo {

namespace detail {
// Entries kept in "reading_history", newest first.
inline constexpr std::size_t MAX_RECENT_READS = 8;
// Characters of a text kept in its history entry.
inline constexpr std::size_t RECENT_READ_TEXT_CHARS = 20000;
// Characters of a label before it is cut and given "...".
inline constexpr std::size_t RECENT_READ_LABEL_CHARS = 70;
// Entries of the session's flow shown in the session record.
inline constexpr std::size_t SESSION_FLOW_SHOWN = 8;
}  // namespace detail

// ---- text and date helpers ----

// The text with every run of white space made one space and the ends trimmed, cut to its
// first 70 characters followed by "..." when longer. Empty for a text of white space alone.
std::string _history_label(const std::string& text);
// The number of runs of characters that are not white space.
std::size_t count_words(const std::string& text);
// A half goes to the even neighbour: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
long long round_half_even(double value);

// The local calendar date at a wall-clock time (seconds since the Unix epoch).
std::chrono::year_month_day local_date(double wall_seconds);
// "YYYY-MM-DD".
std::string iso_date(const std::chrono::year_month_day& date);
// A date written "YYYY-MM-DD" that names a real day; nullopt for anything else.
std::optional<std::chrono::year_month_day> parse_iso_date(const std::string& text);

// ---- recording a read ----

// Puts the text at the front of the history (one entry per label, at most 8, the text cut to
// 20000 characters, "at" now). A text of white space alone records nothing.
void _record_recent_read(const std::string& text, Clock& clock = system_clock());
// The same change made to a document in hand (for a caller that saves it in a cycle of its
// own); false when the text records nothing and the document is unchanged.
bool _record_recent_read_in(Json& settings, const std::string& text, Clock& clock = system_clock());

// Adds the read's words and estimated seconds (words / speed x 60) to the week (restarting it
// on a new Monday), the total and today, moves the streak on, and counts the read in the
// session ("words_read" and one use of "play"). A text without words records nothing.
void _record_reading_stats(RuntimeState& state, const std::string& text,
                           Clock& clock = system_clock());
// The same change made to a document in hand; false when the text has no words (nothing is
// counted, in the document or the session).
bool _record_reading_stats_in(Json& settings, RuntimeState& state, const std::string& text,
                              Clock& clock = system_clock());

// Both records of a read in one update cycle. `settings` gets the document as it was saved
// (the read's set-up takes its settings from it, without loading them again). False when the
// records could not be saved (logged as the two above log it). `on_document`, when given, gets
// the document once, as loaded, before the records (which scan the whole text) are made in it:
// everything but the history and the statistics as saved.
bool _record_read(RuntimeState& state, const std::string& text, Json& settings,
                  Clock& clock = system_clock(),
                  const std::function<void(const Json&)>& on_document = {});

// ---- queries ----

// This week's Monday (local date) as "YYYY-MM-DD".
std::string _current_week_start_iso(Clock& clock = system_clock());

// The history as the toolbar page gets it: {"label", "at"} for every stored entry that is an
// object, newest first ("label" "" and "at" null when missing); the texts are not sent.
Json reading_history_list(const Json& settings);

// The text of the entry at `index` of reading_history_list; nullopt when the index is not a
// whole number within the list or the entry's text is empty or white space alone.
std::optional<std::string> reading_history_text(const Json& settings, const Json& index);

// The reading statistics record of the settings dialog.
Json _reading_stats_payload(const Json& settings, Clock& clock = system_clock());

// The session statistics record of the settings dialog.
Json _session_stats_payload(RuntimeState& state, Clock& clock = system_clock());

}  // namespace lirevo
