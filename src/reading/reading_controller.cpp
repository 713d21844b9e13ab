#include "reading/reading_controller.hpp"

#include <condition_variable>
#include <future>

#include "base/settings_model.hpp"
#include "base/trace.hpp"
#include "reading/reading_history.hpp"
#include "reading/text_capture.hpp"

namespace lirevo {

namespace {

ReadEvent event_of(ReadEvent::Kind kind, ReadInput cause, bool on = false) {
    ReadEvent event;
    event.kind = kind;
    event.cause = cause;
    event.on = on;
    return event;
}

// The first sound of a read, or its end without one, for the thread that waits to set the
// marks up.
class FirstSound {
  public:
    void heard() { finish(true); }
    void over() { finish(false); }
    // True once sound began; false when the read ended without.
    bool wait_heard() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return heard_;
    }

  private:
    void finish(bool heard) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        heard_ = heard;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool heard_ = false;
};

}  // namespace

std::string status_preview(const std::string& text) {
    // Only as much of the text as the preview needs: a start that normalizes to more than the
    // preview's characters, or the whole text.
    std::string normalized;
    for (std::size_t take = 1024;; take *= 2) {
        std::size_t end = std::min(take, text.size());
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        normalized = normalize_clipboard_text(text.substr(0, end));
        if (end == text.size() || utf8_length(normalized) > detail::STATUS_PREVIEW_CHARS) break;
    }
    if (utf8_length(normalized) <= detail::STATUS_PREVIEW_CHARS) return normalized;
    return utf8_prefix(normalized, detail::STATUS_PREVIEW_CHARS) + "...";
}

const char* to_string(ReadState state) {
    switch (state) {
        case ReadState::idle:
            return "idle";
        case ReadState::fetching:
            return "fetching";
        case ReadState::reading:
            return "reading";
        case ReadState::paused:
            return "paused";
        case ReadState::stopping:
            return "stopping";
    }
    return "?";
}

const char* to_string(ReadInput input) {
    switch (input) {
        case ReadInput::play:
            return "play";
        case ReadInput::play_stop:
            return "play_stop";
        case ReadInput::stop:
            return "stop";
        case ReadInput::pause:
            return "pause";
        case ReadInput::start_text:
            return "start_text";
        case ReadInput::speech_ended:
            return "speech_ended";
        case ReadInput::speech_failed:
            return "speech_failed";
    }
    return "?";
}

const char* to_string(ReadEvent::Kind kind) {
    switch (kind) {
        case ReadEvent::Kind::state:
            return "state";
        case ReadEvent::Kind::status:
            return "status";
        case ReadEvent::Kind::started:
            return "started";
        case ReadEvent::Kind::sound:
            return "sound";
        case ReadEvent::Kind::paused:
            return "paused";
        case ReadEvent::Kind::over:
            return "over";
    }
    return "?";
}

ReadingController::ReadingController(RuntimeState& state, SpeechEngine& engine,
                                     ReadCapture* capture, bool word_track, Clock& clock)
    : state_(state), engine_(engine), capture_(capture), word_track_(word_track), clock_(clock) {}

ReadingController::~ReadingController() { end_background_work(); }

void ReadingController::end_background_work() {
    if (closing_.exchange(true)) return;
    if (engine_.is_reading) engine_.stop_reading();
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (const auto& worker : workers) (void)worker->wait_for(std::chrono::seconds(5));
}

void ReadingController::keep(std::shared_ptr<Worker> worker) {
    std::lock_guard lock(workers_mutex_);
    std::erase_if(workers_, [](const auto& w) { return !w->is_alive(); });
    workers_.push_back(std::move(worker));
}

std::size_t ReadingController::background_work() const {
    std::lock_guard lock(workers_mutex_);
    std::size_t alive = 0;
    for (const auto& worker : workers_) alive += worker->is_alive() ? 1 : 0;
    return alive;
}

// ---- events ----

ReadState ReadingController::state() const {
    std::lock_guard lock(state_mutex_);
    return read_state_;
}

void ReadingController::subscribe(ReadListener listener) {
    std::lock_guard lock(events_mutex_);
    listeners_.push_back(std::move(listener));
}

void ReadingController::emit_locked(ReadEvent event) {
    if (event.kind != ReadEvent::Kind::state) {
        std::lock_guard lock(state_mutex_);
        event.from = event.to = read_state_;
    }
    for (const auto& listener : listeners_) {
        try {
            listener(event);
        } catch (...) {
        }
    }
}

