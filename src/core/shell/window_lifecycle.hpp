#pragma once
// Start-up, the polling loop, the toolbar window's own operations, and shutdown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "core/bridge/runtime_state.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/shell/hotkeys.hpp"
#include "core/shell/reading_controls.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/api/platform.hpp"
#include "speech/speech_services.hpp"

namespace lirevo {

// The toolbar's script API as the application core sees it. The reading controller derives
// from it; the three window operations belong to the toolbar from the start.
class ToolbarControl : public ScriptApi {
  public:
    ToolbarControl(RuntimeState& state, ToolbarGetter get_window, WindowManager* window_manager);

    // Sizes the toolbar to its page's measured content (CSS pixels, cut to whole ones, at the
    // page scale); the first call also shows the window, which is created hidden. Content
    // wider than the work area is told the width there is ("max_width" in CSS pixels), once
    // per width, and the window stays inside it. Once shown, a size that would reach out
    // of the work area moves the toolbar just far enough back inside (a popover that opens at
    // the bottom edge grows it upward), and it returns to where the user left it as soon as
    // the size fits there again.
    void resize_to_content(double width, double height);
    void minimize();
    // Where the user left the toolbar that is at `now`: its place before it was moved to keep
    // a grown size inside the work area, else `now`'s corner.
    std::pair<int, int> home_of(const Rect& now);
    // Moves the toolbar by a step of the page's keyboard move (the focused grip's arrow
    // keys); each step is at most MOVE_STEP_MAX pixels either way.
    void move_by(int dx, int dy);
    static constexpr int MOVE_STEP_MAX = 200;
    // Stops a read in progress, closes every dialog and destroys the toolbar window, which
    // starts the shutdown.
    void close_app();

    // Called every polling pass: records the foreground window if it is not our own, and
    // returns whether it recorded one.
    virtual bool track_last_external_window() = 0;
    // The play/stop action, on the polling thread.
    virtual void hotkey_fired() = 0;
    // Whether a read is in progress, and stopping it.
    virtual bool is_reading() { return false; }
    virtual void stop_reading() {}
    // Stops a read and waits for the object's background work, before the speech engine it
    // reads through goes away (pages may keep the object itself alive longer). Idempotent.
    virtual void end_background_work() {}
    // The reading controls behind the toolbar (the hotkeys' play/stop and pause); null when
    // the toolbar has none.
    virtual ReadingControls* reading_controls() { return nullptr; }

    bool shown_once() const { return _shown_once.load(); }

  protected:
    RuntimeState& state;
    ToolbarGetter _get_window;
    WindowManager* _window_manager;
    std::atomic<bool> _shown_once{false};

  private:
    void keep_in_work_area(WebWindow& window, int width, int height);
    std::mutex _placement_mutex;
    // Where the user left the toolbar, and where it was moved to keep a larger size inside the
    // work area (unset while it is at home).
    std::optional<std::pair<int, int>> _home;
    std::optional<std::pair<int, int>> _moved_to;
    // The last "max_width" told to the page.
    std::optional<int> _width_limit;
};

// Turns the polled key state and the release hook into play/stop presses, so that one
// press and release of the key toggles once however long it is held, whether the poll, the
// hook, or both saw it.
//
// The poll's query and its use are one step against the hook: a release that comes while the
// poll asks waits until the poll has taken (or not taken) the press, so a key state read just
// before the release and the release itself never both count.
class PlayStopEdge {
  public:
    // The key state of one polling pass; true when a new press should be acted on.
    bool on_poll(bool held);
    // The same, asking `query_held` for the state while the hook waits.
    bool poll(const std::function<bool()>& query_held);
    // The release hook fired; true when the press was not already taken by the poll.
    bool on_release();
    // The key state of the last pass.
    bool held() const { return was_held_.load(); }

