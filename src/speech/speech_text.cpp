// Text preparation, rates and chunking of the speech engine.

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "speech/speech_engine.hpp"

namespace lirevo {

namespace {

using utf8::decode;
using utf8::encode;

using utf8::is_space;

// Collapses every run of white space into one space and trims both ends.
std::u32string collapse_spaces(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (char32_t c : text) {
        if (is_space(c)) {
            // Leading white space sets nothing because `out` is still empty, and a space left
            // pending at the end is never written, so both ends come out trimmed.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

std::u32string trim(const std::u32string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::u32string> split_words(const std::u32string& text) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : text) {
        if (is_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Punctuation and symbols outside ASCII; everything else above U+00BF counts as a letter.
bool is_symbol_block(char32_t c) {
    // The ranges leave out U+FF10..U+FF19, U+FF21..U+FF3A and U+FF41..U+FF5A, so full-width digits
    // and letters still count as letters or digits.
    return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
           (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD ||
           c == 0xFEFF;
}

}  // namespace

std::size_t utf8_length(const std::string& text) { return utf8::count(text); }

// Cuts the decoded text, so a multi-byte character is never split.
std::string utf8_prefix(const std::string& text, std::size_t count) {
    const std::u32string all = decode(text);
    if (all.size() <= count) return text;
    return encode(all.substr(0, count));
}

std::string prepare_text_for_speech(const std::string& text) {
    std::u32string out;
    out.reserve(text.size() + 8);
    for (char32_t c : decode(text)) {
        if (c == U'\r') {
            out.push_back(U' ');
        } else if (c == U'\n') {
            // _split_into_speech_chunks needs a mark followed by white space to end a sentence, so
            // "Title\nText" becomes "Title. Text" and can be cut there.
            out += U". ";
        } else {
            out.push_back(c);
        }
    }
    out = collapse_spaces(out);
    std::u32string result;
    result.reserve(out.size());
    for (char32_t c : out) {
        if (c == U';' || c == U':') {
            result += U", ";
        } else {
            result.push_back(c);
        }
    }
    return encode(result);
}

// Commas go too, including those prepare_text_for_speech made from ";" and ":", while sentence
// marks stay for the later cut into chunks. A space in place of each mark keeps the words of
// "a(b)" apart.
std::string clean_text_for_online_voice(const std::string& prepared) {
    std::u32string text = decode(prepared);
    for (char32_t& c : text) {
        if (c == U',' || c == U';' || c == U':' || c == U'(' || c == U')' || c == U'[' ||
            c == U']') {
            c = U' ';
        }
    }
    return encode(collapse_spaces(text));
}

bool is_blank(const std::string& text) { return trim(decode(text)).empty(); }

// ASCII is tested exactly, the rest by exclusion: U+00E9 passes, U+2026 lies in a symbol range and
// does not.
bool has_letter_or_digit(const std::string& text) {
    for (char32_t c : decode(text)) {
        if (c < 0x80) {
            if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
                return true;
            }
        } else if (!is_symbol_block(c) && !is_space(c)) {
            return true;
        }
    }
    return false;
}

// Speed 200 gives 40 / 160 * 100 = 25, speed 100 gives -37.5 and so -37, and speed 250 gives 56,
// which the clamp lowers to 45.
int rate_percent_for_speed(int speed_wpm) {
    const double raw = (speed_wpm - detail::NEUTRAL_SPEED_WPM) /
                       static_cast<double>(detail::NEUTRAL_SPEED_WPM) * 100.0;
    const int truncated = static_cast<int>(std::trunc(raw));
    return std::clamp(truncated, -detail::MAX_RATE_PERCENT, detail::MAX_RATE_PERCENT);
}

std::string rate_string(int rate_percent) {
    return (rate_percent >= 0 ? "+" : "-") + std::to_string(std::abs(rate_percent)) + "%";
}

int local_rate_for_speed(int speed_wpm) {
    // Speed 160 gives 147.2 and so 147; speed 100 gives 92, which is raised to 110.
    const int scaled = static_cast<int>(std::trunc(speed_wpm * detail::LOCAL_RATE_FACTOR));
    return std::max(detail::MIN_LOCAL_RATE_WPM, scaled);
}

// Fills each part with whole words, counting the joining space: with limit 10, "alpha beta gamma"
// gives "alpha beta" (5 + 1 + 4) and "gamma". A word longer than the limit is not cut and becomes
// an oversized part of its own.
std::vector<std::string> _split_long_sentence(const std::string& sentence, std::size_t limit) {
    std::vector<std::string> parts;
    std::u32string part;
    for (const auto& word : split_words(decode(sentence))) {
        if (part.empty()) {
            part = word;
        } else if (part.size() + 1 + word.size() <= limit) {
            part += U' ';
            part += word;
        } else {
            parts.push_back(encode(part));
            part = word;
        }
    }
    if (!part.empty()) parts.push_back(encode(part));
    return parts;
}

// Cuts the text into sentences, breaks up those that are too long, then packs the pieces into
// chunks. Limits count code points, not bytes.
std::vector<std::string> _split_into_speech_chunks(const std::string& text, std::size_t first_limit,
                                                   std::size_t later_limit) {
    const std::u32string trimmed = trim(decode(text));
    if (trimmed.empty()) return {};

    // Sentences end at a run of white space that directly follows ".", "!" or "?".
    std::vector<std::u32string> sentences;
    std::u32string current;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char32_t c = trimmed[i];
        // White space must follow the mark, so "3.14" stays whole; the mark is already in
        // `current` and remains with its sentence.
        if (is_space(c) && i > 0 &&
            (trimmed[i - 1] == U'.' || trimmed[i - 1] == U'!' || trimmed[i - 1] == U'?')) {
            while (i + 1 < trimmed.size() && is_space(trimmed[i + 1])) ++i;
            sentences.push_back(trim(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    sentences.push_back(trim(current));

    std::vector<std::u32string> pieces;
    for (auto& sentence : sentences) {
        if (sentence.empty()) continue;
        // The later limit applies even to the opening sentence: with the default limits, one of
        // 150 characters stays whole and makes a first chunk above 110.
        if (sentence.size() > later_limit) {
            for (const auto& part : _split_long_sentence(encode(sentence), later_limit)) {
                pieces.push_back(decode(part));
            }
        } else {
            pieces.push_back(std::move(sentence));
        }
    }

    std::vector<std::string> chunks;
    std::u32string chunk;
    std::size_t limit = first_limit;
    for (const auto& piece : pieces) {
        if (chunk.empty()) {
            chunk = piece;
        } else if (chunk.size() + 1 + piece.size() <= limit) {
            chunk += U' ';
            chunk += piece;
        } else {
            chunks.push_back(encode(chunk));
            chunk = piece;
            // Only the first chunk is held to the first limit. With 110 and 220, pieces of 60, 60
            // and 100 give chunks of 60 and 161, since 60 + 1 + 60 exceeds 110.
            limit = later_limit;
        }
    }
    if (!chunk.empty()) chunks.push_back(encode(chunk));
    return chunks;
}

}  // namespace lirevo