void ReadingController::emit(ReadEvent event) {
    std::lock_guard lock(events_mutex_);
    emit_locked(std::move(event));
}

void ReadingController::move_locked(ReadState to, ReadInput cause) {
    ReadEvent event;
    event.kind = ReadEvent::Kind::state;
    event.cause = cause;
    {
        std::lock_guard lock(state_mutex_);
        event.from = read_state_;
        read_state_ = to;
    }
    event.to = to;
    if (event.from != to) emit_locked(std::move(event));
}

void ReadingController::say_locked(ReadInput cause, const char* english, bool is_error,
                                   StatusValues values, std::optional<double> reset_after) {
    ReadEvent event;
    event.kind = ReadEvent::Kind::status;
    event.cause = cause;
    event.status = {english, std::move(values), is_error, reset_after};
    emit_locked(std::move(event));
}

void ReadingController::say(ReadInput cause, const char* english, bool is_error,
                            StatusValues values, std::optional<double> reset_after) {
    std::lock_guard lock(events_mutex_);
    say_locked(cause, english, is_error, std::move(values), reset_after);
}

std::string ReadingController::shown_hotkey() const { return upper_ascii(state_.hotkey()); }

void ReadingController::clear_paused_flags() {
    state_.is_paused = false;
    engine_.is_paused = false;
}

void ReadingController::end_highlight() {
    if (auto current = highlight.get()) {
        try {
            current->end_read();
        } catch (...) {
        }
    }
}

// ---- inputs ----

bool ReadingController::begin_fetch(ReadInput cause) {
    if (closing_) return false;
    std::lock_guard events(events_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (read_state_ != ReadState::idle && read_state_ != ReadState::stopping) return false;
    }
    move_locked(ReadState::fetching, cause);
    return true;
}

bool ReadingController::is_reading() { return engine_.is_reading; }

bool ReadingController::own_read_in_progress() const {
    const ReadState now = state();
    return now == ReadState::reading || now == ReadState::paused;
}

void ReadingController::stop_reading() {
    std::lock_guard events(events_mutex_);
    engine_.stop_reading();
    if (own_read_in_progress()) move_locked(ReadState::stopping, ReadInput::play_stop);
}

void ReadingController::play() {
    if (engine_.is_reading) return;  // Play never stops or restarts a read
    if (!begin_fetch(ReadInput::play)) return;
    say(ReadInput::play, status::FINDING);
    const auto text = capture_ ? capture_->text_from_recent_windows() : std::nullopt;
    trace_event("capture_done", text ? "found" : "none");
    if (text) {
        state_.last_captured_text.set(*text);
        state_.last_successful_text.set(*text);
        if (capture_) capture_->scrub_clipboard_soon();
        _start_reading(*text, ReadInput::play, claim_read(ReadInput::play));
        say(ReadInput::play, status::FOUND, false, {}, detail::FOUND_RESET_SECONDS);
        return;
    }
    say(ReadInput::play, status::NO_TEXT_FOUND, false, {}, detail::NOT_FOUND_RESET_SECONDS);
    _trigger_read(true, ReadInput::play);
}

void ReadingController::play_stop() {
    // A read of this controller is stopped while it is still being set up as well.
    if (engine_.is_reading || own_read_in_progress()) {
        // The end of the read returns the toolbar to idle with the finished status.
        stop_reading();
        return;
    }
    if (!begin_fetch(ReadInput::play_stop)) return;
    _trigger_read(false, ReadInput::play_stop);
}

bool ReadingController::start(const std::string& text) {
    std::uint64_t id = 0;
    {
        // The test and the claim are one step: a hotkey at the same moment is ignored.
        std::lock_guard events(events_mutex_);
        if (engine_.is_reading || closing_) return false;
        {
            std::lock_guard lock(state_mutex_);
            if (read_state_ != ReadState::idle && read_state_ != ReadState::stopping) return false;
        }
        id = claim_read_locked(ReadInput::start_text);
    }
    state_.last_captured_text.set(text);
    state_.last_successful_text.set(text);
    _start_reading(text, ReadInput::start_text, id);
    return true;
}

std::uint64_t ReadingController::claim_read_locked(ReadInput cause) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_mutex_);
        id = ++read_id_;
        // Every stop of the engine from here on ends this read, before or after its speech
        // has begun: stops take `events_mutex_`, which the caller holds.
        read_stops_seen_ = engine_.stop_count();
        stopped_by_button_ = false;
    }
    move_locked(ReadState::reading, cause);
    return id;
}

