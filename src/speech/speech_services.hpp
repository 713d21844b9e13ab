#pragma once
// The speech engine and the voice catalogue of the process, handed to the script APIs.

#include "speech/speech_engine.hpp"
#include "speech/voice_catalogue.hpp"

namespace lirevo {

struct SpeechServices {
    SpeechEngine& engine;
    VoiceCatalogue& catalogue;
};

}  // namespace lirevo
