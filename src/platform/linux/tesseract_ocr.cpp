#include "platform/linux/tesseract_ocr.hpp"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <malloc.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/layout_slots.hpp"
#include "platform/linux/ocr_module.hpp"

namespace lirevo::linux_backend {

namespace {

// The dialog's two-letter codes and Tesseract's names for their data.
constexpr std::pair<std::string_view, std::string_view> TESSERACT_LANGUAGES[] = {
    {"en", "eng"}, {"da", "dan"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"},
    {"pt", "por"}, {"nl", "nld"}, {"sv", "swe"}, {"no", "nor"}, {"fi", "fin"}, {"pl", "pol"},
    {"cy", "cym"}, {"el", "ell"}, {"et", "est"}, {"cs", "ces"}, {"sk", "slk"}, {"sl", "slv"},
    {"lv", "lav"}, {"lt", "lit"}, {"ro", "ron"}, {"bg", "bul"}, {"hr", "hrv"}, {"hu", "hun"},
    {"tr", "tur"}, {"uk", "ukr"}, {"ru", "rus"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"},
    {"ar", "ara"}, {"he", "heb"}, {"hi", "hin"}, {"id", "ind"}, {"ms", "msa"}, {"th", "tha"},
    {"vi", "vie"},
};

// Idle engines kept per language; more run at once when asked, the rest are ended.
constexpr size_t IDLE_ENGINES_PER_LANGUAGE = 4;
// Leptonica's own bar for a skew it found (the ratio of the best line-sum score to the worst).
constexpr float MIN_SKEW_CONFIDENCE = 3.0f;
// Degrees swept to each side of level, so a steeper tilt is outside the search.
constexpr float SKEW_SWEEP_RANGE_DEG = 20.0f;

// "zh" gives "chi_sim"; an unknown code gives an empty name, which has_language treats as a
// missing language.
std::string tesseract_name(const std::string& code) {
    for (const auto& [two, name] : TESSERACT_LANGUAGES) {
        if (two == code) return std::string(name);
    }
    return {};
}

// Picture buffers of this size or more are mapped from the system for each picture and given
// back when it is freed. From the heap, the pages of a recognition (8.7 MB each at 300 dpi, a
// few per page, from the arenas of four threads) left holes that the arenas kept.
constexpr size_t MAPPED_PIX_BYTES = 256 * 1024;
// In front of every buffer: its mapped length, or 0 for one from the heap. Keeps the data
// aligned as malloc's is.
constexpr size_t PIX_HEADER_BYTES = 16;

void* pix_alloc(size_t bytes) {
    const size_t total = bytes + PIX_HEADER_BYTES;
    void* block = nullptr;
    size_t mapped = 0;
    if (total >= MAPPED_PIX_BYTES) {
        block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        mapped = total;
    } else {
        block = std::malloc(total);
        if (block == nullptr) return nullptr;
    }
    std::memcpy(block, &mapped, sizeof mapped);
    return static_cast<char*>(block) + PIX_HEADER_BYTES;
}

void pix_free(void* data) {
    if (data == nullptr) return;
    void* block = static_cast<char*>(data) - PIX_HEADER_BYTES;
    size_t mapped = 0;
    std::memcpy(&mapped, block, sizeof mapped);
    if (mapped != 0) {
        munmap(block, mapped);
    } else {
        std::free(block);
    }
}

void quiet_leptonica() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        setPixMemoryManager(pix_alloc, pix_free);
    });
}

struct PixFree {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// The image as 8-bit grey Leptonica pixels, laid over white where it is transparent, turned
// counter-clockwise by `quarter_turns` times 90 degrees on the way (the pixels move as in a
// quarter turn of the image: no turned copy of the colour picture is made). The grey is
// Leptonica's luminance (0.3 R + 0.5 G + 0.2 B, rounded), the one Tesseract reads its lines
// from when given colour; given colour it would also keep a copy of the whole 32-bit picture
// for the length of the recognition (34 MB for an A4 page at 300 dpi), and threshold each
// channel on its own, which loses coloured text that stands out only in luminance.
PixPtr to_grey_pix(const Image& image, int quarter_turns = 0) {
    const int w = image.width;
    const int h = image.height;
    const bool sideways = quarter_turns % 2 != 0;
    PixPtr pix(pixCreate(sideways ? h : w, sideways ? w : h, 8));
    if (!pix) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    // Each source pixel goes to (x0 + y * dx_row + x * dx_col, y0 + y * dy_row + x * dy_col).
    int x0 = 0, y0 = 0, dx_col = 1, dy_col = 0, dx_row = 0, dy_row = 1;
    switch (quarter_turns) {
        case 1:  // (x, y) -> (y, w - 1 - x)
            x0 = 0, y0 = w - 1, dx_col = 0, dy_col = -1, dx_row = 1, dy_row = 0;
            break;
        case 2:  // (x, y) -> (w - 1 - x, h - 1 - y)
            x0 = w - 1, y0 = h - 1, dx_col = -1, dy_col = 0, dx_row = 0, dy_row = -1;
            break;
        case 3:  // (x, y) -> (h - 1 - y, x)
            x0 = h - 1, y0 = 0, dx_col = 0, dy_col = 1, dx_row = -1, dy_row = 0;
            break;
        default:
            break;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = image.rgba.data() + static_cast<size_t>(y) * w * 4;
        int ox = x0 + y * dx_row;
        int oy = y0 + y * dy_row;
        for (int x = 0; x < w; ++x, in += 4, ox += dx_col, oy += dy_col) {
            const unsigned a = in[3];
            auto over_white = [a](unsigned v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            const unsigned grey =
                (3 * over_white(in[0]) + 5 * over_white(in[1]) + 2 * over_white(in[2]) + 5) / 10;
            SET_DATA_BYTE(data + static_cast<size_t>(oy) * wpl, ox, grey);
        }
    }
    return pix;
}

// An opaque 32-bit pix as an image.
Image from_pix32(PIX* pix) {
    Image image;
    image.width = static_cast<int>(pixGetWidth(pix));
    image.height = static_cast<int>(pixGetHeight(pix));
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    const l_int32 wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < image.height; ++y) {
        const l_uint32* line = data + static_cast<size_t>(y) * wpl;
        for (int x = 0; x < image.width; ++x, out += 4) {
            out[0] = static_cast<std::uint8_t>(line[x] >> 24);
            out[1] = static_cast<std::uint8_t>(line[x] >> 16);
            out[2] = static_cast<std::uint8_t>(line[x] >> 8);
            // The lowest byte of the word is not looked at, so a caller must have dealt with
            // transparency before.
            out[3] = 255;
        }
    }
    return image;
}

// The clockwise tilt of the text lines of a grey picture; nullopt when no lines stand out.
std::optional<double> text_tilt(PIX* grey) {
    PixPtr binary(pixThresholdToBinary(grey, 128));
    if (!binary) return std::nullopt;
    const int small_side = std::min(pixGetWidth(grey), pixGetHeight(grey));
    const l_int32 reduce_sweep = small_side >= 1200 ? 4 : small_side >= 400 ? 2 : 1;
    const l_int32 reduce_search = std::max(1, reduce_sweep / 2);
    l_float32 angle = 0;
    l_float32 confidence = 0;
    if (pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, reduce_sweep, reduce_search,
                                  SKEW_SWEEP_RANGE_DEG, 1.0f, 0.01f) != 0) {
        return std::nullopt;
    }
    if (confidence < MIN_SKEW_CONFIDENCE) return std::nullopt;
    // Leptonica gives the clockwise turn that would straighten the lines.
    return -static_cast<double>(angle);
}

class TesseractOcr final : public OcrEngine {
  public:
    explicit TesseractOcr(std::filesystem::path tessdata) : tessdata_(std::move(tessdata)) {
        quiet_leptonica();
    }
    ~TesseractOcr() override {
        // Engines in use are not in these lists, so each recognition must have returned before the
        // object is destroyed.
        for (auto& [name, engines] : idle_) {
            for (auto* engine : engines) {
                engine->End();
                delete engine;
            }
        }
    }

