#pragma once
// Pixel conversions shared by the frame renderer and the overlay backends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/api/types.hpp"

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

namespace pixels_detail {

constexpr std::size_t BLOCK = 64;  // bytes: 16 pixels

inline bool zero_block(const std::uint8_t* p) {
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < BLOCK; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + k, 8);
        any |= word;
    }
    return any == 0;
}

inline bool equal_block(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t diff = 0;
    for (std::size_t k = 0; k < BLOCK; k += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        diff |= x ^ y;
    }
    return diff == 0;
}

// `bytes` (a multiple of 4) of straight RGBA at `in` premultiplied into B, G, R, A at `out`.
// Blocks of 16 pixels that are all zero take the quick way: frames are mostly empty.
inline void premultiply_run(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
    std::size_t i = 0;
    while (i + BLOCK <= bytes) {
        // A run of empty blocks: one memset for all of it.
        std::size_t run = i;
        while (run + BLOCK <= bytes && zero_block(in + run)) run += BLOCK;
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

}  // namespace pixels_detail

// The straight-alpha RGBA image premultiplied into B, G, R, A byte order (width x height x 4
// bytes at `out`, rows top to bottom).
inline void premultiply_bgra(const Image& image, std::uint8_t* out) {
    pixels_detail::premultiply_run(image.rgba.data(), out,
                                   static_cast<std::size_t>(image.width) * image.height * 4);
}

// The same result as premultiply_bgra(frame, out) when `out` already holds
// premultiply_bgra(previous) and `previous` has the frame's size: only the pixels where the
// two differ are premultiplied again (per row, from the first to the last differing block of
// 16 pixels); every other pixel of `out` is already right, being the same pixel premultiplied.
// Returns the bounding box of the rewritten pixels (width 0 when the frames are equal), for a
// caller that passes the change on.
inline Rect premultiply_bgra_changes(const Image& frame, const Image& previous, std::uint8_t* out) {
    using pixels_detail::BLOCK;
    const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * 4;
    const std::size_t whole = row_bytes / BLOCK * BLOCK;  // the row's bytes in whole blocks
    int x0 = frame.width, x1 = 0, y0 = frame.height, y1 = 0;
    for (int y = 0; y < frame.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * row_bytes;
        const std::uint8_t* a = frame.rgba.data() + at;
        const std::uint8_t* b = previous.rgba.data() + at;
        if (std::memcmp(a, b, row_bytes) == 0) continue;
        // First and last differing block (the tail shorter than a block counts as one).
        std::size_t first = 0;
        while (first < whole && pixels_detail::equal_block(a + first, b + first)) first += BLOCK;
        std::size_t end = row_bytes;
        if (end > whole && std::memcmp(a + whole, b + whole, row_bytes - whole) == 0) end = whole;
        if (end == whole)  // both ends on block boundaries here
            while (end > first && pixels_detail::equal_block(a + end - BLOCK, b + end - BLOCK))
                end -= BLOCK;
        if (end <= first) continue;  // not for a row that differs
        pixels_detail::premultiply_run(a + first, out + at + first, end - first);
        x0 = std::min(x0, static_cast<int>(first / 4));
        x1 = std::max(x1, static_cast<int>(end / 4));
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace lirevo
