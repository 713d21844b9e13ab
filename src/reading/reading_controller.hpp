#pragma once
// The reading controller: the one owner of a read's state and of the speech engine's pause
// and stop, for every read that starts from the toolbar (Play, the play/stop hotkey, a
// history entry). Its clients (the toolbar's script API, the hotkeys, later read-while-writing
// and a command line) give it inputs and take its events; none of them flips a flag of its
// own, so the page, the engine and the word marks cannot disagree.
//
// A read, end to end (play/stop hotkey on Linux), file by file and thread by thread:
//
//   keyboard hook thread
//     platform/linux/x11_keyboard.cpp   the release of the play/stop combination
//     core/shell/hotkeys.cpp            its registered callback
//     core/shell/window_lifecycle.cpp   on_play_stop_released: queues the press
//   polling thread
//     core/shell/window_lifecycle.cpp   _poll_once: hotkey_fired on the toolbar's API
//     reading/toolbar_api.cpp           hotkey_fired -> ReadingController::play_stop
//     reading/reading_controller.cpp    idle -> fetching; the capture through ReadCapture:
//     reading/toolbar_api.cpp             the copy from the application in front, with
//     reading/text_capture.cpp            the synthetic copy and the clipboard watch
//     reading/reading_controller.cpp    fetching -> reading; _start_reading: the read is
//     reading/reading_history.cpp         recorded in the history and the statistics;
//                                         the reading thread starts, then the marks thread
//   marks thread (beside the reading thread; the speech never waits for it)
//     reading/reading_controller.cpp    set_up_marks, through ReadHighlight:
//     wordtrack/source_highlight.cpp      the source's selection captured, the words
//     wordtrack/word_locator.cpp          that can be on screen located, and
//     wordtrack/word_track.cpp            the overlay sized and its base layer shown; the
//                                         marks join at the chunk playing by then
//   reading thread
//     speech/speech_engine.cpp          read_text_with_highlight (a synthesizer thread of
//                                         its own fetches chunks ahead); as each chunk's
//                                         audio starts, its word timings go
//     wordtrack/source_highlight.cpp      to the caption bar and to
//     wordtrack/word_walker.cpp           one walker thread for the chunk
//     reading/reading_controller.cpp    when the engine returns, on this same thread:
//                                         _on_read_done: reading -> idle, the final status
//   word-walker thread (one per chunk)
//     wordtrack/word_walker.cpp         each word made active when it is due
//     wordtrack/word_track.cpp          set_active_word: the checks of the source window,
//     wordtrack/frame_renderer.cpp        the word's frame rendered
//   overlay thread
//     platform/linux/x11_overlay.cpp    the frame pushed to the screen
//   toolkit's event thread
//     platform/linux/gtk_web.cpp        the page's patches: the controller's events, which
//                                         reading/toolbar_api.cpp turns into statuses and
//                                         patches on the thread that caused them
//
// The Play button runs the same from a page-call thread, and tries the two most recently
// used outside windows first. The pause hotkey calls `pause` on the keyboard hook thread
// through the shell's narrow view of this class (core/shell/reading_controls.hpp). Nothing
// watches the reading thread from outside: the end of a read is an event of the reading
// thread itself.
//
// States and inputs:
//
//   idle      no read of this controller. play / play_stop: fetching. A read's text given
//             directly (history): reading.
//   fetching  the text is being captured. Found: reading; nothing and no earlier text:
//             idle. A second play or play_stop is ignored; stop does nothing and pause says
//             there is nothing to pause (no speech yet).
//   reading   the read is set up or its speech runs. pause: paused; stop: stopping
//             (toolbar idle at once, "Stopped", which stays when the read's work ends);
//             play_stop: stopping (quietly); play is ignored; the end of speech or its
//             failure: idle with the final status. A stop before the speech has begun ends
//             the read as well: the engine never starts it.
//   paused    as reading, and pause resumes: reading.
//   stopping  the engine was told to stop and the read's work is ending. Its end: idle with
//             the final status. play / play_stop start the next capture at once (fetching);
//             the stopped read's end is still reported then, as the toolbar expects.
//
// Events go to every listener in the order they happened, one at a time (a listener must
// not subscribe from inside a call).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/settings_store.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"
#include "core/bridge/runtime_state.hpp"
#include "core/shell/reading_controls.hpp"
#include "platform/api/accessibility.hpp"
#include "platform/api/desktop.hpp"
#include "speech/speech_engine.hpp"

