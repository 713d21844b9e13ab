#include "core/shell/window_manager.hpp"

#include <algorithm>

#include "base/worker.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/bridge/theme_push.hpp"
#include "core/shell/hotkeys.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "speech/speech_engine.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

namespace {

// The window table. Every page lies in "dialogs" below the web folder; every title begins
// with "Lirevo", which is how the program knows its own windows.
constexpr DialogSpec DIALOG_TABLE[] = {
    {DialogKind::translate, "translate", "dialogs/translate.html",
     "Lirevo (webview) \u2014 Translate", 640, 460, 560, 420, true, true},
    {DialogKind::settings, "settings", "dialogs/settings.html", "Lirevo (webview) \u2014 Settings",
     660, 560, 560, 460, true, false},
    {DialogKind::summary, "summary", "dialogs/summary.html", "Lirevo (webview) \u2014 Summary", 520,
     580, 460, 520, true, true},
    {DialogKind::search, "dictionary", "dialogs/search.html", "Lirevo (webview) \u2014 Dictionary",
     520, 580, 400, 340, true, true},
    {DialogKind::ocr, "OCR", "dialogs/ocr.html", "Lirevo (webview) \u2014 OCR", 520, 480, 440, 420,
     true, true},
    {DialogKind::update, "update notice", "dialogs/update.html",
     "Lirevo (webview) \u2014 Update Available", 380, 400, 380, 320, false, false},
    {DialogKind::toolbar_customize, "toolbar customization", "dialogs/toolbar_customize.html",
     "Lirevo (webview) \u2014 Customize Toolbar", 330, 600, 280, 380, true, true},
    {DialogKind::theme_mixer, "theme mixer", "dialogs/theme_mixer.html",
     "Lirevo (webview) \u2014 Mix your themes", 420, 640, 360, 480, true, true},
};

// Whether the dialog's close step stops a read in progress.
bool stops_read_when_closed(DialogKind kind) {
    return kind == DialogKind::translate || kind == DialogKind::summary || kind == DialogKind::ocr;
}

}  // namespace

const DialogSpec& dialog_spec(DialogKind kind) {
    for (const DialogSpec& spec : DIALOG_TABLE) {
        if (spec.kind == kind) return spec;
    }
    return DIALOG_TABLE[0];
}

WindowManager::WindowManager(RuntimeState& state_, ToolbarGetter getter, WebToolkit* toolkit,
                             SpeechEngine* speech, DialogFactories factories)
    : state(state_),
      get_toolbar_window(std::move(getter)),
      toolkit_(toolkit),
      speech_(speech),
      factories_(std::move(factories)) {}

WindowManager::~WindowManager() {
    // Close steps still running use this object; give them a moment to end.
    for (const auto& worker : close_steps_.get()) (void)worker->wait_for(std::chrono::seconds(2));
}

std::shared_ptr<WebWindow> WindowManager::toolbar() const {
    return get_toolbar_window ? get_toolbar_window() : nullptr;
}

Guarded<std::shared_ptr<WebWindow>>& WindowManager::dialog_window(DialogKind kind) {
    switch (kind) {
        case DialogKind::translate:
            return translate_window;
        case DialogKind::settings:
            return settings_window;
        case DialogKind::summary:
            return summary_window;
        case DialogKind::search:
            return search_window;
        case DialogKind::ocr:
            return ocr_window;
        case DialogKind::update:
            return update_window;
        case DialogKind::toolbar_customize:
            return toolbar_customize_window;
        case DialogKind::theme_mixer:
            return theme_mixer_window;
    }
    return translate_window;
}

void WindowManager::set_dialog_factory(DialogKind kind, DialogApiFactory factory) {
    factories_.with([&](DialogFactories& all) { all[kind] = std::move(factory); });
}

// ---- opening ----

void WindowManager::open_translate() { open_dialog(DialogKind::translate); }
void WindowManager::open_settings() { open_dialog(DialogKind::settings); }
void WindowManager::open_summary() { open_dialog(DialogKind::summary); }
void WindowManager::open_ocr() { open_dialog(DialogKind::ocr); }
void WindowManager::open_toolbar_customize() { open_dialog(DialogKind::toolbar_customize); }
void WindowManager::open_theme_mixer() { open_dialog(DialogKind::theme_mixer); }

void WindowManager::open_search(const std::optional<std::string>& initial_word) {
    DialogArguments arguments;
    arguments.initial_word = initial_word;
    open_dialog(DialogKind::search, arguments);
}

void WindowManager::open_update_available(const std::string& version,
                                          const std::string& download_url, const Json& highlights) {
    DialogArguments arguments;
    arguments.version = version;
    arguments.download_url = download_url;
    arguments.highlights = highlights;
    open_dialog(DialogKind::update, arguments);
}

