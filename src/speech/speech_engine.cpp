#include "speech/speech_engine.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/file_io.hpp"
#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "base/worker.hpp"
#include "language/localization.hpp"

namespace lirevo {

namespace {

using namespace std::chrono_literals;

struct SpeechError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One synthesized chunk waiting to be played; `end` marks the end of the stream.
struct QueuedChunk {
    bool end = false;
    std::filesystem::path path;
    std::optional<std::vector<WordTiming>> words;
};

// The pipeline of one read: the bounded queue between synthesizer and player, the
// synthesizer's error slot, and a flag the player raises once it has stopped taking items.
struct Pipeline {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueuedChunk> queue;
    std::optional<std::string> error;
    bool abandoned = false;

    // Waits for room; false when the player has gone (the item is not queued).
    bool put(QueuedChunk item) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || queue.size() < detail::CHUNK_LOOKAHEAD; });
        if (abandoned) return false;
        queue.push_back(std::move(item));
        changed.notify_all();
        return true;
    }
    // The end marker always fits: it may exceed the capacity by one.
    void put_end() {
        std::lock_guard lock(mutex);
        if (abandoned) return;
        queue.push_back(QueuedChunk{true, {}, std::nullopt});
        changed.notify_all();
    }
    QueuedChunk take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty(); });
        QueuedChunk item = std::move(queue.front());
        queue.pop_front();
        changed.notify_all();
        return item;
    }
    std::vector<QueuedChunk> take_all() {
        std::lock_guard lock(mutex);
        std::vector<QueuedChunk> items(std::make_move_iterator(queue.begin()),
                                       std::make_move_iterator(queue.end()));
        queue.clear();
        changed.notify_all();
        return items;
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        changed.notify_all();
    }
};

double wall_ms(Clock& clock) { return clock.wall_seconds() * 1000.0; }

std::string first_50(const std::string& text) { return utf8_prefix(text, 50); }

}  // namespace

SpeechEngine::SpeechEngine(MusicStream& music, LocalVoice& local_voice, OnlineSynthesizer& online,
                           std::filesystem::path temp_dir, Clock& clock)
    : music_(music),
      local_voice_(local_voice),
      online_(online),
      temp_dir_(std::move(temp_dir)),
      clock_(clock) {}

SpeechEngine::~SpeechEngine() {
    is_reading = false;
    for (const auto& worker : synthesizers_.get()) {
        (void)worker->wait_for(std::chrono::seconds(60));
    }
}

// ---- volume and mixer ----

void SpeechEngine::set_speech_volume(double value) {
    if (!(value >= 0.0)) value = 0.0;  // NaN counts as silence
    if (value > 1.0) value = 1.0;
    speech_volume = value;
    if (audio_initialized) {
        music_.set_volume(value);
    }
}

void SpeechEngine::open_mixer_or_throw() {
    std::lock_guard lock(open_mutex_);
    if (audio_initialized) return;
    const Result<> opened = music_.open();
    if (!opened) throw SpeechError("audio device could not be opened: " + opened.error());
    audio_initialized = true;
}

bool SpeechEngine::ensure_audio_initialized() {
    try {
        open_mixer_or_throw();
        return true;
    } catch (const std::exception& e) {
        log_error(std::string("Audio initialisation failed: ") + e.what());
        return false;
    }
}

void SpeechEngine::release_music() {
    music_.halt();
    music_.free();
}

// ---- temporary files ----

std::filesystem::path SpeechEngine::new_temp_audio_file() {
    static std::mutex random_mutex;
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t value;
        {
            std::lock_guard lock(random_mutex);
            value = random();
        }
        char name[40];
        std::snprintf(name, sizeof name, "lirevo-%016llx.mp3",
                      static_cast<unsigned long long>(value));
        const std::filesystem::path path = temp_dir_ / name;
        // Fails if the name exists, so no file or link planted there is reused.
        if (std::FILE* file = create_new_file(path)) {
            std::fclose(file);
            return path;
        }
    }
    throw SpeechError("could not create a temporary audio file in " + temp_dir_.string());
}

void SpeechEngine::_remove_temp_file(const std::filesystem::path& path) {
    if (path.empty()) return;
    for (int attempt = 1; attempt <= detail::REMOVE_ATTEMPTS; ++attempt) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (!error) return;
        if (attempt < detail::REMOVE_ATTEMPTS) clock_.sleep_for(detail::REMOVE_RETRY_SLEEP);
    }
}

// ---- synthesis ----

