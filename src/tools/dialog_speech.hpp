#pragma once
// Read-aloud of the tool dialogs (summary, translation, OCR): one button starts and stops
// speech, the toolbar's playback controls are unlocked while a dialog speaks (so its Stop
// button stops this speech too), and the page learns when speech starts and ends.
//
// Patches: to the toolbar {"playback": {"locked": false}} when speech starts and
// {"playback": {"locked": true}} when it has ended, however it ended; to the dialog
// {"play_pulsing": true} / {"play_pulsing": false}, and with highlight, per chunk
// {"read_highlight": {"active": true, "words": [{"text", "start", "duration"}...],
// "chunk_start_ms"}} and {"read_highlight": {"active": false}} at the end.
//
// Nothing here throws.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/settings_store.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"

namespace lirevo {

class RuntimeState;
class SpeechEngine;
class WebWindow;

using WindowGetter = std::function<std::shared_ptr<WebWindow>()>;

// A chunk's words as the page's read_highlight patch carries them.
Json word_timings_json(const std::vector<WordTiming>& words);

class DialogSpeech {
  public:
    // `speech` may be null: nothing is ever spoken (and nothing is stopped).
    DialogSpeech(RuntimeState& state, SpeechEngine* speech, WindowGetter get_toolbar_window,
                 WindowGetter get_window);

    // If anything is being read (from this dialog, another one or the toolbar), stops it and
    // returns. Otherwise reads the text, unless it is blank, on a background thread with the
    // current speed and voice profile.
    void speak(const std::string& text);
    // The same, pushing each chunk's words to the dialog as read_highlight patches.
    void speak_with_highlight(const std::string& text);
    // Stops speech if any is running, and this dialog's read if it has been asked for but has
    // not begun (it then never begins).
    void stop_speaking();

    // The background read of the latest request (null before the first); tests wait on it.
    std::shared_ptr<Worker> reader() const { return reader_.get(); }

  private:
    void start(const std::string& text, bool highlight);

    RuntimeState& state_;
    SpeechEngine* speech_;
    WindowGetter get_toolbar_window_;
    WindowGetter get_window_;
    Guarded<std::shared_ptr<Worker>> reader_;
    // Set when the latest read is stopped; its thread reads it before the read begins.
    Guarded<std::shared_ptr<std::atomic<bool>>> cancelled_;
};

}  // namespace lirevo
