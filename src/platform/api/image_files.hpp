#pragma once
// Picture files: reading the common formats, writing PNG and JPEG.

#include <cstdint>
#include <filesystem>

#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// The largest picture read, in pixels (a page of A4 at 600 dpi has 35 million). Recognition
// turns and copies an image several times at once, so a larger one would take gigabytes.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 40'000'000;
// The largest picture file read, in bytes.
inline constexpr std::int64_t MAX_IMAGE_FILE_BYTES = 256ll << 20;

class ImageFiles {
  public:
    virtual ~ImageFiles() = default;
    // Reads a PNG, JPEG, BMP, GIF, WebP or TIFF file as an opaque image (transparency laid
    // over white). Fails with a reason for anything but a regular, readable, whole picture
    // file of at most MAX_IMAGE_PIXELS and MAX_IMAGE_FILE_BYTES.
    virtual Result<Image> load(const std::filesystem::path& path) = 0;
    // Writes the image to the path: JPEG (without alpha) when the name ends in ".jpg" or
    // ".jpeg" in any letter case, else PNG with its alpha. Replaces a file already there.
    virtual Result<> save(const Image& image, const std::filesystem::path& path) = 0;
};

}  // namespace lirevo
