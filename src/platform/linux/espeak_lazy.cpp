// espeak-ng, opened when the local voice first starts (platform/lazy/lazy_library.hpp).

#include <espeak-ng/espeak_ng.h>

#include "platform/lazy/lazy_library.hpp"

namespace {
// Names the espeak-ng library and the functions the program calls in it, each as one forwarding
// entry that gives the library, the return type, the function's name, its parameters and the
// arguments to hand on. The entries cover what espeak_voice.cpp uses: starting the engine,
// choosing rate and voice, listing voices, and synthesizing through a callback. A further
// espeak-ng function called from there needs its own entry here.
constexpr const char* ESPEAK = "libespeak-ng.so.1";
}  // namespace

// The parameter list and the argument list are separate macro arguments, so they must name the
// same parameters in the same order. The types follow the declarations in the included espeak-ng
// header.
LIREVO_LAZY_FORWARD(ESPEAK, void, espeak_ng_InitializePath, (const char* path), (path))
LIREVO_LAZY_FORWARD(ESPEAK, espeak_ng_STATUS, espeak_ng_Initialize,
                    (espeak_ng_ERROR_CONTEXT * context), (context))
LIREVO_LAZY_FORWARD(ESPEAK, espeak_ng_STATUS, espeak_ng_InitializeOutput,
                    (espeak_ng_OUTPUT_MODE output_mode, int buffer_length, const char* device),
                    (output_mode, buffer_length, device))
LIREVO_LAZY_FORWARD(ESPEAK, void, espeak_ng_ClearErrorContext, (espeak_ng_ERROR_CONTEXT * context),
                    (context))
LIREVO_LAZY_FORWARD(ESPEAK, void, espeak_ng_GetStatusCodeMessage,
                    (espeak_ng_STATUS status, char* buffer, size_t length),
                    (status, buffer, length))
LIREVO_LAZY_FORWARD(ESPEAK, int, espeak_ng_GetSampleRate, (void), ())
LIREVO_LAZY_FORWARD(ESPEAK, espeak_ng_STATUS, espeak_ng_SetParameter,
                    (espeak_PARAMETER parameter, int value, int relative),
                    (parameter, value, relative))
LIREVO_LAZY_FORWARD(ESPEAK, espeak_ng_STATUS, espeak_ng_SetVoiceByName, (const char* name), (name))
LIREVO_LAZY_FORWARD(ESPEAK, const espeak_VOICE**, espeak_ListVoices, (espeak_VOICE * voice_spec),
                    (voice_spec))
LIREVO_LAZY_FORWARD(ESPEAK, void, espeak_SetSynthCallback, (t_espeak_callback * callback),
                    (callback))
LIREVO_LAZY_FORWARD(ESPEAK, espeak_ng_STATUS, espeak_ng_Synthesize,
                    (const void* text, size_t size, unsigned int position,
                     espeak_POSITION_TYPE position_type, unsigned int end_position,
                     unsigned int flags, unsigned int* unique_identifier, void* user_data),
                    (text, size, position, position_type, end_position, flags, unique_identifier,
                     user_data))
