/*
 * Opens, places, repaints and closes the windows around the toolbar, and carries its switches into
 * the settings and the live windows. An open goes through `open_dialog`: the exam lock first, then
 * the window already known for that kind, and only then `create_dialog_window`, which needs a
 * factory set beforehand. Each kind has one slot that remembers its window; creation fills it. The
 * closing event empties it later, from a worker thread, through `_defer` and `_on_dialog_closed`.
 * Because of those threads the slots, the factories and the worker list are reached through their
 * guards.
 */
#include "core/shell/window_manager.hpp"

#include <algorithm>
#include <cmath>

#include "base/worker.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/bridge/theme_push.hpp"
#include "core/shell/hotkeys.hpp"
#include "core/shell/window_placement.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "speech/speech_engine.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

WindowManager::WindowManager(RuntimeState& state_, ToolbarGetter getter, WebToolkit* toolkit,
                             SpeechEngine* speech, DialogFactories factories)
    : state(state_),
      get_toolbar_window(std::move(getter)),
      toolkit_(toolkit),
      speech_(speech),
      factories_(std::move(factories)) {}

// The two seconds count per worker, not in total: three close steps that hang can hold up
// destruction for about six seconds.
WindowManager::~WindowManager() {
    // Close steps still running use this object; give them a moment to end.
    for (const auto& worker : close_steps_.get()) (void)worker->wait_for(std::chrono::seconds(2));
}

// Null when no getter was given, as well as when the getter itself has no window to return.
std::shared_ptr<WebWindow> WindowManager::toolbar() const {
    return get_toolbar_window ? get_toolbar_window() : nullptr;
}

// Returns the guarded slot itself rather than the window in it, so that callers can compare and
// clear in one step under its guard.
Guarded<std::shared_ptr<WebWindow>>& WindowManager::dialog_window(DialogKind kind) {
    return windows_.at(dialog_index(kind));
}

// Takes effect at the next creation. A window already open keeps the script API it was made with,
// and an empty factory makes new windows of that kind unavailable.
void WindowManager::set_dialog_factory(DialogKind kind, DialogApiFactory factory) {
    factories_.with([&](DialogFactories& all) { all[kind] = std::move(factory); });
}

// The set's insert tells in the same guarded step whether the name is new, so two threads
// reporting one name still leave a single log line.
void WindowManager::report_missing(const std::string& name) {
    const bool first = reported_missing_.with([&](auto& seen) { return seen.insert(name).second; });
    if (first) log_info("The " + name + " dialog is not available");
}

// ---- opening ----

void WindowManager::open_translate() { (void)open_dialog(DialogKind::translate); }
void WindowManager::open_summary() { (void)open_dialog(DialogKind::summary); }
void WindowManager::open_ocr() { (void)open_dialog(DialogKind::ocr); }

// The word has two ways to the dialog: a new window's factory finds it in the arguments, while a
// window that is already open gets it as a "search_word" push. Without a word, an open dialog is
// only brought back.
void WindowManager::open_search(const std::optional<std::string>& initial_word) {
    DialogArguments arguments;
    arguments.initial_word = initial_word;
    (void)open_dialog(DialogKind::search, arguments);
}

// The three values travel in the arguments to the dialog's factory, which runs only when a new
// window is made.
void WindowManager::open_update_available(const std::string& version,
                                          const std::string& download_url, const Json& highlights) {
    DialogArguments arguments;
    arguments.version = version;
    arguments.download_url = download_url;
    arguments.highlights = highlights;
    (void)open_dialog(DialogKind::update, arguments);
}

// True also when a window already open was brought back; false when exam mode refused it, its
// factory is missing or gave nothing, or the window could not be made.
bool WindowManager::open_settings() { return open_dialog(DialogKind::settings) != nullptr; }

// Their pages do not exist yet, so neither do their rows.
void WindowManager::open_toolbar_customize() { report_missing("toolbar customization"); }
void WindowManager::open_theme_mixer() { report_missing("theme mixer"); }

