// The engines that make_platform hands out: the module's, opened at the first call
// (LIREVO_OCR_MODULE_FILE, set with LIREVO_LAZY_LIBRARIES), or the ones linked in.

#include <cstdlib>
#include <utility>

#include "platform/linux/ocr_module.hpp"
#include "platform/linux/tesseract_ocr.hpp"

#ifdef LIREVO_OCR_MODULE_FILE
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "platform/common/unavailable_services.hpp"
#endif

namespace lirevo::linux_backend {

std::filesystem::path default_tessdata_dir() {
    // A variable that is set but empty counts as unset. A set value is returned as it stands,
    // without checking that the folder exists.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

#ifndef LIREVO_OCR_MODULE_FILE

std::unique_ptr<OcrEngine> make_tesseract_ocr(std::filesystem::path tessdata) {
    return make_tesseract_engine(std::move(tessdata));
}

std::unique_ptr<ImageFiles> make_leptonica_image_files() { return make_leptonica_engine(); }

#else

namespace {

// The module's table, opened at the first call; nullptr when no file gave one.
class ModuleLoader {
  public:
    explicit ModuleLoader(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}

    const LirevoOcrModule* get() {
        // A failed search is remembered too: module_ stays nullptr and later calls don't look
        // again, so a module installed while the program runs is found only by a new loader.
        // Threads that call during the search wait for its end and then see the same result.
        std::call_once(once_, [this] { module_ = open(); });
        return module_;
    }

  private:
    const LirevoOcrModule* open() const {
        // Stays as it is only when files_ is empty; otherwise each failed file overwrites it, so
        // the message at the end names the last file tried.
        std::string why = "no module file to look in";
        for (const auto& file : files_) {
            std::error_code ec;
            // With the error code this overload doesn't throw: a path that can't be examined is
            // passed over like a missing one.
            if (!std::filesystem::is_regular_file(file, ec)) {
                why = file.string() + ": no such file";
                continue;
            }
            // The module is never closed: Tesseract and OpenMP are not made to be unloaded.
            void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                // dlerror clears its message when read, so it is called once and the result kept;
                // it may also return null, which must not reach the string.
                const char* error = dlerror();
                why = error != nullptr ? error : file.string() + ": cannot be opened";
                continue;
            }
            using Entry = const LirevoOcrModule* (*)();
            auto entry = reinterpret_cast<Entry>(dlsym(library, "lirevo_ocr_module"));
            const LirevoOcrModule* module = entry != nullptr ? entry() : nullptr;
            // The version is compared before any factory in the table is called, since a table of
            // another version may have different members or classes behind it.
            if (module != nullptr && module->version == LIREVO_OCR_MODULE_VERSION) return module;
            // Reached only for a rejected library, from which no engine was made. Its table may be
            // gone after this, so the lines below only compare the pointer with null and don't
            // read through it.
            dlclose(library);
            why = file.string() + (module == nullptr ? ": not a text recognition module"
                                                     : ": a module of another version");
        }
        std::fprintf(stderr, "lirevo: text recognition is unavailable: %s\n", why.c_str());
        return nullptr;
    }

    const std::vector<std::filesystem::path> files_;
    std::once_flag once_;
    const LirevoOcrModule* module_ = nullptr;
};

// The module's engine T, made at the first use; the stand-in when there is none.
template <typename T>
class ModuleEngine {
  public:
    using Make = std::function<T*(const LirevoOcrModule&)>;
    ModuleEngine(std::shared_ptr<ModuleLoader> loader, Make make, std::unique_ptr<T> (*stand_in)())
        : loader_(std::move(loader)), make_(std::move(make)), stand_in_(stand_in) {}

    T& get() {
        std::call_once(once_, [this] {
            if (const LirevoOcrModule* module = loader_->get()) engine_.reset(make_(*module));
            if (!engine_) engine_ = stand_in_();
        });
        return *engine_;
    }

  private:
    const std::shared_ptr<ModuleLoader> loader_;
    const Make make_;
    std::unique_ptr<T> (*const stand_in_)();
    std::once_flag once_;
    std::unique_ptr<T> engine_;
};

class ModuleOcr final : public OcrEngine {
  public:
    // The folder is captured as a string because the engine is made only at the first call, long
    // after the constructor's argument may be gone.
    ModuleOcr(std::shared_ptr<ModuleLoader> loader, const std::filesystem::path& tessdata)
        : engine_(
              std::move(loader),
              [tessdata = tessdata.string()](const LirevoOcrModule& module) {
                  return module.make_ocr(tessdata.c_str());
              },
              common::make_unavailable_ocr) {}

    // Even this question opens the module, so the first call can take as long as loading the
    // library.
    bool has_language(const std::string& language) override {
        return engine_.get().has_language(language);
    }
    Result<OcrResult, OcrError> recognize(const Image& image,
                                          const std::string& language) override {
        return engine_.get().recognize(image, language);
    }
    // The picture is moved on rather than copied, so the module's engine receives the caller's
    // pixels as its own.
    Result<OcrResult, OcrError> recognize_owned(Image image, const std::string& language) override {
        return engine_.get().recognize_owned(std::move(image), language);
    }
    std::optional<Result<OcrResult, OcrError> > recognize_quarter_turned(
        const Image& image, int quarter_turns, const std::string& language) override {
        return engine_.get().recognize_quarter_turned(image, quarter_turns, language);
    }

  private:
    ModuleEngine<OcrEngine> engine_;
};

class ModuleImageFiles final : public ImageFiles {
  public:
    explicit ModuleImageFiles(std::shared_ptr<ModuleLoader> loader)
        : files_(
              std::move(loader),
              [](const LirevoOcrModule& module) { return module.make_image_files(); },
              common::make_unavailable_image_files) {}

    Result<Image> load(const std::filesystem::path& path) override {
        return files_.get().load(path);
    }
    Result<> save(const Image& image, const std::filesystem::path& path) override {
        return files_.get().save(image, path);
    }

  private:
    ModuleEngine<ImageFiles> files_;
};

// The program's loader: both engines of make_platform open the module through it.
const std::shared_ptr<ModuleLoader>& program_loader() {
    // Made at the first call, once even when threads race for it. Sharing it means one search and
    // at most one failure message for both engines.
    static const auto loader = std::make_shared<ModuleLoader>(ocr_module_files());
    return loader;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    // The link leads to the running program's file, whatever the working folder is. When it can't
    // be read, the empty path tells ocr_module_files to skip the places beside the program.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> ocr_module_files() {
    // Only the file's name is used for the first two places; the full path from the build comes
    // last.
    const std::filesystem::path file = std::filesystem::path(LIREVO_OCR_MODULE_FILE).filename();
    std::vector<std::filesystem::path> files;
    if (const auto dir = executable_dir(); !dir.empty()) {
        files.push_back(dir / file);
        // For a program in /opt/app/bin this gives /opt/app/lib/lirevo/ and the file's name, after
        // /opt/app/bin itself has been tried.
        files.push_back(dir.parent_path() / "lib" / "lirevo" / file);
    }
    files.emplace_back(LIREVO_OCR_MODULE_FILE);
    return files;
}

std::unique_ptr<OcrEngine> make_module_ocr(std::vector<std::filesystem::path> module_files,
                                           std::filesystem::path tessdata) {
    // Each call gets a loader of its own with the caller's list, so its search and its failure are
    // independent of program_loader's.
    return std::make_unique<ModuleOcr>(std::make_shared<ModuleLoader>(std::move(module_files)),
                                       tessdata);
}

std::unique_ptr<ImageFiles> make_module_image_files(
    std::vector<std::filesystem::path> module_files) {
    return std::make_unique<ModuleImageFiles>(
        std::make_shared<ModuleLoader>(std::move(module_files)));
}

// Costs little at start: the library is opened and the engine made only when a method of the
// result is first called.
std::unique_ptr<OcrEngine> make_tesseract_ocr(std::filesystem::path tessdata) {
    return std::make_unique<ModuleOcr>(program_loader(), tessdata);
}

std::unique_ptr<ImageFiles> make_leptonica_image_files() {
    return std::make_unique<ModuleImageFiles>(program_loader());
}

#endif

}  // namespace lirevo::linux_backend
