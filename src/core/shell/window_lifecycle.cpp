#include "core/shell/window_lifecycle.hpp"

#include <cmath>
#include <limits>

#include "base/service_config.hpp"
#include "language/localization.hpp"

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
    expose("close_app", &ToolbarControl::close_app, this);
}

void ToolbarControl::resize_to_content(double width, double height) {
    auto window = _get_window ? _get_window() : nullptr;
    if (!window) return;
    // A page that measured nothing (or garbage) must not shrink the window to nothing.
    if (!(width >= 1 && height >= 1)) return;
    constexpr double most = 100000;
    const int w = static_cast<int>(std::min(width, most));
    const int h = static_cast<int>(std::min(height, most));
    window->resize(w, h);
    log_info("Toolbar resized to " + std::to_string(w) + "x" + std::to_string(h));
    if (!_shown_once.exchange(true)) window->show();
}

void ToolbarControl::minimize() {
    if (auto window = _get_window ? _get_window() : nullptr) window->minimize();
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
    const bool was = was_held_.exchange(held);
    if (held && !was) {
        poll_took_press_ = true;
        return true;
    }
    return false;
}

bool PlayStopEdge::on_release() { return !poll_took_press_.exchange(false); }

// ---- settings at start-up ----

namespace {

// A saved coordinate: a whole number that fits an int; anything else counts as absent.
std::optional<int> saved_coordinate(const Json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

template <typename T>
T setting_or(const Json& settings, const char* key, T fallback) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return fallback;
    try {
        if constexpr (std::is_same_v<T, bool>) {
            return it->is_boolean() ? it->get<bool>() : fallback;
        } else if constexpr (std::is_same_v<T, int>) {
            if (!it->is_number()) return fallback;
            const double value = it->get<double>();
            if (!std::isfinite(value) || std::fabs(value) > 1e9) return fallback;
            return static_cast<int>(value);
        } else {
            return it->is_string() ? it->get<std::string>() : fallback;
        }
    } catch (...) {
        return fallback;
    }
}

}  // namespace

std::optional<std::pair<int, int>> _resolve_toolbar_position(
    const Json& settings, const std::optional<std::vector<Screen>>& screens) {
    const auto x = saved_coordinate(settings, "toolbar_x");
    const auto y = saved_coordinate(settings, "toolbar_y");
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
    auto hotkeys = settings.find("hotkeys");
    if (hotkeys != settings.end() && hotkeys->is_object()) {
        for (const char* action : HOTKEY_ACTIONS) {
            auto entry = hotkeys->find(action);
            std::string combination;
            if (entry != hotkeys->end() && entry->is_string())
                combination = entry->get<std::string>();
            table.emplace_back(action, combination);
        }
        return table;
    }
    for (const char* action : HOTKEY_ACTIONS) table.emplace_back(action, "");
    table.front().second = setting_or<std::string>(settings, "hotkey", "f8");
    return table;
}

// ---- the lifecycle ----

namespace {
// Stands in for a platform without a music stream: every read falls back to the local voice.
class NoMusicStream final : public MusicStream {
  public:
    Status open() override { return Status::failure("no audio library on this platform"); }
    Status load(const std::filesystem::path&) override { return Status::failure("no audio"); }
    void set_volume(double) override {}
    Status play_once() override { return Status::failure("no audio"); }
    bool playing() override { return false; }
    bool paused() override { return false; }
    void pause() override {}
    void resume() override {}
    void halt() override {}
    void free() override {}
};
}  // namespace

WindowLifecycle::WindowLifecycle(Platform& platform, Clock& clock,
                                 OnlineVoiceFactory make_online_voice)
    : platform_(platform), clock_(clock), make_online_voice_(std::move(make_online_voice)) {}

WindowLifecycle::~WindowLifecycle() = default;

std::shared_ptr<WebWindow> WindowLifecycle::_get_toolbar_window() const {
    return _toolbar_window.get();
}

