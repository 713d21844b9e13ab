#pragma once
// A lock that the processes of one user share through a file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lirevo {

// An advisory lock on one lock file: while one process holds it, `lock` in every other
// process waits. The system lets go of it when the holding process ends, however it ends.
// One object is used by one thread at a time; the lock is not recursive.
class FileLock {
  public:
    virtual ~FileLock() = default;
    // Waits up to `patience` for the lock (the lock file is created when missing). False when
    // it could not be taken in that time or at all.
    [[nodiscard]] virtual bool lock(std::chrono::milliseconds patience) = 0;
    virtual void unlock() = 0;
};

// Makes the lock of the lock file at a path; opening the file waits for the first `lock`.
using FileLockFactory = std::function<std::unique_ptr<FileLock>(const std::filesystem::path&)>;

// The backend's file lock (defined once by each backend, as make_platform is).
std::unique_ptr<FileLock> make_file_lock(const std::filesystem::path& lock_file);

}  // namespace lirevo
