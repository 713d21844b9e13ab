#pragma once
// Small per-user values kept by the system (the registry on Windows), and the entry that
// starts the program when the user logs in.

#include <optional>
#include <string>

#include "platform/api/result.hpp"

namespace lirevo {

class UserStore {
  public:
    virtual ~UserStore() = default;

    // The text value `name` under `key` ("Software\\Lirevo\\ExamLock"); nullopt when the key
    // or the value does not exist, a failure for any other problem (access denied).
    virtual Result<std::optional<std::string>> read_value(const std::string& key,
                                                          const std::string& name) = 0;
    virtual Result<> write_value(const std::string& key, const std::string& name,
                                 const std::string& value) = 0;
    // Deleting a value that does not exist succeeds.
    virtual Result<> delete_value(const std::string& key, const std::string& name) = 0;

    // Makes the system start the executable (no arguments) at log-in under the
    // entry name `entry` ("Lirevo"), or stops it doing so. Removing an absent entry succeeds.
    virtual Result<> set_login_start(const std::string& entry, const std::string& executable_path,
                                     bool enabled) = 0;
    // Whether the log-in entry exists; false on failure.
    virtual bool has_login_start(const std::string& entry) = 0;
    // Whether the log-in entry is Windows' own start-up list, which the settings name after
    // Windows; elsewhere they speak of starting with the system.
    virtual bool login_start_is_windows() const { return true; }
};

}  // namespace lirevo
