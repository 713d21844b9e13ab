/*
 * Serves the page of the OCR dialog: it hands over the interface texts and the stored language,
 * obtains an image from the screen or a file, has it read, and reports a failure or a cancelled
 * choice as a member of the JSON answer. capture_screen and open_file both end in _process_image,
 * which calls straighten_image and leaves an image in last_image_ for a later save_image.
 * image_mutex_ guards that image and is held only to store or copy it, not during recognition or a
 * file dialog. The platform work goes through the references in OcrServices, which the factory
 * copies into each dialog object.
 */
#include "tools/ocr_api.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/settings_model.hpp"
#include "base/settings_store.hpp"
#include "base/shared_types.hpp"
#include "core/bridge/runtime_state.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_registry.hpp"
#include "tools/ocr_engine.hpp"
#include "tools/result_history.hpp"
#include "tools/translate_api.hpp"

namespace lirevo {

namespace detail {
// Sent to the page as a set by ready(). Some of the messages, such as capture_error and
// ocr_failed, are also filled in on this side by text_with, which looks them up itself.
const std::vector<std::string> OCR_TEXT_KEYS = {
    "close",
    "ocr_title",
    "language",
    "screen_area",
    "open_file",
    "save_straightened_image",
    "recognized_text",
    "read_aloud",
    "stop_tooltip",
    "copy",
    "ocr_placeholder",
    "recognizing_text",
    "straightened_message",
    "capture_error",
    "open_file_error",
    "saved_to",
    "ocr_failed",
    "could_not_open_image",
    "nothing_to_save_yet",
    "could_not_save_image",
    "history_label",
    "no_history_yet",
    "reflow_paragraphs",
};
}  // namespace detail

namespace {

// Bound on a language code: set_lang refuses a longer one, language_or_stored cuts it.
constexpr size_t LANG_MAX_CHARS = 16;

// The interface text of a key with {error} (or another field) filled in.
std::string text_with(const std::string& key, const std::string& field, const std::string& value,
                      const std::string& language) {
    // The search resumes behind the inserted value, so a value that itself contains the token,
    // such as an error text with "{error}" in it, is not expanded again and cannot keep the loop
    // running.
    std::string text = get_text(key, language);
    const std::string token = "{" + field + "}";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), value);
        at += value.size();
    }
    return text;
}

JsonObject cancelled() { return {Json{{"cancelled", true}}}; }
JsonObject error(const std::string& text) { return {Json{{"error", text}}}; }

// A token that is absent, not a string or not a hex colour gives the fallback, so an incomplete
// palette still yields a usable picker look.
std::string palette_colour(const Json& palette, const char* token, const std::string& fallback) {
    if (palette.is_object()) {
        const auto found = palette.find(token);
        if (found != palette.end() && found->is_string() &&
            is_hex_colour(found->get<std::string>())) {
            return found->get<std::string>();
        }
    }
    return fallback;
}

}  // namespace

// The exposed names are what the page calls, so renaming one here means changing the page as well.
// _process_image is public but not exposed: it takes an image, which the page does not supply.
OcrApi::OcrApi(const DialogInputs& inputs, SpeechEngine* speech, OcrServices services)
    : ToolDialogApi("ocr", inputs, speech),
      services_(services),
      get_toolbar_window_(inputs.get_toolbar_window) {
    expose("ready", &OcrApi::ready, this);
    expose("set_lang", &OcrApi::set_lang, this);
    expose("capture_screen", &OcrApi::capture_screen, this);
    expose("open_file", &OcrApi::open_file, this);
    expose("save_image", &OcrApi::save_image, this);
    expose("get_history", &OcrApi::get_history, this);
    expose("load_history_entry", &OcrApi::load_history_entry, this);
    expose("speak", &OcrApi::speak, this);
    expose("stop_speaking", &OcrApi::stop_speaking, this);
    expose("close", &OcrApi::close, this);
}

JsonObject OcrApi::ready() {
    Json record = tool_dialog_ready_record(state);
    record["texts"] = dialog_chrome_texts(state.app_language.get(), detail::OCR_TEXT_KEYS);
    record["lang"] = language_or_stored(std::nullopt);
    record["language_options"] = translation_language_options(state.app_language.get());
    return {std::move(record)};
}

// An empty or over-long code is dropped without an answer, and the stored language stays as it
// was.
void OcrApi::set_lang(const std::string& code) {
    if (code.empty() || code.size() > LANG_MAX_CHARS) return;
    update_settings([&](Json& settings) { settings["ocr_lang"] = code; });
}

// A language passed by the page counts for that one call and is not stored; an empty one is
// treated like one left out.
std::string OcrApi::language_or_stored(const std::optional<std::string>& lang) {
    if (lang && !lang->empty()) return cut_to_chars(*lang, LANG_MAX_CHARS);
    return cut_to_chars(setting_text(load_settings(), SettingKey::ocr_lang), LANG_MAX_CHARS);
}

// The toolbar window is preferred as owner of the file dialogs, with the dialog's own window as
// the substitute. The result can be null, which both callers answer as cancelled.
std::shared_ptr<WebWindow> OcrApi::dialog_owner() {
    if (get_toolbar_window_) {
        if (auto toolbar = get_toolbar_window_()) return toolbar;
    }
    return _get_window ? _get_window() : nullptr;
}

