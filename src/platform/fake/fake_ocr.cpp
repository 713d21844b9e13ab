#include "platform/fake/fake_ocr.hpp"

#include <algorithm>

namespace lirevo::fake {

bool FakeOcr::has_language(const std::string& language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

Status FakeOcr::recognize(const Image&, const std::string&, OcrResult& out) {
    if (!fail_with.empty()) return Status::failure(fail_with);
    out = result;
    return Status::success();
}

std::optional<Image> FakeScreenCapture::grab(const Rect&) { return image; }

}  // namespace lirevo::fake
