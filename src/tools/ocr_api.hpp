#pragma once
// The OCR dialog's script API: text from a screen area the user drags or from an image file,
// straightened first; saving the straightened image; the OCR result history; read-aloud.

#include <mutex>
#include <optional>
#include <string>

#include "platform/api/image_files.hpp"
#include "platform/api/ocr.hpp"
#include "tools/tool_dialog.hpp"

namespace lirevo {

namespace detail {
// The dialog's text keys.
extern const std::vector<std::string> OCR_TEXT_KEYS;
// How long the screen is left to repaint after the picker went, before it is grabbed.
inline constexpr int PICKER_GRAB_DELAY_MS = 120;
}  // namespace detail

// The platform services the dialog works with; they outlive every dialog.
struct OcrServices {
    OcrEngine& engine;
    RegionPicker& picker;
    ScreenCapture& capture;
    ImageFiles& files;
};

class OcrApi final : public ToolDialogApi {
  public:
    OcrApi(const DialogInputs& inputs, SpeechEngine* speech, OcrServices services);

    // {"theme", "language", "initial_text", "texts", "lang", "language_options"}.
    JsonObject ready();
    // Stores the recognition language.
    void set_lang(const std::string& code);
    // {"cancelled": true}, {"error"} or {"text", "angle"}. The language left out: the stored
    // one.
    JsonObject capture_screen(const std::optional<std::string>& lang);
    JsonObject open_file(const std::optional<std::string>& lang);
    // {"saved_to"}, {"cancelled": true} or {"error"}.
    JsonObject save_image();
    JsonArray get_history();
    // {"text"}, or null.
    Json load_history_entry(const Json& index);
    void speak(const std::string& text);

    // Straightens and recognizes an image, keeps the image to save, records the result.
    JsonObject _process_image(Image image, const std::string& lang);

  private:
    std::string language_or_stored(const std::optional<std::string>& lang);
    std::shared_ptr<WebWindow> dialog_owner();

    OcrServices services_;
    ToolbarGetter get_toolbar_window_;
    std::mutex image_mutex_;
    std::optional<Image> last_image_;  // under image_mutex_
};

// The dialog factory the window manager is given; the services must outlive it.
DialogApiFactory ocr_api_factory(SpeechGetter speech, OcrServices services);

}  // namespace lirevo
