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

// The toolbar's buttons in toolbar order; also the ids of layouts and hotkey actions.
inline constexpr const char* TOOLBAR_BUTTON_IDS[] = {
    "play", "stop", "pause", "speed", "voice", "dictionary",
    "translate", "summarize", "ocr", "write", "settings",
};

}  // namespace lirevo
