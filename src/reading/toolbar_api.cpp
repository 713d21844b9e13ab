/*
 * Connects the toolbar page to reading, voices, history and dialogs. The page calls the methods
 * exposed in the constructor; playback commands go on to controller_, whose events return through
 * on_read_event and are pushed to the window. track_last_external_window keeps the record of
 * source windows that the capture methods search later. A status is shown at once and may be
 * replaced by its translation from a worker, with generation numbers deciding whether a late
 * result still applies. Slow work runs on workers that end_background_work waits for before the
 * object goes.
 */
#include "reading/toolbar_api.hpp"

#include <cmath>
#include <limits>

#include "base/settings_model.hpp"
#include "base/trace.hpp"
#include "core/bridge/theme_push.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "reading/reading_history.hpp"
#include "reading/text_capture.hpp"

namespace lirevo {

namespace {

// No limits are applied here, so the value must be finite and within the range of nanoseconds; the
// delays passed in this code are fractions of a second or come with a status event.
std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(value));
}

}  // namespace

std::optional<std::string> fill_status_placeholders(const std::string& text,
                                                    const StatusValues& values) {
    for (const auto& [name, value] : values) {
        // The whole text is refused if one placeholder is absent, which is how set_status notices
        // a translation that lost one and falls back to English.
        if (text.find("{" + name + "}") == std::string::npos) return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '{') {
            for (const auto& [name, value] : values) {
                // The size test comes before the index, so a text that ends in "{hotkey" without
                // its brace is not read past the end.
                if (text.compare(i + 1, name.size(), name) == 0 &&
                    i + 1 + name.size() < text.size() && text[i + 1 + name.size()] == '}') {
                    out += value;
                    // Skips the name and its two braces, 8 characters for "{hotkey}". Since the
                    // scan runs over the source and not over `out`, braces inside an inserted
                    // value are not expanded again.
                    i += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        // A brace that opens no known placeholder is copied like an ordinary character.
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// Takes the queue by value so that a caller can move it in and assign the result back without
// copying the entries.
std::deque<std::pair<WindowHandle, double>> deque_remove(
    std::deque<std::pair<WindowHandle, double>> queue, WindowHandle window) {
    std::erase_if(queue, [window](const auto& entry) { return entry.first == window; });
    return queue;
}

ToolbarApi::ToolbarApi(RuntimeState& state_, ToolbarGetter get_window,
                       WindowManager* window_manager, Platform& platform, SpeechServices& speech,
                       Clock& clock)
    : ToolbarApi(state_, std::move(get_window), window_manager, *platform.desktop, speech, clock) {
    // These are borrowed pointers, so the platform object must outlive this one. The delegated
    // constructor has finished before they are set, and a toolbar built from a Desktop alone does
    // not get them.
    keyboard_ = platform.keyboard.get();
    clipboard_ = platform.clipboard.get();
    accessibility_ = platform.accessibility.get();
    process_ = platform.process.get();
}

ToolbarApi::ToolbarApi(RuntimeState& state_, ToolbarGetter get_window,
                       WindowManager* window_manager, Desktop& desktop, SpeechServices& speech,
                       Clock& clock)
    : ToolbarControl(state_, std::move(get_window), window_manager),
      desktop_(desktop),
      speech_(speech),
      clock_(clock),
      controller_(state_, speech.engine, this, window_manager != nullptr, clock) {
    // The handler holds a bare `this`, so events may arrive only while this object lives; the
    // destructor ends the controller's background work for that reason.
    controller_.subscribe([this](const ReadEvent& event) { on_read_event(event); });
    expose("ready", &ToolbarApi::ready, this);
    expose("play", &ToolbarApi::play, this);
    expose("stop", &ToolbarApi::stop, this);
    expose("pause", &ToolbarApi::pause, this);
    expose("set_volume", &ToolbarApi::set_volume, this);
    expose("hotkey_fired", &ToolbarApi::hotkey_fired, this);
    // A lambda, because the page has no use for the bool result.
    expose("track_last_external_window", [this] { (void)track_last_external_window(); });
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
    // read_from_history starts its reads through this replaceable function; a false answer means
    // the read was not started.
    history_read_start.set([this](const std::string& text) { return controller_.start(text); });
}

// Brings a page up to date in two ways: status, locked playback and theme are pushed to the
// window, while speed, volume, texts, language and layout go back as the answer. Speed and volume
// come from the running state, the layout from the stored settings.
Json ToolbarApi::ready() {
    auto window = _get_window ? _get_window() : nullptr;
    push_state(window, {{"status", {{"text", state.status_text.get()}, {"is_error", false}}}});
    push_state(window, {{"playback", {{"locked", true}}}});
    push_theme(window);
    const Json layout = setting_value(load_settings(), SettingKey::toolbar_layout);
    return Json{
        {"speed", state.speed.load()},
        {"volume", state.volume.load()},
        {"texts", toolbar_texts(state.app_language.get(), state.hotkey())},
        {"language", state.app_language.get()},
        {"toolbar_layout", layout},
    };
}

bool ToolbarApi::_is_own_window(std::optional<WindowHandle> window) {
    if (!window) return false;
    const auto title = desktop_.window_title(*window);
    if (!title) return false;
    for (const char* own : detail::OWN_WINDOW_TITLES) {
        // Compares the beginning of the title, so one of the program's windows is still recognized
        // when more text follows its name. A title that cannot be read counts as not own.
        if (title->rfind(own, 0) == 0) return true;
    }
    return false;
}

bool ToolbarApi::track_last_external_window() {
    const auto window = desktop_.foreground_window();
    if (!window) return false;
    bool changed = false;
    bool own = false;
    {
        // The title is looked up only when the foreground window differs from the last one seen;
        // repeated calls for the same window reuse the stored verdict. The lock keeps window and
        // verdict in step.
        std::lock_guard lock(foreground_mutex_);
        if (window != last_foreground_) {
            last_foreground_ = window;
            last_foreground_own_ = _is_own_window(window);
            changed = true;
        }
        own = last_foreground_own_;
    }
    // Done after the lock is released, so the highlight's own work does not hold up another thread
    // that asks for the foreground window.
    if (changed && state.is_paused) {
        if (auto highlight = controller_.highlight.get()) {
            highlight->foreground_changed_while_paused();
        }
    }
    // An own window leaves the record below untouched, so the last external window is still known
    // after a click on the toolbar.
    if (own) return false;
    const double now = clock_.wall_seconds();
    state.last_external_hwnd.set(window);
    state.last_external_hwnd_time = now;
    state.recent_external_hwnds.with([&](auto& queue) {
        // Removing the window before appending it keeps one entry for each window, ordered by last
        // sight: A, B, C becomes B, C, A when A is seen again. What exceeds the limit is dropped
        // from the front, the oldest end.
        queue = deque_remove(std::move(queue), *window);
        queue.emplace_back(*window, now);
        while (queue.size() > RuntimeState::RECENT_WINDOWS_MAX) queue.pop_front();
    });
    return true;
}

ToolbarApi::~ToolbarApi() { end_background_work(); }

void ToolbarApi::end_background_work() {
    // The exchange lets one call through, so an explicit call followed by the destructor does the
    // work once. Workers also read this flag after their waits.
    if (stopping_.exchange(true)) return;
    // Makes a caption reset that is still sleeping out of date.
    ++reset_generation_;
    // Comes before the wait for the workers, since one of them may itself be waiting for the
    // reading thread.
    controller_.end_background_work();
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(workers_mutex_);
        // The list is taken out under the lock and waited for without it: a running worker may
        // call keep(), which needs the same mutex and would otherwise block until the wait ran
        // out.
        workers.swap(workers_);
    }
    // The limit is per worker and they are waited for one after another, so two stuck workers take
    // 10 s.
    for (const auto& worker : workers) (void)worker->wait_for(std::chrono::seconds(5));
    // The preview's thread reports back to this object: it ends before the object goes.
    if (const auto preview = preview_thread_.get(); preview && preview->is_alive()) {
        // Raised before the speech is stopped, so the preview thread finds itself out of date and
        // returns without touching the page or the status.
        ++*preview_generation_;
        preview_stopped_ = true;
        if (LocalVoice* local = speech_.engine.current_engine.load()) local->stop();
        speech_.engine.stop_reading();
        (void)preview->wait_for(std::chrono::seconds(5));
    }
}

void ToolbarApi::keep(std::shared_ptr<Worker> worker) {
    std::lock_guard lock(workers_mutex_);
    // Finished workers are dropped whenever a new one comes in, so the list does not grow with
    // every status and clean-up.
    std::erase_if(workers_, [](const auto& w) { return !w->is_alive(); });
    workers_.push_back(std::move(worker));
}

std::size_t ToolbarApi::background_work() const {
    std::lock_guard lock(workers_mutex_);
    std::size_t alive = controller_.background_work();
    for (const auto& worker : workers_) alive += worker->is_alive() ? 1 : 0;
    return alive;
}

// ---- capture ----

CaptureServices ToolbarApi::capture_services() {
    return CaptureServices{desktop_, keyboard_, clipboard_, accessibility_, clock_};
}

std::optional<std::string> ToolbarApi::take_capture(Capture capture) {
    if (capture.route == CaptureRoute::password_field)
        log_info("Nothing copied: the focused field is a password field");
    if (capture.route == CaptureRoute::terminal_unmarked)
        log_info("Nothing taken: a terminal has the focus and nothing is marked in it");
    // Remembered for two later questions: nothing_captured_status explains an empty result with
    // it, and _scrub_program_clipboard decides from it whether the clipboard may be touched.
    last_route_ = capture.route;
    trace_event("capture_route", capture_route_name(capture.route));
    return std::move(capture.text);
}

std::string ToolbarApi::accept_captured(const std::string& text) {
    std::size_t replaced = 0;
    std::string repaired = repair_utf8(text, replaced);
    // The log gets the number of replacements and not the captured text.
    if (replaced > 0) {
        log_info("Captured text was not valid UTF-8: " + std::to_string(replaced) +
                 " invalid byte sequences replaced");
    }
    return repaired;
}

std::optional<std::string> ToolbarApi::_copy_from_window(std::optional<WindowHandle> window) {
    if (!window || !clipboard_) return std::nullopt;
    try {
        if (!desktop_.is_window(*window)) return std::nullopt;
        // The copy keys go to whatever has the focus, so if the window cannot be brought to the
        // front the attempt ends before a key is sent.
        if (!desktop_.restore_and_activate(*window)) return std::nullopt;
        clock_.sleep_for(detail::ACTIVATE_SETTLE);
        return take_capture(capture_marked_text(capture_services(), window, {{1, 0.11, "ctrl+c"}}));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> ToolbarApi::_copy_from_recent_external_windows() {
    // Wall time, the same clock that stamped the entries in track_last_external_window, so the
    // ages below are comparable.
    const double now = clock_.wall_seconds();
    std::vector<WindowHandle> candidates;
    // Adds a window once, at its first and therefore highest place. With `now` at 100, a window
    // seen at 90 is still taken, its age being exactly the limit of 10 s, and one seen at 89 is
    // not.
    auto consider = [&](std::optional<WindowHandle> window, double seen_at) {
        if (!window || now - seen_at > detail::SOURCE_RECENCY_SECONDS) return;
        if (std::find(candidates.begin(), candidates.end(), *window) != candidates.end()) return;
        candidates.push_back(*window);
    };
    // Sets the order of trust: the window that last gave text, then the last external one, then
    // the rest.
    consider(state.preferred_source_hwnd.get(), state.preferred_source_hwnd_time);
    consider(state.last_external_hwnd.get(), state.last_external_hwnd_time);
    const auto recent = state.recent_external_hwnds.get();
    // Walked backwards because new entries are appended at the end, so the most recent windows
    // come first.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) consider(it->first, it->second);

    // At most two windows are tried, as each try brings a window to the front before the user's
    // eyes and waits for a copy.
    for (std::size_t i = 0; i < candidates.size() && i < 2; ++i) {
        auto text = _copy_from_window(candidates[i]);
        if (text && !is_blank_text(*text)) {
            // The window that gave text becomes the preferred source and, while recent enough, is
            // asked first next time.
            state.preferred_source_hwnd.set(candidates[i]);
            state.preferred_source_hwnd_time = clock_.wall_seconds();
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ToolbarApi::text_from_recent_windows() {
    const auto text = _copy_from_recent_external_windows();
    if (!text || is_blank_text(*text)) return std::nullopt;
    return accept_captured(*text);
}

std::optional<std::string> ToolbarApi::text_marked_in_front(bool clipboard_fallback) {
    std::optional<std::string> text;
    // Noted before a key is sent, so the window remembered as the source is the one that was in
    // front when the request came.
    const auto front = get_foreground_window_handle(desktop_);
    if (clipboard_fallback) {
        // This way sends no keys: it takes the text that is already on the clipboard.
        if (clipboard_) {
            try {
                text = clipboard_->get_text();
            } catch (...) {
            }
        }
        if (text && is_blank_text(*text)) text.reset();
        // Set even when no text was found, so that a route left by an earlier capture does not
        // decide the status or the clean-up.
        last_route_ = CaptureRoute::copied;
    } else {
        text = take_capture(capture_marked_text(capture_services(), front,
                                                {{2, 0.14, "ctrl+c"}, {1, 0.1, "ctrl+insert"}}));
    }
    if (!text) return std::nullopt;
    // The toolbar itself is in front after the Play button: it is never a source.
    if (front && !_is_own_window(front)) {
        state.preferred_source_hwnd.set(front);
        state.preferred_source_hwnd_time = clock_.wall_seconds();
    }
    return accept_captured(*text);
}

// Answers from the route of the latest capture, so it must be asked after that capture and before
// another one starts.
std::optional<std::string> ToolbarApi::nothing_captured_status() {
    if (last_route_ == CaptureRoute::terminal_unmarked)
        return std::string(status::TERMINAL_UNMARKED);
    return std::nullopt;
}

// Compares the clipboard with state.last_captured_text, which therefore has to be set before a
// clean-up is scheduled, as copy_marked_text_for_tool does.
void ToolbarApi::_scrub_program_clipboard() {
    // Text taken from where the application kept it apart never went through the clipboard:
    // what the clipboard holds is the user's, even when it is the same text.
    const CaptureRoute route = last_route_;
    if (!clipboard_ || route == CaptureRoute::marked_text || route == CaptureRoute::accessible)
        return;
    try {
        (void)scrub_captured_copy(*clipboard_, clock_, state.last_captured_text.get());
    } catch (...) {
    }
}

void ToolbarApi::_schedule_clipboard_scrub() {
    // The first scrub as well: it takes the clipboard's whole text, which the read does not
    // wait for.
    keep(start_worker([this] {
        _scrub_program_clipboard();
        double elapsed = 0;
        for (double at : detail::SCRUB_DELAYS) {
            // The delays count from the first clean-up and not from one another, so the sleeps are
            // 0.12, 0.23 and 0.45 s. The time the clean-ups take comes on top.
            clock_.sleep_for(seconds(at - elapsed));
            elapsed = at;
            // Looked at after each sleep, so an object that is shutting down does not start
            // another clean-up.
            if (stopping_) return;
            _scrub_program_clipboard();
        }
    }));
}

void ToolbarApi::_collapse_source_selection(std::optional<WindowHandle> window,
                                            const std::shared_ptr<TextRange>& range) {
    if (!window || !keyboard_) return;
    try {
        // If another window has come to the front, the arrow key would move the cursor there
        // instead.
        if (get_foreground_window_handle(desktop_) != window) return;
        // Through the accessible text the marks located, where it can be done so: the
        // play/stop key may have moved the keyboard focus away from the text (GTK's panes take
        // it on F8), and the arrow key would then go there.
        if (accessibility_ && range && accessibility_->collapse_to_start(*range)) return;
        // A terminal takes the arrow key as input for the program running in it.
        if (is_terminal_window(desktop_, accessibility_, *window)) return;
        (void)keyboard_->send_keys({{"left", true}, {"left", false}});
    } catch (...) {
    }
}

// ---- status ----

std::string ToolbarApi::shown_hotkey() const { return upper_ascii(state.hotkey()); }

void ToolbarApi::_set_status(const std::string& english, bool is_error,
                             const StatusValues& values) {
    set_status(english, is_error, values, true);
}

// Shows a status immediately, in the interface language if a translation is at hand and otherwise
// in English, with the translation following from a worker.
void ToolbarApi::set_status(const std::string& english, bool is_error, const StatusValues& values,
                            bool announce) {
    const std::string language = state.app_language.get();
    trace_event(is_error ? "status_error" : "status", english);
    const std::optional<std::string> known = known_translation(english, language);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(status_mutex_);
        // The number identifies this status from here on. The untranslated text and its values are
        // stored with it, so a translation that arrives later can be filled in and matched against
        // what is current.
        generation = ++status_generation_;
        // One that must be translated first is said in the interface language once its
        // translation is there.
        current_status_ = {english, values, is_error, language, announce && !known};
    }
    // A translation that lost a placeholder of the text is not used.
    auto text = fill_status_placeholders(known.value_or(english), values);
    // Falls back in steps: the translation, then the English text, and at the end the English text
    // with its placeholders unfilled.
    if (!text) text = fill_status_placeholders(english, values);
    show_status(text.value_or(english), is_error, generation, announce && known);
    // Started after the English text has been shown: both carry the same generation, so in the
    // other order the English could overwrite a quick translation.
    if (!known) translate_status_later(english, language);
}

void ToolbarApi::show_status(const std::string& text, bool is_error, std::uint64_t generation,
                             bool announce) {
    // Under the lock, so that the page and the screen reader get the statuses in the order
    // they were set.
    std::lock_guard lock(status_mutex_);
    // A newer status may have been set between taking the number and getting here; the older text
    // is then dropped.
    if (generation != status_generation_) return;
    state.status_text.set(text);
    const auto toolbar = window();
    push_state(toolbar, {{"status", {{"text", text}, {"is_error", is_error}}}});
    if (announce) announce_status_locked(toolbar, text, is_error);
}

// The caller must already hold status_mutex_, which guards the fields changed here.
void ToolbarApi::announce_status_locked(const std::shared_ptr<WebWindow>& toolbar,
                                        const std::string& text, bool is_error) {
    // A status is said once: not again while it stays the one said last.
    current_status_.unsaid = false;
    if (text == announced_status_) return;
    announced_status_ = text;
    if (toolbar) (void)toolbar->announce(text, is_error);
}

void ToolbarApi::translate_status_later(const std::string& english, const std::string& language) {
    {
        std::lock_guard lock(pending_mutex_);
        // The insertion fails while the same pair is being translated. The second request can be
        // dropped because the running worker looks at the status current when it finishes, not the
        // one that started it.
        if (!pending_translations_.emplace(language, english).second) return;
    }
    keep(start_worker([this, english, language] {
        const std::string translated = translate_text(english, language);
        {
            std::lock_guard lock(pending_mutex_);
            // Taken out once the result is there, so the same text can be requested again later.
            pending_translations_.erase({language, english});
        }
        if (stopping_) return;
        CurrentStatus current;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(status_mutex_);
            current = current_status_;
            generation = status_generation_;
        }
        // A different status or language has taken over, so this translation no longer belongs on
        // screen. The same text set again with other values passes, and the newer values are the
        // ones filled in.
        if (current.english != english || current.language != language) return;
        std::optional<std::string> text;
        // Getting the English text back is taken as having no translation, which leaves `text`
        // empty and leads to the branch below.
        if (translated != english) text = fill_status_placeholders(translated, current.values);
        if (text) {
            show_status(*text, current.is_error, generation, current.unsaid);
        } else if (current.unsaid) {
            // No translation: the status is said as it shows, in English.
            std::lock_guard lock(status_mutex_);
            // The lock was released since the generation was read, so it is compared again before
            // the shown text is spoken.
            if (generation != status_generation_) return;
            announce_status_locked(window(), state.status_text.get(), current.is_error);
        }
    }));
}

void ToolbarApi::_schedule_caption_reset(double delay_seconds) {
    std::uint64_t shown = 0;
    std::uint64_t reads = 0;
    {
        std::lock_guard lock(status_mutex_);
        // Snapshots of the moment the reset was asked for; the worker compares them after its
        // sleep to tell what has changed.
        shown = status_generation_;
        reads = reads_shown_;
    }
    // Each request takes a new number, so of several waiting resets the last one alone takes
    // effect.
    const std::uint64_t generation = ++reset_generation_;
    keep(start_worker([this, generation, delay_seconds, shown, reads] {
        clock_.sleep_for(seconds(delay_seconds));
        if (stopping_ || reset_generation_ != generation) return;
        {
            // A read began since: its statuses, to its end, are not the reset's to replace.
            std::lock_guard lock(status_mutex_);
            if (reads_shown_ != reads) return;
        }
        const ReadState now = controller_.state();
        if (now != ReadState::idle) {
            // A read is in progress: the ready status would hide it. Its own status comes
            // back in place of the one that asked for the reset, and any later one stays.
            std::optional<StatusLine> reading;
            {
                std::lock_guard lock(status_mutex_);
                // If status 8 asked for the reset and 8 is still the newest, the reading status
                // returns in its place. If a status 9 has appeared meanwhile, it stays.
                if (status_generation_ == shown) reading = read_status_;
            }
            // Brought back, not new: it is not said again.
            if (reading && (now == ReadState::reading || now == ReadState::paused)) {
                set_status(reading->english, reading->is_error, reading->values, false);
            }
            return;
        }
        // Reached when the controller is idle and no read has begun since the request.
        _set_status(status::READY, false, {{"hotkey", shown_hotkey()}});
    }));
}

// ---- reading: the controller's inputs, and its events for the page ----

bool ToolbarApi::is_reading() { return controller_.is_reading(); }

void ToolbarApi::stop_reading() { controller_.stop_reading(); }

void ToolbarApi::hotkey_fired() { controller_.play_stop(); }

void ToolbarApi::play() { controller_.play(); }

void ToolbarApi::stop() { controller_.stop(); }

void ToolbarApi::pause() { controller_.pause(); }

// Turns the controller's events into messages for the page. Playback is unlocked at the start of a
// read and locked again at its end, and both clear the paused mark so that a pause does not carry
// over to the next read.
void ToolbarApi::on_read_event(const ReadEvent& event) {
    using Kind = ReadEvent::Kind;
    switch (event.kind) {
        case Kind::status:
            if (event.status.english == status::READING) {
                std::lock_guard lock(status_mutex_);
                read_status_ = event.status;
                // Counted before the status is shown, so a caption reset left from an earlier read
                // sees that a new one began and gives up.
                ++reads_shown_;
            }
            _set_status(event.status.english, event.status.is_error, event.status.values);
            // Has to follow _set_status, because the reset notes the current status number as the
            // one that asked for it.
            if (event.status.reset_after) _schedule_caption_reset(*event.status.reset_after);
            break;
        case Kind::started:
            push_state(window(), {{"playback", {{"locked", false}}}, {"is_paused", false}});
            break;
        case Kind::sound:
            push_state(window(), {{"play_pulsing", event.on}});
            break;
        case Kind::paused:
            // One flag drives both values in opposite directions: pausing stops the pulsing,
            // resuming starts it again.
            push_state(window(), {{"play_pulsing", !event.on}, {"is_paused", event.on}});
            break;
        case Kind::over:
            push_state(window(), {{"playback", {{"locked", true}}}, {"is_paused", false}});
            release_memory_after_read();
            break;
        case Kind::state:
            break;
    }
}

void ToolbarApi::release_memory_after_read() {
    if (process_ == nullptr) return;
    // The reading thread tells the end of its read before its last steps (the marks, the
    // status) and before its text goes: this waits for that thread to end, a bounded while.
    keep(start_worker([this, reading = state.reading_thread.get()] {
        // The thread was captured when the read ended, so a read begun in the meantime is not what
        // this waits for.
        if (reading) (void)reading->wait_for(std::chrono::seconds(5));
        if (!stopping_) process_->release_free_memory();
    }));
}

void ToolbarApi::set_volume(double percent) {
    // Cuts towards zero, so 72.9 becomes 72. NaN and infinity pass through and are refused by the
    // test below.
    const double whole = std::trunc(percent);
    // Must precede the cast: converting a double outside the range of int is undefined behaviour.
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max()) {
        return;
    }
    const int volume = static_cast<int>(whole);
    state.volume = volume;
    // The engine takes a fraction, so 72 becomes 0.72.
    speech_.engine.set_speech_volume(volume / 100.0);
    (void)update_settings([volume](Json& settings) { settings["volume"] = volume; });
}

void ToolbarApi::set_speed(double words_per_minute) {
    // Treated like the volume: fractions are cut off and values that do not fit an int are
    // ignored.
    const double whole = std::trunc(words_per_minute);
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max()) {
        return;
    }
    const int speed = static_cast<int>(whole);
    state.speed = speed;
    (void)update_settings([speed](Json& settings) {
        settings["speed"] = speed;
        // The speed is written twice, as the general setting and into the active profile, so that
        // the two agree. The volume has the general setting alone.
        mirror_into_active_profile(settings, ProfileField::speed, speed);
    });
}

Json ToolbarApi::load_voices() {
    const auto profiles =
        build_voice_profiles(speech_.catalogue.get_edge_voices(), speech_.catalogue.get_voices());
    // Stored before a voice is chosen, because set_voice and preview_voice look up the keys sent
    // by the page in this list.
    state.voice_profiles.set(profiles);
    const std::optional<std::string> stored =
        setting_text_or_none(load_settings(), SettingKey::webview_voice_key);
    const auto selected = select_voice_key(profiles, stored, state.app_language.get(),
                                           speech_.catalogue.system_locale());
    // When no voice can be selected, the profile chosen earlier stays as it is.
    if (selected) {
        for (const auto& [key, profile] : profiles) {
            if (key == *selected) state.selected_voice_profile.set(profile);
        }
    }
    return voice_catalogue_record(profiles, selected, state.app_language.get());
}

// Returns a copy, so the caller can go on using the profile after the list has been replaced.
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
    // A key that is not in the loaded list changes neither the state nor the settings.
    if (!profile) return;
    state.selected_voice_profile.set(profile);
    (void)update_settings([&key](Json& settings) {
        settings["webview_voice_key"] = key;
        mirror_into_active_profile(settings, ProfileField::voice_key, key);
    });
}

void ToolbarApi::preview_voice(const std::string& key) {
    const auto profile = catalogue_profile(key);
    if (!profile) return;
    const int speed = state.speed.load();
    // Marks this preview as the latest. The worker keeps its own number and compares it when the
    // speech ends.
    const unsigned generation = ++*preview_generation_;
    // Cleared before the worker starts, so a stop meant for an earlier preview does not hide a
    // failure of this one.
    preview_stopped_ = false;
    SpeechEngine& engine = speech_.engine;
    push_state(_get_window ? _get_window() : nullptr,
               {{"voice_preview", {{"playing", true}, {"key", key}}}});
    preview_thread_.set(start_worker([this, &engine, profile, speed, key, generation,
                                      latest = preview_generation_, get_window = _get_window] {
        const bool spoke = engine.preview_voice(profile, speed);
        // A later preview or a shutdown has raised the number. Reporting now would show the newer
        // preview as finished.
        if (*latest != generation) return;
        push_state(get_window ? get_window() : nullptr,
                   {{"voice_preview", {{"playing", false}, {"key", key}}}});
        // A preview stopped on purpose is not a failure; one that never spoke its voice is.
        if (!spoke && !preview_stopped_.exchange(false)) _set_status(status::PREVIEW_FAILED, true);
    }));
}

void ToolbarApi::stop_preview() {
    const auto preview = preview_thread_.get();
    if (!preview || !preview->is_alive()) return;
    SpeechEngine& engine = speech_.engine;
    // The engine is shared with reading, so stopping it here would cut off the read as well.
    if (engine.is_reading) return;
    // A local preview speaks through the engine's local voice; an online one through the
    // music stream, which the engine's stop halts.
    preview_stopped_ = true;
    // The generation stays unchanged here, unlike at shutdown, so the preview thread still tells
    // the page that playing has ended.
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
    // The texts below are recorded after the start was accepted; a refused read leaves the
    // previous ones in place.
    if (!start || !start(*text)) return false;
    state.last_captured_text.set(*text);
    state.last_successful_text.set(*text);
    return true;
}

// ---- dialogs ----

void ToolbarApi::copy_marked_text_for_tool(std::function<void(std::optional<std::string>)> done) {
    if (stopping_) return;
    // Runs on a worker because the search activates windows and sleeps while it waits for copies.
    keep(start_worker([this, done = std::move(done)] {
        auto text = text_from_recent_windows();
        if (text) {
            state.last_captured_text.set(*text);
            // Comes after last_captured_text is set, since the clean-up recognizes the copy by
            // comparing with it.
            _schedule_clipboard_scrub();
        }
        // `done` runs on the worker's thread and also gets an empty result when nothing was
        // marked. During shutdown it is not called.
        if (!stopping_ && done) done(std::move(text));
    }));
}

void ToolbarApi::open_translate() {
    if (_window_manager) _window_manager->open_translate();
}
void ToolbarApi::open_settings() {
    // Until the settings dialog exists the button says so instead of doing nothing.
    if (_window_manager && !_window_manager->open_settings()) _set_status(status::NO_SETTINGS);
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

// The returned function keeps a reference to the platform, which must outlive both the factory and
// the toolbars it makes.
ToolbarApiFactory toolbar_api_factory(Platform& platform) {
    return [&platform](RuntimeState& state, ToolbarGetter getter, WindowManager& manager,
                       SpeechServices& speech) {
        return std::make_shared<ToolbarApi>(state, std::move(getter), &manager, platform, speech);
    };
}

}  // namespace lirevo