void WindowManager::open_dialog(DialogKind kind, const DialogArguments& arguments) {
    const DialogSpec& spec = dialog_spec(kind);
    // 1. Exam mode refuses every dialog but settings and the update notice.
    if (spec.blocked_in_exam && is_exam_locked()) {
        notify_exam_locked();
        return;
    }
    // 2. The toolbar shows its customize mode, also when the dialog is only brought back.
    if (kind == DialogKind::toolbar_customize) push_state(toolbar(), {{"customize_mode", true}});

    // 3. Show-or-recreate: a known window is brought back; one that has gone is forgotten.
    auto& slot = dialog_window(kind);
    if (auto known = slot.get()) {
        if (known->show()) {
            if (kind == DialogKind::search && arguments.initial_word) {
                push_state(known, {{"search_word", *arguments.initial_word}});
            }
            return;
        }
        slot.with([&](auto& current) {
            if (current == known) current = nullptr;
        });
    }

    // 4. The script API, then the window.
    DialogApiFactory factory;
    factories_.with([&](const DialogFactories& all) {
        if (auto it = all.find(kind); it != all.end()) factory = it->second;
    });
    if (!factory || !toolkit_) {
        const bool first =
            reported_missing_.with([&](auto& seen) { return seen.insert(kind).second; });
        if (first) log_info(std::string("The ") + spec.name + " dialog is not available");
        return;
    }
    std::shared_ptr<ScriptApi> api;
    try {
        api = factory(DialogInputs{
            state, *this, get_toolbar_window, [this, kind] { return dialog_window(kind).get(); },
            [this, kind] { _on_dialog_closed(kind, dialog_window(kind).get()); }, arguments});
    } catch (const std::exception& error) {
        log_error(std::string("Could not open the ") + spec.name + " dialog: " + error.what());
        return;
    }
    if (!api) return;

    WindowOptions options;
    options.title = spec.title;
    options.page = spec.page;
    options.width = spec.width;
    options.height = spec.height;
    options.min_width = spec.min_width;
    options.min_height = spec.min_height;
    options.resizable = spec.resizable;
    options.api = api;
    auto window = toolkit_->create_window(options);
    if (!window) {
        log_error(std::string("Could not create the ") + spec.name + " window");
        return;
    }
    slot.set(window);

    // 5. The title bar takes the theme's look at once; the page's first payload comes back
    // from its ready call, not through a push.
    try {
        apply_titlebar_theme_now(window);
    } catch (...) {
    }

    // 6. The close step runs on a thread of its own, never inside the closing event.
    std::weak_ptr<WebWindow> weak = window;
    window->set_closing_handler([this, kind, weak] {
        _defer([this, kind, weak] { _on_dialog_closed(kind, weak.lock()); });
    });
}

// ---- closing ----

void WindowManager::_defer(std::function<void()> work) {
    auto worker = start_worker(std::move(work));
    close_steps_.with([&](auto& workers) {
        std::erase_if(workers, [](const auto& w) { return !w->is_alive(); });
        workers.push_back(std::move(worker));
    });
}

void WindowManager::_on_dialog_closed(DialogKind kind, const std::shared_ptr<WebWindow>& closed) {
    if (stops_read_when_closed(kind) && speech_ && speech_->is_reading) speech_->stop_reading();
    dialog_window(kind).with([&](auto& current) {
        // A window opened since this one closed stays remembered.
        if (current && (current == closed || !current->alive())) current = nullptr;
    });
    if (kind == DialogKind::toolbar_customize) push_state(toolbar(), {{"customize_mode", false}});
}

void WindowManager::close_all_dialogs() {
    for (DialogKind kind : ALL_DIALOG_KINDS) {
        if (auto window = dialog_window(kind).get()) {
            try {
                window->destroy();
            } catch (...) {
            }
        }
    }
    for (DialogKind kind : ALL_DIALOG_KINDS) dialog_window(kind).set(nullptr);
}

void WindowManager::close_caption_overlay() {
    if (auto caption = caption_window.get()) {
        try {
            caption->destroy();
        } catch (...) {
        }
    }
    caption_window.set(nullptr);
}

// ---- the caption bar ----

namespace {
constexpr const char* CAPTION_TITLE = "Lirevo \u2014 Now Reading";
constexpr const char* CAPTION_PAGE = "dialogs/caption_overlay.html";
constexpr int CAPTION_WIDTH = 520;
constexpr int CAPTION_HEIGHT = 110;
constexpr int CAPTION_BELOW_TOOLBAR = 130;
}  // namespace

void WindowManager::set_caption_api_factory(CaptionApiFactory factory) {
    caption_api_factory_.set(std::move(factory));
}

