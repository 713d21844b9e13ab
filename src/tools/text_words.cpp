/*
 * Splits UTF-8 text into lower-cased runs of letters in one pass over its bytes. ASCII is settled
 * by arithmetic, and other code points by binary search in the included tables, which therefore
 * have to stay sorted by code point. lower_words handles ASCII bytes itself and sends decoded
 * sequences through is_word_char and to_lower.
 */
#include "tools/text_words.hpp"

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace lirevo {

namespace {

struct CodeRange {
    std::uint32_t first, last;
};
struct LowerPair {
    std::uint32_t code, lower;
};

#include "tools/unicode_words.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t code) {
    // Finds the first range that starts after the code, so only the range before it can hold the
    // code. That needs ranges in ascending order without overlaps.
    const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                                     [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && code <= std::prev(it)->last;
}

}  // namespace

bool is_word_char(char32_t code) {
    // Setting bit 0x20 folds A-Z onto a-z: 0x51 (Q) becomes 0x71 (q), while 0x40 (@) becomes 0x60,
    // just below a.
    if (code < 0x80) return (code | 0x20) >= U'a' && (code | 0x20) <= U'z';
    return in_ranges(WORD_RANGES, code);
}

bool is_decimal_digit(char32_t code) {
    if (code < 0x80) return code >= U'0' && code <= U'9';
    return in_ranges(DIGIT_RANGES, code);
}

char32_t to_lower(char32_t code) {
    if (code < 0x80) return code >= U'A' && code <= U'Z' ? code + 0x20 : code;
    const auto it = std::lower_bound(std::begin(LOWER_PAIRS), std::end(LOWER_PAIRS), code,
                                     [](const LowerPair& p, char32_t c) { return p.code < c; });
    return it != std::end(LOWER_PAIRS) && it->code == code ? it->lower : code;
}

std::vector<std::string> lower_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') {
                current.push_back(
                    static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
            } else if (!current.empty()) {
                words.push_back(std::move(current));
                // A moved-from string has no specified value, so it is emptied before the next
                // word.
                current.clear();
            }
            ++i;
            continue;
        }
        const utf8::Sequence sequence = utf8::decode_at(text, i);
        if (sequence.valid && is_word_char(sequence.code)) {
            utf8::append(current, to_lower(sequence.code));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
        // The loop ends only if the length is at least 1, for an invalid sequence too.
        i += sequence.length;
    }
    // A word that reaches the end of the text has no separator to close it.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace lirevo