// The mutex is held from the look at the slot to the end of creation, so two threads opening the
// same kind end up with one window. It is one per kind: a slow dialog does not hold up the others.
std::shared_ptr<WebWindow> WindowManager::open_dialog(DialogKind kind,
                                                      const DialogArguments& arguments) {
    const DialogSpec& row = dialog_spec(kind);
    // 1. Exam mode refuses the restricted dialogs.
    if (row.restricted_in_exam && is_exam_locked()) {
        // This comes before the slot is looked at, so a restricted dialog that is already open is
        // not brought forward either.
        notify_exam_locked();
        return nullptr;
    }

    // 2. Show-or-recreate: a known window is brought back (one made hidden is shown only by
    // its own call); one that has gone is forgotten.
    std::lock_guard one_at_a_time(open_mutexes_.at(dialog_index(kind)));
    auto& slot = dialog_window(kind);
    if (auto known = slot.get()) {
        if (row.hidden ? known->alive() : known->show()) {
            if (arguments.initial_word) {
                push_state(known, {{"search_word", *arguments.initial_word}});
            }
            return known;
        }
        // A close step does not take the open mutex and may have changed the slot meanwhile, so it
        // is emptied only if it still holds the window that failed.
        slot.with([&](auto& current) {
            if (current == known) current = nullptr;
        });
    }

    // 3. The script API and the window.
    return create_dialog_window(row, arguments);
}

// The script API is made first because the window's options carry it. Each failure up to the
// window's creation returns null without touching the slot, so the next open starts afresh.
std::shared_ptr<WebWindow> WindowManager::create_dialog_window(const DialogSpec& row,
                                                               const DialogArguments& arguments) {
    const DialogKind kind = row.kind;
    DialogApiFactory factory;
    // Copied out and called after the guard is released, so a factory may itself reach the
    // factories without blocking.
    factories_.with([&](const DialogFactories& all) {
        if (auto it = all.find(kind); it != all.end()) factory = it->second;
    });
    if (!factory || !toolkit_) {
        // The caption bar is made only where a read shows captions: its absence is no news.
        if (row.is_dialog) report_missing(row.name);
        return nullptr;
    }
    std::shared_ptr<ScriptApi> api;
    try {
        // The API exists before its window, so it gets functions that look into the slot when
        // called; until the window is stored below, they find none. They hold `this` and must not
        // be called once the manager is gone.
        api = factory(DialogInputs{
            state, *this, get_toolbar_window, [this, kind] { return dialog_window(kind).get(); },
            [this, kind] { _on_dialog_closed(kind, dialog_window(kind).get()); }, arguments});
    } catch (const std::exception& error) {
        log_error(std::string("Could not open the ") + row.name + " dialog: " + error.what());
        return nullptr;
    }
    // A factory may decline by returning null; that is not logged as an error.
    if (!api) return nullptr;

    WindowOptions options;
    options.title = row.title;
    options.page = row.page;
    const WindowSize size = window_size(row);
    options.width = size.width;
    options.height = size.height;
    options.min_width = size.min_width;
    options.min_height = size.min_height;
    options.resizable = row.resizable;
    options.frameless = row.frameless;
    options.on_top = row.on_top;
    options.hidden = row.hidden;
    options.take_focus = row.takes_focus;
    options.api = api;
    if (const auto where = place_beside_toolbar(row, size)) {
        options.x = where->x;
        options.y = where->y;
    }
    auto window = toolkit_->create_window(options);
    if (!window) {
        log_error(std::string("Could not create the ") + row.name + " window");
        return nullptr;
    }
    // Stored before the closing handler is attached. The other way round, a quick close could
    // clear the slot first and the closed window would be remembered afterwards.
    dialog_window(kind).set(window);

    // The title bar takes the theme's look at once; the page's first payload comes back from
    // its ready call, not through a push.
    try {
        apply_titlebar_theme_now(window);
    } catch (...) {
    }

    // The close step runs on a thread of its own, never inside the closing event.
    std::weak_ptr<WebWindow> weak = window;
    // The handler belongs to the window, so a strong pointer in it would keep the window alive
    // through itself. If the window is gone when the step runs, `lock` gives null and the slot is
    // cleared only if its window is no longer alive.
    window->set_closing_handler([this, kind, weak] {
        _defer([this, kind, weak] { _on_dialog_closed(kind, weak.lock()); });
    });
    return window;
}

