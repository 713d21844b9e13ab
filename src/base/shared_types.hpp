#pragma once
// Records shared across subsystems.

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace lirevo {

// One voice of either speech engine.
struct VoiceProfile {
    std::string engine;  // "edge" (online) or "windows" (the local engine)
    std::string voice_id;
    std::string voice_name;
    std::string locale;
    std::string language_display;
    bool operator==(const VoiceProfile&) const = default;
};

// One spoken word of an online voice's chunk: the word as the service reports it, and its
// start and length in seconds from the start of that chunk's own audio.
struct WordTiming {
    std::string text;
    double start = 0;
    double duration = 0;
    bool operator==(const WordTiming&) const = default;
};

// One button of the toolbar.
struct ToolbarButton {
    const char* id;       // also the id of layouts and hotkey actions
    const char* caption;  // English; translated for the page
    const char* icon;     // the image's file name in each theme's icon folder
};

// The toolbar's buttons in toolbar order. Their one table is webui/js/toolbar_buttons.js,
// which the pages load as it is; the build generates these rows from it.
inline constexpr ToolbarButton TOOLBAR_BUTTONS[] = {
#include <lirevo/toolbar_buttons.inc>
};

// The ids of TOOLBAR_BUTTONS, in toolbar order.
inline constexpr auto TOOLBAR_BUTTON_IDS = [] {
    std::array<const char*, std::size(TOOLBAR_BUTTONS)> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = TOOLBAR_BUTTONS[i].id;
    return ids;
}();

// Two-letter language codes with their English names, in table order: the languages of voice
// locales and of the translation and text-recognition dialogs.
inline constexpr std::pair<std::string_view, std::string_view> LANGUAGE_NAME_MAP[] = {
    {"en", "English"},    {"da", "Danish"},     {"de", "German"},     {"fr", "French"},
    {"es", "Spanish"},    {"it", "Italian"},    {"pt", "Portuguese"}, {"nl", "Dutch"},
    {"sv", "Swedish"},    {"no", "Norwegian"},  {"fi", "Finnish"},    {"pl", "Polish"},
    {"cy", "Welsh"},      {"el", "Greek"},      {"et", "Estonian"},   {"cs", "Czech"},
    {"sk", "Slovak"},     {"sl", "Slovenian"},  {"lv", "Latvian"},    {"lt", "Lithuanian"},
    {"ro", "Romanian"},   {"bg", "Bulgarian"},  {"hr", "Croatian"},   {"hu", "Hungarian"},
    {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"ru", "Russian"},    {"ja", "Japanese"},
    {"ko", "Korean"},     {"zh", "Chinese"},    {"ar", "Arabic"},     {"he", "Hebrew"},
    {"hi", "Hindi"},      {"id", "Indonesian"}, {"ms", "Malay"},      {"th", "Thai"},
    {"vi", "Vietnamese"},
};

}  // namespace lirevo
