#include "core/shell/window_lifecycle.hpp"

#include <algorithm>
#include <cmath>

#include "base/service_config.hpp"
#include "base/settings_model.hpp"
#include "base/trace.hpp"
#include "core/shell/update_check.hpp"
#include "core/shell/window_placement.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"

namespace lirevo {

namespace detail {
inline constexpr const char* TOOLBAR_TITLE = "Lirevo";
inline constexpr const char* TOOLBAR_PAGE = "index.html";
inline constexpr int TOOLBAR_WIDTH = 900;
inline constexpr int TOOLBAR_HEIGHT = 170;
}  // namespace detail

// ---- the toolbar window's own operations ----

ToolbarControl::ToolbarControl(RuntimeState& state_, ToolbarGetter get_window,
                               WindowManager* window_manager)
    : ScriptApi("toolbar"),
      state(state_),
      _get_window(std::move(get_window)),
      _window_manager(window_manager) {
    expose("resize_to_content", &ToolbarControl::resize_to_content, this);
    expose("minimize", &ToolbarControl::minimize, this);
    expose("move_by", &ToolbarControl::move_by, this);
    expose("close_app", &ToolbarControl::close_app, this);
}

void ToolbarControl::resize_to_content(double width, double height) {
    auto window = _get_window ? _get_window() : nullptr;
    if (!window) return;
    // A page that measured nothing (or garbage) must not shrink the window to nothing.
    if (!(width >= 1 && height >= 1)) return;
    constexpr double most = 100000;
    width = std::min(width, most);
    height = std::min(height, most);
    // The page measures in CSS pixels; the system's text scale zooms it.
    const double scale = _window_manager ? _window_manager->page_scale() : 1.0;
    int w = static_cast<int>(std::ceil(std::floor(width) * scale));
    const int h = static_cast<int>(std::ceil(std::floor(height) * scale));
    if (const auto area = _window_manager ? _window_manager->toolbar_work_area() : std::nullopt) {
        // Wider than the work area: the page wraps its buttons to the width there is (it
        // reports its new size), and the window never grows past the area meanwhile.
        const int limit = static_cast<int>(std::floor(area->width / scale));
        bool tell = false;
        {
            std::lock_guard lock(_placement_mutex);
            if (width > limit && _width_limit != limit) {
                _width_limit = limit;
                tell = true;
            }
        }
        if (tell) push_state(window, {{"max_width", limit}});
        w = std::min(w, area->width);
    }
    // Before its first show the toolkit still places the window itself.
    if (_shown_once) keep_in_work_area(*window, w, h);
    window->resize(w, h);
    log_info("Toolbar resized to " + std::to_string(w) + "x" + std::to_string(h));
    if (!_shown_once.exchange(true)) window->show();
}

void ToolbarControl::keep_in_work_area(WebWindow& window, int width, int height) {
    const auto area = _window_manager ? _window_manager->toolbar_work_area() : std::nullopt;
    const auto now = window.rect();
    if (!area || !now) return;
    std::lock_guard lock(_placement_mutex);
    // Moved since this object last moved it (a drag, the keyboard): its place now is home.
    if (!_home || !_moved_to || _moved_to->first != now->x || _moved_to->second != now->y) {
        _home = std::pair{now->x, now->y};
        _moved_to.reset();
    }
    const Rect wanted{_home->first, _home->second, width, height};
    const Rect kept = keep_inside(wanted, *area);
    if (kept.x == now->x && kept.y == now->y) return;
    (void)window.move(kept.x, kept.y);
    if (kept.x == _home->first && kept.y == _home->second) {
        _moved_to.reset();
    } else {
        _moved_to = std::pair{kept.x, kept.y};
    }
}

std::pair<int, int> ToolbarControl::home_of(const Rect& now) {
    std::lock_guard lock(_placement_mutex);
    if (_home && _moved_to && _moved_to->first == now.x && _moved_to->second == now.y)
        return *_home;
    return {now.x, now.y};
}

void ToolbarControl::minimize() {
    if (auto window = _get_window ? _get_window() : nullptr) window->minimize();
}

void ToolbarControl::move_by(int dx, int dy) {
    auto window = _get_window ? _get_window() : nullptr;
    if (!window) return;
    const auto rect = window->rect();
    if (!rect) return;
    dx = std::clamp(dx, -MOVE_STEP_MAX, MOVE_STEP_MAX);
    dy = std::clamp(dy, -MOVE_STEP_MAX, MOVE_STEP_MAX);
    window->move(rect->x + dx, rect->y + dy);
}

void ToolbarControl::close_app() {
    auto window = _get_window ? _get_window() : nullptr;
    if (!window) return;
    if (is_reading()) stop_reading();
    if (_window_manager) _window_manager->close_all_dialogs();
    window->destroy();
}

// ---- play/stop presses ----

bool PlayStopEdge::on_poll(bool held) {
    std::lock_guard lock(mutex_);
    return on_poll_locked(held);
}

bool PlayStopEdge::poll(const std::function<bool()>& query_held) {
    std::lock_guard lock(mutex_);
    return on_poll_locked(query_held());
}

bool PlayStopEdge::on_poll_locked(bool held) {
    const bool was = was_held_.exchange(held);
    if (held && !was) {
        poll_took_press_ = true;
        return true;
    }
    return false;
}

bool PlayStopEdge::on_release() {
    std::lock_guard lock(mutex_);
    return !std::exchange(poll_took_press_, false);
}

// ---- settings at start-up ----

namespace {

// A saved coordinate: a whole number that fits an int; anything else counts as absent.
std::optional<int> saved_coordinate(const Json& settings, SettingKey key) {
    const auto value = setting_whole_or_none(settings, key);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

std::optional<std::pair<int, int>> _resolve_toolbar_position(
    const Json& settings, const std::optional<std::vector<Screen>>& screens) {
    const auto x = saved_coordinate(settings, SettingKey::toolbar_x);
    const auto y = saved_coordinate(settings, SettingKey::toolbar_y);
    if (!x || !y || !screens) return std::nullopt;
    for (const Screen& s : *screens) {
        // Both ends inclusive: a point on the right or bottom edge still counts.
        const long left = s.x, top = s.y, right = long(s.x) + s.width,
                   bottom = long(s.y) + s.height;
        if (left <= *x && *x <= right && top <= *y && *y <= bottom) return std::pair{*x, *y};
    }
    return std::nullopt;
}

HotkeyTable _resolve_hotkeys(const Json& settings) {
    HotkeyTable table;
    const Json hotkeys = setting_value(settings, SettingKey::hotkeys);
    if (hotkeys.is_object()) {
        for (const char* action : HOTKEY_ACTIONS) {
            auto entry = hotkeys.find(action);
            std::string combination;
            if (entry != hotkeys.end() && entry->is_string())
                combination = entry->get<std::string>();
            table.emplace_back(action, combination);
        }
        return table;
    }
    for (const char* action : HOTKEY_ACTIONS) table.emplace_back(action, "");
    table.front().second = setting_text(settings, SettingKey::hotkey);
    return table;
}

// ---- the lifecycle ----

WindowLifecycle::WindowLifecycle(Platform& platform, Clock& clock,
                                 OnlineVoiceFactory make_online_voice)
    : platform_(platform), clock_(clock), make_online_voice_(std::move(make_online_voice)) {}

WindowLifecycle::~WindowLifecycle() {
    // The hotkeys call into the window manager and this object, which go now.
    if (hotkeys_) hotkeys_->detach();
    // The toolbar's API may outlive this object (its window holds it), the engine does not.
    try {
        if (toolbar_api_) toolbar_api_->end_background_work();
    } catch (...) {
        // Nothing is left to stop it: the engine it would report to is going too.
    }
    // The update check opens its notice through the window manager: let it end first (its
    // request is bounded).
    if (auto update = update_thread_.get()) {
        (void)update->wait_for(detail::UPDATE_CHECK_TIMEOUT + std::chrono::seconds(2));
    }
    // The platform outlives this object: its event threads must not call into it any more.
    if (changes_watched_) {
        platform_.keyboard->watch_changes({});
        platform_.desktop->watch_changes({});
    }
}

std::shared_ptr<WebWindow> WindowLifecycle::_get_toolbar_window() const {
    return _toolbar_window.get();
}

int WindowLifecycle::run(const ToolbarApiFactory& make_toolbar_api) {
    // 1. Physical pixels everywhere.
    (void)platform_.desktop->make_dpi_aware();

    // 2. The log and settings live in the folder the platform names.
    configure_persistence(platform_.paths->settings_dir(), platform_.user_store.get(),
                          platform_.paths->executable_path(), platform_.make_file_lock);
    configure_localization(platform_.paths->per_user_dir());
    if (const auto trace = platform_.paths->env(TRACE_FILE_ENV); trace && !trace->empty()) {
        configure_trace(*trace);
    }
    log_info(std::string(60, '='));
    log_info("Lirevo starting up");
    if (!_claim_single_instance()) return 0;
    const auto services_file = platform_.paths->env(SERVICES_FILE_ENV);
    configure_services(services_file && !services_file->empty()
                           ? std::filesystem::path(*services_file)
                           : platform_.paths->resource_dir() / "config" / SERVICES_FILE);

    // 3. The images are shipped inside the web folder; nothing to link.

    // 4-6. The runtime state, filled from the settings.
    state_ = std::make_unique<RuntimeState>(clock_);
    const Json settings = load_settings();
    state_->hotkeys.set(_resolve_hotkeys(settings));
    state_->speed = static_cast<int>(setting_whole(settings, SettingKey::speed));
    state_->volume = static_cast<int>(setting_whole(settings, SettingKey::volume));
    online_voice_ =
        make_online_voice_
            ? make_online_voice_()
            : std::make_unique<OnlineVoiceClient>(
                  online_voice_config_from_services(),
                  OnlineVoiceNetwork{platform_.http, platform_.make_websocket, platform_.digest});
    // The interface texts are translated over the platform's HTTP client.
    set_online_translation_http(platform_.http);
    speech_ = std::make_unique<SpeechEngine>(*platform_.music, *platform_.local_voice,
                                             *online_voice_, platform_.paths->temp_dir(), clock_);
    catalogue_ = std::make_unique<VoiceCatalogue>(*online_voice_, *platform_.local_voice,
                                                  system_locale(*platform_.paths));
    speech_services_ = std::make_unique<SpeechServices>(SpeechServices{*speech_, *catalogue_});
    speech_->set_speech_volume(state_->volume / 100.0);
    state_->app_language.set(setting_text(settings, SettingKey::app_language));
    state_->status_text.set(translate_text(state_->status_text.get(), state_->app_language.get()));

    // 7. Where the toolbar goes.
    const auto position = _resolve_toolbar_position(settings, platform_.web->screens());
    const bool on_top = setting_flag(settings, SettingKey::always_on_top);

    // 8. The window manager and the toolbar's API, which find the toolbar through a getter.
    ToolbarGetter getter = [this] { return _get_toolbar_window(); };
    window_manager_ = std::make_unique<WindowManager>(*state_, getter, platform_.web.get(),
                                                      speech_.get(), dialog_factories);
    toolbar_api_ = make_toolbar_api(*state_, getter, *window_manager_, *speech_services_);
    window_manager_->toolbar_api.set(toolbar_api_);
    if (ReadingControls* controls = toolbar_api_ ? toolbar_api_->reading_controls() : nullptr) {
        // Shares the toolbar API's ownership: the controls live as long as it does.
        window_manager_->reading_controls.set(
            std::shared_ptr<ReadingControls>(toolbar_api_, controls));
    }

    // 9-10. The toolbar window, hidden until its page has measured itself.
    platform_.web->set_drag_region_self_only(true);
    WindowOptions options;
    options.title = detail::TOOLBAR_TITLE;
    options.page = detail::TOOLBAR_PAGE;
    options.width = detail::TOOLBAR_WIDTH;
    options.height = detail::TOOLBAR_HEIGHT;
    if (position) {
        options.x = position->first;
        options.y = position->second;
    }
    options.frameless = true;
    options.on_top = on_top;
    options.resizable = false;
    options.hidden = true;
    options.native_ambient = true;
    options.api = toolbar_api_;
    auto window = platform_.web->create_window(options);
    if (!window) {
        log_error("Could not create the toolbar window");
        _poll_stop = true;
        return 1;
    }
    _toolbar_window.set(window);
    window->set_closing_handler([this] { _cleanup(); });
    if (platform_.process) platform_.process->on_end_request([this] { _on_end_request(); });

    // 11. Every global hotkey, then the mouse gesture.
    register_hotkeys();

    // 12. The polling thread.
    watch_platform_changes();
    poll_thread_.set(start_worker([this] { _poll_loop(); }));

    // 13. The one-shot update check, on a thread of its own.
    if (auto http = platform_.http) {
        update_thread_.set(
            start_worker([this, http] { _check_for_update_async(*window_manager_, *http); }));
    }

    // 14-15. The event loop, until the windows are gone.
    const bool ok = platform_.web->run_event_loop(/*developer_tools=*/false);
    _poll_stop = true;
    poll_wake_.notify();
    return ok ? 0 : 1;
}

// ---- one copy per user, and ending on the system's request ----

bool WindowLifecycle::_claim_single_instance() {
    if (!platform_.process) return true;
    std::string error;
    switch (platform_.process->claim_single_instance(error)) {
        case ProcessControl::Claim::first:
            if (!error.empty())
                log_error("Later starts cannot bring this toolbar to the front: " + error);
            platform_.process->on_raise_request([this] { _raise_toolbar(); });
            return true;
        case ProcessControl::Claim::already_running:
            if (platform_.process->raise_running_instance()) {
                log_info("Lirevo is already running; brought its toolbar to the front");
            } else {
                log_error("Lirevo is already running, but its toolbar could not be reached");
            }
            return false;
        case ProcessControl::Claim::failed:
            log_error("Could not tell whether Lirevo is already running (" + error +
                      "); starting anyway");
            return true;
    }
    return true;
}

void WindowLifecycle::_raise_toolbar() {
    // Before its first paint the toolbar shows itself; raising it then would show it blank.
    auto window = _get_toolbar_window();
    if (window && toolbar_api_ && toolbar_api_->shown_once()) window->show();
}

void WindowLifecycle::_on_end_request() {
    if (end_requested_.exchange(true)) return;
    log_info("Ending on the system's request");
    // As the page's close control does, off the toolkit's thread: stopping a read may wait.
    (void)start_worker([this] {
        if (toolbar_api_) toolbar_api_->close_app();
    });
}

void WindowLifecycle::register_hotkeys() {
    hotkeys_ = std::make_shared<Hotkeys>(
        *platform_.keyboard, *platform_.mouse, *platform_.clipboard, clock_,
        [this] { on_play_stop_released(); }, platform_.accessibility.get(),
        platform_.desktop.get());
    window_manager_->hotkeys.set(hotkeys_);
    hotkeys_->set_exclusive(setting_flag(load_settings(), SettingKey::exclusive_hotkeys));
    // A combination that cannot be registered is skipped (the polling loop still watches the
    // play/stop one).
    hotkeys_->_register_all_hotkeys(*state_, *window_manager_);
    hotkeys_->_register_mouse_hotkey(*window_manager_);
}

void WindowLifecycle::on_play_stop_released() {
    if (play_stop_edge_.on_release()) {
        trace_event("play_stop_release");
        _hotkey_queued = true;
        poll_wake_.notify();
    }
}

bool WindowLifecycle::_poll_once() {
    if (!toolbar_api_) return false;
    // A pass of the polling worker: what the toolbar's API throws ends only its own step, and
    // the next pass tries again.
    bool saw_external = false;
    try {
        saw_external = toolbar_api_->track_last_external_window();
    } catch (...) {
        // The foreground window is looked at again in the next pass.
    }
    const std::string hotkey = state_->hotkey();
    if (play_stop_edge_.poll(
            [&] { return platform_.keyboard->is_combination_held(hotkey).value_or(false); })) {
        trace_event("play_stop_press");
        _hotkey_queued = true;
    }
    // Cleared before the call, so a press during the call is handled on the next pass.
    if (_hotkey_queued.exchange(false)) {
        try {
            trace_event("hotkey_fired");
            toolbar_api_->hotkey_fired();
        } catch (...) {
            // This press is dropped; the next one is handled afresh.
        }
    }
    return saw_external;
}

void WindowLifecycle::_poll_loop() {
    // Whether the pass saw an outside window comes from the pass itself: the time it records
    // can equal the one before (a clock that did not move between passes).
    while (!_poll_stop) wait_for_next_pass(_poll_once());
}

// ---- waiting between passes ----
//
// A pass asks the keyboard whether the play/stop keys are held and the desktop which window
// is in front. When both keep that state from events and report its changes, the loop waits
// for a change instead of waking every 25 ms: a press, a release and a change of the
// foreground window are each seen within the interval as before (sooner, in fact), and a
// press queued by the release hook wakes the loop too. The regular interval stays while the
// play/stop keys are held (as the pass saw them), and for platforms that report nothing.
//
// Time is the one thing a pass records without a change: while an outside window is in
// front each pass refreshes when it was last seen. With the wait, the refresh that a 25 ms
// pass would have made just before the window lost the foreground is made when the change
// wakes the loop, before the pass that sees the new window; and at most `POLL_IDLE_BOUND`
// passes while the window stays in front.

void PollWake::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    changed_.notify_all();
}

bool PollWake::wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const bool notified = changed_.wait_for(lock, bound, [this] { return pending_; });
    pending_ = false;
    return notified;
}

void WindowLifecycle::watch_platform_changes() {
    auto wake = [this] { poll_wake_.notify(); };
    const bool keys = platform_.keyboard->watch_changes(wake);
    const bool foreground = platform_.desktop->watch_changes(wake);
    trace_event("poll_wait", keys && foreground ? "changes" : "interval");
    if (keys && foreground) {
        changes_watched_ = true;
        return;
    }
    // One of them must be polled anyway: take the other's reports back.
    if (keys) platform_.keyboard->watch_changes({});
    if (foreground) platform_.desktop->watch_changes({});
}

void WindowLifecycle::wait_for_next_pass(bool saw_external) {
    if (!changes_watched_ || play_stop_edge_.held()) {
        clock_.sleep_for(POLL_INTERVAL);
        return;
    }
    if (_poll_stop || _hotkey_queued) return;
    if (!poll_wake_.wait_for(POLL_IDLE_BOUND) || !saw_external || !state_) return;
    // The window the last pass saw in front was there until the change that woke the loop.
    const auto window = state_->last_external_hwnd.get();
    if (!window) return;
    const double now = clock_.wall_seconds();
    state_->last_external_hwnd_time = now;
    state_->recent_external_hwnds.with([&](auto& queue) {
        if (!queue.empty() && queue.back().first == *window) queue.back().second = now;
    });
}

void WindowLifecycle::_cleanup() {
    // Each step runs even when the one before failed. The platform and the settings store
    // never throw; the toolbar's API and the window manager may.
    platform_.keyboard->remove_all_hooks();
    if (auto window = _get_toolbar_window()) {
        if (auto rect = window->rect()) {
            // Moved up only while a popover is open: where the user left it is saved.
            const auto at =
                toolbar_api_ ? toolbar_api_->home_of(*rect) : std::pair{rect->x, rect->y};
            (void)update_settings([&](Json& settings) {
                settings["toolbar_x"] = at.first;
                settings["toolbar_y"] = at.second;
            });
        }
    }
    try {
        if (toolbar_api_ && toolbar_api_->is_reading()) toolbar_api_->stop_reading();
    } catch (...) {
        // The program is ending: the read ends with it.
    }
    try {
        if (window_manager_) {
            window_manager_->close_all_dialogs();
            window_manager_->close_caption_overlay();
        }
    } catch (...) {
        // The program is ending: its windows go with the toolkit.
    }
}

}  // namespace lirevo