namespace lirevo {

namespace detail {
// The status shown after the Play button's "Found" and "No text found".
inline constexpr double FOUND_RESET_SECONDS = 0.85;
inline constexpr double NOT_FOUND_RESET_SECONDS = 0.9;
// How many characters of the text the "Reading: " status shows.
inline constexpr std::size_t STATUS_PREVIEW_CHARS = 60;
}  // namespace detail

// Status texts: English with placeholders. Only the fixed part is translated; the values put
// into "{preview}" and "{hotkey}" are never sent anywhere.
namespace status {
inline constexpr const char* READY = "Ready - mark text to read ({hotkey})";
inline constexpr const char* FINDING = "FINDING...";
inline constexpr const char* FOUND = "Found";
inline constexpr const char* NO_TEXT_FOUND = "No text found";
inline constexpr const char* FETCHING = "Fetching text...";
inline constexpr const char* USING_LAST = "Using last marked text";
inline constexpr const char* NO_TEXT_MARKED = "No text marked";
inline constexpr const char* TERMINAL_UNMARKED =
    "No text marked in the terminal (mark it with the mouse)";
inline constexpr const char* READING = "Reading: {preview}";
inline constexpr const char* FINISHED = "Finished reading ({hotkey})";
inline constexpr const char* READ_ERROR = "Error reading text";
inline constexpr const char* STOPPED = "Stopped";
inline constexpr const char* NOTHING_TO_PAUSE = "Nothing to pause";
inline constexpr const char* PAUSED = "Paused";
inline constexpr const char* RESUMED = "Resumed";
inline constexpr const char* PREVIEW_FAILED = "Voice preview failed";
inline constexpr const char* NO_SETTINGS = "Settings are not available yet";
}  // namespace status

// Values for the placeholders of a status text, by name without braces.
using StatusValues = std::vector<std::pair<std::string, std::string>>;

// The preview a "Reading: " status shows: white space runs one space, the ends trimmed, the
// first 60 characters and "..." when longer.
std::string status_preview(const std::string& text);

enum class ReadState { idle, fetching, reading, paused, stopping };
const char* to_string(ReadState state);

// What made an event happen.
enum class ReadInput {
    play,           // the Play button
    play_stop,      // the play/stop hotkey
    stop,           // the Stop button
    pause,          // pause or resume
    start_text,     // a given text read at once (a history entry)
    speech_ended,   // the read's work ended without an error
    speech_failed,  // the read's work ended and the engine reports an error
};
const char* to_string(ReadInput input);

// A status line: the English text, its placeholder values, whether it is an error, and when
// the ready status should replace it (nullopt: it stays).
struct StatusLine {
    std::string english;
    StatusValues values;
    bool is_error = false;
    std::optional<double> reset_after;
};

struct ReadEvent {
    enum class Kind {
        state,    // the state changed: `from` -> `to`
        status,   // a status line for the toolbar
        started,  // a read's speech is set up: the playback controls free, not paused
        sound,    // sound began (`on`) or stopped
        paused,   // paused (`on`) or resumed: the sound stops or goes on with it
        over,     // the read is over for the toolbar: the controls locked, not paused
    };
    Kind kind = Kind::state;
    ReadInput cause = ReadInput::play;
    // The state the event leaves (for `state`: the new one).
    ReadState from = ReadState::idle;
    ReadState to = ReadState::idle;
    bool on = false;
    StatusLine status;
};
const char* to_string(ReadEvent::Kind kind);

using ReadListener = std::function<void(const ReadEvent&)>;

// Where a read's text comes from. The toolbar's API gives it (the capture of marked text);
// without one every capture finds nothing and the last text is read again.
class ReadCapture {
  public:
    virtual ~ReadCapture() = default;
    // The Play button's capture: the text marked in one of the recent outside windows (that
    // window becomes the preferred source), made valid UTF-8; nullopt for none or blank.
    virtual std::optional<std::string> text_from_recent_windows() = 0;
    // The hotkey's capture: a copy from the application in front, or with
    // `clipboard_fallback` the clipboard's text; the window in front becomes the preferred
    // source. Made valid UTF-8; nullopt for none or blank.
    virtual std::optional<std::string> text_marked_in_front(bool clipboard_fallback) = 0;
    // After a hotkey capture that found nothing: the English status that says why, when it
    // is more than nothing marked (a terminal, which is sent no copy keys). The read then
    // stops there with that status as an error instead of reading the last text again.
    virtual std::optional<std::string> nothing_captured_status() { return std::nullopt; }
    // A captured text is about to be read: the clipboard is scrubbed now and soon after.
    virtual void scrub_clipboard_soon() = 0;
    // A read ended: the clipboard is scrubbed once.
    virtual void scrub_clipboard() = 0;
    // The marks are set up over the source's selection (`range`, as they located it): it
    // shrinks to a caret.
    virtual void collapse_selection(std::optional<WindowHandle> window,
                                    const std::shared_ptr<TextRange>& range) = 0;
};

// The word marks over the source application and the caption bar of a read. The word-track
// layer provides them; without one a read has neither.
class ReadHighlight {
  public:
    virtual ~ReadHighlight() = default;
    // A read starts: the walkers of an earlier one stop, the occurrence counts empty.
    virtual void begin_read() = 0;
    // Shows the caption bar for this read; false when there is none.
    virtual bool show_captions() = 0;
    // Locates the source window's selection and sets the marks up over it; true when they
    // are in use for this read. `collapse` is set to the source's selection when it should now
    // shrink to a caret. Runs on a thread of its own while the read's speech goes on: chunks
    // may arrive before it ends, and the read may end before it does (then no marks show).
    virtual bool setup_marks(std::optional<WindowHandle> source_window, const Json& settings,
                             std::shared_ptr<TextRange>& collapse) = 0;
    // A chunk's audio has started: the caption bar and the marks take its words. With
    // `marks` before the marks are set up, the latest chunk waits for them.
    virtual void chunk_words(const std::vector<WordTiming>& words, double chunk_start_ms,
                             bool captions, bool marks) = 0;
    virtual void set_paused(bool paused) = 0;
    // A read has stopped or ended: walkers stop, caption bar and marks hide.
    virtual void end_read() = 0;
    // The foreground window changed while the read is paused.
    virtual void foreground_changed_while_paused() = 0;
};

class ReadingController final : public ReadingControls {
  public:
    // `capture` may be null. Without `word_track` (no window manager) a read has neither
    // captions nor marks, whatever `highlight` holds.
    ReadingController(RuntimeState& state, SpeechEngine& engine, ReadCapture* capture,
                      bool word_track, Clock& clock = system_clock());
    // Stops a read of its own and waits (bounded) for its work to end.
    ~ReadingController() override;
    ReadingController(const ReadingController&) = delete;
    ReadingController& operator=(const ReadingController&) = delete;

