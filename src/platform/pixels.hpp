#pragma once
// Pixel conversions shared by the frame renderer and the overlay backends.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/types.hpp"

namespace lirevo {

// value x alpha / 255 rounded down, exact for every pair of bytes.
inline std::uint8_t mul_div_255(unsigned value, unsigned alpha) {
    const unsigned t = value * alpha;
    return static_cast<std::uint8_t>((t + 1 + (t >> 8)) >> 8);
}

// One pixel of straight RGBA premultiplied into B, G, R, A.
inline void premultiply_pixel_bgra(const std::uint8_t* p, std::uint8_t* q) {
    const unsigned alpha = p[3];
    if (alpha == 255) {
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
    } else {
        q[0] = mul_div_255(p[2], alpha);
        q[1] = mul_div_255(p[1], alpha);
        q[2] = mul_div_255(p[0], alpha);
    }
    q[3] = static_cast<std::uint8_t>(alpha);
}

// The straight-alpha RGBA image premultiplied into B, G, R, A byte order (width x height x 4
// bytes at `out`, rows top to bottom). Blocks of 16 pixels that are all zero take the quick
// way: frames are mostly empty.
inline void premultiply_bgra(const Image& image, std::uint8_t* out) {
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height * 4;
    const std::uint8_t* in = image.rgba.data();
    constexpr std::size_t BLOCK = 64;
    auto zero_block = [in](std::size_t at) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < BLOCK; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + at + k, 8);
            any |= word;
        }
        return any == 0;
    };
    std::size_t i = 0;
    while (i + BLOCK <= bytes) {
        // A run of empty blocks: one memset for all of it.
        std::size_t run = i;
        while (run + BLOCK <= bytes && zero_block(run)) run += BLOCK;
        if (run > i) {
            std::memset(out + i, 0, run - i);
            i = run;
            continue;
        }
        for (std::size_t j = i; j < i + BLOCK; j += 4) premultiply_pixel_bgra(in + j, out + j);
        i += BLOCK;
    }
    for (; i < bytes; i += 4) premultiply_pixel_bgra(in + i, out + i);
}

}  // namespace lirevo
