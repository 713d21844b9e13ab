/*
 * Builds the folder paths by joining fixed names to one root, so that a test's files stay in its
 * own folder, while resources come from a path given separately.
 */
#pragma once
// Paths below one folder a test owns.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/api/paths.hpp"

namespace lirevo::fake {

// Paths under one root folder that the test owns.
class FakePaths final : public Paths {
  public:
    explicit FakePaths(std::filesystem::path root, std::filesystem::path resources = {});
    std::map<std::string, std::string> environment;

    // Only composes the path and creates no folder: a root of /t gives /t/config.
    std::filesystem::path settings_dir() override { return root_ / "config"; }
    std::filesystem::path per_user_dir() override { return root_ / "data" / "Lirevo"; }
    // The same folder as settings_dir, so files kept through both must have different names.
    std::filesystem::path exam_lock_mirror_dir() override { return root_ / "config"; }
    std::filesystem::path temp_dir() override { return root_ / "tmp"; }
    std::filesystem::path resource_dir() override { return resources_; }
    std::filesystem::path executable_path() override { return root_ / "bin" / "lirevo"; }
    std::filesystem::path fonts_dir() override { return root_ / "fonts"; }
    std::optional<std::string> env(const std::string& name) override;

  private:
    std::filesystem::path root_;
    std::filesystem::path resources_;
};

}  // namespace lirevo::fake
