#pragma once
// Words as the text tools see them: a word is a maximal run of letters of any script (letters
// and their combining marks; digits, the underscore and everything else separate words),
// compared in lower case. The tables come from tools/unicode_words.py.

#include <string>
#include <string_view>
#include <vector>

namespace lirevo {

// A letter or combining mark of any script.
bool is_word_char(char32_t code);
// A decimal digit of any script.
bool is_decimal_digit(char32_t code);
// The simple lower case of a character (itself when it has none).
char32_t to_lower(char32_t code);

// Every word of the text in order, lower-cased, as UTF-8. An invalid byte separates words.
std::vector<std::string> lower_words(std::string_view text);

}  // namespace lirevo
