#include "base/settings_store.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/user_store.hpp"

namespace lirevo {
namespace detail {
// Serialises the write-and-rename of saves within this process.
std::mutex save_settings_lock;
}  // namespace detail

namespace {

struct Config {
    std::filesystem::path dir;
    UserStore* user_store = nullptr;
    std::filesystem::path executable;
};

std::mutex config_mutex;
Config config;

Config current_config() {
    std::lock_guard lock(config_mutex);
    return config;
}

// Writes `data` to a new or truncated file (append: to its end) with a single unbuffered
// write; false when the file could not be opened or written completely.
bool write_file(const std::filesystem::path& path, const std::string& data, bool append) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

// Moves a full log aside to "<log>.1". The check and the rename are one step within the
// process, so two threads never rotate twice in a row (which would lose the older file).
void rotate_full_log(const std::filesystem::path& log) {
    static std::mutex rotate_mutex;
    std::lock_guard lock(rotate_mutex);
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    if (ec || size < LOG_ROTATE_BYTES) return;
    std::filesystem::path older = log;
    older += ".1";
    std::filesystem::rename(log, older, ec);
}

void append_log(const char* level, const std::string& message) {
    try {
        const std::filesystem::path log = log_file_path();
        rotate_full_log(log);
        (void)write_file(log, format_log_entry(level, message, std::time(nullptr)),
                         /*append=*/true);
    } catch (...) {
    }
}

}  // namespace

void configure_persistence(const std::filesystem::path& settings_dir, UserStore* user_store,
                           std::filesystem::path executable_path) {
    std::error_code ec;
    if (!std::filesystem::exists(settings_dir, ec)) {
        std::filesystem::create_directories(settings_dir, ec);
        std::filesystem::permissions(settings_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    std::lock_guard lock(config_mutex);
    config = Config{settings_dir, user_store, std::move(executable_path)};
}

std::filesystem::path settings_file_path() { return current_config().dir / SETTINGS_FILE; }
std::filesystem::path log_file_path() { return current_config().dir / LOG_FILE; }

Json default_settings() {
    return Json{
        {"speed", 160},
        {"voice", nullptr},
        {"language", "all"},
        {"app_language", "en"},
        {"hotkey", "f8"},
        {"translate_source_lang", "auto"},
        {"translate_target_lang", "en"},
        {"theme", "pirate"},
        {"theme_variant", "dark"},
        {"ocr_lang", "en"},
        {"dismissed_update_version", nullptr},
        {"animations_enabled", true},
        {"toolbar_layout", nullptr},
        {"toolbar_x", nullptr},
        {"toolbar_y", nullptr},
        {"always_on_top", true},
        {"hotkeys", nullptr},
        {"settings_active_category", DEFAULT_SETTINGS_CATEGORY},
        {"toolbar_profiles", Json::array()},
        {"active_toolbar_profile", nullptr},
        {"reading_history", Json::array()},
        {"reading_stats", Json::object()},
        {"saved_words", Json::array()},
        {"translate_history", Json::array()},
        {"summary_history", Json::array()},
        {"daily_word_goal", 0},
        {"toolbar_compact", false},
        {"ocr_history", Json::array()},
        {"auto_save_translate", true},
        {"auto_save_summarize", true},
        {"auto_save_ocr", true},
        {"show_captions", false},
        {"dyslexia_font", false},
        {"bionic_reading", false},
        {"highlight_in_source_app", true},
        {"highlight_show_line", true},
        {"highlight_show_chip", true},
    };
}

Json load_settings() {
    try {
        std::ifstream in(settings_file_path(), std::ios::binary);
        if (!in) return default_settings();
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return default_settings();
        Json document = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded() || !document.is_object()) return default_settings();
        return document;
    } catch (...) {
        return default_settings();
    }
}

namespace {

void append_unicode_escape(std::string& out, unsigned value) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(value >> 12) & 0xF];
    out += hex[(value >> 8) & 0xF];
    out += hex[(value >> 4) & 0xF];
    out += hex[value & 0xF];
}

// Rewrites every non-ASCII character (and DEL) of valid UTF-8 JSON text as \u escapes
// (surrogate pairs above the Basic Multilingual Plane). Outside strings JSON text is ASCII anyway.
std::string escape_non_ascii(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p < 0x7F) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) break;
        if (*p == 0x7F) {  // DEL is escaped too, as the library's ASCII mode does
            append_unicode_escape(out, 0x7F);
            ++p;
            continue;
        }
        unsigned code = 0;
        int extra = 0;
        if (*p >= 0xF0) {
            code = *p & 0x07;
            extra = 3;
        } else if (*p >= 0xE0) {
            code = *p & 0x0F;
            extra = 2;
        } else {
            code = *p & 0x1F;
            extra = 1;
        }
        ++p;
        for (int i = 0; i < extra && p < end; ++i, ++p) code = (code << 6) | (*p & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            append_unicode_escape(out, 0xD800 + (code >> 10));
            append_unicode_escape(out, 0xDC00 + (code & 0x3FF));
        } else {
            append_unicode_escape(out, code);
        }
    }
    return out;
}

}  // namespace

