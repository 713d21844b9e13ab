#pragma once
// Where the program's files live on this system.

#include <filesystem>
#include <optional>
#include <string>

namespace lirevo {

// Folders are named whether or not they exist yet; nothing here fails.
class Paths {
  public:
    virtual ~Paths() = default;
    // Folder of the settings file and the log (created on demand, private to the user).
    virtual std::filesystem::path settings_dir() = 0;
    // Per-user folder "Lirevo" for the translation cache and the exam-lock file.
    virtual std::filesystem::path per_user_dir() = 0;
    // Second, separate place for the exam-lock state where there is no registry.
    virtual std::filesystem::path exam_lock_mirror_dir() = 0;
    // Folder for short-lived files (synthesized audio).
    virtual std::filesystem::path temp_dir() = 0;
    // Folder that holds the shipped files, with "webui" inside it.
    virtual std::filesystem::path resource_dir() = 0;
    // Full path of the running executable; empty when unknown.
    virtual std::filesystem::path executable_path() = 0;
    // Folder of the system's fonts.
    virtual std::filesystem::path fonts_dir() = 0;
    // An environment variable; nullopt when unset.
    virtual std::optional<std::string> env(const std::string& name) = 0;
};

}  // namespace lirevo