    bool has_language(const std::string& language) override {
        // This looks for the data file without opening it; whether Tesseract can load it shows
        // later, in acquire.
        const std::string name = tesseract_name(language);
        std::error_code ec;
        return !name.empty() &&
               std::filesystem::is_regular_file(tessdata_ / (name + ".traineddata"), ec);
    }

    Result<OcrResult, OcrError> recognize(const Image& image,
                                          const std::string& language) override {
        if (auto refused = refuse(image, language)) return *refused;
        return recognize_grey(to_grey_pix(image), language,
                              [&image] { return to_grey_pix(image); });
    }

    Result<OcrResult, OcrError> recognize_owned(Image image, const std::string& language) override {
        if (auto refused = refuse(image, language)) return *refused;
        PixPtr grey = to_grey_pix(image);
        image = Image{};  // the grey form is all that is read from here on
        return recognize_grey(std::move(grey), language);
    }

    std::optional<Result<OcrResult, OcrError>> recognize_quarter_turned(
        const Image& image, int quarter_turns, const std::string& language) override {
        if (auto refused = refuse(image, language)) return Result<OcrResult, OcrError>(*refused);
        const int quarters = ((quarter_turns % 4) + 4) % 4;
        return recognize_grey(to_grey_pix(image, quarters), language,
                              [&image, quarters] { return to_grey_pix(image, quarters); });
    }

