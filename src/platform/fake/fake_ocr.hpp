#pragma once
// Text recognition, screen capture and area picking that answer what a test set.

#include <optional>
#include <string>
#include <vector>

#include "platform/ocr.hpp"

namespace lirevo::fake {

class FakeOcr final : public OcrEngine {
  public:
    std::vector<std::string> languages{"en"};
    OcrResult result;
    std::string fail_with;
    bool has_language(const std::string& language) override;
    Result<OcrResult> recognize(const Image& image, const std::string& language) override;
};

class FakeScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> image;
    std::optional<Image> grab(const Rect& area) override;
};

class FakeRegionPicker final : public RegionPicker {
  public:
    std::optional<Rect> choice;
    std::optional<Rect> pick_area() override { return choice; }
};

}  // namespace lirevo::fake
