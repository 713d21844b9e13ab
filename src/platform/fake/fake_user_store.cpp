#include "platform/fake/fake_user_store.hpp"

namespace lirevo::fake {

UserStore::Read FakeUserStore::read_value(const std::string& key, const std::string& name,
                                          std::string& value, std::string& error) {
    if (fail_all) {
        error = "access denied";
        return Read::failed;
    }
    auto it = values.find(key + "\\" + name);
    if (it == values.end()) return Read::missing;
    value = it->second;
    return Read::found;
}

Status FakeUserStore::write_value(const std::string& key, const std::string& name,
                                  const std::string& value) {
    if (fail_all) return Status::failure("access denied");
    values[key + "\\" + name] = value;
    return Status::success();
}

Status FakeUserStore::delete_value(const std::string& key, const std::string& name) {
    if (fail_all) return Status::failure("access denied");
    values.erase(key + "\\" + name);
    return Status::success();
}

Status FakeUserStore::set_login_start(const std::string& entry, const std::string& executable_path,
                                      bool enabled) {
    if (fail_all) return Status::failure("access denied");
    if (enabled) {
        login_entries[entry] = executable_path;
    } else {
        login_entries.erase(entry);
    }
    return Status::success();
}

bool FakeUserStore::has_login_start(const std::string& entry) {
    return !fail_all && login_entries.count(entry) != 0;
}

}  // namespace lirevo::fake