  private:
    std::optional<OcrError> refuse(const Image& image, const std::string& language) {
        if (!has_language(language)) {
            return OcrError{OcrError::Kind::language_unavailable, remedy(language)};
        }
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
            return OcrError{OcrError::Kind::failed, "the image has no pixels"};
        }
        return std::nullopt;
    }

    // `remake`, where given, makes `pix` again: the page is then not held while it waits for
    // its layout analysis.
    Result<OcrResult, OcrError> recognize_grey(PixPtr pix, const std::string& language,
                                               const std::function<PixPtr()>& remake = {}) {
        if (!pix) return OcrError{OcrError::Kind::failed, "out of memory for the image"};
        const std::string name = tesseract_name(language);
        tesseract::TessBaseAPI* api = acquire(name);
        if (!api) {
            return OcrError{OcrError::Kind::failed,
                            "Tesseract could not load its data for \"" + language + "\""};
        }
        // Tesseract asks OpenMP for a team of threads in its network layers. Straightening
        // runs several recognitions at once already; their teams together took every core
        // with busy-waiting threads and made a recognition a hundred times slower on a busy
        // machine. With no active parallel level (a setting of the calling thread) each
        // recognition runs on its own thread.
        omp_set_max_active_levels(0);
        OcrResult result;
        // The tilt is measured first, from our grey form of the page; Tesseract takes a copy of
        // that form, and ours is freed before the recognition rather than after it.
        result.text_angle = text_tilt(pix.get());
        const bool unknown_resolution = pixGetXRes(pix.get()) <= 0;
        // Layout analysis (thresholding, then finding the page's blocks and lines) is the part
        // of a recognition that needs the most memory in passing: about 45 MB for an A4 page
        // at 300 dpi (a 32-bit sum of the whole page among it), on top of the 25 MB or so that
        // a page holds from its analysis until its recognition ends. Straightening runs four
        // recognitions at once: their analyses are let through by `layouts_`. A page that can
        // be made again is not held while it waits (8.7 MB each at that size; making it again
        // takes a few tens of milliseconds). What an analysis freed goes back to the system
        // before its thread moves on (each thread allocates from an arena of its own, which
        // would keep it). Recognize takes the analysed layout as it stands.
        if (remake) pix.reset();
        bool made = true;
        {
            LayoutSlots::Analysis analysis(layouts_);
            if (!pix) pix = remake();
            made = pix != nullptr;
            if (made) {
                api->SetImage(pix.get());
                pix.reset();
                if (unknown_resolution) api->SetSourceResolution(96);
                delete api->AnalyseLayout();
                malloc_trim(0);
            }
        }
        struct Analysed {
            LayoutSlots& slots;
            ~Analysed() { slots.page_done(); }
        } analysed{layouts_};
        if (!made) {  // the page could not be made again
            release(name, api);
            return OcrError{OcrError::Kind::failed, "out of memory for the image"};
        }
        const bool ok = api->Recognize(nullptr) == 0;
        if (ok) result.text = confident_text(*api);
        api->Clear();
        release(name, api);
        malloc_trim(0);
        if (!ok) return OcrError{OcrError::Kind::failed, "Tesseract could not read the image"};
        return result;
    }

