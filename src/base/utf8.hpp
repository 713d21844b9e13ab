#pragma once
// UTF-8 as the program reads it: code points, their count, and offsets counted in code points
// (AT-SPI, espeak-ng and the summarizer count characters, not bytes).
//
// The rule for bytes that do not start a sequence: the lead byte alone decides the length
// (C2..DF two bytes, E0..EF three, F0..F4 four) and every following byte must be a
// continuation byte (80..BF) inside the text. Anything else (a continuation byte, C0, C1,
// F5..FF, a sequence cut short) is one invalid byte on its own; the next sequence starts at
// the byte after it. Three- and four-byte forms are not checked further: an overlong form or
// an encoded surrogate decodes to the value it spells.

#include <cstddef>
#include <string>
#include <string_view>

namespace lirevo::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

struct Sequence {
    char32_t code = 0;       // the code point; for an invalid byte, the byte's own value
    std::size_t length = 1;  // bytes taken, at least 1
    bool valid = false;
};

// The sequence that starts at `offset` (< text.size()).
Sequence decode_at(std::string_view text, std::size_t offset);

// Whether the sequence is UTF-8 by the strict rule too: valid as above, and neither an overlong
// form, an encoded surrogate nor a value above U+10FFFF.
bool is_well_formed(const Sequence& sequence);

// White space as text editors and the clipboard know it: ASCII's, the file, group, record and
// unit separators, next line, and the Unicode spaces.
bool is_space(char32_t code);

// Every code point in order; each invalid byte is one U+FFFD.
std::u32string decode(std::string_view text);

// The code point written as UTF-8, appended to `out`.
void append(std::string& out, char32_t code);
std::string encode(std::u32string_view text);

// The text without the white space (`is_space`) at either end; invalid bytes become U+FFFD.
std::string trim(std::string_view text);

// The number of code points `decode` gives (each invalid byte counts as one).
std::size_t count(std::string_view text);

// The byte offset where the code point with index `code_points` starts; text.size() when the
// text has no more code points than that.
std::size_t byte_offset(std::string_view text, std::size_t code_points);

// The number of code points that start before `bytes` (a byte offset inside a sequence counts
// that sequence as started); count(text) for any offset at or past the end.
std::size_t code_point_offset(std::string_view text, std::size_t bytes);

}  // namespace lirevo::utf8
