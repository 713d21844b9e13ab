#pragma once
// Recognition and straightening of images: the image is turned by the text angle the engine
// reports, repeatedly, and its quarter turns are tried as well; the version that reads the
// most text wins.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/api/ocr.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

namespace detail {
// A reported text angle of smaller magnitude counts as straight.
inline constexpr double SKEW_RETRY_THRESHOLD_DEG = 3;
// Most rotate-and-recognize rounds in one refinement.
inline constexpr int MAX_STRAIGHTEN_PASSES = 4;
// Quarter turns tried on the input image, in this order.
inline constexpr double CARDINAL_FALLBACK_DEGREES[] = {90, 180, 270};
// The language-unavailable message when the engine names no remedy of its own.
inline constexpr const char* LANGUAGE_UNAVAILABLE_MESSAGE =
    "Windows' text recognition for \"{lang}\" isn't installed. Add it under Settings > Time & "
    "Language > Language & region > add the language and its optional 'Optical character "
    "recognition' feature.";
}  // namespace detail

// The engine has no recognizer for the requested language. Its message is shown as it is.
class OcrLanguageUnavailable : public std::runtime_error {
  public:
    OcrLanguageUnavailable(const std::string& lang, const std::string& remedy);
    const std::string lang;
};

// Any other failure of the engine or of the image operations.
class OcrFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Recognition {
    std::string text;  // trimmed; empty when nothing was read
    std::optional<double> angle;
};

struct StraightenResult {
    Image image;       // the chosen version
    double angle = 0;  // total turn, degrees counter-clockwise; 0 when the input was kept
    std::string text;
};

// Turns an image counter-clockwise by `degrees`, bicubic, onto a canvas that holds the whole
// turned image; uncovered corners are opaque white. Quarter turns move pixels exactly.
Image rotate_image(const Image& image, double degrees);

// How an image is turned; rotate_image unless a test says otherwise.
using TurnImage = std::function<Image(const Image&, double degrees)>;

// One recognition: the trimmed text and the reported angle. Throws OcrLanguageUnavailable or
// OcrFailed.
Recognition _recognize_once(OcrEngine& engine, const Image& image, const std::string& lang);

// Straightens and recognizes. The four first recognitions (the input and its three quarter
// turns) run at once, and so does the refinement of every start that can still win; the
// choice among them follows the fixed order. The input is only lent to the engine; each
// quarter turn is made by the engine from the input (OcrEngine::recognize_quarter_turned) or,
// when it cannot, by `turn` and given to it (OcrEngine::recognize_owned), and made again if it
// is needed afterwards. Throws OcrLanguageUnavailable or OcrFailed.
StraightenResult straighten_image(OcrEngine& engine, const Image& image,
                                  const std::string& lang = "en",
                                  const TurnImage& turn = rotate_image);

}  // namespace lirevo
