#pragma once
// Where the program's files live on a Linux desktop, after the XDG base directory rules.

#include <filesystem>
#include <memory>

#include "platform/api/paths.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<Paths> make_linux_paths();

// The XDG config folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path xdg_config_home();

}  // namespace lirevo::linux_backend
