/*
 * Encodes a picture in memory row by row as 8-bit RGBA without interlacing, replacing any existing
 * file, and returns true only if encoding and closing both succeed.
 */
#pragma once
// Writes a straight-alpha RGBA image as a PNG (libpng). Benchmarks and checks only.

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/api/types.hpp"

namespace lirevo::bench {

inline bool write_png(const std::filesystem::path& path, const Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error in a libpng call below jumps back to setjmp and lands in this branch, which frees
    // both structs and closes the file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may be written only here, so a failure has to count.
    return std::fclose(file) == 0;
}

}  // namespace lirevo::bench
