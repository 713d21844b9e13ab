#pragma once
// Records shared across subsystems.

#include <string>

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

// The toolbar's buttons in toolbar order; also the ids of layouts and hotkey actions.
inline constexpr const char* TOOLBAR_BUTTON_IDS[] = {
    "play", "stop", "pause", "speed", "voice", "dictionary",
    "translate", "summarize", "ocr", "write", "settings",
};

}  // namespace lirevo
