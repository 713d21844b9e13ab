#include "base/settings_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "base/file_io.hpp"
#include "base/json_text.hpp"
#include "base/settings_model.hpp"
#include "platform/api/user_store.hpp"

namespace lirevo {
namespace detail {
// Serialises saves, and whole load-change-save cycles, among this process's threads. A thread
// may take it again inside a cycle (update_settings saves through save_settings).
std::recursive_mutex save_settings_lock;
// How long a save waits for another process's cycle before it goes on without the lock.
inline constexpr std::chrono::milliseconds SETTINGS_LOCK_PATIENCE{3000};
// How long a process that let go of the shared lock waits before it may take it again. The
// lock file grants no turns: a waiting process is only woken to try again, and a holder that
// saves in a loop takes the lock back first, again and again, until the waiter's patience
// runs out and its save goes ahead unlocked (a lost change). This pause is its turn.
inline constexpr std::chrono::milliseconds SETTINGS_LOCK_HANDOFF{1};
}  // namespace detail

namespace {

struct Config {
    std::filesystem::path dir;
    UserStore* user_store = nullptr;
    std::filesystem::path executable;
    // The lock shared with the user's other processes; guarded by detail::save_settings_lock.
    std::shared_ptr<FileLock> shared_lock;
};

std::mutex config_mutex;
Config config;

Config current_config() {
    std::lock_guard lock(config_mutex);
    return config;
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
        const std::string entry = format_log_entry(level, message, std::time(nullptr));
        // An error that cannot reach the log (its folder is unwritable) still reaches the
        // terminal the program was started from.
        if (!append_to_file(log, entry) && level[0] == 'E') std::fputs(entry.c_str(), stderr);
    } catch (...) {
        // The log is where failures are told; one it cannot take has nowhere else to go.
    }
}

// Problems reported once: anything but a regular file at the settings path (until the path
// holds a file again), and failing saves (until a save succeeds again).
std::atomic<bool> reported_not_regular{false};
std::atomic<bool> reported_save_failure{false};

// The save lock: this process's threads through the mutex, the user's other processes through
// the shared lock file, taken by the outermost holder only.
class SaveLock {
  public:
    SaveLock() : guard_(detail::save_settings_lock) {
        if (depth_++ > 0) return;
        std::shared_ptr<FileLock> shared;
        {
            std::lock_guard lock(config_mutex);
            shared = config.shared_lock;
        }
        missed_shared_ = shared != nullptr;
        if (shared && shared->lock(detail::SETTINGS_LOCK_PATIENCE)) {
            shared_ = std::move(shared);
            missed_shared_ = false;
        }
    }
    // False when the user's other processes could not be locked out (the shared lock was not
    // had within its patience): one of them may be saving meanwhile.
    bool excludes_other_processes() const { return !missed_shared_; }
    ~SaveLock() {
        if (--depth_ == 0 && shared_) {
            shared_->unlock();
            std::this_thread::sleep_for(detail::SETTINGS_LOCK_HANDOFF);
        }
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

  private:
    std::lock_guard<std::recursive_mutex> guard_;
    std::shared_ptr<FileLock> shared_;
    bool missed_shared_ = false;
    static thread_local int depth_;
};
thread_local int SaveLock::depth_ = 0;

// Whether a name in the settings folder is one of Lirevo's: every file it keeps there begins
// with "lirevo" (the settings file with its lock, temporaries and damaged copies, the log and
// its older file, the one-copy lock and socket), and the Linux backend's user store is the
// folder "store".
bool is_own_name(const std::string& name) {
    return name.rfind("lirevo", 0) == 0 || name == "store";
}

// The settings and the log are the user's alone. The settings file and the logs are made so
// whatever the folder (an older version made the log readable by all). A folder open to other
// users is made private when it holds nothing but Lirevo's files; one that holds other files
// as well is shared on purpose and keeps its rights, which is logged.
void keep_folder_private(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const std::string& name :
         {std::string(SETTINGS_FILE), std::string(LOG_FILE), std::string(LOG_FILE) + ".1"}) {
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / name, ec)))
            (void)restrict_to_owner(dir / name);
    }
    if (!open_to_others(dir)) return;
    std::string foreign;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_own_name(name)) {
            foreign = name;
            break;
        }
    }
    if (ec) return;
    if (foreign.empty() && restrict_to_owner(std::filesystem::canonical(dir, ec))) return;
    log_error("The settings folder " + dir.string() + " is open to other users; " +
              (foreign.empty() ? "its rights could not be changed"
                               : "it holds files that are not Lirevo's (" + foreign +
                                     "), so its rights are left as they are"));
}

}  // namespace

