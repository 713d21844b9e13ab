#pragma once
// A timing trace for benchmarks and end-to-end checks: named moments of the program on the
// monotonic clock (CLOCK_MONOTONIC on Linux, the clock other processes can read too).
//
// Off unless a file is configured (the start-up takes it from LIREVO_TRACE_FILE). Then every
// `trace_event` appends one line "<nanoseconds> <event> <detail>" to it; the detail's line
// breaks become spaces and it is cut to 200 bytes. Texts of the user (the marked text) never
// go into it, only fixed names, counts and the English status texts.

#include <filesystem>
#include <string_view>

namespace lirevo {

// An empty path, or one that cannot be opened for appending, turns the trace off.
void configure_trace(const std::filesystem::path& file);
bool trace_enabled();
void trace_event(std::string_view event, std::string_view detail = {});

}  // namespace lirevo