// Nullopt means "not known": no toolbar, no position, no list of work areas, or a toolkit call
// that threw. Callers then do without the area.
std::optional<Rect> WindowManager::toolbar_work_area() {
    try {
        const auto bar = toolbar();
        const auto where = bar ? bar->rect() : std::nullopt;
        const auto areas = toolkit_ ? toolkit_->work_areas() : std::nullopt;
        if (!where || !areas) return std::nullopt;
        return work_area_of(*where, *areas);
    } catch (...) {
        return std::nullopt;
    }
}

double WindowManager::page_scale() {
    double scale = 1.0;
    try {
        if (toolkit_) scale = toolkit_->page_scale();
    } catch (...) {
    }
    // A broken answer must not make windows vanish or fill the screen.
    return scale >= 0.25 && scale <= 8 ? scale : 1.0;
}

// Sizes are rounded up so that no content is cut: 501 CSS pixels at scale 1.25 give 626.25, hence
// 627. At scale 1.0 the table's sizes are used as they are, without a look at the work area.
WindowSize WindowManager::window_size(const DialogSpec& row) {
    const double scale = page_scale();
    const auto scaled = [scale](int css) { return static_cast<int>(std::ceil(css * scale)); };
    WindowSize size{scaled(row.width), scaled(row.height), scaled(row.min_width),
                    scaled(row.min_height)};
    if (scale == 1.0) return size;
    // A zoomed page may ask for more than the monitor has: the window takes what there is,
    // frame included, and its page scrolls.
    if (const auto area = toolbar_work_area()) {
        const int frame_w = row.frameless ? 0 : detail::FRAME_EXTRA_WIDTH;
        const int frame_h = row.frameless ? 0 : detail::FRAME_EXTRA_HEIGHT;
        // At least 1, even where the frame is larger than the area. The minimums are capped as
        // well, or they would exceed the size: a frameless window of 600 with minimum 400 at scale
        // 2 wants 1200 and 800, and an area 720 wide makes both 720.
        const int most_w = std::max(1, area->width - frame_w);
        const int most_h = std::max(1, area->height - frame_h);
        size.width = std::min(size.width, most_w);
        size.height = std::min(size.height, most_h);
        size.min_width = std::min(size.min_width, most_w);
        size.min_height = std::min(size.min_height, most_h);
    }
    return size;
}

std::optional<Rect> WindowManager::place_beside_toolbar(const DialogSpec& row,
                                                        const WindowSize& size) {
    std::optional<Rect> bar;
    try {
        if (auto window = toolbar()) bar = window->rect();
    } catch (...) {
    }
    // Without the toolbar's place: where the toolkit puts new windows.
    if (!bar) return std::nullopt;
    const auto area = toolbar_work_area();
    // A frame's title bar and borders lie outside the page's size.
    const int width = size.width + (row.frameless ? 0 : detail::FRAME_EXTRA_WIDTH);
    const int height = size.height + (row.frameless ? 0 : detail::FRAME_EXTRA_HEIGHT);
    Rect wanted;
    // The offset counts from the toolbar's top edge, not its bottom: a toolbar at (100, 40) with
    // an offset of 80 puts the window at (100, 120). This works without a known work area, whereas
    // centring does not. With an area, both results are then moved clear of the toolbar.
    if (row.below_toolbar > 0) {
        wanted = Rect{bar->x, bar->y + row.below_toolbar, width, height};
        if (!area) return wanted;
    } else {
        if (!area) return std::nullopt;
        wanted = centred_in(*area, width, height);
    }
    return place_clear_of(wanted, *bar, *area, detail::TOOLBAR_GAP);
}

