#pragma once
// Per-user values as files, and the log-in entry in the XDG autostart folder.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/api/user_store.hpp"

namespace lirevo::linux_backend {

// Values under `root` (one file per value); the log-in entry in the XDG autostart folder
// under `config_home`.
std::unique_ptr<UserStore> make_file_user_store(std::filesystem::path root,
                                                std::filesystem::path config_home);

// The text of a desktop entry that starts `executable` with no arguments.
std::string autostart_entry_text(const std::string& name, const std::filesystem::path& executable);

}  // namespace lirevo::linux_backend
