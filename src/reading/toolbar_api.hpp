#pragma once
// The toolbar's script API and the controller of reads started from the toolbar.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/platform.hpp"
#include "platform/api/process.hpp"
#include "reading/reading_controller.hpp"
#include "reading/text_capture.hpp"
#include "speech/speech_services.hpp"

namespace lirevo {

namespace detail {
// A window whose title begins with one of these is one of the program's own.
inline constexpr const char* OWN_WINDOW_TITLES[] = {"Lirevo"};
}  // namespace detail

// The template with each "{name}" of `values` replaced by its value, in one pass (a value
// that itself holds "{...}" stays as it is). nullopt when a placeholder of `values` is
// missing from the template.
std::optional<std::string> fill_status_placeholders(const std::string& text,
                                                    const StatusValues& values);

// The queue without any entry for `window`.
std::deque<std::pair<WindowHandle, double>> deque_remove(
    std::deque<std::pair<WindowHandle, double>> queue, WindowHandle window);

// The toolbar's script API: the page's calls go to the reading controller, whose events
// become the page's status line and patches; the capture of marked text is the
// controller's source of text.
class ToolbarApi : public ToolbarControl, private ReadCapture {
  public:
    // Captures need the platform's keyboard, clipboard and accessibility services.
    ToolbarApi(RuntimeState& state, ToolbarGetter get_window, WindowManager* window_manager,
               Platform& platform, SpeechServices& speech, Clock& clock = system_clock());
    // Without them every capture finds nothing (the last text is still read again).
    ToolbarApi(RuntimeState& state, ToolbarGetter get_window, WindowManager* window_manager,
               Desktop& desktop, SpeechServices& speech, Clock& clock = system_clock());
    // Stops a read of its own and waits (bounded) for its background work to end.
    ~ToolbarApi() override;
    void end_background_work() override;

    // The page has loaded: pushes its status and playback state, returns its start record.
    Json ready();

    bool track_last_external_window() override;
    ReadingControls* reading_controls() override { return &controller_; }
    // The controller of this toolbar's reads.
    ReadingController& controller() { return controller_; }
    // The play/stop hotkey: stops a read in progress, else reads the marked text of the
    // application in front (or the last text read when nothing is marked).
    void hotkey_fired() override;
    bool is_reading() override;
    void stop_reading() override;

    // The Play button: reads the text marked in one of the two most recently used outside
    // windows, else what the clipboard holds. Ignored while a read runs.
    void play();
    // The Stop button: ends a read in progress at once.
    void stop();
    // Pauses a read, or resumes a paused one.
    void pause();
    // The volume in percent, cut toward zero: applied at once and saved.
    void set_volume(double percent);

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

    // ---- capture ----
    // Brings the window to the front and takes its marked text (capture_marked_text: kept
    // apart from the clipboard, else copied; a terminal is never sent copy keys); nullopt
    // when the window is gone, cannot be activated, has a password field focused, or gives
    // nothing.
    std::optional<std::string> _copy_from_window(std::optional<WindowHandle> window);
    // Tries the first two recent outside windows (preferred source, last outside window,
    // then the queue, each seen at most 10 seconds ago); the one that gave text becomes the
    // preferred source.
    std::optional<std::string> _copy_from_recent_external_windows();
    // Clears the clipboard if it still holds the captured text (or the program's own copy),
    // unless a capture is waiting for its copy or the latest capture did not go through the
    // clipboard.
    void _scrub_program_clipboard();
    // Scrubs now and again 0.12, 0.35 and 0.8 seconds later.
    void _schedule_clipboard_scrub();
    // When the window is still in front, its selection shrinks to a caret at its start:
    // through its accessible text where that can be done, else by one Left-arrow press
    // (never into a terminal).
    void _collapse_source_selection(std::optional<WindowHandle> window,
                                    const std::shared_ptr<TextRange>& range = nullptr);

    // ---- reading ----
    // Sets the toolbar's status: the English text translated into the interface language,
    // its placeholders filled from `values`. Never waits on the network: a text the tables
    // and the cache do not hold is shown in English at once and replaced by its translation
    // when that arrives, unless another status came meanwhile. The toolbar window has its
    // screen reader say the status (an error urgently) once, in the interface language: a
    // text that must be translated first is said when its translation arrives (in English
    // when none does), unless another status came meanwhile; a status equal to the one said
    // last is not said again.
    void _set_status(const std::string& english, bool is_error = false,
                     const StatusValues& values = {});
    // After `delay_seconds` the ready status with the hotkey; a new reset replaces a pending
    // one. It never replaces the status of a read: while the read it was asked for during is
    // in progress, that read's "Reading: " status comes back instead when the status set just
    // before the call still shows (else nothing changes; it is not said again); once another
    // read has begun since, it does nothing.
    void _schedule_caption_reset(double delay_seconds = detail::FOUND_RESET_SECONDS);
    // Background work still running (timers, reads of this object).
    std::size_t background_work() const;

