#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/keyboard.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<Keyboard> make_x11_keyboard();

// Key combination texts to X key symbols: "ctrl" is either Control key, "f8" is F8.
// Empty when a name is unknown.
std::vector<std::vector<unsigned long>> keysyms_for_combination(const std::string& combination);
std::optional<std::string> canonical_combination(const std::string& text);

}  // namespace lirevo::linux_backend
