/*
 * Records each font request, then picks a name from the candidates and has the block font made for
 * it, so no font file is read.
 */
#include "platform/fake/fake_text_raster.hpp"

#include "platform/common/block_text_raster.hpp"

namespace lirevo::fake {

FakeTextRaster::FakeTextRaster(std::set<std::string> installed)
    : installed_(std::move(installed)) {}

std::shared_ptr<const TextFont> FakeTextRaster::load_font(
    const std::vector<std::string>& candidates, int pixel_size,
    const std::filesystem::path& font_folder) {
    {
        std::lock_guard lock(mutex_);
        loads_.push_back({candidates, pixel_size, font_folder});
    }
    // List order decides: for a.ttf, b.ttf with only b.ttf installed, b.ttf is used. The folder is
    // recorded but not searched.
    for (const auto& candidate : candidates)
        if (installed_.count(candidate))
            return common::make_block_font(pixel_size, candidate, false);
    return common::make_block_font(pixel_size, "built-in", true);
}

std::vector<FakeTextRaster::Load> FakeTextRaster::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

}  // namespace lirevo::fake
