/*
 * Converts between UTF-8 bytes and code points and maps offsets between the two. decode_at alone
 * decides how many bytes a sequence takes; the walking loops advance by that length, which is at
 * least 1, so they end, and their counts and offsets agree on broken input too. No state is kept
 * between calls.
 */
#include "base/utf8.hpp"

namespace lirevo::utf8 {

// An early return hands back the one-byte answer prepared first, valid only for ASCII. For E2 82
// AC the code grows from 2 to 0x82 to 0x20AC.
Sequence decode_at(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(offset);
    Sequence sequence{lead, 1, lead < 0x80};
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07;
    } else {
        return sequence;
    }
    // offset + extra is the index of the last byte needed: a three-byte lead at offset 4 of 6
    // bytes fails, since 4 + 2 >= 6.
    if (offset + extra >= text.size()) return sequence;
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char next = byte(offset + k);
        // The length stays 1 here, so bytes already checked are read again as starts: E2 82 41
        // gives two invalid bytes and then 'A'.
        if ((next & 0xC0) != 0x80) return sequence;
        code = (code << 6) | (next & 0x3F);
    }
    return {code, extra + 1, true};
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = decode_at(text, i);
        out.push_back(sequence.valid ? sequence.code : REPLACEMENT);
        i += sequence.length;
    }
    return out;
}

// Surrogates are written as three bytes, so one that decode_at let through survives a round trip;
// an overlong form comes back shorter.
void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t code : text) append(out, code);
    return out;
}

// Works on code points, so a multi-byte space such as U+3000 goes whole; text of white space only
// gives an empty string.
std::string trim(std::string_view text) {
    const std::u32string codes = decode(text);
    std::size_t begin = 0;
    std::size_t end = codes.size();
    while (begin < end && is_space(codes[begin])) ++begin;
    while (end > begin && is_space(codes[end - 1])) --end;
    return encode(std::u32string_view(codes).substr(begin, end - begin));
}

std::size_t count(std::string_view text) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); i += decode_at(text, i).length) ++points;
    return points;
}

std::size_t byte_offset(std::string_view text, std::size_t code_points) {
    std::size_t i = 0;
    for (std::size_t taken = 0; taken < code_points && i < text.size(); ++taken) {
        i += decode_at(text, i).length;
    }
    return i;
}

std::size_t code_point_offset(std::string_view text, std::size_t bytes) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size() && i < bytes; i += decode_at(text, i).length) {
        ++points;
    }
    return points;
}

bool is_well_formed(const Sequence& sequence) {
    if (!sequence.valid) return false;
    const char32_t c = sequence.code;
    // Two-byte forms need no lower bound because decode_at refuses C0 and C1 as leads. E0 80 80
    // decodes to 0 at length 3 and fails against 0x800.
    const char32_t least = sequence.length == 4 ? 0x10000 : sequence.length == 3 ? 0x800 : 0;
    return c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool is_space(char32_t code) {
    switch (code) {
        case U' ':
        case U'\t':
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero-width space, lies just outside, so trim keeps it.
            return code >= 0x2000 && code <= 0x200A;
    }
}

}  // namespace lirevo::utf8