    static std::string remedy(const std::string& language) {
        std::string package = tesseract_name(language);
        if (package.empty()) return "Text recognition for \"{lang}\" isn't available.";
        // The package name has hyphens where Tesseract's name has underscores: chi_sim becomes
        // tesseract-ocr-chi-sim. The text "{lang}" is left in the message as it stands.
        std::replace(package.begin(), package.end(), '_', '-');
        return "Text recognition for \"{lang}\" isn't installed. Install its Tesseract "
               "language data (the package tesseract-ocr-" +
               package + ") and try again.";
    }

    // Words of a line joined by blanks, lines and blocks by line feeds; only words Tesseract
    // is sure of. Text turned sideways or upside down reads as words of low confidence.
    static std::string confident_text(tesseract::TessBaseAPI& api) {
        std::string text;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it) return text;
        bool line_has_words = false;
        do {
            // Tested before a word can be skipped, so the reset is not missed when the first word
            // of a line is dropped.
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) line_has_words = false;
            // In a do loop, continue goes to the condition, so Next still moves on to the
            // following word.
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (it->Confidence(tesseract::RIL_WORD) < OCR_MIN_WORD_CONFIDENCE) continue;
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!word || !*word.get()) continue;
            // The line feed is added with the first word kept of a line, so a line without any
            // leaves no gap: "a b", a doubtful line and "c" give two lines, "a b" and "c".
            if (!text.empty()) text += line_has_words ? ' ' : '\n';
            text += word.get();
            line_has_words = true;
        } while (it->Next(tesseract::RIL_WORD));
        return text;
    }

    // The caller has sole use of the engine until it passes it to release. Null means that Init
    // failed.
    tesseract::TessBaseAPI* acquire(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            auto& engines = idle_[name];
            if (!engines.empty()) {
                auto* engine = engines.back();
                engines.pop_back();
                return engine;
            }
        }
        // The new engine is built with the mutex free, so loading its data does not hold up
        // threads that take or return other engines.
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract's debug file is a process-wide variable, not the engine's: it is set once,
        // before any engine starts, since engines start on several threads at once and each
        // setting would write it unguarded.
        static std::once_flag process_variables;
        std::call_once(process_variables,
                       [&engine] { engine->SetVariable("debug_file", "/dev/null"); });
        if (engine->Init(tessdata_.c_str(), name.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            return nullptr;
        }
        // The library's default mode takes the page as a single block of text; this one finds the
        // blocks itself. Both settings stay with the engine while it is in the pool.
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        // Lines standing on end are not read as text turned by a quarter: straightening finds
        // the quarter turn that reads them, and its angle is the one the caller needs.
        engine->SetVariable("textord_tabfind_vertical_text", "0");
        return engine.release();
    }

    void release(const std::string& name, tesseract::TessBaseAPI* engine) {
        {
            std::lock_guard lock(mutex_);
            auto& engines = idle_[name];
            // The limit counts idle engines, not running ones: when six for one language come back
            // with none idle, four are kept and the last two are ended, outside the lock.
            if (engines.size() < IDLE_ENGINES_PER_LANGUAGE) {
                engines.push_back(engine);
                return;
            }
        }
        engine->End();
        delete engine;
    }

    const std::filesystem::path tessdata_;
    LayoutSlots layouts_;
    std::mutex mutex_;
    std::map<std::string, std::vector<tesseract::TessBaseAPI*>> idle_;
};

// ---- picture files ----

struct LeptFree {
    void operator()(l_uint8* data) const { lept_free(data); }
};

// Decides the format for save: "Photo.JPG" is written as JPEG, and a name with another extension
// as PNG. Loading goes by the content instead.
bool is_jpeg_name(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg";
}

class LeptonicaImageFiles final : public ImageFiles {
  public:
    LeptonicaImageFiles() { quiet_leptonica(); }

