#include "reading/toolbar_api.hpp"

#include <cmath>
#include <limits>

#include "core/bridge/theme_push.hpp"
#include "platform/web.hpp"
#include "reading/reading_history.hpp"

namespace lirevo {

std::deque<std::pair<WindowHandle, double>> deque_remove(
    std::deque<std::pair<WindowHandle, double>> queue, WindowHandle window) {
    std::erase_if(queue, [window](const auto& entry) { return entry.first == window; });
    return queue;
}

ToolbarApi::ToolbarApi(RuntimeState& state_, ToolbarGetter get_window,
                       WindowManager* window_manager, Desktop& desktop, SpeechServices& speech,
                       Clock& clock)
    : ToolbarControl(state_, std::move(get_window), window_manager),
      desktop_(desktop),
      speech_(speech),
      clock_(clock) {
    expose("ready", &ToolbarApi::ready, this);
    expose("hotkey_fired", &ToolbarApi::hotkey_fired, this);
    expose("track_last_external_window", &ToolbarApi::track_last_external_window, this);
    expose("set_speed", &ToolbarApi::set_speed, this);
    expose("load_voices", &ToolbarApi::load_voices, this);
    expose("set_voice", &ToolbarApi::set_voice, this);
    expose("preview_voice", &ToolbarApi::preview_voice, this);
    expose("stop_preview", &ToolbarApi::stop_preview, this);
    // Reading history.
    expose("get_reading_history", &ToolbarApi::get_reading_history, this);
    expose("read_from_history", &ToolbarApi::read_from_history, this);
    // Dialogs.
    expose("open_translate", &ToolbarApi::open_translate, this);
    expose("open_settings", &ToolbarApi::open_settings, this);
    expose("open_summary", &ToolbarApi::open_summary, this);
    expose("open_search", &ToolbarApi::open_search, this);
    expose("open_ocr", &ToolbarApi::open_ocr, this);
}

Json ToolbarApi::ready() {
    auto window = _get_window ? _get_window() : nullptr;
    push_state(window, {{"status", {{"text", state.status_text.get()}, {"is_error", false}}}});
    push_state(window, {{"playback", {{"locked", true}}}});
    push_theme(window);
    Json layout = nullptr;
    const Json settings = load_settings();
    if (auto it = settings.find("toolbar_layout"); it != settings.end()) layout = *it;
    return Json{
        {"speed", state.speed.load()},
        {"volume", state.volume.load()},
        {"texts", toolbar_texts(state.app_language.get(), state.hotkey())},
        {"toolbar_layout", layout},
    };
}

bool ToolbarApi::_is_own_window(std::optional<WindowHandle> window) {
    if (!window) return false;
    const auto title = desktop_.window_title(*window);
    if (!title) return false;
    for (const char* own : detail::OWN_WINDOW_TITLES) {
        if (title->rfind(own, 0) == 0) return true;
    }
    return false;
}

void ToolbarApi::track_last_external_window() {
    const auto window = desktop_.foreground_window();
    if (!window) return;
    {
        std::lock_guard lock(foreground_mutex_);
        if (window != last_foreground_) {
            last_foreground_ = window;
            last_foreground_own_ = _is_own_window(window);
        }
        if (last_foreground_own_) return;
    }
    const double now = clock_.wall_seconds();
    state.last_external_hwnd.set(window);
    state.last_external_hwnd_time = now;
    state.recent_external_hwnds.with([&](auto& queue) {
        queue = deque_remove(std::move(queue), *window);
        queue.emplace_back(*window, now);
        while (queue.size() > RuntimeState::RECENT_WINDOWS_MAX) queue.pop_front();
    });
}

void ToolbarApi::hotkey_fired() {
    // Reading from other applications is not wired in yet: the press is taken and dropped.
}

bool ToolbarApi::is_reading() { return speech_.engine.is_reading; }

void ToolbarApi::stop_reading() { speech_.engine.stop_reading(); }

void ToolbarApi::set_speed(double words_per_minute) {
    const double whole = std::trunc(words_per_minute);
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max()) {
        return;
    }
    const int speed = static_cast<int>(whole);
    state.speed = speed;
    Json settings = load_settings();
    settings["speed"] = speed;
    mirror_into_active_profile(settings, ProfileField::speed, speed);
    save_settings(settings);
}

