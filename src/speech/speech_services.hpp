#pragma once
// The speech engine and the voice catalogue of the process, handed to the script APIs.

#include "speech/lirevo_speech.hpp"
#include "speech/shared_utils.hpp"

namespace lirevo {

struct SpeechServices {
    SpeechEngine& engine;
    VoiceCatalogue& catalogue;
};

}  // namespace lirevo