std::filesystem::path SpeechEngine::_synthesize_chunk(const std::string& text,
                                                      const std::string& voice, int rate_percent) {
    const auto path = new_temp_audio_file();
    try {
        online_.synthesize(text, voice, rate_string(rate_percent), path, nullptr);
    } catch (...) {
        _remove_temp_file(path);
        throw;
    }
    return path;
}

std::pair<std::filesystem::path, std::vector<WordTiming>>
SpeechEngine::_synthesize_chunk_with_words(const std::string& text, const std::string& voice,
                                           int rate_percent) {
    const auto path = new_temp_audio_file();
    std::vector<WordTiming> words;
    try {
        online_.synthesize(text, voice, rate_string(rate_percent), path, &words);
    } catch (...) {
        _remove_temp_file(path);
        throw;
    }
    return {path, std::move(words)};
}

// ---- pipelined playback ----

void SpeechEngine::_play_chunks_pipelined(const std::vector<std::string>& chunks,
                                          const std::string& voice, int rate_percent,
                                          std::chrono::milliseconds timeout,
                                          const ChunkWordsCallback* on_chunk_words) {
    auto pipeline = std::make_shared<Pipeline>();
    const bool with_words = on_chunk_words != nullptr && *on_chunk_words;

    auto synthesizer = start_worker([this, pipeline, chunks, voice, rate_percent, with_words] {
        try {
            for (const auto& chunk : chunks) {
                if (!is_reading) break;
                {
                    std::lock_guard lock(pipeline->mutex);
                    if (pipeline->abandoned) break;
                }
                QueuedChunk item;
                if (with_words) {
                    auto [path, words] = _synthesize_chunk_with_words(chunk, voice, rate_percent);
                    item.path = std::move(path);
                    item.words = std::move(words);
                } else {
                    item.path = _synthesize_chunk(chunk, voice, rate_percent);
                }
                const auto path = item.path;
                if (!pipeline->put(std::move(item))) {
                    // The player has finished with this read: nobody will play or delete it.
                    _remove_temp_file(path);
                    return;
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(pipeline->mutex);
            pipeline->error = e.what();
        } catch (...) {
            std::lock_guard lock(pipeline->mutex);
            pipeline->error = "unknown synthesis error";
        }
        pipeline->put_end();
    });
    synthesizers_.with([&](auto& workers) {
        std::erase_if(workers, [](const auto& worker) { return !worker->is_alive(); });
        workers.push_back(std::move(synthesizer));
    });

    bool played = false;
    std::exception_ptr failure;
    try {
        for (;;) {
            QueuedChunk item = pipeline->take();
            if (item.end) break;
            if (!is_reading) {
                _remove_temp_file(item.path);
                break;
            }
            played = true;
            try {
                play_chunk(item.path, item.words.value_or(std::vector<WordTiming>{}), timeout,
                           on_chunk_words);
            } catch (...) {
                release_music();
                _remove_temp_file(item.path);
                throw;
            }
            // The mixer lets go of the file only once the music is halted and freed.
            release_music();
            _remove_temp_file(item.path);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Empty the queue twice, a moment apart, so a synthesizer waiting on a full queue can
    // make its last put; then tell it the player has gone.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& item : pipeline->take_all()) {
            if (!item.end) _remove_temp_file(item.path);
        }
        if (pass == 0) clock_.sleep_for(detail::PLAYER_STEP);
    }
    pipeline->abandon();

    if (failure) std::rethrow_exception(failure);
    std::optional<std::string> error;
    {
        std::lock_guard lock(pipeline->mutex);
        error = pipeline->error;
    }
    if (error && !played) throw SpeechError(*error);
}

void SpeechEngine::start_music(const std::filesystem::path& file) {
    const Result<> loaded = music_.load(file);
    if (!loaded) throw SpeechError("could not load audio: " + loaded.error());
    music_.set_volume(speech_volume);
    const Result<> started = music_.play_once();
    if (!started) throw SpeechError("could not play audio: " + started.error());
}

void SpeechEngine::play_chunk(const std::filesystem::path& file,
                              const std::vector<WordTiming>& words,
                              std::chrono::milliseconds timeout,
                              const ChunkWordsCallback* on_chunk_words) {
    start_music(file);
    if (on_chunk_words && *on_chunk_words) (*on_chunk_words)(words, wall_ms(clock_));

    // The deadline moves on by the time spent paused.
    auto deadline = clock_.monotonic() + timeout;
    while (is_reading && clock_.monotonic() < deadline) {
        if (!is_paused && !music_.playing()) return;
        if (is_paused) {
            music_.pause();
            const auto paused_at = clock_.monotonic();
            while (is_paused && is_reading) clock_.sleep_for(detail::PAUSE_STEP);
            deadline += clock_.monotonic() - paused_at;
            if (is_reading && !is_paused) {
                music_.resume();
            }
        }
        clock_.sleep_for(detail::PLAYER_STEP);
    }
}

// ---- the two voices ----

void SpeechEngine::speak_with_online_voice(const std::string& text, int speed,
                                           const std::optional<std::string>& voice, bool preview,
                                           std::chrono::milliseconds timeout,
                                           const ChunkWordsCallback* on_chunk_words) {
    // Line breaks alone would leave a lone full stop: a blank text ends here, silently.
    if (is_blank(text)) return;
    const std::string prepared = prepare_text_for_speech(text);
    if (prepared.empty()) return;
    const std::string cleaned = clean_text_for_online_voice(prepared);
    if (cleaned.empty() || !has_letter_or_digit(cleaned)) {
        // The user's text: its start only, however long the selection was.
        const std::size_t length = utf8::count(text);
        std::string shown = utf8_prefix(text, 60) + "'";
        if (length > 60) shown += " (" + std::to_string(length) + " characters)";
        log_info("Text was empty or only symbols after cleanup: '" + shown);
        return;
    }
    const int rate = rate_percent_for_speed(speed);
    const std::string voice_name = voice && !voice->empty() ? *voice : EDGE_VOICE;
    open_mixer_or_throw();

    if (preview) {
        log_info("Edge TTS: Generating preview audio for text: '" + first_50(cleaned) + "...'");
        std::filesystem::path path;
        try {
            path = _synthesize_chunk(cleaned, voice_name, rate);
            start_music(path);
            const auto deadline = clock_.monotonic() + timeout;
            while (music_.playing() && clock_.monotonic() < deadline) {
                clock_.sleep_for(detail::PAUSE_STEP);
            }
        } catch (const std::exception& e) {
            log_error(std::string("Edge TTS preview error: ") + e.what());
            release_music();
            _remove_temp_file(path);
            throw;
        }
        release_music();
        _remove_temp_file(path);
        return;
    }

    log_info("Edge TTS: Generating audio for text: '" + first_50(cleaned) + "...'");
    const auto chunks = _split_into_speech_chunks(cleaned);
    log_info("Edge TTS: Split into " + std::to_string(chunks.size()) +
             " chunk(s) for pipelined playback");
    _play_chunks_pipelined(chunks, voice_name, rate, timeout, on_chunk_words);
}

void SpeechEngine::speak_with_local_voice(const std::string& text, int speed,
                                          const std::optional<std::string>& voice_id,
                                          const ChunkWordsCallback* on_words) {
    current_engine = &local_voice_;
    try {
        const std::string prepared = is_blank(text) ? "" : prepare_text_for_speech(text);
        if (!prepared.empty()) {
            std::function<void(const LocalWordEvent&)> on_word;
            if (on_words != nullptr && *on_words) {
                on_word = [this, &prepared, on_words](const LocalWordEvent& event) {
                    if (!is_reading || event.offset < 0 || event.length <= 0) return;
                    const std::size_t begin =
                        utf8::byte_offset(prepared, static_cast<std::size_t>(event.offset));
                    const std::size_t end = utf8::byte_offset(
                        prepared, static_cast<std::size_t>(event.offset + event.length));
                    if (end <= begin) return;
                    (*on_words)({WordTiming{prepared.substr(begin, end - begin), 0.0, 0.0}},
                                wall_ms(clock_));
                };
            }
            const Result<> spoken =
                local_voice_.speak(prepared, local_rate_for_speed(speed), speech_volume,
                                   voice_id.value_or(""), std::move(on_word));
            if (!spoken) throw SpeechError(spoken.error());
        }
    } catch (...) {
        current_engine = nullptr;
        throw;
    }
    current_engine = nullptr;
}

// ---- reads ----

void SpeechEngine::run_read(const char* failure_line, const std::function<void()>& speak) {
    std::lock_guard lock(engine_lock);
    is_reading = true;
    last_read_error.set(std::nullopt);
    try {
        speak();
    } catch (const std::exception& e) {
        last_read_error.set(std::string(e.what()));
        log_error(std::string(failure_line) + e.what());
    } catch (...) {
        last_read_error.set(std::string("unknown error"));
        log_error(std::string(failure_line) + "unknown error");
    }
    is_reading = false;
}

void SpeechEngine::speak_online_or_fall_back(const std::string& text, int speed,
                                             const std::string& voice_id,
                                             const ChunkWordsCallback* on_chunk_words,
                                             const char* fallback_line,
                                             const std::string& fallback_suffix) {
    try {
        speak_with_online_voice(text, speed, voice_id, false, playback_timeout, on_chunk_words);
    } catch (const std::exception& e) {
        log_error(std::string(fallback_line) + e.what() + fallback_suffix);
        // A read the user stopped meanwhile is not started again.
        if (is_reading) speak_with_local_voice(text, speed, std::nullopt);
    }
}

void SpeechEngine::read_text(const std::string& text, int speed,
                             const std::optional<VoiceProfile>& profile) {
    const VoiceProfile chosen = profile.value_or(VoiceProfile{});
    run_read("Read text failed: ", [&] {
        if (chosen.engine == "windows") {
            log_info("Using " + local_voice_.engine_name() + " with voice: " + chosen.voice_id);
            speak_with_local_voice(text, speed, chosen.voice_id);
            return;
        }
        log_info("Using Edge TTS with voice: " + chosen.voice_id);
        speak_online_or_fall_back(text, speed, chosen.voice_id, nullptr, "Edge TTS failed: ",
                                  ". Falling back to " + local_voice_.engine_name());
    });
}

void SpeechEngine::read_text_with_highlight(const std::string& text, int speed,
                                            const std::optional<VoiceProfile>& profile,
                                            const ChunkWordsCallback& on_chunk_words) {
    const VoiceProfile chosen = profile.value_or(VoiceProfile{});
    run_read("Read text with highlight failed: ", [&] {
        if (chosen.engine == "windows") {
            log_info("Using " + local_voice_.engine_name() + " with voice: " + chosen.voice_id);
            speak_with_local_voice(text, speed, chosen.voice_id, &on_chunk_words);
            return;
        }
        speak_online_or_fall_back(
            text, speed, chosen.voice_id, &on_chunk_words, "Edge TTS (highlight) failed: ",
            ". Falling back to " + local_voice_.engine_name() + ", no highlight");
    });
}

// ---- control ----

void SpeechEngine::pause_reading() {
    is_paused = true;
    if (audio_initialized) {
        music_.pause();
    }
    if (LocalVoice* engine = current_engine.load()) {
        engine->stop();
    }
}

void SpeechEngine::resume_reading() {
    is_paused = false;
    if (audio_initialized) {
        if (music_.paused()) music_.resume();
    }
}

void SpeechEngine::stop_reading() {
    if (is_reading) {
        if (LocalVoice* engine = current_engine.load()) {
            engine->stop();
        }
    }
    if (audio_initialized) {
        music_.halt();
    }
    is_reading = false;
    is_paused = false;
}

// ---- a recorded sound ----

void SpeechEngine::play_audio_file(const std::filesystem::path& file) {
    run_read("Audio playback failed: ", [&] {
        open_mixer_or_throw();
        try {
            play_chunk(file, {}, playback_timeout, nullptr);
        } catch (...) {
            release_music();
            throw;
        }
        release_music();
    });
}

// ---- preview ----

bool SpeechEngine::preview_voice(const std::optional<VoiceProfile>& profile, int speed) {
    try {
        if (!profile || (profile->engine.empty() && profile->voice_id.empty())) return false;
        const std::string& id = profile->voice_id;
        const auto dash = id.find('-');
        const std::string code = dash == std::string::npos ? "en" : id.substr(0, dash);
        const auto& sentences = PREVIEW_TEXTS();
        const auto found = sentences.find(code);
        const std::string sentence = found != sentences.end() ? found->second : PREVIEW_TEXT;
        if (profile->engine == "windows") {
            log_info("Previewing Windows voice: " + id);
            speak_with_local_voice(sentence, speed, id);
            return true;
        }
        log_info("Previewing Edge TTS voice: " + id);
        try {
            speak_with_online_voice(sentence, speed, id, true, playback_timeout, nullptr);
            return true;
        } catch (const std::exception& e) {
            log_error(std::string("Edge TTS preview failed: ") + e.what());
            speak_with_local_voice(std::string(PREVIEW_TEXT), speed, std::nullopt);
            return false;
        }
    } catch (const std::exception& e) {
        log_error(std::string("Voice preview failed: ") + e.what());
    } catch (...) {
        log_error("Voice preview failed: unknown error");
    }
    return false;
}

}  // namespace lirevo