void configure_persistence(const std::filesystem::path& settings_dir, UserStore* user_store,
                           std::filesystem::path executable_path,
                           const FileLockFactory& make_lock) {
    (void)create_private_folder(settings_dir);
    std::shared_ptr<FileLock> shared_lock;
    if (make_lock) shared_lock = make_lock(settings_dir / SETTINGS_LOCK_FILE);
    {
        std::lock_guard save_lock(detail::save_settings_lock);
        std::lock_guard lock(config_mutex);
        config =
            Config{settings_dir, user_store, std::move(executable_path), std::move(shared_lock)};
        reported_not_regular = false;
        reported_save_failure = false;
    }
    try {
        keep_folder_private(settings_dir);
    } catch (...) {
        // A folder that cannot be examined keeps its rights; the store works as it is.
    }
    detail::reset_setting_reports();
    remove_stale_temporaries();
}

void remove_stale_temporaries() {
    // A save that was killed between writing its temporary file and renaming it leaves the
    // file behind. Every save holds the save lock while its temporary exists, so under the
    // lock any such file is stale. Only regular files are removed; a link is left alone.
    const auto stale = [] {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(current_config().dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(SETTINGS_TEMP_PREFIX, 0) == 0 && entry.is_regular_file(ec) &&
                !entry.is_symlink(ec)) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    try {
        // Looked for first without the lock, so a start with nothing to clear never waits.
        if (stale().empty()) return;
        SaveLock lock;
        // Another process may be in the middle of a save whose file this would take away.
        if (!lock.excludes_other_processes()) return;
        for (const auto& file : stale()) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    } catch (...) {
        // What cannot be removed now is tried again at the next start.
    }
}

std::filesystem::path settings_file_path() { return current_config().dir / SETTINGS_FILE; }
std::filesystem::path log_file_path() { return current_config().dir / LOG_FILE; }

Json default_settings() {
    Json record = Json::object();
    for (const SettingRule& rule : setting_rules()) {
        if (rule.in_default_record) record[std::string(rule.name)] = rule.fallback;
    }
    return record;
}

namespace {

// Whether a value of the document lies more than `limit` arrays or objects deep (the document
// itself is the first level). Walks without recursion.
bool nested_deeper_than(const Json& document, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

enum class Found { missing, not_regular, unusable, document };

struct Read {
    Found found = Found::missing;
    Json document;
    std::string problem;  // why an unusable file cannot be used
};

// One look at the settings path. Only a regular file is opened: opening a FIFO would wait for
// a writer for ever.
Read read_settings_file(const std::filesystem::path& path) {
    Read result;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return result;
    if (status.type() != std::filesystem::file_type::regular) {
        result.found = Found::not_regular;
        return result;
    }
    result.found = Found::unusable;
    std::string content;
    const FileRead read = read_whole_file(path, content);
    if (read == FileRead::not_opened) {
        result.problem = std::string("cannot be read: ") + std::strerror(errno);
        return result;
    }
    if (read == FileRead::failed) {
        result.problem = "cannot be read";
        return result;
    }
    if (!read_json_text(content, result.document)) {
        // A text the fast reader does not take is not JSON (the reader takes every text the
        // library takes): the library words why.
        try {
            result.document = Json::parse(content);
        } catch (const std::exception& e) {
            result.problem = std::string("is not JSON (") + e.what() + ")";
            return result;
        }
    }
    if (!result.document.is_object()) {
        result.problem = "holds no JSON object";
        return result;
    }
    if (nested_deeper_than(result.document, SETTINGS_MAX_DEPTH)) {
        // Copies and comparisons of a document walk it recursively: a value nested thousands
        // of levels deep would overflow the stack at its first use.
        result.problem = "is nested deeper than " + std::to_string(SETTINGS_MAX_DEPTH) + " levels";
        return result;
    }
    result.found = Found::document;
    return result;
}

// A name beside the settings file that nothing uses yet, with the local time in it.
std::filesystem::path damaged_copy_name(const std::filesystem::path& settings) {
    const std::tm local = local_time(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(DAMAGED_SETTINGS_PREFIX) + stamp;
    std::filesystem::path candidate = settings.parent_path() / base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n)
        candidate = settings.parent_path() / (base + "-" + std::to_string(n));
    return candidate;
}

}  // namespace

Json load_settings() {
    try {
        const std::filesystem::path path = settings_file_path();
        Read read = read_settings_file(path);
        if (read.found == Found::document) {
            reported_not_regular = false;
            return std::move(read.document);
        }
        if (read.found == Found::missing) return default_settings();
        if (read.found == Found::not_regular) {
            if (!reported_not_regular.exchange(true))
                log_error("Settings path " + path.string() +
                          " is not a regular file; it is not read and the defaults are used");
            return default_settings();
        }
        // Unusable: moved aside under the save lock, so that no save can put a good file in
        // its place between the second look and the rename.
        SaveLock lock;
        read = read_settings_file(path);
        if (read.found == Found::document) return std::move(read.document);
        if (read.found != Found::unusable) return default_settings();
        const std::filesystem::path kept = damaged_copy_name(path);
        std::error_code ec;
        std::filesystem::rename(path, kept, ec);
        if (ec) {
            log_error("Settings file " + path.string() + " " + read.problem +
                      "; it could not be kept aside (" + ec.message() +
                      ") and the defaults are used");
        } else {
            log_error("Settings file " + path.string() + " " + read.problem + "; kept it as " +
                      kept.filename().string() + " and started from the defaults");
        }
        return default_settings();
    } catch (...) {
        return default_settings();
    }
}

std::string serialize_settings(const Json& document) {
    // The library's ASCII mode, written by a writer of its own several times faster. Invalid
    // UTF-8 in a text is written as U+FFFD rather than failing the save.
    return write_json_text(document);
}

namespace {

// A temporary name no other save (of any thread or process) uses.
std::filesystem::path unique_temporary(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (std::uint64_t(std::random_device{}()) << 32)};
    static const char hex[] = "0123456789abcdef";
    std::string part;
    for (std::uint64_t bits = random(), i = 0; i < 16; ++i, bits >>= 4) part += hex[bits & 0xF];
    return target.parent_path() / (SETTINGS_TEMP_PREFIX + part);
}

void report_save_failure(const std::filesystem::path& target, const std::string& why) {
    if (reported_save_failure.exchange(true)) return;
    log_error("Settings cannot be saved to " + target.string() + " (" + why +
              "); changes are lost until this is fixed");
}

bool save_settings_file(const Json& document) {
    try {
        const std::string text = serialize_settings(document);
        const std::filesystem::path target = settings_file_path();
        SaveLock lock;
        const std::filesystem::path temporary = unique_temporary(target);
        // Flushed to the disk before the rename, and the folder after it: a power loss leaves
        // the old file or the new one, never an empty one.
        if (!write_new_file_flushed(temporary, text)) {
            const int error = errno;
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            report_save_failure(target, error ? std::strerror(error) : "write failed");
            return false;
        }
        if (const std::error_code ec = replace_file(temporary, target)) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            report_save_failure(target, ec.message());
            return false;
        }
        reported_save_failure = false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool save_settings(const Json& document) { return save_settings_file(document); }

bool update_settings(const std::function<void(Json&)>& change) {
    return update_settings_if([&](Json& document) {
        change(document);
        return true;
    });
}

bool update_settings_if(const std::function<bool(Json&)>& change) {
    try {
        SaveLock lock;
        Json document = load_settings();
        if (!change(document)) return false;
        return save_settings_file(document);
    } catch (...) {
        return false;
    }
}

std::string format_log_entry(const char* level, const std::string& message, std::time_t when) {
    const std::tm local = local_time(when);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string entry;
    entry.reserve(std::min<std::size_t>(message.size(), LOG_MESSAGE_MAX_BYTES) + 80);
    entry += '[';
    entry += stamp;
    entry += "] ";
    entry += level;
    entry += ": ";
    if (message.size() <= LOG_MESSAGE_MAX_BYTES) {
        entry += message;
    } else {
        // Cut at the start of a UTF-8 sequence (at most three bytes back), so the line stays
        // valid text.
        std::size_t cut = LOG_MESSAGE_MAX_BYTES;
        for (int back = 0;
             back < 3 && cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80;
             ++back) {
            --cut;
        }
        entry.append(message, 0, cut);
        entry += " [... ";
        entry += std::to_string(message.size() - cut);
        entry += " more bytes not logged]";
    }
    entry += '\n';
    return entry;
}

void log_error(const std::string& message) { append_log("ERROR", message); }
void log_info(const std::string& message) { append_log("INFO", message); }

bool set_startup_with_windows(bool enabled) {
    Config cfg = current_config();
    if (cfg.user_store == nullptr) return false;
    const Result<> status =
        cfg.executable.empty()
            ? Result<>(Failure{"the program's own path is unknown"})
            : cfg.user_store->set_login_start(STARTUP_ENTRY_NAME, cfg.executable.string(), enabled);
    if (!status) {
        log_error("Startup registry error: " + status.error());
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
    const auto active = setting_text_or_none(settings, SettingKey::active_toolbar_profile);
    if (!active || active->empty()) return;
    const auto profiles = settings.find("toolbar_profiles");
    if (profiles == settings.end() || !profiles->is_array()) return;
    for (auto& profile : *profiles) {
        if (!profile.is_object() || !profile.contains("name") || profile["name"] != Json(*active)) {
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
