#pragma once
// The user's one running copy (a lock file and a socket beside it), the signals that ask the
// program to end, and locks shared between processes (flock).

#include <filesystem>
#include <memory>

#include "platform/api/file_lock.hpp"
#include "platform/api/process.hpp"

namespace lirevo::linux_backend {

// The one-copy lock is `dir`/lirevo.lock, the running copy listens on `dir`/lirevo.sock; `dir`
// is private to the user (the settings folder), so only the user's own copies meet there.
std::unique_ptr<ProcessControl> make_posix_process_control(std::filesystem::path dir);

}  // namespace lirevo::linux_backend
