/*
 * Environment lookups read the test's map, not the process; a name set to empty text is still
 * found, while a missing one gives nullopt.
 */
#include "platform/fake/fake_paths.hpp"

namespace lirevo::fake {

FakePaths::FakePaths(std::filesystem::path root, std::filesystem::path resources)
    : root_(std::move(root)), resources_(std::move(resources)) {}

std::optional<std::string> FakePaths::env(const std::string& name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

}  // namespace lirevo::fake
