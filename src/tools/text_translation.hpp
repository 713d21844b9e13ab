#pragma once
// The translation of user text: one request to the machine-translation service for the whole
// text, and one retry when the answer looks untranslated.

#include <string>

namespace lirevo {

inline constexpr const char* DEFAULT_SOURCE_LANG = "auto";
inline constexpr const char* DEFAULT_TARGET_LANG = "en";

namespace detail {
// At least this many distinct source words before the untranslated test applies.
inline constexpr std::size_t UNTRANSLATED_MIN_WORDS = 4;
// Share of the source's distinct words found in the answer from which it looks untranslated.
inline constexpr double UNTRANSLATED_OVERLAP = 0.85;
}  // namespace detail

// The translation of `text` (empty for an empty or white-space text, without asking the
// service). An empty code is "auto" for the source and "en" for the target. Throws
// TranslationError (after logging it) when the first request fails; a failed retry is
// dropped and the first answer stands.
std::string translate_document_text(const std::string& text,
                                    const std::string& source_lang = DEFAULT_SOURCE_LANG,
                                    const std::string& target_lang = DEFAULT_TARGET_LANG);

// Whether an answer looks like the source left untranslated: empty, or (unless source and
// target are the same real language) holding 85 % or more of the source's distinct words when
// the source has at least 4. Words are runs of letters of any script, in lower case.
bool _looks_untranslated(const std::string& source, const std::string& answer,
                         const std::string& source_lang, const std::string& target_lang);

}  // namespace lirevo
