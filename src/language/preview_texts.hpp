#pragma once
// The sentences a voice preview speaks, by two-letter language code. They are spoken as they
// stand, never translated.

#include <string>
#include <string_view>
#include <utility>

namespace lirevo {

inline constexpr std::pair<std::string_view, std::string_view> PREVIEW_TEXTS[] = {
    {"en", "The quick brown fox jumps over the lazy dog. This is a voice preview sample."},
    {"da", "Den hurtige brune r\u00e6v hopper over den doven hund. Dette er et stemmeeksempel."},
    {"de", "Der schnelle braune Fuchs springt \u00fcber den faulen Hund. Dies ist ein "
           "Sprachbeispiel."},
    {"fr", "Le rapide renard brun saute par-dessus le chien paresseux. Ceci est un exemple de "
           "voix."},
    {"es", "El r\u00e1pido zorro marr\u00f3n salta sobre el perro perezoso. Esta es una muestra "
           "de voz."},
};

// The English sentence, also spoken for every language without an entry.
inline constexpr std::string_view PREVIEW_TEXT = PREVIEW_TEXTS[0].second;

// The sentence for a language code; the English one when the code has no entry.
inline std::string preview_text_for(std::string_view code) {
    for (const auto& [entry_code, sentence] : PREVIEW_TEXTS) {
        if (entry_code == code) return std::string(sentence);
    }
    return std::string(PREVIEW_TEXT);
}

}  // namespace lirevo