std::uint64_t ReadingController::claim_read(ReadInput cause) {
    std::lock_guard events(events_mutex_);
    return claim_read_locked(cause);
}

void ReadingController::_trigger_read(bool clipboard_fallback, ReadInput cause) {
    say(cause, status::FETCHING);
    std::optional<std::string> text =
        capture_ ? capture_->text_marked_in_front(clipboard_fallback) : std::nullopt;
    trace_event("capture_done", text ? "found" : "none");
    if (!text) {
        const auto why = capture_ ? capture_->nothing_captured_status() : std::nullopt;
        const std::string last = state_.last_successful_text.get();
        if (why || is_blank_text(last)) {
            std::lock_guard events(events_mutex_);
            say_locked(cause, why ? why->c_str() : status::NO_TEXT_MARKED, true);
            move_locked(ReadState::idle, cause);
            return;
        }
        say(cause, status::USING_LAST);
        text = last;
    }
    state_.last_captured_text.set(*text);
    state_.last_successful_text.set(*text);
    if (capture_) capture_->scrub_clipboard_soon();
    _start_reading(*text, cause, claim_read(cause));
}

void ReadingController::_start_reading(const std::string& text, ReadInput cause, std::uint64_t id) {
    SpeechEngine& engine = engine_;
    say(cause, status::READING, false, {{"preview", status_preview(text)}});
    const auto highlight = this->highlight.get();
    if (highlight) highlight->begin_read();

    std::uint64_t stops_seen = 0;
    {
        std::lock_guard events(events_mutex_);
        {
            std::lock_guard lock(state_mutex_);
            stops_seen = read_stops_seen_;
        }
        // A stop may already have locked the controls again.
        if (engine.stop_count() == stops_seen) {
            clear_paused_flags();
            emit_locked(event_of(ReadEvent::Kind::started, cause));
        }
    }

    // Both count the whole text in one settings cycle whose document the rest of the set-up
    // reads. The set-up waits for that document as loaded only: the records, which scan the
    // whole text, and the save, flushed to the disk, go on on a thread of its own beside the
    // read.
    trace_event("history_save_begin");
    auto document = std::make_shared<std::promise<Json>>();
    std::future<Json> loaded = document->get_future();
    keep(start_worker([this, text, document] {
        bool given = false;
        try {
            Json saved;
            (void)_record_read(state_, text, saved, clock_, [&](const Json& doc) {
                document->set_value(doc);
                given = true;
            });
        } catch (...) {
        }
        if (!given) document->set_value(Json::object());
        trace_event("history_saved");
    }));
    const Json settings = loaded.get();
    trace_event("settings_ready");

    const std::optional<VoiceProfile> profile = state_.selected_voice_profile.get();
    // A read stopped meanwhile sets nothing up; its thread still runs, to end it.
    const bool stopped = engine.stop_count() != stops_seen;
    // Both voices report word timings: the online one per chunk, the local one per word.
    const bool word_timing = word_track_ && highlight != nullptr && !stopped;
    bool captions = word_timing && setting_flag(settings, SettingKey::show_captions);
    const bool marks = word_timing && setting_flag(settings, SettingKey::highlight_in_source_app);
    const int speed = state_.speed.load();
    if (captions) captions = highlight->show_captions();

    // The reading thread reports the end of its own work: nothing polls it.
    auto first_sound = std::make_shared<FirstSound>();
    std::shared_ptr<Worker> reading;
    if (!captions && !marks) {
        reading = start_worker([this, &engine, text, speed, profile, id, stops_seen] {
            trace_event("reading_thread_running");
            engine.read_text(text, speed, profile, stops_seen);
            _on_read_done(id);
        });
    } else {
        // The caption bar and the word marks take each chunk's word timings from here once
        // they are drawn; the marks join when their set-up is done.
        reading = start_worker([this, &engine, text, speed, profile, highlight, captions, marks, id,
                                stops_seen, first_sound] {
            trace_event("reading_thread_running");
            engine.read_text_with_highlight(
                text, speed, profile,
                [highlight, captions, marks, first_sound](const std::vector<WordTiming>& words,
                                                          double chunk_start_ms) {
                    first_sound->heard();
                    try {
                        highlight->chunk_words(words, chunk_start_ms, captions, marks);
                    } catch (...) {
                    }
                },
                stops_seen);
            first_sound->over();
            _on_read_done(id);
        });
    }
    trace_event("reading_thread_started");
    state_.reading_thread.set(reading);
    keep(reading);
    {
        std::lock_guard events(events_mutex_);
        if (engine.stop_count() == stops_seen)
            emit_locked(event_of(ReadEvent::Kind::sound, cause, true));
    }
    // Locating the words takes the longer the larger the selection: it never holds the speech
    // up, and the marks start with the chunk that is playing when they are ready.
    // They are located once the first sound has begun, never before it.
    if (marks)
        keep(start_worker([this, highlight, settings, id, stops_seen, first_sound] {
            if (first_sound->wait_heard()) set_up_marks(highlight, settings, id, stops_seen);
        }));
}

