/*
 * Recognition, capture and picking return what a test put in public fields, and note the call or
 * its argument first, so that a failing call is noted too. Picture files live in one map that load
 * and save reach under a mutex.
 */
#include "platform/fake/fake_ocr.hpp"

#include <algorithm>

namespace lirevo::fake {

bool FakeOcr::has_language(const std::string& language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

Result<OcrResult, OcrError> FakeOcr::recognize(const Image&, const std::string& language) {
    ++calls;
    // Checked before `fail_with`, so an unknown language is reported as unavailable even when a
    // failure is set.
    if (!has_language(language)) return OcrError{OcrError::Kind::language_unavailable, ""};
    if (!fail_with.empty()) return OcrError{OcrError::Kind::failed, fail_with};
    return result;
}

std::optional<Image> FakeScreenCapture::grab(const Rect& area) {
    last_area = area;
    return image;
}

Result<std::optional<Rect>> FakeRegionPicker::pick_area(const PickerLook& look) {
    last_look = look;
    if (!fail_with.empty()) return Failure{fail_with};
    return choice;
}

Result<Image> FakeImageFiles::load(const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    const auto found = files.find(path);
    if (found == files.end()) return Failure{"no such picture file"};
    return found->second;
}

Result<> FakeImageFiles::save(const Image& image, const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    if (!fail_save_with.empty()) return Failure{fail_save_with};
    // Replaces a picture already stored under an equal path.
    files[path] = image;
    return {};
}

}  // namespace lirevo::fake
