#pragma once
// The built-in face: every character a solid block of a fixed advance. It stands in where a
// backend has no fonts and is what the fakes draw with, so that tests can count pixels.

#include <memory>
#include <string>

#include "platform/api/text_raster.hpp"

namespace lirevo::common {

// Advance per character: pixel_size x 6 / 10 rounded down (at least 1); ascent: pixel_size
// x 8 / 10; descent: the rest. A character's block spans its advance less one column on the
// right and the rows from the ascender line to the baseline; spaces draw nothing.
std::shared_ptr<const TextFont> make_block_font(int pixel_size, std::string description,
                                                bool fallback);

// A raster that has no fonts at all: every request gets the block face as its fallback.
std::unique_ptr<TextRaster> make_block_text_raster();

}  // namespace lirevo::common
