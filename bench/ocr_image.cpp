// Straightens and recognizes one picture file, for checks from outside:
//
//   ocr_image FILE [LANG]
//
// Prints one JSON object on one line: {"text": ..., "angle": ...} (the angle turned, degrees
// counter-clockwise) or {"error": ...}. Exits with 0, or 1 after an error, 2 on bad usage.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/linux/tesseract_ocr.hpp"
#include "tools/ocr_engine.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ocr_image FILE [LANG]\n");
        return 2;
    }
    const std::string lang = argc == 3 ? argv[2] : "en";
    nlohmann::ordered_json out;
    int code = 0;
    auto files = lirevo::linux_backend::make_leptonica_image_files();
    auto image = files->load(argv[1]);
    if (!image) {
        out["error"] = "Could not open image: " + image.error();
        code = 1;
    } else {
        auto engine = lirevo::linux_backend::make_tesseract_ocr();
        try {
            lirevo::StraightenResult result = lirevo::straighten_image(*engine, *image, lang);
            out["text"] = result.text;
            out["angle"] = result.angle;
        } catch (const std::exception& e) {
            out["error"] = e.what();
            code = 1;
        }
    }
    std::printf("%s\n",
                out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    // Like the program: end without running destructors (the engines' teardown is slow).
    std::_Exit(code);
}
