// The entry point of liblirevo_ocr_tesseract.so (ocr_module.hpp).

#include <new>

#include "platform/linux/ocr_module.hpp"

namespace {

// An exception leaving this noexcept function would end the program, so a failure becomes null.
// The caller owns the engine that release() hands out.
lirevo::OcrEngine* make_ocr(const char* tessdata) noexcept {
    try {
        return lirevo::linux_backend::make_tesseract_engine(tessdata).release();
    } catch (...) {
        return nullptr;
    }
}

lirevo::ImageFiles* make_image_files() noexcept {
    try {
        return lirevo::linux_backend::make_leptonica_engine().release();
    } catch (...) {
        return nullptr;
    }
}

constexpr LirevoOcrModule MODULE{LIREVO_OCR_MODULE_VERSION, make_ocr, make_image_files};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up by name.
extern "C" __attribute__((visibility("default"))) const LirevoOcrModule* lirevo_ocr_module() {
    return &MODULE;
}
