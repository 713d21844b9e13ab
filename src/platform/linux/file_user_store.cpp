#include "platform/linux/file_user_store.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lirevo::linux_backend {
namespace {

std::optional<std::string> getenv_nonempty(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_dir() {
    if (auto home = getenv_nonempty("HOME")) return *home;
    return g_get_home_dir();
}

std::filesystem::path self_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

class LinuxPaths final : public Paths {
  public:
    std::filesystem::path settings_dir() override { return xdg_config_home() / "lirevo"; }
    std::filesystem::path per_user_dir() override {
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
        if (std::filesystem::is_directory(exe_dir / "webui", ec)) return exe_dir;
        return exe_dir.parent_path() / "share" / "lirevo";
    }
    std::filesystem::path executable_path() override { return self_executable(); }
    std::filesystem::path fonts_dir() override { return "/usr/share/fonts"; }
    std::optional<std::string> env(const std::string& name) override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
};

// Writes a file through a temporary beside it and a rename, so it is never seen half-written.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Status::failure(ec.message());
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return Status::failure("cannot write " + temporary.string());
        out << text;
        out.close();
        if (!out) return Status::failure("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) return Status::failure(ec.message());
    return Status::success();
}

class FileUserStore final : public UserStore {
  public:
    FileUserStore(std::filesystem::path root, std::filesystem::path config_home)
        : root_(std::move(root)), config_home_(std::move(config_home)) {}

    Read read_value(const std::string& key, const std::string& name, std::string& value,
                    std::string& error) override {
        auto path = value_path(key, name);
        if (!path) {
            error = "bad key or value name";
            return Read::failed;
        }
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) return ec ? Read::failed : Read::missing;
        std::ifstream in(*path, std::ios::binary);
        if (!in) {
            error = "cannot read " + path->string();
            return Read::failed;
        }
        std::ostringstream text;
        text << in.rdbuf();
        value = text.str();
        return Read::found;
    }

    Status write_value(const std::string& key, const std::string& name,
                       const std::string& value) override {
        auto path = value_path(key, name);
        if (!path) return Status::failure("bad key or value name");
        return write_atomically(*path, value);
    }

    Status delete_value(const std::string& key, const std::string& name) override {
        auto path = value_path(key, name);
        if (!path) return Status::failure("bad key or value name");
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        if (ec) return Status::failure(ec.message());
        return Status::success();
    }

    Status set_login_start(const std::string& entry, const std::string& executable_path,
                           bool enabled) override {
        auto path = autostart_path(entry);
        if (!path) return Status::failure("bad entry name");
        if (!enabled) {
            std::error_code ec;
            std::filesystem::remove(*path, ec);
            if (ec) return Status::failure(ec.message());
            return Status::success();
        }
        if (executable_path.empty() || executable_path.front() != '/') {
            return Status::failure("the program's path is not absolute");
        }
        return write_atomically(*path, autostart_entry_text(entry, executable_path));
    }

    bool has_login_start(const std::string& entry) override {
        auto path = autostart_path(entry);
        std::error_code ec;
        return path && std::filesystem::is_regular_file(*path, ec);
    }

  private:
    // Each part of a key becomes a folder; ".." and empty parts are refused so that a key
    // can never leave the store.
    static bool safe_part(const std::string& part) {
        return !part.empty() && part != "." && part != ".." &&
               part.find('/') == std::string::npos && part.find('\0') == std::string::npos;
    }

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

class GioBrowser final : public Browser {
  public:
    bool open_url(const std::string& url) override {
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    }
};

class UnavailableMouse final : public Mouse {
  public:
    Status add_click_listener(std::function<void()>, ListenerId&) override {
        return Status::failure("global mouse hooks are not available on this desktop yet");
    }
    void remove_click_listener(ListenerId) override {}
};

class UnavailableClipboard final : public Clipboard {
  public:
    std::optional<std::uint64_t> sequence_number() override { return std::nullopt; }
    std::optional<std::string> get_text() override { return std::nullopt; }
    bool set_text(const std::string&) override { return false; }
    bool clear() override { return false; }
};

class UnavailableAccessibility final : public Accessibility {
  public:
    std::optional<bool> is_focused_field_password() override { return std::nullopt; }
    std::optional<SelectedText> selection_in_window(WindowHandle) override { return std::nullopt; }
    std::vector<TextElement> text_elements(WindowHandle) override { return {}; }
    std::optional<RectF> range_rect(const TextRange&, int, int) override { return std::nullopt; }
    bool select_range(const TextRange&) override { return false; }
};

class UnavailableOcr final : public OcrEngine {
  public:
    bool has_language(const std::string&) override { return false; }
    Status recognize(const Image&, const std::string&, OcrResult&) override {
        return Status::failure("text recognition is not available on this desktop yet");
    }
};

class UnavailableScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> grab(const Rect&) override { return std::nullopt; }
};

class UnavailableRegionPicker final : public RegionPicker {
  public:
    std::optional<Rect> pick_area() override { return std::nullopt; }
};

class UnavailableOverlay final : public OverlayWindow {
  public:
    bool create(const Rect&) override { return false; }
    bool update_frame(const Image&, int, int) override { return false; }
    bool show() override { return false; }
    bool hide() override { return false; }
    std::optional<Rect> rect() override { return std::nullopt; }
    void destroy() override {}
    std::optional<WindowHandle> handle() override { return std::nullopt; }
};

}  // namespace

std::filesystem::path xdg_config_home() {
    if (auto config = getenv_nonempty("XDG_CONFIG_HOME")) return *config;
    return home_dir() / ".config";
}

std::string autostart_entry_text(const std::string& name, const std::filesystem::path& executable) {
    // Exec takes a quoted path: inside the quotes ", `, $ and \ are escaped with a backslash,
    // and the value itself escapes every backslash once more; % is doubled.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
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

std::unique_ptr<Paths> make_linux_paths() { return std::make_unique<LinuxPaths>(); }
std::unique_ptr<UserStore> make_file_user_store(std::filesystem::path root,
                                                std::filesystem::path config_home) {
    return std::make_unique<FileUserStore>(std::move(root), std::move(config_home));
}
std::unique_ptr<Browser> make_gio_browser() { return std::make_unique<GioBrowser>(); }
std::unique_ptr<Mouse> make_unavailable_mouse() { return std::make_unique<UnavailableMouse>(); }
std::unique_ptr<Clipboard> make_unavailable_clipboard() {
    return std::make_unique<UnavailableClipboard>();
}
std::unique_ptr<Accessibility> make_unavailable_accessibility() {
    return std::make_unique<UnavailableAccessibility>();
}
std::unique_ptr<OcrEngine> make_unavailable_ocr() { return std::make_unique<UnavailableOcr>(); }
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture() {
    return std::make_unique<UnavailableScreenCapture>();
}
std::unique_ptr<RegionPicker> make_unavailable_region_picker() {
    return std::make_unique<UnavailableRegionPicker>();
}
std::unique_ptr<OverlayWindow> make_unavailable_overlay() {
    return std::make_unique<UnavailableOverlay>();
}

}  // namespace lirevo::linux_backend
