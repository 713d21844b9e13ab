#pragma once
// The settings document, the log, and the start-at-login entry.
//
// There is no settings object in memory: every use loads the whole file, every change is a
// load, a change of a few keys and a save of the whole document. Nothing here throws.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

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
inline constexpr const char* STARTUP_ENTRY_NAME = "Lirevo";
inline constexpr const char* DEFAULT_SETTINGS_CATEGORY = "toolbar";

// Points the store at its folder and the system services it needs; called once at start-up
// (tests call it per case). The folder is created with owner-only rights when missing.
// `user_store` may be null: start at login is then unavailable.
void configure_persistence(const std::filesystem::path& settings_dir, UserStore* user_store,
                           std::filesystem::path executable_path);

std::filesystem::path settings_file_path();
std::filesystem::path log_file_path();

// The record a load yields when there is no usable file: 37 members in fixed order.
Json default_settings();

// The file's document, or a fresh default record when the file is missing, unreadable, not
// JSON, or not a JSON object. Logs nothing, writes nothing.
Json load_settings();

// Writes the whole document to the temporary file and renames it over the settings file,
// under the process-wide save lock. A failure leaves the previous file as it was and logs
// nothing; the result says whether the document was written (callers may ignore it).
bool save_settings(const Json& document);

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

// Formats one log entry: "[YYYY-mm-dd HH:MM:SS] LEVEL: message\n" in local time.
std::string format_log_entry(const char* level, const std::string& message, std::time_t when);

// Start at login. True when the entry was changed as asked; false on failure (logged).
bool set_startup_with_windows(bool enabled);
// True when the entry exists.
bool get_startup_with_windows();

}  // namespace lirevo
