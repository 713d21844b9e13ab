#pragma once
// Screen grabs and the screen-area picker on X11.

#include <memory>

#include "platform/api/ocr.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<ScreenCapture> make_x11_screen_capture();
// The picker: an override-redirect window over the whole root window showing the screen
// dimmed, with its own display connection on a thread of its own, holding the pointer and
// the keyboard until it finishes.
std::unique_ptr<RegionPicker> make_x11_region_picker();

}  // namespace lirevo::linux_backend
