/*
 * Serves the dictionary dialog: the page calls the exposed methods, which look words up through
 * the dictionary client, keep the saved words in the settings, and start or stop speech. The
 * saved-word helpers work on a plain JSON sequence and the methods wrap them in a settings update.
 * Speech has two sources, the read-aloud helper and a worker thread that fetches a recorded
 * pronunciation, and both share one engine. A press on either button therefore first checks what
 * is running, and an atomic flag tells the worker that its result is no longer wanted.
 */
#include "tools/search_api.hpp"

#include <fstream>

#include "base/settings_model.hpp"
#include "core/bridge/runtime_state.hpp"
#include "language/localization.hpp"
#include "speech/speech_engine.hpp"
#include "themes/theme_payload.hpp"
#include "tools/tool_dialog.hpp"

namespace lirevo {

namespace {

bool is_record_with_word(const Json& record) {
    if (!record.is_object()) return false;
    const auto word = record.find("word");
    return word != record.end() && word->is_string() &&
           !word->get_ref<const std::string&>().empty();
}

bool is_record_of(const Json& record, const std::string& word) {
    if (!record.is_object()) return false;
    const auto stored = record.find("word");
    return stored != record.end() && stored->is_string() &&
           stored->get_ref<const std::string&>() == word;
}

Json stored_words(const Json& settings) { return setting_value(settings, SettingKey::saved_words); }

// `prefix` must be given in lower case, since only the letters of `text` are folded. The folding
// covers ASCII alone and does not depend on the locale.
bool starts_with_no_case(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] + 32) : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Json saved_word_list(const Json& stored) {
    Json list = Json::array();
    if (!stored.is_array()) return list;
    for (const Json& record : stored) {
        if (!is_record_with_word(record)) continue;
        const auto at = record.find("at");
        list.push_back(Json{{"word", record["word"]}, {"at", at == record.end() ? Json() : *at}});
    }
    return list;
}

// The new record goes in first and counts towards the limit, so with 300 other words already
// stored the last of them is dropped. Saving a word again moves it to the front with the new time.
Json with_saved_word(const Json& stored, const std::string& word, double at) {
    Json list = Json::array();
    list.push_back(Json{{"word", word}, {"at", at}});
    if (stored.is_array()) {
        for (const Json& record : stored) {
            if (list.size() >= detail::MAX_SAVED_WORDS) break;
            if (record.is_object() && !is_record_of(record, word)) list.push_back(record);
        }
    }
    return list;
}

Json without_saved_word(const Json& stored, const std::string& word) {
    Json list = Json::array();
    if (!stored.is_array()) return list;
    for (const Json& record : stored) {
        if (record.is_object() && !is_record_of(record, word)) list.push_back(record);
    }
    return list;
}

std::optional<std::string> pronunciation_url(const std::string& audio) {
    std::string url = audio;
    if (url.rfind("//", 0) == 0) url = "https:" + url;
    if (!starts_with_no_case(url, "http://") && !starts_with_no_case(url, "https://")) {
        return std::nullopt;
    }
    for (const char c : url) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
        // and count as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    // Something must follow the scheme.
    if (url.size() <= url.find("//") + 2) return std::nullopt;
    return url;
}

// The names given to expose() are those the page calls, so renaming one here means changing the
// page too.
SearchApi::SearchApi(const DialogInputs& inputs, std::shared_ptr<DictionaryClient> client,
                     SpeechEngine* speech, std::shared_ptr<HttpClient> http, Clock& clock)
    : ScriptApi("dictionary"),
      state_(inputs.state),
      get_toolbar_window_(inputs.get_toolbar_window),
      get_window_(inputs.get_window),
      close_step_(inputs.close_step),
      initial_word_(inputs.arguments.initial_word),
      client_(std::move(client)),
      speech_(speech),
      http_(std::move(http)),
      clock_(clock),
      read_aloud_(inputs.state, speech, inputs.get_toolbar_window, inputs.get_window) {
    expose("ready", &SearchApi::ready, this);
    expose("suggestions", &SearchApi::suggestions, this);
    expose("list_saved_words", &SearchApi::list_saved_words, this);
    expose("save_word", &SearchApi::save_word, this);
    expose("remove_word", &SearchApi::remove_word, this);
    expose("search", &SearchApi::search, this);
    expose("speak", &SearchApi::speak, this);
    expose("play_audio", &SearchApi::play_audio, this);
    expose("stop_speaking", &SearchApi::stop_speaking, this);
    expose("close", &SearchApi::close, this);
}

SearchApi::~SearchApi() = default;

std::shared_ptr<WebWindow> SearchApi::window() const {
    return get_window_ ? get_window_() : nullptr;
}

Json SearchApi::ready() {
    const std::string language = state_.app_language.get();
    return Json{
        {"theme", theme_payload()},
        {"language", language},
        {"initial_word", initial_word_ ? Json(*initial_word_) : Json()},
        {"saved_words", list_saved_words()},
        {"texts", dialog_chrome_texts(language)},
    };
}

std::vector<std::string> SearchApi::suggestions(const std::string& query) {
    if (!client_) return {};
    return client_->get_suggestions_from_datamuse(query, detail::MAX_SUGGESTIONS);
}

Json SearchApi::list_saved_words() { return saved_word_list(stored_words(load_settings())); }

Json SearchApi::save_word(const std::string& raw) {
    // Saving and removing normalize the word in the same way, so a word typed with other capitals
    // still finds its stored record. An empty result is not saved.
    const std::string word = normalize_word(raw);
    if (!word.empty()) {
        const double now = clock_.wall_seconds();
        (void)update_settings([&](Json& settings) {
            settings[detail::SAVED_WORDS_KEY] = with_saved_word(stored_words(settings), word, now);
        });
    }
    // The list is read from the settings again instead of being taken from the update, so the page
    // shows what the settings now hold.
    return list_saved_words();
}

Json SearchApi::remove_word(const std::string& raw) {
    const std::string word = normalize_word(raw);
    (void)update_settings([&](Json& settings) {
        settings[detail::SAVED_WORDS_KEY] = without_saved_word(stored_words(settings), word);
    });
    return list_saved_words();
}

Json SearchApi::search(const std::string& word) {
    // Without a client the answer has the shape of a failed lookup, and the rest of the method
    // treats it as a word not found.
    Json answer = client_ ? client_->lookup(word) : Json{{"found", false}};
    const bool found = answer.value("found", false);
    if (found) state_.record_session_activity(detail::DICTIONARY_FEATURE);
    announce_answer(answer, word);
    return answer;
}

void SearchApi::announce_answer(const Json& answer, const std::string& word) {
    const std::string language = state_.app_language.get();
    if (answer.value("found", false)) {
        announce_in(window(), answer.value("word", normalize_word(word)), false);
        return;
    }
    // As the page words it: the failure's text, or that the word was not found.
    const auto failure_member = answer.find("failure");
    const std::string failure = failure_member != answer.end() && failure_member->is_string()
                                    ? failure_member->get<std::string>()
                                    : std::string();
    // These two failure codes are also the keys of their texts, so the code goes straight to
    // get_text(). Another failure value ends in the "not found" wording below.
    if (failure == "no_connection" || failure == "service_error") {
        announce_in(window(), get_text(failure, language), true);
        return;
    }
    std::string text = get_text("word_not_found", language);
    // The colon and the word are added only if something is left after normalizing; a blank query
    // gives the bare sentence.
    if (const std::string looked_up = normalize_word(word); !looked_up.empty()) {
        text += ": " + looked_up;
    }
    announce_in(window(), text, true);
}

// Three states count: the engine reading, the pronunciation worker alive, and the read-aloud
// worker alive. The workers are needed because the engine is not yet reading while a fetch or a
// start is under way.
bool SearchApi::speech_pending() const {
    const auto alive = [](const std::shared_ptr<Worker>& worker) {
        return worker && worker->is_alive();
    };
    return (speech_ && speech_->is_reading) || alive(audio_thread_.get()) ||
           alive(read_aloud_.reader());
}

void SearchApi::stop_all() {
    // The flag is set before the engine is stopped, so a worker that has not reached playback
    // finds it at its next test. It stays set until play_audio() starts another fetch.
    audio_cancelled_ = true;
    if (speech_) speech_->stop_reading();
}

void SearchApi::stop_speaking() {
    read_aloud_.stop_speaking();
    if (speech_pending()) stop_all();
}

void SearchApi::speak(const std::string& text) {
    if (!speech_) return;
    // A pronunciation being fetched counts as speech of this dialog.
    const auto audio = audio_thread_.get();
    if (audio && audio->is_alive()) {
        stop_all();
        return;
    }
    read_aloud_.speak(text);
}

void SearchApi::play_audio(const std::string& audio) {
    if (!speech_) return;
    // This check also ensures that the flag reset below cannot revive an earlier fetch, since a
    // live worker makes the method stop and return here.
    if (speech_pending()) {
        stop_all();
        return;
    }
    const auto url = pronunciation_url(audio);
    if (!url || !http_) return;
    // Must happen before the worker starts; otherwise a cancel left from an earlier press would
    // silence the new pronunciation.
    audio_cancelled_ = false;
    const ToolbarGetter toolbar = get_toolbar_window_;
    const auto dialog = get_window_;
    push_state(toolbar ? toolbar() : nullptr, {{"playback", {{"locked", false}}}});
    push_state(dialog ? dialog() : nullptr, {{"play_pulsing", true}});
    // The thread holds the API, whose cancel flag it reads.
    auto self = std::static_pointer_cast<SearchApi>(shared_from_this());
    audio_thread_.set(start_worker([self, toolbar, dialog, address = *url] {
        try {
            SpeechEngine* engine = self->speech_;
            HttpRequest request;
            request.url = address;
            request.headers = {{"User-Agent", detail::FREE_DICT_USER_AGENT}};
            request.connect_timeout = detail::PRONUNCIATION_TIMEOUT;
            request.total_timeout = detail::PRONUNCIATION_TIMEOUT;
            request.max_body_bytes = detail::PRONUNCIATION_MAX_BYTES;
            request.max_redirects = detail::DICTIONARY_MAX_REDIRECTS;
            const NetResult<HttpResponse> answer = self->http_->send(request);
            // The flag is tested after the download and again after the file is written, because
            // the user may press stop during either step.
            if (answer && answer->status == 200 && !answer->body.empty() &&
                !self->audio_cancelled_) {
                const std::filesystem::path file = engine->new_temp_audio_file();
                bool written = false;
                {
                    // The inner scope closes the stream, and so writes out its buffer, before the
                    // engine opens the file.
                    std::ofstream out(file, std::ios::binary | std::ios::trunc);
                    out.write(answer->body.data(),
                              static_cast<std::streamsize>(answer->body.size()));
                    written = static_cast<bool>(out);
                }
                if (written && !self->audio_cancelled_) engine->play_audio_file(file);
                engine->_remove_temp_file(file);
            }
        } catch (...) {
        }
        // Undoes the two states pushed before the thread began. It stands after the catch so that
        // a failed or cancelled fetch also locks playback again and ends the pulsing. The windows
        // are asked for anew, as they may have gone meanwhile.
        push_state(toolbar ? toolbar() : nullptr, {{"playback", {{"locked", true}}}});
        push_state(dialog ? dialog() : nullptr, {{"play_pulsing", false}});
    }));
}

void SearchApi::close() {
    if (auto own = window()) own->destroy();
    if (close_step_) close_step_();
}

// `platform` is captured by reference and must outlive the returned factory. The speech getter is
// called at each opening, not once here. play_audio() uses shared_from_this(), so the API has to
// be owned by a shared_ptr, as it is here.
DialogApiFactory search_api_factory(Platform& platform, std::function<SpeechEngine*()> speech) {
    return [&platform, speech](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        auto client =
            std::make_shared<DictionaryClient>(platform.http, dictionary_config_from_services());
        return std::make_shared<SearchApi>(inputs, std::move(client), speech ? speech() : nullptr,
                                           platform.http);
    };
}

}  // namespace lirevo