// ---- closing ----

void WindowManager::_defer(std::function<void()> work) {
    auto worker = start_worker(std::move(work));
    // Finished workers are dropped whenever a new one is added, so the list stays short; what is
    // left in it is what the destructor waits for.
    close_steps_.with([&](auto& workers) {
        std::erase_if(workers, [](const auto& w) { return !w->is_alive(); });
        workers.push_back(std::move(worker));
    });
}

// Reached from the closing event's worker and from the script API's own close function, so it can
// run twice for one window; the second run finds the slot empty or holding a newer window and
// leaves it. A null `closed` clears only a window that is no longer alive.
void WindowManager::_on_dialog_closed(DialogKind kind, const std::shared_ptr<WebWindow>& closed) {
    if (dialog_spec(kind).stops_read_when_closed && speech_ && speech_->is_reading) {
        speech_->stop_reading();
    }
    dialog_window(kind).with([&](auto& current) {
        // A window opened since this one closed stays remembered.
        if (current && (current == closed || !current->alive())) current = nullptr;
    });
}

// The slot is not emptied here; callers that must forget the window at once do so themselves.
void WindowManager::close_window(DialogKind kind) {
    if (auto window = dialog_window(kind).get()) {
        try {
            window->destroy();
        } catch (...) {
        }
    }
}

// Destroys all the dialogs first and then empties their slots directly, without waiting for the
// close steps on their threads. Rows that are not dialogs are left alone.
void WindowManager::close_all_dialogs() {
    for (const DialogSpec& row : DIALOG_TABLE) {
        if (row.is_dialog) close_window(row.kind);
    }
    for (const DialogSpec& row : DIALOG_TABLE) {
        if (row.is_dialog) dialog_window(row.kind).set(nullptr);
    }
}

void WindowManager::close_caption_overlay() {
    close_window(DialogKind::caption);
    dialog_window(DialogKind::caption).set(nullptr);
}

// ---- the caption bar ----

void WindowManager::set_caption_api_factory(CaptionApiFactory factory) {
    // An empty factory is handed on as empty. Wrapped in the lambda below it would look usable and
    // throw only when the bar is opened.
    if (!factory) {
        set_dialog_factory(DialogKind::caption, {});
        return;
    }
    set_dialog_factory(DialogKind::caption,
                       [factory = std::move(factory)](const DialogInputs& inputs) {
                           return factory(inputs.get_window);
                       });
}

std::shared_ptr<WebWindow> WindowManager::open_caption_overlay() {
    return open_dialog(DialogKind::caption);
}

// The move comes before the show, so the bar does not appear at its old place and then jump. If
// the toolkit throws, the window is still returned, though it may not be visible.
std::shared_ptr<WebWindow> WindowManager::show_caption_overlay() {
    auto window = open_caption_overlay();
    if (window) {
        try {
            // The bar keeps its place from one read to the next, unless the toolbar has come
            // over it since or it is no longer inside the work area.
            const auto bar = toolbar() ? toolbar()->rect() : std::nullopt;
            const auto area = toolbar_work_area();
            const auto where = window->rect();
            // A result of `keep_inside` that differs from the present rectangle means that part of
            // the bar lies outside the work area.
            if (bar && where &&
                (rects_overlap(*where, *bar) || (area && keep_inside(*where, *area) != *where))) {
                // The same placement as at creation, with the size worked out for the present page
                // scale; only the position is applied.
                const DialogSpec& row = dialog_spec(DialogKind::caption);
                if (const auto place = place_beside_toolbar(row, window_size(row)))
                    (void)window->move(place->x, place->y);
            }
            (void)window->show();
        } catch (...) {
        }
    }
    return window;
}

