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

// The running copy serves every caller at once on one thread, each with its own deadline to
// say what it wants; at most this many are served together, and a newer caller takes the place
// of the one waited for longest.
inline constexpr int RAISE_CLIENTS_MAX = 8;
inline constexpr int RAISE_CLIENT_PATIENCE_MS = 1000;

}  // namespace lirevo::linux_backend