    // ---- inputs ----
    // The Play button: reads the text marked in one of the two most recently used outside
    // windows, else what the clipboard holds. Ignored while speech sounds or a capture runs.
    void play();
    // The play/stop hotkey: stops speech in progress (the end of the read then gives the
    // finished status), else captures and reads.
    void play_stop() override;
    // The Stop button: ends speech in progress at once ("Stopped").
    void stop();
    // Pauses speech, or resumes it; "Nothing to pause" without speech.
    void pause() override;
    // Reads `text` at once, as a captured text is read; false (nothing changes) while
    // speech sounds or a capture runs.
    bool start(const std::string& text);
    bool is_reading() override;
    // Stops speech without a status (shutdown); a read of this controller goes to stopping.
    void stop_reading() override;

    // ---- what clients look at ----
    ReadState state() const;
    // Every event from now on, in order, on the thread that caused it.
    void subscribe(ReadListener listener);
    // The marks and caption bar of reads; empty: reads have neither.
    Guarded<std::shared_ptr<ReadHighlight>> highlight;
    // Stops a read and waits (bounded) for the work of this object; later inputs do nothing.
    void end_background_work();
    // Work of this object still running (reading threads, clipboard scrubs excepted).
    std::size_t background_work() const;

    // ---- the steps ----
    // Captures (the clipboard's text when `clipboard_fallback`, else a copy from the window
    // in front) and reads; in the fetching state.
    void _trigger_read(bool clipboard_fallback, ReadInput cause);
    // Records the read `id` (claimed: the state is reading), sets up captions and marks,
    // starts the reading thread.
    void _start_reading(const std::string& text, ReadInput cause, std::uint64_t id);
    // The reading thread's last step: the read `id` has ended.
    void _on_read_done(std::uint64_t id);
    // On a thread of its own beside the reading thread: the marks of the read `id` (claimed
    // after `stops_seen` stops), and the source's selection collapsed when they are in use
    // and the read still goes on.
    void set_up_marks(const std::shared_ptr<ReadHighlight>& highlight, const Json& settings,
                      std::uint64_t id, std::uint64_t stops_seen);

