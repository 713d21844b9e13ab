#pragma once
// Interface texts in English, keyed by short text keys, and their translation into the
// interface language.

#include <string>
#include <utility>
#include <vector>

namespace lirevo {

// The language used when a caller names none.
inline constexpr const char* APP_LANGUAGE = "en";

// English text of every interface text key, in table order.
const std::vector<std::pair<std::string, std::string>>& UI_TEXTS();

// The English text in the target language. Never fails: a text that cannot be translated
// comes back as it was given.
std::string translate_text(const std::string& text, const std::string& target_lang = APP_LANGUAGE);

// The text of `key` in the target language; a key outside the table is its own English
// text. Never fails.
std::string get_text(const std::string& key, const std::string& target_lang = APP_LANGUAGE);

}  // namespace lirevo
