#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"

namespace lirevo::linux_backend {

// Prepares Xlib for use from several threads and makes X errors on the backend's own
// connections non-fatal. Call before GTK opens its display.
void init_xlib();

std::unique_ptr<Desktop> make_x11_desktop();
std::unique_ptr<Keyboard> make_x11_keyboard();

// Key combination texts to X key symbols: "ctrl" is either Control key, "f8" is F8.
// Empty when a name is unknown.
std::vector<std::vector<unsigned long>> keysyms_for_combination(const std::string& combination);
std::optional<std::string> canonical_combination(const std::string& text);

}  // namespace lirevo::linux_backend
