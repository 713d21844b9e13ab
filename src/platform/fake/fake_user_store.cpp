/*
 * Keeps values and log-in entries in two separate maps, where a change is seen by the next read.
 * `fail_all` is tested before the maps are touched, so a failing call changes nothing.
 */
#include "platform/fake/fake_user_store.hpp"

namespace lirevo::fake {

Result<std::optional<std::string>> FakeUserStore::read_value(const std::string& key,
                                                             const std::string& name) {
    if (fail_all) return Failure{"access denied"};
    // Key and name are joined by one backslash, so key A\B with name c finds the entry A\B\c. A
    // missing entry is a success holding nullopt, not a Failure.
    auto it = values.find(key + "\\" + name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

Result<> FakeUserStore::write_value(const std::string& key, const std::string& name,
                                    const std::string& value) {
    if (fail_all) return Failure{"access denied"};
    values[key + "\\" + name] = value;
    return Result<>::success();
}

Result<> FakeUserStore::delete_value(const std::string& key, const std::string& name) {
    if (fail_all) return Failure{"access denied"};
    // Erasing a value that does not exist also counts as success.
    values.erase(key + "\\" + name);
    return Result<>::success();
}

Result<> FakeUserStore::set_login_start(const std::string& entry,
                                        const std::string& executable_path, bool enabled) {
    if (fail_all) return Failure{"access denied"};
    if (enabled) {
        login_entries[entry] = executable_path;
    } else {
        login_entries.erase(entry);
    }
    return Result<>::success();
}

bool FakeUserStore::has_login_start(const std::string& entry) {
    // A bool cannot carry a Failure, so under `fail_all` an existing entry reads as absent.
    return !fail_all && login_entries.count(entry) != 0;
}

}  // namespace lirevo::fake
