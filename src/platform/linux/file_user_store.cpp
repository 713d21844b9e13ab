/*
 * Keeps per-user values as files, one per value, and manages the desktop entries that start a
 * program at login. Keys and entry names are first turned into paths, and a name that could lead
 * outside its folder is refused before the disk is touched. Writes of both kinds go through one
 * helper that replaces the target by renaming a finished temporary file. Nothing is cached: each
 * call works on the files as they are at that moment.
 */
#include "platform/linux/file_user_store.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/file_io.hpp"

namespace lirevo::linux_backend {
namespace {

// Writes a file through a temporary beside it and a rename, so it is never seen half-written,
// flushed to the disk before the rename and the folder after it, so a power loss leaves the
// old file or the new one.
Result<> write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Failure{ec.message()};
    // The temporary is in the target's own folder, so the rename stays within one file system. Its
    // name is fixed for each target: "theme" is written through "theme.tmp".
    auto temporary = path;
    temporary += ".tmp";
    std::filesystem::remove(temporary, ec);  // what a killed write left
    if (!write_new_file_flushed(temporary, text)) {
        std::filesystem::remove(temporary, ec);
        return Failure{"cannot write " + temporary.string()};
    }
    if (const std::error_code error = replace_file(temporary, path)) {
        std::filesystem::remove(temporary, ec);
        return Failure{error.message()};
    }
    return Result<>::success();
}

// Values live below `root_` and login entries in "autostart" below `config_home_`; the two do not
// share files unless the folders given overlap.
class FileUserStore final : public UserStore {
  public:
    FileUserStore(std::filesystem::path root, std::filesystem::path config_home)
        : root_(std::move(root)), config_home_(std::move(config_home)) {}

    Result<std::optional<std::string>> read_value(const std::string& key,
                                                  const std::string& name) override {
        auto path = value_path(key, name);
        if (!path) return Failure{"bad key or value name"};
        std::error_code ec;
        // A value that was never written is a success without content, while a path that cannot be
        // examined is a failure. Callers can thus tell "not set" from "not readable".
        if (!std::filesystem::exists(*path, ec)) {
            if (ec) return Failure{ec.message()};
            return std::nullopt;
        }
        // Binary mode returns the bytes exactly as they were written.
        std::ifstream in(*path, std::ios::binary);
        if (!in) return Failure{"cannot read " + path->string()};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Result<> write_value(const std::string& key, const std::string& name,
                         const std::string& value) override {
        auto path = value_path(key, name);
        if (!path) return Failure{"bad key or value name"};
        return write_atomically(*path, value);
    }

    Result<> delete_value(const std::string& key, const std::string& name) override {
        auto path = value_path(key, name);
        if (!path) return Failure{"bad key or value name"};
        std::error_code ec;
        // Removing a file that does not exist sets no error, so deleting an absent value succeeds.
        std::filesystem::remove(*path, ec);
        if (ec) return Failure{ec.message()};
        return Result<>::success();
    }

    Result<> set_login_start(const std::string& entry, const std::string& executable_path,
                             bool enabled) override {
        auto path = autostart_path(entry);
        if (!path) return Failure{"bad entry name"};
        // Switching off needs just the entry's name: `executable_path` is not looked at and may be
        // empty. Removing an entry that is not there succeeds.
        if (!enabled) {
            std::error_code ec;
            std::filesystem::remove(*path, ec);
            if (ec) return Failure{ec.message()};
            return Result<>::success();
        }
        // Checked before anything is written, so a refused path leaves an existing entry as it
        // was.
        if (executable_path.empty() || executable_path.front() != '/') {
            return Failure{"the program's path is not absolute"};
        }
        return write_atomically(*path, autostart_entry_text(entry, executable_path));
    }

    // An XDG autostart entry: the settings speak of starting with the system.
    bool login_start_is_windows() const override { return false; }

    bool has_login_start(const std::string& entry) override {
        auto path = autostart_path(entry);
        std::error_code ec;
        // The error code overload keeps a file system error from throwing; the answer is then
        // false.
        return path && std::filesystem::is_regular_file(*path, ec);
    }

  private:
    // Each part of a key becomes a folder; ".." and empty parts are refused so that a key
    // can never leave the store.
    static bool safe_part(const std::string& part) {
        return !part.empty() && part != "." && part != ".." &&
               part.find('/') == std::string::npos && part.find('\0') == std::string::npos;
    }

    // Splits the key at backslashes: key "Software\App" with name "Theme" gives
    // root/Software/App/Theme. An empty key puts the value directly in the root. Two backslashes
    // in a row make an empty part and are refused, while a single one at the end adds no part. The
    // value's name has to pass the same check.
    std::optional<std::filesystem::path> value_path(const std::string& key,
                                                    const std::string& name) const {
        std::filesystem::path path = root_;
        std::string part;
        std::istringstream in(key);
        while (std::getline(in, part, '\\')) {
            if (!safe_part(part)) return std::nullopt;
            path /= part;
        }
        if (!safe_part(name)) return std::nullopt;
        return path / name;
    }

    // The name is put in lower case, so "MyApp" gives autostart/myapp.desktop, and names that
    // differ only in the case of ASCII letters share one file. Writing, removing and looking up
    // all go through here and so agree on the file.
    std::optional<std::filesystem::path> autostart_path(const std::string& entry) const {
        std::string file = entry;
        std::transform(file.begin(), file.end(), file.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!safe_part(file)) return std::nullopt;
        return config_home_ / "autostart" / (file + ".desktop");
    }

    std::filesystem::path root_;
    std::filesystem::path config_home_;
};

}  // namespace

std::string autostart_entry_text(const std::string& name, const std::filesystem::path& executable) {
    // Exec takes a quoted path: inside the quotes ", `, $ and \ are escaped with a backslash,
    // and the value itself escapes every backslash once more; % is doubled.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A single % would start a field code in Exec, so "50%" is written as "50%%".
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    // The second pass doubles the backslashes the first one added. The path /opt/a$b becomes
    // "/opt/a\$b" after the first pass and "/opt/a\\$b" here; a backslash in the path itself ends
    // up as four.
    for (char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << name << "\n"
         << "Exec=" << exec << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

std::unique_ptr<UserStore> make_file_user_store(std::filesystem::path root,
                                                std::filesystem::path config_home) {
    return std::make_unique<FileUserStore>(std::move(root), std::move(config_home));
}
}  // namespace lirevo::linux_backend