void ReadingController::set_up_marks(const std::shared_ptr<ReadHighlight>& highlight,
                                     const Json& settings, std::uint64_t id,
                                     std::uint64_t stops_seen) {
    auto source = state_.preferred_source_hwnd.get();
    if (!source) source = state_.last_external_hwnd.get();
    std::shared_ptr<TextRange> collapse;
    bool marks = false;
    try {
        marks = highlight->setup_marks(source, settings, collapse);
    } catch (const std::exception& error) {
        log_error(std::string("_start_reading: external-highlight setup raised: ") + error.what());
    } catch (...) {
        log_error("_start_reading: external-highlight setup raised: unknown error");
    }
    trace_event("marks_ready", marks ? "marks" : "none");
    if (!marks || !collapse || !capture_) return;
    {
        std::lock_guard lock(state_mutex_);
        if (id != read_id_) return;
    }
    if (engine_.stop_count() != stops_seen) return;
    capture_->collapse_selection(source, collapse);
}

void ReadingController::_on_read_done(std::uint64_t id) {
    if (closing_) return;
    const ReadInput cause =
        engine_.last_read_error.get() ? ReadInput::speech_failed : ReadInput::speech_ended;
    std::lock_guard events(events_mutex_);  // after a Stop's own status
    ReadState now;
    {
        std::lock_guard lock(state_mutex_);
        // A newer read has started: its own end finishes it.
        if (id != read_id_) return;
        now = read_state_;
    }
    // A capture started after a stop keeps its state; the stopped read still ends.
    if (now != ReadState::fetching) move_locked(ReadState::idle, cause);
    emit_locked(event_of(ReadEvent::Kind::sound, cause));
    if (capture_) capture_->scrub_clipboard();
    clear_paused_flags();
    emit_locked(event_of(ReadEvent::Kind::over, cause));
    end_highlight();
    bool stopped_by_button = false;
    {
        std::lock_guard lock(state_mutex_);
        stopped_by_button = stopped_by_button_;
    }
    // The Stop button's "Stopped" stays: it is how that read ended.
    if (stopped_by_button) return;
    if (cause == ReadInput::speech_failed) {
        say_locked(cause, status::READ_ERROR, true);
    } else {
        say_locked(cause, status::FINISHED, false, {{"hotkey", shown_hotkey()}});
    }
}

void ReadingController::stop() {
    {
        std::lock_guard events(events_mutex_);
        // A read of this controller is stopped while it is still being set up as well.
        const bool own = own_read_in_progress();
        if (!engine_.is_reading && !own) return;
        engine_.stop_reading();
        if (own) {
            {
                std::lock_guard lock(state_mutex_);
                stopped_by_button_ = true;
            }
            move_locked(ReadState::stopping, ReadInput::stop);
        }
        emit_locked(event_of(ReadEvent::Kind::sound, ReadInput::stop));
        clear_paused_flags();
        say_locked(ReadInput::stop, status::STOPPED);
        emit_locked(event_of(ReadEvent::Kind::over, ReadInput::stop));
    }
    end_highlight();
}

void ReadingController::pause() {
    std::lock_guard events(events_mutex_);
    if (!engine_.is_reading) {
        say_locked(ReadInput::pause, status::NOTHING_TO_PAUSE, true);
        return;
    }
    const bool resume = state_.is_paused;
    if (resume) {
        engine_.resume_reading();
        state_.is_paused = false;
    } else {
        engine_.pause_reading();
        state_.is_paused = true;
    }
    if (auto current = highlight.get()) current->set_paused(!resume);
    // A dialog's read pauses as well; only a read of this controller changes its state.
    const ReadState now = state();
    if (resume && now == ReadState::paused) move_locked(ReadState::reading, ReadInput::pause);
    if (!resume && now == ReadState::reading) move_locked(ReadState::paused, ReadInput::pause);
    emit_locked(event_of(ReadEvent::Kind::paused, ReadInput::pause, !resume));
    say_locked(ReadInput::pause, resume ? status::RESUMED : status::PAUSED);
}

}  // namespace lirevo
