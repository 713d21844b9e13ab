#include "reading/reading_history.hpp"

namespace lirevo {

// Placeholders until the history and statistics are kept: a read records nothing yet.
void _record_recent_read(const std::string&, Clock&) {}

void _record_reading_stats(RuntimeState&, const std::string&, Clock&) {}

}  // namespace lirevo
