#include "platform/fake/fake_ocr.hpp"

#include <algorithm>

namespace lirevo::fake {

bool FakeOcr::has_language(const std::string& language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

Result<OcrResult> FakeOcr::recognize(const Image&, const std::string&) {
    if (!fail_with.empty()) return Failure{fail_with};
    return result;
}

std::optional<Image> FakeScreenCapture::grab(const Rect&) { return image; }

}  // namespace lirevo::fake
