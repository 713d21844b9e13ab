#pragma once
// A large, fully used settings document for the settings benchmarks: every history full, long
// texts, 300 saved words, 10 toolbar profiles, reading statistics, and text in many scripts
// throughout (accents, Cyrillic, Greek, Arabic, Devanagari, CJK, emoji beyond the Basic
// Multilingual Plane, quotes, backslashes and control characters), so that the file's \u
// escapes are a real part of the work. The same inputs always give the same document.

#include <cstddef>

#include "base/settings_store.hpp"

namespace lirevo::bench {

// Length in code points of each long text (the history texts); the program keeps at most
// 20000 per text, so 20000 is the largest document the program can write.
inline constexpr std::size_t LONG_TEXT_CHARS = 20000;
inline constexpr std::size_t MEDIUM_TEXT_CHARS = 2000;

Json make_large_settings_document(std::size_t text_chars);

}  // namespace lirevo::bench
