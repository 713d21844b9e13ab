/*
 * Answers calls to the platform services at once with a refusal or nothing, without touching the
 * system. The classes sit in the unnamed namespace, so code elsewhere gets them only through the
 * make_ functions, which hand the caller a fresh object it owns, typed as the service's interface.
 * The classes add no state, so no call changes a later answer and no order of calls is needed. The
 * form of the refusal follows the return type: a Failure with a message, an empty optional, false,
 * an empty list, or nothing for void.
 */
#include "platform/common/unavailable_services.hpp"

namespace lirevo::common {
namespace {

class UnavailableMouse final : public Mouse {
  public:
    Result<ListenerId> add_click_listener(ClickListener) override {
        return Failure{"global mouse hooks are not available on this desktop yet"};
    }
    // Empty because add_click_listener never hands out an id, so there is nothing to remove.
    void remove_click_listener(ListenerId) override {}
};

class UnavailableClipboard final : public Clipboard {
  public:
    std::optional<std::uint64_t> sequence_number() override { return std::nullopt; }
    std::optional<std::string> get_text() override { return std::nullopt; }
    bool set_text(const std::string&) override { return false; }
    bool clear() override { return false; }
};

class UnavailableAccessibility final : public Accessibility {
  public:
    // An empty optional says the answer is unknown; false would claim that the focused field is
    // not a password field.
    std::optional<bool> is_focused_field_password() override { return std::nullopt; }
    std::optional<SelectedText> selection_in_window(WindowHandle) override { return std::nullopt; }
    // A list has no failure value, so the caller sees the same answer as for a window without
    // elements.
    std::vector<TextElement> text_elements(WindowHandle) override { return {}; }
    std::optional<RectF> range_rect(const TextRange&, int, int) override { return std::nullopt; }
    bool select_range(const TextRange&) override { return false; }
    std::optional<std::string> word_at_point(ScreenPoint) override { return std::nullopt; }
};

class UnavailableOcr final : public OcrEngine {
  public:
    // False for each language, so a caller that asks first can skip recognize, which fails
    // whatever it is given.
    bool has_language(const std::string&) override { return false; }
    Result<OcrResult, OcrError> recognize(const Image&, const std::string&) override {
        return OcrError{OcrError::Kind::failed,
                        "text recognition is not available on this desktop yet"};
    }
};

class UnavailableScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> grab(const Rect&) override { return std::nullopt; }
};

class UnavailableRegionPicker final : public RegionPicker {
  public:
    // The failure is the outer Result, so it stays distinct from a successful result that holds no
    // rectangle.
    Result<std::optional<Rect>> pick_area(const PickerLook&) override {
        return Failure{"the screen-area picker is not available on this desktop"};
    }
};

class UnavailableImageFiles final : public ImageFiles {
  public:
    Result<Image> load(const std::filesystem::path&) override {
        return Failure{"picture files cannot be read on this desktop"};
    }
    Result<> save(const Image&, const std::filesystem::path&) override {
        return Failure{"picture files cannot be written on this desktop"};
    }
};

class UnavailableOverlay final : public OverlayWindow {
  public:
    bool create(const Rect&) override { return false; }
    // The frame is taken by value and dropped on return; nothing is kept for a later show.
    bool update_frame(Image, int, int) override { return false; }
    bool start_pulse(Image, Image, int, int, int) override { return false; }
    bool show() override { return false; }
    bool hide() override { return false; }
    std::optional<Rect> rect() override { return std::nullopt; }
    void destroy() override {}
    std::optional<WindowHandle> handle() override { return std::nullopt; }
};

class UnavailableMusicStream final : public MusicStream {
  public:
    Result<> open() override { return Failure{"no audio library on this platform"}; }
    Result<> load(const std::filesystem::path&) override { return Failure{"no audio"}; }
    void set_volume(double) override {}
    Result<> play_once() override { return Failure{"no audio"}; }
    // Both state queries answer false, so a loop that waits while the stream is playing or paused
    // ends at once.
    bool playing() override { return false; }
    bool paused() override { return false; }
    // The controls that return nothing may be called in any order, even after open, load or
    // play_once has failed.
    void pause() override {}
    void resume() override {}
    void halt() override {}
    void free() override {}
};

}  // namespace

std::unique_ptr<Mouse> make_unavailable_mouse() { return std::make_unique<UnavailableMouse>(); }
std::unique_ptr<Clipboard> make_unavailable_clipboard() {
    return std::make_unique<UnavailableClipboard>();
}
std::unique_ptr<Accessibility> make_unavailable_accessibility() {
    return std::make_unique<UnavailableAccessibility>();
}
std::unique_ptr<OcrEngine> make_unavailable_ocr() { return std::make_unique<UnavailableOcr>(); }
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture() {
    return std::make_unique<UnavailableScreenCapture>();
}
std::unique_ptr<ImageFiles> make_unavailable_image_files() {
    return std::make_unique<UnavailableImageFiles>();
}
std::unique_ptr<RegionPicker> make_unavailable_region_picker() {
    return std::make_unique<UnavailableRegionPicker>();
}
std::unique_ptr<OverlayWindow> make_unavailable_overlay() {
    return std::make_unique<UnavailableOverlay>();
}

std::unique_ptr<MusicStream> make_unavailable_music_stream() {
    return std::make_unique<UnavailableMusicStream>();
}

}  // namespace lirevo::common