  private:
    bool on_poll_locked(bool held);
    std::mutex mutex_;
    std::atomic<bool> was_held_{false};
    bool poll_took_press_ = false;
};

// ---- waiting between polling passes ----

// Where the polling loop waits between passes when the platform reports its changes: any
// thread may `notify`, and a notification that comes while no one waits is kept for the
// next wait.
class PollWake {
  public:
    void notify();
    // True when notified (or a notification was pending), false when the time ran out.
    bool wait_for(std::chrono::milliseconds bound);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
};

// The toolbar's position from the settings, or nullopt to centre it: the saved point is
// kept when it lies on some connected screen, edges included.
std::optional<std::pair<int, int>> _resolve_toolbar_position(
    const Json& settings, const std::optional<std::vector<Screen>>& screens);

// The hotkey table from the settings; a settings file without a "hotkeys" object carries
// its single "hotkey" over to play/stop.
HotkeyTable _resolve_hotkeys(const Json& settings);

// What `run` needs to build the toolbar's script API.
using ToolbarApiFactory = std::function<std::shared_ptr<ToolbarControl>(
    RuntimeState&, ToolbarGetter, WindowManager&, SpeechServices&)>;

// Makes the online voice's client once the services file has been read.
using OnlineVoiceFactory = std::function<std::unique_ptr<OnlineSynthesizer>()>;

// The program's lifetime state: the toolbar window and the two flags of the polling loop.
class WindowLifecycle {
  public:
    // `make_online_voice` may be empty: the real client, configured from the services file.
    WindowLifecycle(Platform& platform, Clock& clock = system_clock(),
                    OnlineVoiceFactory make_online_voice = {});
    ~WindowLifecycle();

    static constexpr std::chrono::milliseconds POLL_INTERVAL{25};
    // Names a file for the timing trace (base/trace.hpp); unset, there is none.
    static constexpr const char* TRACE_FILE_ENV = "LIREVO_TRACE_FILE";
    // The longest wait between passes while the keyboard and the desktop report their
    // changes and nothing else needs the regular interval.
    static constexpr std::chrono::milliseconds POLL_IDLE_BOUND{1000};

    // The whole start-up; returns when the event loop has ended (0, or 1 when it failed).
    int run(const ToolbarApiFactory& make_toolbar_api);

    std::shared_ptr<WebWindow> _get_toolbar_window() const;
    // One pass of the polling loop (without its sleep); true when it recorded an outside
    // window in front.
    bool _poll_once();
    void _poll_loop();
    // The shutdown, on the toolbar window's closing event.
    void _cleanup();
    // The release hook of the play/stop hotkey.
    void on_play_stop_released();

    // One copy per user: true when this start is the one that runs; a second start brings the
    // running toolbar to the front instead (and `run` returns 0 at once).
    bool _claim_single_instance();
    // Another start asked for the front: shows and raises the toolbar once it has been shown.
    void _raise_toolbar();
    // The system asks the program to end (SIGTERM, SIGINT, SIGHUP): the same orderly shutdown
    // as the toolbar's close control, from a thread of its own. Repeats are ignored.
    void _on_end_request();
    // The dialogs' script API makers, handed to the window manager; set before `run`.
    DialogFactories dialog_factories;

    std::atomic<bool> _poll_stop{false};
    std::atomic<bool> _hotkey_queued{false};

    RuntimeState* state() { return state_.get(); }
    WindowManager* window_manager() { return window_manager_.get(); }
    ToolbarControl* toolbar_api() { return toolbar_api_.get(); }
    Hotkeys* hotkeys() { return hotkeys_.get(); }
    SpeechEngine* speech() { return speech_.get(); }
    VoiceCatalogue* voice_catalogue() { return catalogue_.get(); }
    // The polling thread, once started (tests wait for it before tearing down).
    std::shared_ptr<Worker> poll_thread() const { return poll_thread_.get(); }
    // The start-up's update check, once started.
    std::shared_ptr<Worker> update_thread() const { return update_thread_.get(); }

  private:
    void register_hotkeys();
    // The wait after a pass (see `_poll_loop`); `saw_external` tells whether the pass
    // recorded an outside window in front.
    void wait_for_next_pass(bool saw_external);
    // Asks the keyboard and the desktop to report their changes to `poll_wake_`.
    void watch_platform_changes();

    Platform& platform_;
    Clock& clock_;
    OnlineVoiceFactory make_online_voice_;
    std::unique_ptr<OnlineSynthesizer> online_voice_;
    std::unique_ptr<SpeechEngine> speech_;
    std::unique_ptr<VoiceCatalogue> catalogue_;
    std::unique_ptr<SpeechServices> speech_services_;
    Guarded<std::shared_ptr<WebWindow>> _toolbar_window;
    std::unique_ptr<RuntimeState> state_;
    std::unique_ptr<WindowManager> window_manager_;
    std::shared_ptr<ToolbarControl> toolbar_api_;
    std::shared_ptr<Hotkeys> hotkeys_;
    PlayStopEdge play_stop_edge_;
    PollWake poll_wake_;
    std::atomic<bool> changes_watched_{false};  // keyboard and desktop both report changes
    Guarded<std::shared_ptr<Worker>> poll_thread_;
    Guarded<std::shared_ptr<Worker>> update_thread_;
    std::atomic<bool> end_requested_{false};
};

}  // namespace lirevo
