#pragma once
// The settings document, the log, and the start-at-login entry.
//
// There is no settings object in memory: every use loads the whole file, every change is one
// update_settings cycle (a load, a change of a few keys and a save of the whole document under
// the save lock). save_settings of a whole document is for the places where the whole document
// is the point (tools/check_settings_writes.py holds the list). Every key, its kind and its
// default are in base/settings_model.hpp, with the typed reads. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/api/file_lock.hpp"

namespace lirevo {

class Paths;
class UserStore;

// Member order of the settings file is part of its format.
using Json = nlohmann::ordered_json;

inline constexpr const char* SETTINGS_FILE = "lirevo_settings.json";
inline constexpr const char* LOG_FILE = "lirevo_debug.log";
// A log that has reached this size is renamed to LOG_FILE + ".1" (replacing the previous
// one) before the next entry, so the two files together stay near twice this size.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1u << 20;
// A log message longer than this is cut to it, with a note of how many bytes were left out.
// Every message the program logs by design is a sentence with a few paths (at most 4 KiB
// each), excerpts of texts (30 to 50 characters) and error texts of libraries, services and
// tools (a few hundred bytes, a tool's error output a few KiB): the bound holds any of them
// several times over, and only a text logged whole by mistake reaches it. It is 1/64 of the
// rotation size, so the two files stay near twice that size.
inline constexpr std::size_t LOG_MESSAGE_MAX_BYTES = 16 * 1024;
inline constexpr const char* STARTUP_ENTRY_NAME = "Lirevo";
inline constexpr const char* DEFAULT_SETTINGS_CATEGORY = "toolbar";

// Points the store at its folder and the system services it needs; called once at start-up
// (tests call it per case). The folder is created with owner-only rights when missing; an
// existing one that other users may enter is made the user's alone when it holds only
// Lirevo's files (one that holds others keeps its rights, logged once), and the settings file
// and the logs are the user's alone. Temporary files of saves that never finished are removed.
// `user_store` may be null: start at login is then unavailable. `make_lock` makes the lock
// the user's processes share around saves and load-change-save cycles (the lock file
// SETTINGS_LOCK_FILE beside the settings); empty: saves are serialised in this process only.
void configure_persistence(const std::filesystem::path& settings_dir, UserStore* user_store,
                           std::filesystem::path executable_path,
                           const FileLockFactory& make_lock = {});

// Removes the temporary files of saves that never finished (a process killed in the middle
// of one). configure_persistence calls it, so each start clears what the last one left.
void remove_stale_temporaries();

inline constexpr const char* SETTINGS_LOCK_FILE = "lirevo_settings.json.lock";
// A settings file whose values nest deeper than this (arrays and objects, the document itself
// counted) is unusable, as one that is not JSON: the program's own documents nest five deep.
inline constexpr std::size_t SETTINGS_MAX_DEPTH = 64;
// A settings file that cannot be used is moved aside to this name plus the local time
// ("lirevo_settings.json.damaged-20261221-093015", "-2" and so on when that exists).
inline constexpr const char* DAMAGED_SETTINGS_PREFIX = "lirevo_settings.json.damaged-";
// Saves write a temporary file of this prefix and a random part, then rename it.
inline constexpr const char* SETTINGS_TEMP_PREFIX = "lirevo_settings.json.tmp-";

std::filesystem::path settings_file_path();
std::filesystem::path log_file_path();

// The record a load yields when there is no usable file: 37 members in fixed order (the
// settings table's keys of the default record, with their defaults).
Json default_settings();

// The file's document, or a fresh default record. A missing file gives the defaults
// silently. A regular file that cannot be used (unreadable, not JSON, not a JSON object) is
// first moved aside to a DAMAGED_SETTINGS_PREFIX name, with one ERROR line in the log, so the
// next save cannot overwrite what it held. Anything but a regular file at the path (a FIFO,
// a folder) is never opened: the defaults, logged once.
Json load_settings();

// Writes the whole document to a temporary file of its own and renames it over the settings
// file, under the save lock (this process's threads and the user's other processes). A failure
// leaves the previous file as it was; the first failure after a good save is logged. The
// result says whether the document was written (callers may ignore it).
bool save_settings(const Json& document);

// One load-change-save cycle under the save lock, so that no other thread's or process's save
// lands between this load and this save. `change` must not block on anything slow. True when
// the save succeeded.
bool update_settings(const std::function<void(Json&)>& change);
// The same cycle for a change that may turn out to change nothing: saves only when `change`
// returns true. True when it did and the save succeeded.
bool update_settings_if(const std::function<bool(Json&)>& change);

// The settings file's text form: 2-space indent, insertion order, pure ASCII with every
// other character as a \u escape (surrogate pairs beyond the Basic Multilingual Plane).
std::string serialize_settings(const Json& document);

// The fields of a toolbar profile that follow the global settings while it is active.
enum class ProfileField { layout, speed, voice_key };

// Copies one field's new value into the active toolbar profile of the document (nothing
// when no profile is active or the active one no longer exists). A layout value of null
// means the layout was reset to the default roster. Changes the document only.
void mirror_into_active_profile(Json& settings, ProfileField field, const Json& value);

void log_error(const std::string& message);
void log_info(const std::string& message);

// Formats one log entry: "[YYYY-mm-dd HH:MM:SS] LEVEL: message\n" in local time, the message
// cut to LOG_MESSAGE_MAX_BYTES.
std::string format_log_entry(const char* level, const std::string& message, std::time_t when);

// Start at login. True when the entry was changed as asked; false on failure (logged).
bool set_startup_with_windows(bool enabled);
// True when the entry exists.
bool get_startup_with_windows();

}  // namespace lirevo