int WindowLifecycle::run(const ToolbarApiFactory& make_toolbar_api) {
    // 1. Physical pixels everywhere.
    (void)platform_.desktop->make_dpi_aware();

    // 2. The log and settings live in the folder the platform names.
    configure_persistence(platform_.paths->settings_dir(), platform_.user_store.get(),
                          platform_.paths->executable_path());
    configure_localization(platform_.paths->per_user_dir());
    log_info(std::string(60, '='));
    log_info("Lirevo starting up");
    const auto services_file = platform_.paths->env(SERVICES_FILE_ENV);
    configure_services(services_file && !services_file->empty()
                           ? std::filesystem::path(*services_file)
                           : platform_.paths->resource_dir() / "config" / SERVICES_FILE);

    // 3. The images are shipped inside the web folder; nothing to link.

    // 4-6. The runtime state, filled from the settings.
    state_ = std::make_unique<RuntimeState>(clock_);
    const Json settings = load_settings();
    state_->hotkeys.set(_resolve_hotkeys(settings));
    state_->speed = setting_or<int>(settings, "speed", 160);
    state_->volume = setting_or<int>(settings, "volume", 100);
    online_voice_ = make_online_voice_
                        ? make_online_voice_()
                        : std::make_unique<OnlineVoiceClient>(online_voice_config_from_services());
    MusicStream* music = platform_.music.get();
    if (!music) {
        missing_music_ = std::make_unique<NoMusicStream>();
        music = missing_music_.get();
    }
    speech_ = std::make_unique<SpeechEngine>(*music, *platform_.local_voice, *online_voice_,
                                             platform_.paths->temp_dir(), clock_);
    catalogue_ = std::make_unique<VoiceCatalogue>(*online_voice_, *platform_.local_voice);
    speech_services_ = std::make_unique<SpeechServices>(SpeechServices{*speech_, *catalogue_});
    speech_->set_speech_volume(state_->volume / 100.0);
    state_->app_language.set(setting_or<std::string>(settings, "app_language", "en"));
    state_->status_text.set(translate_text(state_->status_text.get(), state_->app_language.get()));

    // 7. Where the toolbar goes.
    const auto position = _resolve_toolbar_position(settings, platform_.web->screens());
    const bool on_top = setting_or<bool>(settings, "always_on_top", true);

    // 8. The window manager and the toolbar's API, which find the toolbar through a getter.
    ToolbarGetter getter = [this] { return _get_toolbar_window(); };
    window_manager_ = std::make_unique<WindowManager>(*state_, getter, platform_.web.get(),
                                                      speech_.get(), dialog_factories);
    toolbar_api_ = make_toolbar_api(*state_, getter, *window_manager_, *speech_services_);
    window_manager_->toolbar_api.set(toolbar_api_);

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
    options.api = toolbar_api_;
    auto window = platform_.web->create_window(options);
    if (!window) {
        log_error("Could not create the toolbar window");
        _poll_stop = true;
        return 1;
    }
    _toolbar_window.set(window);
    window->set_closing_handler([this] { _cleanup(); });

    // 11. Global hotkeys.
    register_hotkeys();

    // 12. The polling thread.
    poll_thread_.set(start_worker([this] { _poll_loop(); }));

    // 14-15. The event loop, until the windows are gone.
    bool ok = false;
    try {
        ok = platform_.web->run_event_loop(/*developer_tools=*/false);
    } catch (...) {
        ok = false;
    }
    _poll_stop = true;
    return ok ? 0 : 1;
}

void WindowLifecycle::register_hotkeys() {
    const std::string combination = state_->hotkey();
    HotkeyId id = 0;
    // A combination that cannot be registered is skipped; the polling loop still watches it.
    (void)platform_.keyboard->register_hotkey(
        combination, [this] { on_play_stop_released(); }, id);
}

void WindowLifecycle::on_play_stop_released() {
    if (play_stop_edge_.on_release()) _hotkey_queued = true;
}

void WindowLifecycle::_poll_once() {
    if (!toolbar_api_) return;
    try {
        toolbar_api_->track_last_external_window();
    } catch (...) {
    }
    bool held = false;
    try {
        held = platform_.keyboard->is_combination_held(state_->hotkey()).value_or(false);
    } catch (...) {
        held = false;
    }
    if (play_stop_edge_.on_poll(held)) _hotkey_queued = true;
    // Cleared before the call, so a press during the call is handled on the next pass.
    if (_hotkey_queued.exchange(false)) {
        try {
            toolbar_api_->hotkey_fired();
        } catch (...) {
        }
    }
}

void WindowLifecycle::_poll_loop() {
    while (!_poll_stop) {
        _poll_once();
        clock_.sleep_for(POLL_INTERVAL);
    }
}

void WindowLifecycle::_cleanup() {
    // Each step runs even when the one before failed.
    try {
        platform_.keyboard->remove_all_hooks();
    } catch (...) {
    }
    try {
        if (auto window = _get_toolbar_window()) {
            if (auto rect = window->rect()) {
                Json settings = load_settings();
                settings["toolbar_x"] = rect->x;
                settings["toolbar_y"] = rect->y;
                save_settings(settings);
            }
        }
    } catch (...) {
    }
    try {
        if (toolbar_api_ && toolbar_api_->is_reading()) toolbar_api_->stop_reading();
    } catch (...) {
    }
    try {
        if (window_manager_) {
            window_manager_->close_all_dialogs();
            window_manager_->close_caption_overlay();
        }
    } catch (...) {
    }
}

}  // namespace lirevo