std::string serialize_settings(const Json& document) {
    // The library's own ASCII escaping is several times slower than dumping UTF-8 and
    // escaping it in one pass; the text is the same. Invalid UTF-8 in a text is written as
    // U+FFFD rather than failing the save.
    return escape_non_ascii(
        document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

bool save_settings(const Json& document) {
    try {
        const std::string text = serialize_settings(document);
        const std::filesystem::path target = settings_file_path();
        std::filesystem::path temporary = target;
        temporary += ".tmp";

        std::lock_guard lock(detail::save_settings_lock);
        if (!write_file(temporary, text, /*append=*/false)) return false;
        std::error_code ec;
        std::filesystem::rename(temporary, target, ec);
        return !ec;
    } catch (...) {
        return false;
    }
}

std::string format_log_entry(const char* level, const std::string& message, std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string entry;
    entry.reserve(message.size() + 40);
    entry += '[';
    entry += stamp;
    entry += "] ";
    entry += level;
    entry += ": ";
    entry += message;
    entry += '\n';
    return entry;
}

void log_error(const std::string& message) { append_log("ERROR", message); }
void log_info(const std::string& message) { append_log("INFO", message); }

bool set_startup_with_windows(bool enabled) {
    Config cfg = current_config();
    if (cfg.user_store == nullptr) return false;
    Status status =
        cfg.executable.empty()
            ? Status::failure("the program's own path is unknown")
            : cfg.user_store->set_login_start(STARTUP_ENTRY_NAME, cfg.executable.string(), enabled);
    if (!status.ok) {
        log_error("Startup registry error: " + status.error);
        return false;
    }
    return true;
}

bool get_startup_with_windows() {
    Config cfg = current_config();
    if (cfg.user_store == nullptr) return false;
    return cfg.user_store->has_login_start(STARTUP_ENTRY_NAME);
}

void mirror_into_active_profile(Json& settings, ProfileField field, const Json& value) {
    if (!settings.is_object()) return;
    const auto active = settings.find("active_toolbar_profile");
    if (active == settings.end() || !active->is_string() || active->get<std::string>().empty()) {
        return;
    }
    const auto profiles = settings.find("toolbar_profiles");
    if (profiles == settings.end() || !profiles->is_array()) return;
    for (auto& profile : *profiles) {
        if (!profile.is_object() || !profile.contains("name") || profile["name"] != *active) {
            continue;
        }
        switch (field) {
            case ProfileField::layout:
                profile["layout"] = value.is_array() ? value : Json(nullptr);
                break;
            case ProfileField::speed:
                profile["speed"] = value;
                break;
            case ProfileField::voice_key:
                profile["voice_key"] = value;
                break;
        }
        return;
    }
}

}  // namespace lirevo