JsonObject OcrApi::capture_screen(const std::optional<std::string>& lang) {
    const std::string language = language_or_stored(lang);
    const std::string ui = state.app_language.get();
    PickerLook look;
    try {
        const Palette palette = resolve_palette();
        look.accent = palette_colour(palette, "accent", look.accent);
        look.heading_colour = palette_colour(palette, "text_heading", look.heading_colour);
    } catch (const std::exception&) {
        // the fallback colours stay
    }
    // The dialog hides before the picker starts, so that it neither covers the area the user wants
    // nor appears in the grabbed picture.
    const std::shared_ptr<WebWindow> window = _get_window ? _get_window() : nullptr;
    if (window) window->hide();
    auto picked = services_.picker.pick_area(look);
    std::optional<Image> grabbed;
    // Two levels are tested: the outer result says whether the picker worked, the inner value
    // whether an area was chosen.
    if (picked && picked.value()) {
        // The picker is gone; let the screen repaint where it was before grabbing.
        std::this_thread::sleep_for(std::chrono::milliseconds(detail::PICKER_GRAB_DELAY_MS));
        grabbed = services_.capture.grab(**picked);
    }
    // Shown again before the outcome is examined, so the error, cancelled and success returns
    // below all leave the dialog visible, and the slow recognition runs with it on screen.
    if (window) window->show();
    if (!picked) {
        log_error("The screen-area picker failed: " + picked.error());
        return error(text_with("capture_error", "error", picked.error(), ui));
    }
    // Reached with no image either because no area was chosen or because the grab gave none; both
    // are answered as cancelled.
    if (!grabbed) return cancelled();
    return _process_image(std::move(*grabbed), language);
}

JsonObject OcrApi::open_file(const std::optional<std::string>& lang) {
    const std::string language = language_or_stored(lang);
    const std::string ui = state.app_language.get();
    const std::shared_ptr<WebWindow> owner = dialog_owner();
    if (!owner) return cancelled();
    const std::vector<FileFilter> filters = {
        {"Images (*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.webp)",
         {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.webp"}},
        {"All files (*.*)", {"*"}},
    };
    const auto chosen = owner->open_file_dialog(filters);
    // Only the first chosen path is used; an empty list or an empty first path counts as
    // cancelled.
    if (!chosen || chosen->empty() || chosen->front().empty()) return cancelled();
    auto image = services_.files.load(std::filesystem::path(chosen->front()));
    if (!image) return error(text_with("could_not_open_image", "error", image.error(), ui));
    return _process_image(std::move(*image), language);
}

// The image is owned here and only lent to straighten_image, so it is still whole when recognition
// throws. The handlers then keep it unstraightened, and the user can save the picture although no
// text was read.
JsonObject OcrApi::_process_image(Image image, const std::string& lang) {
    const std::string ui = state.app_language.get();
    try {
        StraightenResult result = straighten_image(services_.engine, image, lang);
        {
            std::lock_guard lock(image_mutex_);
            last_image_ = std::move(result.image);
        }
        // History and session counts are touched only after a successful recognition.
        record_history_entry(HistoryFeature::ocr, {{"text", result.text}});
        state.session_stats.with([](SessionStats& stats) { ++stats.ocr_extracts; });
        state.record_session_activity("ocr");
        return {Json{{"text", result.text}, {"angle", result.angle}}};
    } catch (const OcrLanguageUnavailable& unavailable) {
        // This handler must stand before the one for std::exception, which would also catch this
        // type. Its message already tells the user what to do, so it is shown without the
        // "ocr_failed" wrapping and is not logged.
        std::lock_guard lock(image_mutex_);
        last_image_ = std::move(image);
        return error(unavailable.what());
    } catch (const std::exception& failure) {
        log_error(std::string("OCR failed: ") + failure.what());
        std::lock_guard lock(image_mutex_);
        last_image_ = std::move(image);
        return error(text_with("ocr_failed", "error", failure.what(), ui));
    }
}

JsonObject OcrApi::save_image() {
    const std::string ui = state.app_language.get();
    std::optional<Image> image;
    {
        // Works on a copy: the lock is free while the user is in the file dialog, and a
        // recognition that ends meanwhile does not change what gets saved.
        std::lock_guard lock(image_mutex_);
        image = last_image_;
    }
    if (!image) return error(get_text("nothing_to_save_yet", ui));
    const std::shared_ptr<WebWindow> owner = dialog_owner();
    if (!owner) return cancelled();
    const auto path = owner->save_file_dialog(
        "lirevo_ocr.png",
        {{"PNG image (*.png)", {"*.png"}}, {"JPEG image (*.jpg;*.jpeg)", {"*.jpg", "*.jpeg"}}});
    if (!path || path->empty()) return cancelled();
    auto saved = services_.files.save(*image, std::filesystem::path(*path));
    if (!saved) return error(text_with("could_not_save_image", "error", saved.error(), ui));
    return {Json{{"saved_to", *path}}};
}

// The lirevo:: prefix is needed: inside the class the plain name finds this member and hides the
// free function.
JsonArray OcrApi::get_history() { return {lirevo::get_history(HistoryFeature::ocr)}; }

Json OcrApi::load_history_entry(const Json& index) {
    return lirevo::load_history_entry(HistoryFeature::ocr, index);
}

void OcrApi::speak(const std::string& text) { speech_.speak(text); }

DialogApiFactory ocr_api_factory(SpeechGetter speech, OcrServices services) {
    // The speech getter is called when a dialog is made, not when the factory is, so the engine
    // may come into being later. Without a getter the dialog gets a null engine.
    return [speech = std::move(speech),
            services](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        return std::make_shared<OcrApi>(inputs, speech ? speech() : nullptr, services);
    };
}

}  // namespace lirevo
