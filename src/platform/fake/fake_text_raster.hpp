#pragma once
// A text raster with a scripted set of installed font files, drawing the block face.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/api/text_raster.hpp"

namespace lirevo::fake {

class FakeTextRaster final : public TextRaster {
  public:
    // The file names that count as installed (anywhere); every other candidate is missing.
    explicit FakeTextRaster(std::set<std::string> installed = {});
    std::shared_ptr<const TextFont> load_font(const std::vector<std::string>& candidates,
                                              int pixel_size,
                                              const std::filesystem::path& font_folder) override;
    // Every load_font call so far: candidate lists and sizes, in call order.
    struct Load {
        std::vector<std::string> candidates;
        int pixel_size = 0;
        std::filesystem::path font_folder;
    };
    std::vector<Load> loads() const;

  private:
    std::set<std::string> installed_;
    mutable std::mutex mutex_;
    std::vector<Load> loads_;
};

}  // namespace lirevo::fake