    // ---- reading history: the "Recently read" list (reading/reading_history.hpp) ----

    // {"label", "at"} of every stored entry, newest first; the texts stay in the settings.
    Json get_reading_history();
    // Reads the entry at `index` of that list again, as a captured text is read. False when
    // a read is in progress, the index is not a whole number within the list, the entry has
    // no text, or reads cannot be started.
    bool read_from_history(const Json& index);

    // Starts the read of a text taken from the history (the reading controller's start of a
    // captured text); false when it refused (another read is starting). Empty while no
    // controller is wired: re-reading answers false.
    Guarded<std::function<bool(const std::string& text)>> history_read_start;

    // The text marked in one of the recent outside windows, for a text tool that opens to
    // start from: copied as the Play button copies it (that window becomes the preferred
    // source, the clipboard is scrubbed after), on a thread of this object, and handed to
    // `done` there; nullopt when none is marked. Nothing is read. `done` is not called once
    // this object is stopping.
    void copy_marked_text_for_tool(std::function<void(std::optional<std::string> text)> done);

    // ---- dialogs: each button calls the window manager's operation of the same name ----
    void open_translate();
    void open_settings();
    void open_summary();
    void open_search();
    void open_ocr();

  private:
    // ---- the controller's source of text ----
    std::optional<std::string> text_from_recent_windows() override;
    std::optional<std::string> text_marked_in_front(bool clipboard_fallback) override;
    std::optional<std::string> nothing_captured_status() override;
    void scrub_clipboard_soon() override { _schedule_clipboard_scrub(); }
    void scrub_clipboard() override { _scrub_program_clipboard(); }
    void collapse_selection(std::optional<WindowHandle> window,
                            const std::shared_ptr<TextRange>& range) override {
        _collapse_source_selection(window, range);
    }
    // The controller's events as the page sees them: statuses and patches.
    void on_read_event(const ReadEvent& event);

    std::optional<VoiceProfile> catalogue_profile(const std::string& key) const;
    std::shared_ptr<WebWindow> window() const { return _get_window ? _get_window() : nullptr; }
    CaptureServices capture_services();
    // The capture's text; a refusal is logged, and its route kept for the scrub and the
    // status.
    std::optional<std::string> take_capture(Capture capture);
    // Text as captured, made valid UTF-8 (and logged when it was not).
    std::string accept_captured(const std::string& text);
    std::string shown_hotkey() const;
    // `_set_status`; `announce` false shows the status without having it said (one that
    // comes back).
    void set_status(const std::string& english, bool is_error, const StatusValues& values,
                    bool announce);
    // Shows the status unless a newer one was set meanwhile; with `announce` the toolbar's
    // screen reader says it too, unless it is the text said last.
    void show_status(const std::string& text, bool is_error, std::uint64_t generation,
                     bool announce);
    // Has the toolbar's screen reader say the status shown; under `status_mutex_`.
    void announce_status_locked(const std::shared_ptr<WebWindow>& toolbar, const std::string& text,
                                bool is_error);
    void translate_status_later(const std::string& english, const std::string& language);
    // Keeps the worker so the destructor can wait for it.
    void keep(std::shared_ptr<Worker> worker);
    // Once the reading thread of the read that is over has ended, what it freed goes back to
    // the system.
    void release_memory_after_read();

    Desktop& desktop_;
    Keyboard* keyboard_ = nullptr;
    Clipboard* clipboard_ = nullptr;
    Accessibility* accessibility_ = nullptr;
    ProcessControl* process_ = nullptr;
    SpeechServices& speech_;
    Clock& clock_;
    Guarded<std::shared_ptr<Worker>> preview_thread_;
    // Set by stop_preview: the preview that ends next was stopped, it did not fail.
    std::atomic<bool> preview_stopped_{false};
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

    // The status shown now, as set: a translation that arrives late is applied to it only.
    struct CurrentStatus {
        std::string english;
        StatusValues values;
        bool is_error = false;
        std::string language;
        // To be said once its translation is there.
        bool unsaid = false;
    };
    std::mutex status_mutex_;
    std::uint64_t status_generation_ = 0;
    CurrentStatus current_status_;
    // The status the screen reader was given last.
    std::string announced_status_;
    // The latest read's "Reading: " status, and how many reads have shown theirs.
    std::optional<StatusLine> read_status_;
    std::uint64_t reads_shown_ = 0;
    // Texts (language, English) whose translation is being fetched.
    std::mutex pending_mutex_;
    std::set<std::pair<std::string, std::string>> pending_translations_;

    // How the latest capture went.
    std::atomic<CaptureRoute> last_route_{CaptureRoute::nothing};

    std::atomic<std::uint64_t> reset_generation_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex workers_mutex_;
    std::vector<std::shared_ptr<Worker>> workers_;

    // Last: its reads use everything above, and it is stopped first.
    ReadingController controller_;
};

// What start-up needs to build the toolbar's API on this platform.
ToolbarApiFactory toolbar_api_factory(Platform& platform);

}  // namespace lirevo
