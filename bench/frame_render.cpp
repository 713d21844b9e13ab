// frame_render CASES.json OUT: renders the word track's pictures of every case, so that they
// can be checked and timed from outside. Writes OUT/<id>/base.png and each frame's "png" (a
// path under OUT), straight alpha, and prints one JSON line per frame with its chip's place:
//   {"id": ..., "png": ..., "chip": {"x", "y", "width", "height", "above", "lead"} | null}
// A case: {"id", "width", "height", "bionic", "underline", "chip_size", "dyslexia", "accent",
// "accent_hover", "glow_strength", "font_dir" (optional), "marks": [{"left", "top",
// "chipBottom", "width", "height", "boldWidth", "text"}], "frames": [{"mark", "chip_text",
// "png"}]}. Paths that would leave OUT are refused.

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "frame_png.hpp"
#include "platform/linux/pango_text_raster.hpp"
#include "wordtrack/frame_renderer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace lirevo;

namespace {

// `relative` under `root`, or nullopt when it is absolute or climbs out.
std::optional<fs::path> inside(const fs::path& root, const std::string& relative) {
    // Normalizing first folds inner steps away, so the first component alone tells whether the
    // path climbs out: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
    // The check for an empty path must come before begin() is dereferenced.
    const fs::path path = fs::path(relative).lexically_normal();
    if (path.empty() || path.is_absolute() || *path.begin() == "..") return std::nullopt;
    return root / path;
}

// The error of create_directories is not looked at: without the folder, write_png cannot open its
// file and the failure is reported there.
bool save(const fs::path& path, const Image& image) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (!bench::write_png(path, image)) {
        std::cerr << "frame_render: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: frame_render CASES.json OUT\n";
        return 2;
    }
    json cases;
    try {
        std::ifstream in(argv[1]);
        // A missing file reads as empty input, which the parser rejects by throwing, so it ends
        // with status 2 just like malformed JSON.
        cases = json::parse(in);
    } catch (const std::exception& error) {
        std::cerr << "frame_render: " << argv[1] << ": " << error.what() << "\n";
        return 2;
    }
    const fs::path out = argv[2];
    std::shared_ptr<TextRaster> raster = linux_backend::make_pango_text_raster();
    // Cases with the same font folder share one ChipFonts, so it is built once per folder; the
    // empty key serves the cases that name none.
    std::map<std::string, std::unique_ptr<ChipFonts>> fonts_by_folder;
    // Turns to 1 on a failed write or a failed case and never back, while the remaining cases
    // still run.
    int status = 0;
    for (const auto& c : cases.value("cases", json::array())) {
        try {
            const std::string id = c.at("id").get<std::string>();
            const auto folder = inside(out, id);
            if (!folder) throw std::runtime_error("id leaves OUT: " + id);
            std::vector<WordMark> marks;
            for (const auto& m : c.value("marks", json::array())) {
                WordMark mark;
                mark.left = m.value("left", 0.0);
                mark.top = m.value("top", 0.0);
                // A null or absent chipBottom leaves the mark's value unset instead of making it
                // 0, which would be a real position.
                if (m.contains("chipBottom") && m["chipBottom"].is_number())
                    mark.chipBottom = m["chipBottom"].get<double>();
                mark.width = m.value("width", 0);
                mark.height = m.value("height", 1);
                mark.boldWidth = m.value("boldWidth", 0);
                mark.text = m.value("text", std::string());
                marks.push_back(std::move(mark));
            }
            const bool bionic = c.value("bionic", false);
            const bool underline = c.value("underline", true);
            const std::string accent = c.value("accent", std::string(DEFAULT_ACCENT));
            const std::string hover = c.value("accent_hover", std::string(DEFAULT_ACCENT_HOVER));
            const std::string font_dir = c.value("font_dir", std::string());
            // The lookup inserts an empty pointer for a new folder, and the reference lets the
            // next line fill it in place.
            auto& fonts = fonts_by_folder[font_dir];
            if (!fonts) fonts = std::make_unique<ChipFonts>(raster, font_dir);
            // Rendered once per case; every frame of the case is built on this same picture.
            const Image base = render_base_layer(c.value("width", 1), c.value("height", 1), marks,
                                                 bionic, accent, hover, underline);
            if (!save(*folder / "base.png", base)) status = 1;
            ActiveFrameOptions options;
            options.accent = accent;
            options.accent_hover = hover;
            options.glow_strength = c.value("glow_strength", 1.0);
            options.bionic = bionic;
            options.dyslexia = c.value("dyslexia", false);
            options.underline = underline;
            options.chip_size = c.value("chip_size", std::string("medium"));
            for (const auto& f : c.value("frames", json::array())) {
                const auto index = f.at("mark").get<std::size_t>();
                // Also catches a negative mark: -1 turns into a huge unsigned number and fails
                // this check before it can index the vector.
                if (index >= marks.size()) throw std::runtime_error("frame names no mark");
                // The options are reused for all frames of the case, so without the reset a frame
                // that has no chip_text would show the previous frame's.
                options.chip_text.reset();
                if (f.contains("chip_text") && f["chip_text"].is_string())
                    options.chip_text = f["chip_text"].get<std::string>();
                const std::string png = f.at("png").get<std::string>();
                const auto target = inside(out, png);
                // Throwing gives up the rest of this case, but the frames before it stay written
                // and their lines printed.
                if (!target) throw std::runtime_error("png leaves OUT: " + png);
                std::optional<ChipGeometry> chip;
                const Image frame = build_active_frame(base, marks[index], options, *fonts, &chip);
                if (!save(*target, frame)) status = 1;
                // The chip stays null in the output unless build_active_frame filled in a
                // geometry. The line is printed even when saving the picture failed; only the exit
                // status tells of that.
                json line = {{"id", id}, {"png", png}, {"chip", nullptr}};
                if (chip)
                    line["chip"] = {{"x", chip->x},         {"y", chip->y},
                                    {"width", chip->width}, {"height", chip->height},
                                    {"above", chip->above}, {"lead", chip->lead_chars}};
                std::cout << line.dump() << "\n";
            }
        } catch (const std::exception& error) {
            // Errors go to stderr, so stdout carries nothing but the JSON lines.
            std::cerr << "frame_render: case " << c.value("id", std::string("?")) << ": "
                      << error.what() << "\n";
            status = 1;
        }
    }
    return status;
}