  private:
    // A read of this controller is reading or paused (its speech may not have begun yet).
    bool own_read_in_progress() const;
    // Moves from idle or stopping to fetching; false (ignored) from any other state.
    bool begin_fetch(ReadInput cause);
    // Numbers a new read and moves to reading; the end of any earlier read is no longer
    // reported. The _locked form: the caller holds `events_mutex_`.
    std::uint64_t claim_read(ReadInput cause);
    std::uint64_t claim_read_locked(ReadInput cause);
    // Changes the state and emits the change; the caller holds `events_mutex_`.
    void move_locked(ReadState to, ReadInput cause);
    // Emits one event; the caller holds `events_mutex_`.
    void emit_locked(ReadEvent event);
    void emit(ReadEvent event);
    void say(ReadInput cause, const char* english, bool is_error = false, StatusValues values = {},
             std::optional<double> reset_after = std::nullopt);
    void say_locked(ReadInput cause, const char* english, bool is_error = false,
                    StatusValues values = {}, std::optional<double> reset_after = std::nullopt);
    void clear_paused_flags();
    void end_highlight();
    std::string shown_hotkey() const;
    void keep(std::shared_ptr<Worker> worker);

    RuntimeState& state_;
    SpeechEngine& engine_;
    ReadCapture* capture_;
    bool word_track_;
    Clock& clock_;

    // Held while one input's events are delivered, so that listeners see them in order and
    // a Stop's "Stopped" always comes before the stopped read's final status.
    std::mutex events_mutex_;
    std::vector<ReadListener> listeners_;

    mutable std::mutex state_mutex_;
    ReadState read_state_ = ReadState::idle;
    // Numbers the reads started; the end of one that is not the latest is not reported.
    std::uint64_t read_id_ = 0;
    // The engine's stop count when the latest read was claimed: a stop after it ends that
    // read, even before its speech begins.
    std::uint64_t read_stops_seen_ = 0;
    // The latest read was ended by the Stop button: its end says nothing more.
    bool stopped_by_button_ = false;

    std::atomic<bool> closing_{false};
    mutable std::mutex workers_mutex_;
    std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace lirevo
