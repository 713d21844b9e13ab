#include "platform/sdl_audio/pcm_sound.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.hpp"
#include "platform/sdl_audio/audio_device.hpp"

namespace lirevo::audio {
namespace {

// Guards which sound a channel belongs to: a sound that has ended must not pause or stop the
// sound that took its channel after it.
std::mutex& channel_mutex() {
    static std::mutex mutex;
    return mutex;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
    // Byte by byte: GCC 12 takes a range insert here, once inlined, for an overflow.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A WAV file in memory (RIFF, PCM, 16-bit little-endian), which the mixer converts to the
// device's format as it loads it.
std::vector<std::uint8_t> wav_image(std::span<const std::int16_t> samples, int rate, int channels) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    const auto block = static_cast<std::uint32_t>(channels * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, static_cast<std::uint32_t>(channels));
    put_u32(out, static_cast<std::uint32_t>(rate));
    put_u32(out, static_cast<std::uint32_t>(rate) * block);
    put_u16(out, block);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_bytes);
    for (std::int16_t sample : samples) put_u16(out, static_cast<std::uint16_t>(sample));
    return out;
}

// Bytes per second of the device's output.
double device_bytes_per_second() {
    int rate = 0;
    int channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&rate, &format, &channels) == 0) return 0;
    return static_cast<double>(rate) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
}

}  // namespace

Result<std::unique_ptr<PcmSound>> PcmSound::create(std::span<const std::int16_t> samples, int rate,
                                                   int channels) {
    if (rate <= 0 || channels <= 0 || samples.size() % static_cast<std::size_t>(channels) != 0 ||
        samples.size() * 2 > 0x7fff0000u) {
        return Failure{"unusable audio samples"};
    }
    std::unique_ptr<PcmSound> sound(new PcmSound());
    if (Result<> held = sound->hold_.acquire(); !held) return Failure{held.error()};
    const auto image = wav_image(samples, rate, channels);
    // On the audio module's thread: loading may set SDL's per-thread error text.
    Mix_Chunk* chunk = nullptr;
    std::string why;
    run_on_audio_thread([&] {
        SDL_RWops* source = SDL_RWFromConstMem(image.data(), static_cast<int>(image.size()));
        if (source == nullptr) {
            why = std::string("cannot read audio: ") + SDL_GetError();
            return;
        }
        chunk = Mix_LoadWAV_RW(source, 1);
        if (chunk == nullptr) why = std::string("cannot convert audio: ") + Mix_GetError();
    });
    if (chunk == nullptr) return Failure{why};
    const double bytes_per_second = device_bytes_per_second();
    sound->chunk_ = chunk;
    sound->duration_seconds_ = bytes_per_second > 0 ? chunk->alen / bytes_per_second : 0;
    return sound;
}

PcmSound::~PcmSound() {
    std::lock_guard lock(channel_mutex());
    if (chunk_ != nullptr) Mix_FreeChunk(chunk_);  // halts every channel that plays it
}

Result<> PcmSound::start(double volume) {
    std::lock_guard lock(channel_mutex());
    const double clamped = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
    Mix_VolumeChunk(chunk_, static_cast<int>(std::lround(clamped * MIX_MAX_VOLUME)));
    if (owns_channel_locked()) Mix_HaltChannel(channel_);
    const int channel = Mix_PlayChannel(-1, chunk_, 0);
    if (channel < 0) {
        channel_ = -1;
        return Failure{std::string("cannot play audio: ") + Mix_GetError()};
    }
    // The chunk carries the volume; the channel's own stays at full scale.
    Mix_Volume(channel, MIX_MAX_VOLUME);
    channel_ = channel;
    trace_event("pcm_play");
    return Result<>::success();
}

bool PcmSound::playing() {
    std::lock_guard lock(channel_mutex());
    return owns_channel_locked() && Mix_Playing(channel_) != 0;
}

void PcmSound::pause() {
    std::lock_guard lock(channel_mutex());
    if (owns_channel_locked()) Mix_Pause(channel_);
}

void PcmSound::resume() {
    std::lock_guard lock(channel_mutex());
    if (owns_channel_locked()) Mix_Resume(channel_);
}

void PcmSound::stop() {
    std::lock_guard lock(channel_mutex());
    if (owns_channel_locked()) Mix_HaltChannel(channel_);
}

bool PcmSound::owns_channel_locked() const {
    return channel_ >= 0 && Mix_GetChunk(channel_) == chunk_;
}

}  // namespace lirevo::audio