std::shared_ptr<WebWindow> WindowManager::open_caption_overlay() {
    std::lock_guard lock(caption_mutex_);
    if (auto existing = caption_window.get()) return existing;
    const auto factory = caption_api_factory_.get();
    if (!factory || !toolkit_) return nullptr;
    std::shared_ptr<ScriptApi> api;
    try {
        api = factory([this] { return caption_window.get(); });
    } catch (...) {
        return nullptr;
    }
    if (!api) return nullptr;
    WindowOptions options;
    options.title = CAPTION_TITLE;
    options.page = CAPTION_PAGE;
    options.width = CAPTION_WIDTH;
    options.height = CAPTION_HEIGHT;
    options.min_width = CAPTION_WIDTH;
    options.min_height = CAPTION_HEIGHT;
    options.frameless = true;
    options.on_top = true;
    options.resizable = false;
    options.hidden = true;
    // A read starts in the source application: its keyboard focus (and the selection the
    // reading controller collapses there) stays with it.
    options.take_focus = false;
    options.api = api;
    try {
        if (auto bar = toolbar()) {
            if (auto where = bar->rect()) {
                options.x = where->x;
                options.y = where->y + CAPTION_BELOW_TOOLBAR;
            }
        }
    } catch (...) {
    }
    auto window = toolkit_->create_window(options);
    if (!window) {
        log_error("Could not create the caption window");
        return nullptr;
    }
    try {
        apply_titlebar_theme_now(window);
    } catch (...) {
    }
    caption_window.set(window);
    std::weak_ptr<WebWindow> weak = window;
    window->set_closing_handler([this, weak] {
        _defer([this, weak] {
            caption_window.with([&](auto& current) {
                if (current && (current == weak.lock() || !current->alive())) current = nullptr;
            });
        });
    });
    return window;
}

std::shared_ptr<WebWindow> WindowManager::show_caption_overlay() {
    auto window = open_caption_overlay();
    if (window) {
        try {
            (void)window->show();
        } catch (...) {
        }
    }
    return window;
}

void WindowManager::hide_caption_overlay() {
    if (auto window = caption_window.get()) {
        try {
            (void)window->hide();
        } catch (...) {
        }
    }
}

void WindowManager::_clear_caption() { caption_window.set(nullptr); }

// ---- switches ----

void WindowManager::set_always_on_top(bool on_top) {
    (void)update_settings([on_top](Json& settings) { settings["always_on_top"] = on_top; });
    if (auto window = toolbar()) (void)window->set_on_top(on_top);
}

void WindowManager::set_repaint_switch(const char* key, bool value) {
    (void)update_settings([key, value](Json& settings) { settings[key] = value; });
    broadcast_theme();
}

void WindowManager::set_animations_enabled(bool enabled) {
    set_repaint_switch("animations_enabled", enabled);
}
void WindowManager::set_toolbar_compact(bool compact) {
    set_repaint_switch("toolbar_compact", compact);
}
void WindowManager::set_dyslexia_font(bool enabled) {
    set_repaint_switch("dyslexia_font", enabled);
}
void WindowManager::set_bionic_reading(bool enabled) {
    set_repaint_switch("bionic_reading", enabled);
}

void WindowManager::toggle_toolbar_visibility() {
    auto window = toolbar();
    if (!window) return;
    if (_toolbar_hidden) {
        (void)window->show();
    } else {
        (void)window->hide();
    }
    _toolbar_hidden = !_toolbar_hidden;
}

void WindowManager::set_active_settings_category(const std::string& name) {
    const bool known =
        std::any_of(std::begin(detail::SETTINGS_CATEGORIES), std::end(detail::SETTINGS_CATEGORIES),
                    [&](const char* category) { return name == category; });
    if (!known) return;
    (void)update_settings([&name](Json& settings) { settings["settings_active_category"] = name; });
}

// ---- hotkeys ----

bool WindowManager::set_action_hotkey(const std::string& action,
                                      const std::optional<std::string>& text) {
    const auto service = hotkeys.get();
    return service && service->_set_action_hotkey(state, *this, action, text);
}

std::optional<std::string> WindowManager::capture_hotkey() {
    const auto service = hotkeys.get();
    if (!service) return std::nullopt;
    return service->_capture_hotkey(state, *this);
}

// ---- exam mode ----

bool WindowManager::is_exam_locked() {
    const auto query = exam_lock_query_.get();
    if (!query) return false;
    try {
        return query();
    } catch (...) {
        return false;
    }
}

void WindowManager::notify_exam_locked() {
    push_state(toolbar(),
               {{"status",
                 {{"text", translate_text(detail::EXAM_LOCKED_NOTICE, state.app_language.get())},
                  {"is_error", true}}}});
}

void WindowManager::set_exam_lock_query(std::function<bool()> is_locked) {
    exam_lock_query_.set(std::move(is_locked));
}

// ---- repainting ----

std::vector<std::shared_ptr<WebWindow>> WindowManager::theme_windows() {
    std::vector<std::shared_ptr<WebWindow>> windows;
    auto add = [&](std::shared_ptr<WebWindow> window) {
        if (window && window->alive()) windows.push_back(std::move(window));
    };
    add(toolbar());
    add(translate_window.get());
    add(settings_window.get());
    add(summary_window.get());
    add(search_window.get());
    add(ocr_window.get());
    add(update_window.get());
    add(toolbar_customize_window.get());
    add(caption_window.get());
    add(theme_mixer_window.get());
    return windows;
}

void WindowManager::broadcast_theme(const std::optional<std::string>& theme_id,
                                    const std::optional<std::string>& variant,
                                    const std::optional<std::string>& accent) {
    if (theme_id && !THEMES.contains(*theme_id)) throw UnknownThemeError(*theme_id);
    for (const auto& window : theme_windows()) push_theme(window, theme_id, variant, accent);
    if (auto refresh = word_track_refresh.get()) refresh();
}

}  // namespace lirevo
