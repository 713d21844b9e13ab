// Text recognition as a module opened at the first use (LIREVO_LAZY_LIBRARIES): the program
// maps none of Tesseract, Leptonica, libgomp and libarchive before it, the engines work after
// it, and a module that cannot be opened answers as the stand-ins do.

#include "platform/linux/ocr_module.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/unavailable_services.hpp"
#include "platform/linux/tesseract_ocr.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

namespace fs = std::filesystem;
using namespace linux_backend;

// The libraries that only text recognition and picture files need, and the module itself.
const char* const OCR_LIBRARIES[] = {"libtesseract.so", "liblept.so", "libgomp.so", "libarchive.so",
                                     "liblirevo_ocr_tesseract.so"};

// Which of `names` (file name prefixes) this process has mapped now, in their order.
std::vector<std::string> mapped(const std::vector<std::string>& names) {
    // The kernel lists one mapping per line, with the file's path at the end when a file backs it.
    // Reading it afresh on each call shows the state at that moment.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // Lines without a slash, such as the heap or anonymous memory, name no file. The set
        // merges the several mappings one library usually has.
        if (const auto slash = line.rfind('/'); slash != std::string::npos) {
            files.insert(line.substr(slash + 1));
        }
    }
    std::vector<std::string> found;
    for (const auto& name : names) {
        // A prefix is compared because mapped files usually carry a version after the name:
        // "libexample.so" also finds "libexample.so.5".
        if (std::any_of(files.begin(), files.end(),
                        [&](const std::string& file) { return file.rfind(name, 0) == 0; })) {
            found.push_back(name);
        }
    }
    return found;
}

std::vector<std::string> ocr_libraries() {
    return {std::begin(OCR_LIBRARIES), std::end(OCR_LIBRARIES)};
}

// An opaque picture whose colours change from pixel to pixel, so swapped channels or shifted rows
// show up in a comparison. The casts keep the low 8 bits: the pixel at i = 4 is (28, 1, 251), and
// at i = 40 the red value 280 becomes 24.
Image gradient(int width, int height) {
    Image image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = static_cast<std::uint8_t>(i * 7);
        image.rgba[i + 1] = static_cast<std::uint8_t>(i / 4);
        image.rgba[i + 2] = static_cast<std::uint8_t>(255 - i % 256);
        image.rgba[i + 3] = 255;
    }
    return image;
}

// One process: nothing of text recognition is mapped before the first call.
TEST(OcrModule, MapsTheLibrariesOnlyAtTheFirstCallAndWorksThrough) {
    // This needs a process in which no earlier test has made the module load, because its
    // libraries could then still be mapped.
    ASSERT_EQ(mapped(ocr_libraries()), std::vector<std::string>{}) << "mapped at start";
    auto ocr = make_tesseract_ocr();
    auto files = make_leptonica_image_files();
    ASSERT_EQ(mapped(ocr_libraries()), std::vector<std::string>{}) << "mapped by making them";

    lirevo::testing::TempDir dir;
    const Image image = gradient(23, 17);
    ASSERT_TRUE(files->save(image, dir.path() / "picture.png"));
    // Saving a picture is enough to open the module, before the text engine has been used. The
    // result follows the order of the names asked for, so it can be compared with a fixed list.
    EXPECT_EQ(mapped({"liblept.so", "liblirevo_ocr_tesseract.so"}),
              (std::vector<std::string>{"liblept.so", "liblirevo_ocr_tesseract.so"}));
    const auto loaded = files->load(dir.path() / "picture.png");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->width, image.width);
    // PNG is lossless and the gradient is fully opaque, so the bytes must come back exactly.
    EXPECT_EQ(loaded->rgba, image.rgba);

    // The second engine opens the same module and brings Tesseract with it.
    ASSERT_TRUE(ocr->has_language("en")) << "tesseract-ocr-eng is missing";
    // An opaque white picture holds no text, and the engine must answer with success and an empty
    // text, which differs from an error.
    const Image white{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 255)};
    const auto read = ocr->recognize(white, "en");
    ASSERT_TRUE(read) << read.error().why;
    EXPECT_EQ(read->text, "");
    const auto unknown = ocr->recognize(white, "xx");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, OcrError::Kind::language_unavailable);
    EXPECT_EQ(mapped({"libtesseract.so"}), std::vector<std::string>{"libtesseract.so"});
}

// The file names of a library this process has that holds no text recognition module.
std::string some_other_library() {
    // dladdr tells which loaded file holds the address of strlen. That is a real shared library
    // that loads without trouble but has nothing of the module in it. A failed lookup gives an
    // empty name.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&::strlen), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(OcrModule, WithoutAModuleAnswersAsTheStandIns) {
    lirevo::testing::TempDir dir;
    lirevo::testing::write_file(dir.path() / "not_a_library.so", "text, not a shared object\n");
    const auto stand_in_ocr = common::make_unavailable_ocr();
    const auto stand_in_files = common::make_unavailable_image_files();
    const Image image = gradient(8, 8);
    const auto expected_read = stand_in_ocr->recognize(image, "en");
    ASSERT_FALSE(expected_read);

    // The ways to have no module: no candidate, a file that does not exist, a file that is no
    // library, a folder, and a library that loads but is another one.
    const std::vector<std::vector<fs::path>> cases = {
        {},           {dir.path() / "missing.so"}, {dir.path() / "not_a_library.so"},
        {dir.path()}, {some_other_library()},
    };
    for (const auto& module_files : cases) {
        const std::string label = module_files.empty() ? "(none)" : module_files[0].string();
        auto ocr = make_module_ocr(module_files, default_tessdata_dir());
        auto files = make_module_image_files(module_files);
        EXPECT_FALSE(ocr->has_language("en")) << label;
        const auto read = ocr->recognize(image, "en");
        ASSERT_FALSE(read) << label;
        EXPECT_EQ(read.error().kind, expected_read.error().kind) << label;
        EXPECT_EQ(read.error().why, expected_read.error().why) << label;
        const auto loaded = files->load(dir.path() / "not_a_library.so");
        ASSERT_FALSE(loaded) << label;
        EXPECT_EQ(loaded.error(), stand_in_files->load(dir.path()).error()) << label;
        const auto saved = files->save(image, dir.path() / "out.png");
        ASSERT_FALSE(saved) << label;
        EXPECT_EQ(saved.error(), stand_in_files->save(image, dir.path()).error()) << label;
    }
}

TEST(OcrModule, TakesTheFirstFileThatLoadsOnceForAllThreads) {
    lirevo::testing::TempDir dir;
    lirevo::testing::write_file(dir.path() / "not_a_library.so", "text\n");
    // The first two candidates cannot be loaded, so the search must go on to the third, the last
    // of the real module's files. back() needs that list not to be empty.
    auto ocr = make_module_ocr(
        {dir.path() / "missing.so", dir.path() / "not_a_library.so", ocr_module_files().back()},
        default_tessdata_dir());
    std::vector<std::thread> threads;
    // One char per thread lets the threads write without a lock, since the elements are separate
    // memory locations; the packed bits of vector<bool> would not be. 0 means no answer yet, 1 yes
    // and 2 no.
    std::vector<char> answers(16, 0);
    for (size_t i = 0; i < answers.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. The engine
        // and the answers are captured by reference and outlive the threads, which are joined
        // below.
        threads.emplace_back([&, i] { answers[i] = ocr->has_language("en") ? 1 : 2; });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answers, std::vector<char>(answers.size(), 1));
}

}  // namespace
}  // namespace lirevo
