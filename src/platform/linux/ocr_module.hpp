#pragma once
// Text recognition and picture files as a module of their own. Tesseract and Leptonica (with
// libgomp, libarchive and libcurl behind them) are built into liblirevo_ocr_tesseract.so, which
// the program opens at the first recognition or picture file instead of loading it at start
// (LIREVO_LAZY_LIBRARIES). The module exports one C function, `lirevo_ocr_module`, that hands
// out its table of factories; everything else in it is hidden.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/api/image_files.hpp"
#include "platform/api/ocr.hpp"

namespace lirevo::linux_backend {

// The engines themselves (tesseract_ocr.cpp): inside the module, or in the program when it is
// linked with the libraries directly.
std::unique_ptr<OcrEngine> make_tesseract_engine(std::filesystem::path tessdata);
std::unique_ptr<ImageFiles> make_leptonica_engine();

// Engines that open the first of `module_files` that loads (at their first call, once for all
// threads) and pass every call on to the module's engines. When none loads, or it is not a
// module of this version, they answer as the stand-ins of a desktop without text recognition
// do (common/unavailable_services.hpp), and the loader's reason goes to stderr once.
std::unique_ptr<OcrEngine> make_module_ocr(std::vector<std::filesystem::path> module_files,
                                           std::filesystem::path tessdata);
std::unique_ptr<ImageFiles> make_module_image_files(
    std::vector<std::filesystem::path> module_files);

// Where the program looks for the module: beside the executable, then `../lib/lirevo/` from
// it (where it is installed), then where this build wrote it.
std::vector<std::filesystem::path> ocr_module_files();

}  // namespace lirevo::linux_backend

// The module's table. A program opens only a module of its own version: the engines are C++
// objects, so both sides must agree on the classes.
inline constexpr int LIREVO_OCR_MODULE_VERSION = 3;

struct LirevoOcrModule {
    int version;
    // nullptr when the engine could not be made. The caller owns the result.
    lirevo::OcrEngine* (*make_ocr)(const char* tessdata);
    lirevo::ImageFiles* (*make_image_files)();
};

extern "C" const LirevoOcrModule* lirevo_ocr_module();
