#pragma once
// Per-user values and log-in entries kept in maps.

#include <map>
#include <string>

#include "platform/api/user_store.hpp"

namespace lirevo::fake {

class FakeUserStore final : public UserStore {
  public:
    std::map<std::string, std::string> values;         // "key\\name" -> value
    std::map<std::string, std::string> login_entries;  // entry -> executable path
    // While set, the Result methods fail and has_login_start() answers false; the maps keep their
    // content for when it is cleared.
    bool fail_all = false;

    Result<std::optional<std::string>> read_value(const std::string& key,
                                                  const std::string& name) override;
    Result<> write_value(const std::string& key, const std::string& name,
                         const std::string& value) override;
    Result<> delete_value(const std::string& key, const std::string& name) override;
    Result<> set_login_start(const std::string& entry, const std::string& executable_path,
                             bool enabled) override;
    bool has_login_start(const std::string& entry) override;
    // As on the desktops the page host and the tests stand in for.
    bool login_start_is_windows() const override { return false; }
};

}  // namespace lirevo::fake
