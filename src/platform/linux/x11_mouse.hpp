#pragma once
// Left-button clicks anywhere on the desktop, from XInput2 raw button events on the root
// window: nothing is grabbed, every click still reaches its application. Each click comes
// with the pointer's position on the screen, asked as the release arrives.

#include <memory>

#include "platform/api/mouse.hpp"

namespace lirevo::linux_backend {

// A mouse that reports nothing (every listener refused) when the server lacks XInput 2.1.
std::unique_ptr<Mouse> make_x11_mouse();

}  // namespace lirevo::linux_backend
