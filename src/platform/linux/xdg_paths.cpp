/*
 * Works out the program's folders from environment variables, falling back to places under the
 * home folder or beside the executable. The class holds no state and creates no folder; variables
 * it reads itself are read again at each call.
 */
#include "platform/linux/xdg_paths.hpp"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lirevo::linux_backend {
namespace {

// An empty variable counts as unset; otherwise it would lead to a relative path such as "lirevo".
std::optional<std::string> getenv_nonempty(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_dir() {
    if (auto home = getenv_nonempty("HOME")) return *home;
    return g_get_home_dir();
}

// The link names the running binary, whatever the working directory. If it cannot be read, the
// path is empty.
std::filesystem::path self_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

class LinuxPaths final : public Paths {
  public:
    std::filesystem::path settings_dir() override { return xdg_config_home() / "lirevo"; }
    std::filesystem::path per_user_dir() override {
        // The first variable set wins. With neither set and HOME=/home/u this gives
        // /home/u/.local/share/Lirevo.
        if (auto local = getenv_nonempty("LOCALAPPDATA"))
            return std::filesystem::path(*local) / "Lirevo";
        if (auto data = getenv_nonempty("XDG_DATA_HOME"))
            return std::filesystem::path(*data) / "Lirevo";
        return home_dir() / ".local" / "share" / "Lirevo";
    }
    std::filesystem::path exam_lock_mirror_dir() override { return settings_dir(); }
    std::filesystem::path temp_dir() override { return g_get_tmp_dir(); }
    std::filesystem::path resource_dir() override {
        const auto exe_dir = executable_path().parent_path();
        std::error_code ec;
        // A webui folder beside the executable wins; otherwise /usr/bin/lirevo leads to
        // /usr/share/lirevo. An error in the test counts as no folder.
        if (std::filesystem::is_directory(exe_dir / "webui", ec)) return exe_dir;
        return exe_dir.parent_path() / "share" / "lirevo";
    }
    std::filesystem::path executable_path() override { return self_executable(); }
    std::filesystem::path fonts_dir() override { return "/usr/share/fonts"; }
    // Unlike getenv_nonempty, this returns a set but empty variable as an empty string.
    std::optional<std::string> env(const std::string& name) override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
};

}  // namespace

std::filesystem::path xdg_config_home() {
    if (auto config = getenv_nonempty("XDG_CONFIG_HOME")) return *config;
    return home_dir() / ".config";
}

std::unique_ptr<Paths> make_linux_paths() { return std::make_unique<LinuxPaths>(); }

}  // namespace lirevo::linux_backend
