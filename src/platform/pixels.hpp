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

// The straight-alpha RGBA image premultiplied into B, G, R, A byte order (width x height x 4
// bytes at `out`, rows top to bottom). Fully transparent and fully opaque pixels take the
// quick way: frames are mostly empty.
inline void premultiply_bgra(const Image& image, std::uint8_t* out) {
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    const std::uint8_t* in = image.rgba.data();
    std::size_t i = 0;
    while (i < pixels) {
        // Runs of four transparent pixels at once.
        if (i + 4 <= pixels) {
            std::uint64_t a, b;
            std::memcpy(&a, in + i * 4, 8);
            std::memcpy(&b, in + i * 4 + 8, 8);
            if ((a | b) == 0) {
                std::memset(out + i * 4, 0, 16);
                i += 4;
                continue;
            }
        }
        const std::uint8_t* p = in + i * 4;
        std::uint8_t* q = out + i * 4;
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
        ++i;
    }
}

}  // namespace lirevo
