#pragma once
// Stand-ins for services a backend does not provide: each answers as failed.

#include <memory>

#include "platform/api/accessibility.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/image_files.hpp"
#include "platform/api/mouse.hpp"
#include "platform/api/music_stream.hpp"
#include "platform/api/ocr.hpp"
#include "platform/api/overlay.hpp"

namespace lirevo::common {

std::unique_ptr<Mouse> make_unavailable_mouse();
std::unique_ptr<Clipboard> make_unavailable_clipboard();
std::unique_ptr<Accessibility> make_unavailable_accessibility();
std::unique_ptr<OcrEngine> make_unavailable_ocr();
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture();
std::unique_ptr<RegionPicker> make_unavailable_region_picker();
std::unique_ptr<ImageFiles> make_unavailable_image_files();
std::unique_ptr<OverlayWindow> make_unavailable_overlay();
// No audio library: every read falls back to the local voice.
std::unique_ptr<MusicStream> make_unavailable_music_stream();

}  // namespace lirevo::common
