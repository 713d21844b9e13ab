#pragma once
// The chip's fonts through fontconfig and Pango, drawn with cairo.

#include <memory>

#include "platform/api/text_raster.hpp"

namespace lirevo::linux_backend {

// Each candidate file is looked for in the font folder first; else it stands for a family
// and weight (segoeui.ttf: Segoe UI, verdanab.ttf: Verdana bold, comic.ttf: OpenDyslexic,
// then Comic Sans MS, ...) that counts only when fontconfig has that very family. None found:
// DejaVu Sans at the list's weight, reported as the fallback. Characters a face lacks come
// from Pango's fallback fonts.
std::unique_ptr<TextRaster> make_pango_text_raster();

}  // namespace lirevo::linux_backend
