#pragma once
// Reading history and reading statistics: what every read started from the toolbar leaves
// behind in the settings file.

#include <string>

#include "base/clock.hpp"
#include "core/bridge/runtime_state.hpp"

namespace lirevo {

// Puts the text at the front of the reading history (one entry per label, at most 8) and
// saves. Text that is white space alone is not recorded.
void _record_recent_read(const std::string& text, Clock& clock = system_clock());

// Adds the text's words and estimated reading time to the week, the total, today and the
// streak, and the words to this session's counters. Text without words changes nothing.
void _record_reading_stats(RuntimeState& state, const std::string& text,
                           Clock& clock = system_clock());

}  // namespace lirevo