Json ToolbarApi::load_voices() {
    const auto profiles =
        build_voice_profiles(speech_.catalogue.get_edge_voices(), speech_.catalogue.get_voices());
    state.voice_profiles.set(profiles);
    std::optional<std::string> stored;
    const Json settings = load_settings();
    if (auto it = settings.find("webview_voice_key"); it != settings.end() && it->is_string()) {
        stored = it->get<std::string>();
    }
    const auto selected = select_voice_key(profiles, stored);
    if (selected) {
        for (const auto& [key, profile] : profiles) {
            if (key == *selected) state.selected_voice_profile.set(profile);
        }
    }
    return voice_catalogue_record(profiles, selected);
}

std::optional<VoiceProfile> ToolbarApi::catalogue_profile(const std::string& key) const {
    return state.voice_profiles.with([&](const auto& profiles) -> std::optional<VoiceProfile> {
        for (const auto& [existing, profile] : profiles) {
            if (existing == key) return profile;
        }
        return std::nullopt;
    });
}

void ToolbarApi::set_voice(const std::string& key) {
    const auto profile = catalogue_profile(key);
    if (!profile) return;
    state.selected_voice_profile.set(profile);
    Json settings = load_settings();
    settings["webview_voice_key"] = key;
    mirror_into_active_profile(settings, ProfileField::voice_key, key);
    save_settings(settings);
}

void ToolbarApi::preview_voice(const std::string& key) {
    const auto profile = catalogue_profile(key);
    if (!profile) return;
    const int speed = state.speed.load();
    const unsigned generation = ++*preview_generation_;
    SpeechEngine& engine = speech_.engine;
    push_state(_get_window ? _get_window() : nullptr,
               {{"voice_preview", {{"playing", true}, {"key", key}}}});
    preview_thread_.set(start_worker([&engine, profile, speed, key, generation,
                                      latest = preview_generation_, get_window = _get_window] {
        engine.preview_voice(profile, speed);
        if (*latest != generation) return;
        push_state(get_window ? get_window() : nullptr,
                   {{"voice_preview", {{"playing", false}, {"key", key}}}});
    }));
}

void ToolbarApi::stop_preview() {
    const auto preview = preview_thread_.get();
    if (!preview || !preview->is_alive()) return;
    SpeechEngine& engine = speech_.engine;
    if (engine.is_reading) return;
    // A local preview speaks through the engine's local voice; an online one through the
    // music stream, which the engine's stop halts.
    if (LocalVoice* local = engine.current_engine.load()) local->stop();
    engine.stop_reading();
}

// ---- reading history ----

Json ToolbarApi::get_reading_history() { return reading_history_list(load_settings()); }

bool ToolbarApi::read_from_history(const Json& index) {
    if (is_reading()) return false;
    const auto text = reading_history_text(load_settings(), index);
    if (!text) return false;
    const auto start = history_read_start.get();
    if (!start) return false;
    state.last_captured_text.set(*text);
    state.last_successful_text.set(*text);
    start(*text);
    return true;
}

// ---- dialogs ----

void ToolbarApi::open_translate() {
    if (_window_manager) _window_manager->open_translate();
}
void ToolbarApi::open_settings() {
    if (_window_manager) _window_manager->open_settings();
}
void ToolbarApi::open_summary() {
    if (_window_manager) _window_manager->open_summary();
}
void ToolbarApi::open_search() {
    if (_window_manager) _window_manager->open_search();
}
void ToolbarApi::open_ocr() {
    if (_window_manager) _window_manager->open_ocr();
}

ToolbarApiFactory toolbar_api_factory(Desktop& desktop) {
    return [&desktop](RuntimeState& state, ToolbarGetter getter, WindowManager& manager,
                      SpeechServices& speech) {
        return std::make_shared<ToolbarApi>(state, std::move(getter), &manager, desktop, speech);
    };
}

}  // namespace lirevo