// The window and its slot are kept, so the next read shows the same bar again instead of making a
// new one.
void WindowManager::hide_caption_overlay() {
    if (auto window = dialog_window(DialogKind::caption).get()) {
        try {
            (void)window->hide();
        } catch (...) {
        }
    }
}

// Only forgets the window; it does not destroy it.
void WindowManager::_clear_caption() { dialog_window(DialogKind::caption).set(nullptr); }

// ---- switches ----

void WindowManager::set_always_on_top(bool on_top) {
    (void)update_settings([on_top](Json& settings) { settings["always_on_top"] = on_top; });
    // Only the toolbar follows the switch; the dialogs keep what their table row gave them at
    // creation.
    if (auto window = toolbar()) (void)window->set_on_top(on_top);
}

// The value is stored before the broadcast, so windows repaint with the new setting already in
// place.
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

// Goes by its own flag rather than asking the window. Without a toolbar the flag stays as it is,
// so the next call does not start from a wrong state.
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
    // An unknown name is dropped, and the category saved before stays.
    const bool known =
        std::any_of(std::begin(detail::SETTINGS_CATEGORIES), std::end(detail::SETTINGS_CATEGORIES),
                    [&](const char* category) { return name == category; });
    if (!known) return;
    (void)update_settings([&name](Json& settings) { settings["settings_active_category"] = name; });
}

// ---- hotkeys ----

bool WindowManager::set_action_hotkey(const std::string& action,
                                      const std::optional<std::string>& text) {
    // False both when no hotkey service is attached and when the service turns the change down.
    const auto service = hotkeys.get();
    return service && service->_set_action_hotkey(state, *this, action, text);
}

std::optional<std::string> WindowManager::capture_hotkey() {
    const auto service = hotkeys.get();
    if (!service) return std::nullopt;
    return service->_capture_hotkey(state, *this);
}

void WindowManager::set_exclusive_hotkeys(bool exclusive) {
    (void)update_settings(
        [exclusive](Json& settings) { settings["exclusive_hotkeys"] = exclusive; });
    // The setting is saved even without a service; with one, the change also applies at once.
    if (const auto service = hotkeys.get()) service->set_exclusive(exclusive);
}

// ---- exam mode ----

bool WindowManager::is_exam_locked() {
    // With no query set, or one that throws, the answer is "not locked", so the dialogs stay
    // available.
    const auto query = exam_lock_query_.get();
    if (!query) return false;
    try {
        return query();
    } catch (...) {
        return false;
    }
}

// Shown on the toolbar because the refused dialog has no window to show it in; the text is
// translated to the language set at this moment.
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
    // Holds strong pointers, so the window objects outlast the broadcast even if a close step
    // empties a slot meanwhile. The toolbar comes first, then the table's rows, the caption bar
    // included.
    std::vector<std::shared_ptr<WebWindow>> windows;
    auto add = [&](std::shared_ptr<WebWindow> window) {
        if (window && window->alive()) windows.push_back(std::move(window));
    };
    add(toolbar());
    for (const DialogSpec& row : DIALOG_TABLE) add(dialog_window(row.kind).get());
    return windows;
}

// An unknown theme throws before the first push, so the windows are not left half repainted.
// Arguments left out are passed on as absent, which is how the repaint switches call it. The
// word-track refresh runs last, after the windows have been told.
void WindowManager::broadcast_theme(const std::optional<std::string>& theme_id,
                                    const std::optional<std::string>& variant,
                                    const std::optional<std::string>& accent) {
    if (theme_id && !THEMES.contains(*theme_id)) throw UnknownThemeError(*theme_id);
    for (const auto& window : theme_windows()) push_theme(window, theme_id, variant, accent);
    if (auto refresh = word_track_refresh.get()) refresh();
}

}  // namespace lirevo