    Result<Image> load(const std::filesystem::path& path) override {
        // Not blocking: a named pipe or a device must not hang the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Failure{std::strerror(errno)};
        std::vector<l_uint8> bytes;
        struct stat info {};
        // Asked of the open file and not of the path, so what is checked is what is read. If fstat
        // fails, info stays zeroed and the file counts as neither regular nor a folder.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        const bool folder = !regular && S_ISDIR(info.st_mode);
        if (regular && info.st_size <= MAX_IMAGE_FILE_BYTES) {
            bytes.resize(static_cast<size_t>(info.st_size));
            size_t have = 0;
            while (have < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            // The file may have become shorter since fstat, so the buffer is cut to the bytes that
            // were read.
            bytes.resize(have);
        }
        ::close(fd);
        if (folder) return Failure{"it is a folder, not a picture file"};
        if (!regular) return Failure{"it is not a regular file"};
        if (info.st_size > MAX_IMAGE_FILE_BYTES) return Failure{"the file is too large"};
        if (bytes.empty()) return Failure{"the file is empty"};

        l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, colormap = 0;
        // The header is read on its own first, so the size limit is tested before memory is taken
        // for the decoded pixels.
        if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &colormap) !=
                0 ||
            w <= 0 || h <= 0) {
            return Failure{"it is not a picture of a known format"};
        }
        // The product needs 64 bits: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
        if (static_cast<std::int64_t>(w) * h > MAX_IMAGE_PIXELS) {
            return Failure{"the picture is too large (" + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels; at most " +
                           std::to_string(MAX_IMAGE_PIXELS / 1000000) + " million)"};
        }
        // Leptonica refuses damaged data (a JPEG too, unless told to continue with it).
        PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
        if (!pix) return Failure{"the picture file is damaged or incomplete"};
        // Four samples per pixel mean an alpha channel. It is blended over white here because
        // from_pix32 drops alpha and would bring out the colours under transparent pixels. In
        // 0xffffff00 the upper three bytes are the colour.
        if (pixGetSpp(pix.get()) == 4 && pixGetDepth(pix.get()) == 32) {
            PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
            if (flat) pix = std::move(flat);
        }
        PixPtr rgb(pixConvertTo32(pix.get()));
        if (!rgb) return Failure{"the picture's pixel format cannot be read"};
        return from_pix32(rgb.get());
    }

    Result<> save(const Image& image, const std::filesystem::path& path) override {
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
            return Failure{"the image has no pixels"};
        }
        const bool jpeg = is_jpeg_name(path);
        PixPtr pix(pixCreate(image.width, image.height, 32));
        if (!pix) return Failure{"out of memory for the image"};
        const l_int32 wpl = pixGetWpl(pix.get());
        l_uint32* data = pixGetData(pix.get());
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* in = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
            for (int x = 0; x < image.width; ++x, in += 4) {
                // JPEG has no transparency, so alpha becomes opaque there and the colours are kept
                // as they are, not blended with white. For PNG the alpha is kept.
                data[static_cast<size_t>(y) * wpl + x] =
                    (l_uint32{in[0]} << 24) | (l_uint32{in[1]} << 16) | (l_uint32{in[2]} << 8) |
                    (jpeg ? 0xffu : in[3]);
            }
        }
        // The sample count tells the PNG encoder whether there is an alpha channel to write.
        pixSetSpp(pix.get(), jpeg ? 3 : 4);
        l_uint8* raw = nullptr;
        size_t size = 0;
        // Encoding comes before the open below, which empties the target, so a picture that cannot
        // be encoded leaves an existing file as it was. JPEG is written at quality 92.
        const l_ok written = jpeg ? pixWriteMemJpeg(&raw, &size, pix.get(), 92, 0)
                                  : pixWriteMemPng(&raw, &size, pix.get(), 0.0f);
        // Taken over before the result is checked, so a buffer left by a failed encoder is freed
        // too.
        std::unique_ptr<l_uint8, LeptFree> encoded(raw);
        if (written != 0 || !encoded) return Failure{"the picture could not be encoded"};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return Failure{std::strerror(errno)};
        size_t done = 0;
        // One write may take just part of the data, so the loop goes on from where the last one
        // stopped.
        while (done < size) {
            const ssize_t n = ::write(fd, encoded.get() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Some file systems report a failed write as late as close, so its result counts too.
        const bool closed = ::close(fd) == 0;
        if (done < size || !closed) return Failure{std::strerror(errno ? errno : EIO)};
        return {};
    }
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(std::filesystem::path tessdata) {
    return std::make_unique<TesseractOcr>(std::move(tessdata));
}

std::unique_ptr<ImageFiles> make_leptonica_engine() {
    return std::make_unique<LeptonicaImageFiles>();
}

}  // namespace lirevo::linux_backend
