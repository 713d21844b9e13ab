/*
 * Runs a dialog's read-aloud as a toggle: both speak calls go through start, which either stops
 * speech already under way or hands a new read to a background worker. The engine's reading flag
 * and the liveness of the last worker decide between the two. Each read has its own cancel flag,
 * shared with its worker.
 */
#include "tools/dialog_speech.hpp"

#include "core/bridge/runtime_state.hpp"
#include "speech/speech_engine.hpp"

namespace lirevo {

Json word_timings_json(const std::vector<WordTiming>& words) {
    Json out = Json::array();
    for (const WordTiming& word : words) {
        out.push_back({{"text", word.text}, {"start", word.start}, {"duration", word.duration}});
    }
    return out;
}

DialogSpeech::DialogSpeech(RuntimeState& state, SpeechEngine* speech,
                           WindowGetter get_toolbar_window, WindowGetter get_window)
    : state_(state),
      speech_(speech),
      get_toolbar_window_(std::move(get_toolbar_window)),
      get_window_(std::move(get_window)) {}

void DialogSpeech::speak(const std::string& text) { start(text, false); }

void DialogSpeech::speak_with_highlight(const std::string& text) { start(text, true); }

void DialogSpeech::stop_speaking() {
    try {
        if (!speech_) return;
        // The flag is raised before the engine is asked to stop, so a worker that has not yet
        // looked at it skips the engine.
        if (const auto cancelled = cancelled_.get()) *cancelled = true;
        const auto pending = reader_.get();
        if (speech_->is_reading || (pending && pending->is_alive())) speech_->stop_reading();
    } catch (...) {
    }
}

void DialogSpeech::start(const std::string& text, bool highlight) {
    try {
        if (!speech_) return;
        // A read of this dialog that has been asked for but not yet begun counts as reading
        // too, so two quick presses never queue two reads.
        const auto pending = reader_.get();
        if (speech_->is_reading || (pending && pending->is_alive())) {
            if (const auto cancelled = cancelled_.get()) *cancelled = true;
            speech_->stop_reading();
            return;
        }
        if (is_blank(text)) return;
        // The worker captures copies of the getters and the engine pointer instead of this, so a
        // read does not need the DialogSpeech object, but the engine must outlive it.
        const WindowGetter toolbar = get_toolbar_window_;
        const WindowGetter dialog = get_window_;
        // Both start patches go out before the worker exists, so its end patches cannot overtake
        // them.
        push_state(toolbar ? toolbar() : nullptr, {{"playback", {{"locked", false}}}});
        push_state(dialog ? dialog() : nullptr, {{"play_pulsing", true}});
        SpeechEngine* engine = speech_;
        // Speed and profile are taken now; a change made during the read counts from the next one.
        const int speed = state_.speed.load();
        const auto profile = state_.selected_voice_profile.get();
        // A fresh flag for each read means that cancelling this one never touches an older read
        // still winding down.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        cancelled_.set(cancelled);
        const auto read = [engine, text, speed, profile, highlight, toolbar, dialog, cancelled] {
            try {
                if (*cancelled) {
                    // Stopped before it began: nothing is spoken.
                } else if (highlight) {
                    engine->read_text_with_highlight(
                        text, speed, profile,
                        [dialog](const std::vector<WordTiming>& words, double chunk_start_ms) {
                            push_state(dialog ? dialog() : nullptr,
                                       {{"read_highlight",
                                         {{"active", true},
                                          {"words", word_timings_json(words)},
                                          {"chunk_start_ms", chunk_start_ms}}}});
                        });
                } else {
                    engine->read_text(text, speed, profile);
                }
            } catch (...) {
            }
            // The catch above swallows everything, so a finished, cancelled or failed read comes
            // through here and undoes the start patches.
            push_state(toolbar ? toolbar() : nullptr, {{"playback", {{"locked", true}}}});
            Json end = {{"play_pulsing", false}};
            if (highlight) end["read_highlight"] = {{"active", false}};
            push_state(dialog ? dialog() : nullptr, end);
        };
        try {
            reader_.set(start_worker(read));
        } catch (...) {
            // No thread for the read: the page is told it ended, as after any read.
            *cancelled = true;
            // Called directly on this thread with the flag already set, the read skips the engine
            // and sends just its end patches; the rethrow then reaches the log below.
            read();
            throw;
        }
    } catch (const std::exception& error) {
        log_error(std::string("Dialog read-aloud failed: ") + error.what());
    } catch (...) {
        log_error("Dialog read-aloud failed");
    }
}

}  // namespace lirevo
