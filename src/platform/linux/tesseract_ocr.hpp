#pragma once
// Text recognition with Tesseract, the text angle from Leptonica's skew search, and picture
// files read and written with Leptonica.
//
// With LIREVO_LAZY_LIBRARIES the engines live in a module of their own (ocr_module.hpp): these
// functions then return engines that open it at their first call, so that the program does not
// load Tesseract, Leptonica and what they depend on before the first recognition.

#include <filesystem>
#include <memory>

#include "platform/api/image_files.hpp"
#include "platform/api/ocr.hpp"

namespace lirevo::linux_backend {

// Words whose recognition confidence (Tesseract's 0 to 100) is below this are dropped.
inline constexpr float OCR_MIN_WORD_CONFIDENCE = 60.0f;

// The folder of the `.traineddata` files: $TESSDATA_PREFIX when set, else Debian's.
std::filesystem::path default_tessdata_dir();

// `tessdata` holds one `<name>.traineddata` per language (Tesseract's names: "eng", "deu").
std::unique_ptr<OcrEngine> make_tesseract_ocr(
    std::filesystem::path tessdata = default_tessdata_dir());
std::unique_ptr<ImageFiles> make_leptonica_image_files();

}  // namespace lirevo::linux_backend
