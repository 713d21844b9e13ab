// SDL2 and SDL2_mixer, opened at the first audio call (lazy_library.hpp).

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/lazy/lazy_library.hpp"

namespace {
// The number after .so is the library's ABI version, so the name asks for the runtime library
// itself; the bare libSDL2.so link usually comes only with the development package. A library with
// another ABI number would not match this name, which keeps the signatures below in step with the
// binary.
constexpr const char* SDL = "libSDL2-2.0.so.0";
// The mixer is a shared library apart from SDL2 itself, so a system can have one without the
// other. Each forward below has to name the library that exports its function.
constexpr const char* MIXER = "libSDL2_mixer-2.0.so.0";
}  // namespace

// Each entry gives the library, return type, function name, parameter list and the argument list
// that passes those parameters on in the same order. The inner parentheses keep a list's commas
// within one macro argument: (name, value) for SDL_SetHint counts as one, not two. Types must
// agree with the declarations in SDL.h and SDL_mixer.h. SDL_GetError serves mixer failures too,
// since SDL_mixer reports its errors through SDL's error string.
LIREVO_LAZY_FORWARD(SDL, const char*, SDL_GetError, (void), ())
LIREVO_LAZY_FORWARD(SDL, int, SDL_InitSubSystem, (Uint32 flags), (flags))
LIREVO_LAZY_FORWARD(SDL, void, SDL_QuitSubSystem, (Uint32 flags), (flags))
LIREVO_LAZY_FORWARD(SDL, SDL_RWops*, SDL_RWFromConstMem, (const void* mem, int size), (mem, size))
LIREVO_LAZY_FORWARD(SDL, int, SDL_BuildAudioCVT,
                    (SDL_AudioCVT * cvt, SDL_AudioFormat src_format, Uint8 src_channels,
                     int src_rate, SDL_AudioFormat dst_format, Uint8 dst_channels, int dst_rate),
                    (cvt, src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate))
LIREVO_LAZY_FORWARD(SDL, SDL_bool, SDL_SetHint, (const char* name, const char* value),
                    (name, value))

LIREVO_LAZY_FORWARD(MIXER, int, Mix_Init, (int flags), (flags))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_OpenAudio,
                    (int frequency, Uint16 format, int channels, int chunksize),
                    (frequency, format, channels, chunksize))
LIREVO_LAZY_FORWARD(MIXER, void, Mix_CloseAudio, (void), ())
LIREVO_LAZY_FORWARD(MIXER, int, Mix_QuerySpec, (int* frequency, Uint16* format, int* channels),
                    (frequency, format, channels))
LIREVO_LAZY_FORWARD(MIXER, Mix_Chunk*, Mix_LoadWAV_RW, (SDL_RWops * src, int freesrc),
                    (src, freesrc))
LIREVO_LAZY_FORWARD(MIXER, void, Mix_FreeChunk, (Mix_Chunk * chunk), (chunk))
LIREVO_LAZY_FORWARD(MIXER, Mix_Chunk*, Mix_GetChunk, (int channel), (channel))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_VolumeChunk, (Mix_Chunk * chunk, int volume), (chunk, volume))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_Volume, (int channel, int volume), (channel, volume))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_PlayChannel, (int channel, Mix_Chunk* chunk, int loops),
                    (channel, chunk, loops))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_Playing, (int channel), (channel))
LIREVO_LAZY_FORWARD(MIXER, void, Mix_Pause, (int channel), (channel))
LIREVO_LAZY_FORWARD(MIXER, void, Mix_Resume, (int channel), (channel))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_HaltChannel, (int channel), (channel))
LIREVO_LAZY_FORWARD(MIXER, Mix_Music*, Mix_LoadMUS, (const char* file), (file))
LIREVO_LAZY_FORWARD(MIXER, void, Mix_FreeMusic, (Mix_Music * music), (music))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_PlayMusic, (Mix_Music * music, int loops), (music, loops))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_VolumeMusic, (int volume), (volume))
LIREVO_LAZY_FORWARD(MIXER, int, Mix_PlayingMusic, (void), ())
LIREVO_LAZY_FORWARD(MIXER, int, Mix_PausedMusic, (void), ())
LIREVO_LAZY_FORWARD(MIXER, void, Mix_PauseMusic, (void), ())
LIREVO_LAZY_FORWARD(MIXER, void, Mix_ResumeMusic, (void), ())
LIREVO_LAZY_FORWARD(MIXER, int, Mix_HaltMusic, (void), ())
