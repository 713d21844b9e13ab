#pragma once
// The toolbar's script API and the controller of reads started from the toolbar.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "platform/desktop.hpp"
#include "speech/speech_services.hpp"

namespace lirevo {

namespace detail {
// A window whose title begins with one of these is one of the program's own.
inline constexpr const char* OWN_WINDOW_TITLES[] = {"Lirevo"};
}  // namespace detail

// The queue without any entry for `window`.
std::deque<std::pair<WindowHandle, double>> deque_remove(
    std::deque<std::pair<WindowHandle, double>> queue, WindowHandle window);

class ToolbarApi : public ToolbarControl {
  public:
    ToolbarApi(RuntimeState& state, ToolbarGetter get_window, WindowManager* window_manager,
               Desktop& desktop, SpeechServices& speech, Clock& clock = system_clock());

    // The page has loaded: pushes its status and playback state, returns its start record.
    Json ready();

    void track_last_external_window() override;
    void hotkey_fired() override;
    bool is_reading() override;
    void stop_reading() override;

    // The reading speed in words per minute, cut toward zero: kept for the next read and
    // preview, saved, and copied into the active toolbar profile. A read in progress keeps
    // its speed. A value outside the range of whole numbers changes nothing.
    void set_speed(double words_per_minute);

    // The voice catalogue for the page: builds it (the voice lists are fetched once per
    // run), stores it and the selection in the runtime state.
    Json load_voices();
    // Selects and stores a voice; a key outside the catalogue is ignored.
    void set_voice(const std::string& key);
    // Plays the voice's sample sentence on a background thread; returns at once. The page
    // gets "voice_preview" {"playing": true, "key"} when it starts and {"playing": false,
    // "key"} when the latest preview has ended.
    void preview_voice(const std::string& key);
    // Ends a preview that is playing (nothing while a read runs: the toolbar's Stop does).
    void stop_preview();
    // The thread of the latest preview, if any.
    std::shared_ptr<Worker> preview_thread() const { return preview_thread_.get(); }

    bool _is_own_window(std::optional<WindowHandle> window);

    // ---- reading history: the "Recently read" list (reading/reading_history.hpp) ----

    // {"label", "at"} of every stored entry, newest first; the texts stay in the settings.
    Json get_reading_history();
    // Reads the entry at `index` of that list again, as a captured text is read. False when
    // a read is in progress, the index is not a whole number within the list, the entry has
    // no text, or reads cannot be started.
    bool read_from_history(const Json& index);
    // Starts the read of a text taken from the history (the reading controller's start of a
    // captured text). Empty while no controller is wired: re-reading answers false.
    Guarded<std::function<void(const std::string& text)>> history_read_start;

    // ---- dialogs: each button calls the window manager's operation of the same name ----
    void open_translate();
    void open_settings();
    void open_summary();
    void open_search();
    void open_ocr();

  private:
    std::optional<VoiceProfile> catalogue_profile(const std::string& key) const;

    Desktop& desktop_;
    SpeechServices& speech_;
    Clock& clock_;
    Guarded<std::shared_ptr<Worker>> preview_thread_;
    // Counts previews, so that only the end of the latest one tells the page it stopped.
    // Shared with the preview threads, which may outlive this object.
    std::shared_ptr<std::atomic<unsigned>> preview_generation_ =
        std::make_shared<std::atomic<unsigned>>(0);
    // The foreground window of the previous pass and whether it was one of ours, so that the
    // title is only asked for when the foreground changes. The page may call the tracking too,
    // so the pair is guarded.
    std::mutex foreground_mutex_;
    std::optional<WindowHandle> last_foreground_;
    bool last_foreground_own_ = false;
};

// What start-up needs to build the toolbar's API on this desktop.
ToolbarApiFactory toolbar_api_factory(Desktop& desktop);

}  // namespace lirevo
