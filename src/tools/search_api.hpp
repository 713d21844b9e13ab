#pragma once
// The dictionary dialog's script API: completions while typing, the lookup in the two
// dictionary services, the saved words ("My words"), and the word read aloud or its recorded
// pronunciation played.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/worker.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/api/platform.hpp"
#include "tools/dialog_speech.hpp"
#include "tools/dictionary_client.hpp"

namespace lirevo {

class SpeechEngine;

namespace detail {
inline constexpr const char* SAVED_WORDS_KEY = "saved_words";
inline constexpr std::size_t MAX_SAVED_WORDS = 300;
inline constexpr int MAX_SUGGESTIONS = 15;
inline constexpr const char* DICTIONARY_FEATURE = "dictionary";
// A recorded pronunciation: one GET within these bounds, only over http or https.
inline constexpr std::size_t PRONUNCIATION_MAX_BYTES = 2u << 20;
inline constexpr std::chrono::milliseconds PRONUNCIATION_TIMEOUT{8000};
}  // namespace detail

// ---- saved words, on the stored sequence itself ----

// The stored records that are records with a non-empty text "word", as {"word", "at"}, in
// stored order ("at" null when missing).
Json saved_word_list(const Json& stored);
// The sequence after saving `word` (already trimmed and lower-cased, not empty) at `at`:
// non-records and the word's older record dropped, the new record first, at most 300.
Json with_saved_word(const Json& stored, const std::string& word, double at);
// The sequence without non-records and without the word's records.
Json without_saved_word(const Json& stored, const std::string& word);

// The address a recorded pronunciation is fetched from: a protocol-relative "//host/..."
// gets https; nullopt for anything but http(s) or for an address holding blanks or control
// characters.
std::optional<std::string> pronunciation_url(const std::string& audio);

class SearchApi : public ScriptApi {
  public:
    // `speech` may be null (nothing is spoken or played); `http` fetches recorded
    // pronunciations (null: none is played).
    SearchApi(const DialogInputs& inputs, std::shared_ptr<DictionaryClient> client,
              SpeechEngine* speech, std::shared_ptr<HttpClient> http,
              Clock& clock = system_clock());
    ~SearchApi() override;

    // {"theme", "language", "initial_word" (text or null), "saved_words", "texts"}.
    Json ready();
    std::vector<std::string> suggestions(const std::string& query);
    Json list_saved_words();
    Json save_word(const std::string& word);
    Json remove_word(const std::string& word);
    // The lookup answer; a found word counts one use of the dictionary. The dialog's screen
    // reader says the word found, or urgently why nothing was: the failure's text, or "Word
    // not found: " and the word.
    Json search(const std::string& word);
    // Stops any speech in progress; otherwise reads the text aloud on a thread of its own.
    void speak(const std::string& text);
    // The same button logic for a recorded pronunciation (an "audio" of a lookup answer):
    // fetched, then played through the speech engine.
    void play_audio(const std::string& audio);
    // Stops speech in progress, a read-aloud not yet begun and a pronunciation still being
    // fetched (the page's Stop).
    void stop_speaking();
    // Destroys the window and tells the window manager; speech goes on.
    void close();

    // The latest pronunciation's thread, and the latest read-aloud's, if any.
    std::shared_ptr<Worker> audio_thread() const { return audio_thread_.get(); }
    std::shared_ptr<Worker> reader() const { return read_aloud_.reader(); }

  private:
    std::shared_ptr<WebWindow> window() const;
    void announce_answer(const Json& answer, const std::string& word);
    // Whether speech of any kind is running or about to: then a press stops it.
    bool speech_pending() const;
    // Stops speech in progress and a pronunciation still being fetched.
    void stop_all();

    RuntimeState& state_;
    ToolbarGetter get_toolbar_window_;
    std::function<std::shared_ptr<WebWindow>()> get_window_;
    std::function<void()> close_step_;
    const std::optional<std::string> initial_word_;
    std::shared_ptr<DictionaryClient> client_;
    SpeechEngine* speech_;
    std::shared_ptr<HttpClient> http_;
    Clock& clock_;
    DialogSpeech read_aloud_;
    Guarded<std::shared_ptr<Worker>> audio_thread_;
    // Set by a press while a pronunciation is being fetched: it is not played.
    std::atomic<bool> audio_cancelled_{false};
};

// The dictionary dialog's API maker for the window manager: the client is configured from
// the services file at each opening, and talks over the platform's HTTP client. `speech`
// gives the program's speech engine (may give null).
DialogApiFactory search_api_factory(Platform& platform, std::function<SpeechEngine*()> speech);

}  // namespace lirevo
