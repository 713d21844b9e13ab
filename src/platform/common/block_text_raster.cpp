/*
 * Builds text masks by arithmetic alone, reading no font file. The raster answers any request
 * through make_block_font, whose object fixes its metrics at construction and stays const
 * afterwards. Measuring and drawing both step one advance per UTF-8 lead byte, so a measured width
 * equals the width of the drawn mask.
 */
#include "platform/common/block_text_raster.hpp"

#include <algorithm>
#include <cstddef>

namespace lirevo::common {

namespace {

// Code points of UTF-8 text, counting each lead byte (continuation bytes are skipped).
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

class BlockFont final : public TextFont {
  public:
    // Integer division rounds down: 16 pixels give advance 9, ascent 12 and descent 4. Taking the
    // descent as the remainder makes the two heights add up to the pixel size from 2 upwards.
    BlockFont(int pixel_size, std::string description, bool fallback)
        : advance_(std::max(1, pixel_size * 6 / 10)),
          ascent_(std::max(1, pixel_size * 8 / 10)),
          descent_(std::max(0, pixel_size - pixel_size * 8 / 10)),
          description_(std::move(description)),
          fallback_(fallback) {}
    int ascent() const override { return ascent_; }
    int descent() const override { return descent_; }
    int text_width(std::string_view utf8) const override {
        return static_cast<int>(characters(utf8)) * advance_;
    }
    TextMask draw(std::string_view utf8) const override {
        TextMask mask;
        mask.width = text_width(utf8);
        // Empty text gives a 0 by 0 mask. The mask stops at the baseline, so the descent is not
        // part of its height.
        mask.height = mask.width > 0 ? ascent_ : 0;
        mask.coverage.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
        int column = 0;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const auto byte = static_cast<unsigned char>(utf8[i]);
            if ((byte & 0xC0) == 0x80) continue;
            // At 10 pixels the advance is 6 and the ascent 8, so "ab" makes a 12 by 8 mask with
            // columns 0-4 and 6-10 filled; columns 5 and 11 stay blank.
            if (byte != ' ') {
                for (int y = 0; y < mask.height; ++y)
                    for (int x = column; x < column + advance_ - 1; ++x)
                        mask.coverage[static_cast<std::size_t>(y) * mask.width + x] = 255;
            }
            column += advance_;
        }
        return mask;
    }
    std::string description() const override { return description_; }
    bool is_fallback() const override { return fallback_; }

  private:
    int advance_;
    int ascent_;
    int descent_;
    std::string description_;
    bool fallback_;
};

class BlockTextRaster final : public TextRaster {
  public:
    std::shared_ptr<const TextFont> load_font(const std::vector<std::string>&, int pixel_size,
                                              const std::filesystem::path&) override {
        return make_block_font(pixel_size, "built-in", true);
    }
};

}  // namespace

std::shared_ptr<const TextFont> make_block_font(int pixel_size, std::string description,
                                                bool fallback) {
    return std::make_shared<BlockFont>(pixel_size, std::move(description), fallback);
}

std::unique_ptr<TextRaster> make_block_text_raster() { return std::make_unique<BlockTextRaster>(); }

}  // namespace lirevo::common
