#pragma once
// Small per-user values kept by the system (the registry on Windows), and the entry that
// starts the program when the user logs in.

#include <optional>
#include <string>

#include "platform/types.hpp"

namespace lirevo {

class UserStore {
  public:
    virtual ~UserStore() = default;

    enum class Read { found, missing, failed };
    // Reads the text value `name` under `key` ("Software\\Lirevo\\ExamLock"). `missing` when
    // the key or the value does not exist, `failed` for any other problem (access denied).
    virtual Read read_value(const std::string& key, const std::string& name, std::string& value,
                            std::string& error) = 0;
    virtual Status write_value(const std::string& key, const std::string& name,
                               const std::string& value) = 0;
    // Deleting a value that does not exist succeeds.
    virtual Status delete_value(const std::string& key, const std::string& name) = 0;

    // Makes the system start the executable (no arguments) at log-in under the
    // entry name `entry` ("Lirevo"), or stops it doing so. Removing an absent entry succeeds.
    virtual Status set_login_start(const std::string& entry, const std::string& executable_path,
                                   bool enabled) = 0;
    // Whether the log-in entry exists; false on failure.
    virtual bool has_login_start(const std::string& entry) = 0;
};

}  // namespace lirevo
