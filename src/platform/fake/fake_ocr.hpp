#pragma once
// Text recognition, screen capture, area picking and picture files that answer what a test
// set.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/image_files.hpp"
#include "platform/api/ocr.hpp"

namespace lirevo::fake {

class FakeOcr final : public OcrEngine {
  public:
    std::vector<std::string> languages{"en"};
    OcrResult result;
    std::string fail_with;  // set: every recognition fails with it
    std::atomic<int> calls{0};
    bool has_language(const std::string& language) override;
    // A language not in `languages` is unavailable; otherwise `result` or `fail_with`.
    Result<OcrResult, OcrError> recognize(const Image& image, const std::string& language) override;
};

class FakeScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> image;
    std::optional<Rect> last_area;
    std::optional<Image> grab(const Rect& area) override;
};

class FakeRegionPicker final : public RegionPicker {
  public:
    std::optional<Rect> choice;
    std::string fail_with;  // set: the picker cannot be shown
    std::optional<PickerLook> last_look;
    Result<std::optional<Rect>> pick_area(const PickerLook& look) override;
};

// Picture files kept in memory by path; `save` stores there, `load` reads from there.
class FakeImageFiles final : public ImageFiles {
  public:
    std::mutex mutex;
    std::map<std::filesystem::path, Image> files;
    std::string fail_save_with;
    Result<Image> load(const std::filesystem::path& path) override;
    Result<> save(const Image& image, const std::filesystem::path& path) override;
};

}  // namespace lirevo::fake
