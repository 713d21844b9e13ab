#include "speech/speech_engine.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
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

// One synthesized chunk of the local voice waiting to be played; `end` marks the end.
struct QueuedSpeech {
    bool end = false;
    std::shared_ptr<LocalSpeech> speech;
    std::string text;  // the chunk's text
};

// The pipeline of one read: the bounded queue between synthesizer and player, the
// synthesizer's error slot, and a flag the player raises once it has stopped taking items.
template <typename Item>
struct Pipeline {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::optional<std::string> error;
    bool abandoned = false;
    // The chunks after the first ones, for the synthesizer alone (may be empty).
    std::function<std::vector<std::string>()> later;

    // Waits for room; false when the player has gone (the item is not queued).
    bool put(Item item) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || queue.size() < detail::CHUNK_LOOKAHEAD; });
        if (abandoned) return false;
        queue.push_back(std::move(item));
        changed.notify_all();
        return true;
    }
    // The synthesizer's failure, for the player to raise once it has played what came before.
    void fail(std::string reason) {
        std::lock_guard lock(mutex);
        error = std::move(reason);
    }
    // The end marker always fits: it may exceed the capacity by one.
    void put_end() {
        std::lock_guard lock(mutex);
        if (abandoned) return;
        Item end;
        end.end = true;
        queue.push_back(std::move(end));
        changed.notify_all();
    }
    Item take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty(); });
        Item item = std::move(queue.front());
        queue.pop_front();
        changed.notify_all();
        return item;
    }
    std::vector<Item> take_all() {
        std::lock_guard lock(mutex);
        std::vector<Item> items(std::make_move_iterator(queue.begin()),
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

void SpeechEngine::_keep_synthesizer(std::shared_ptr<Worker> synthesizer) {
    synthesizers_.with([&](auto& workers) {
        std::erase_if(workers, [](const auto& worker) { return !worker->is_alive(); });
        workers.push_back(std::move(synthesizer));
    });
}

void SpeechEngine::_play_chunks_pipelined(const std::vector<std::string>& chunks,
                                          const std::string& voice, int rate_percent,
                                          std::chrono::milliseconds timeout,
                                          const ChunkWordsCallback* on_chunk_words,
                                          const std::function<std::vector<std::string>()>& later) {
    auto pipeline = std::make_shared<Pipeline<QueuedChunk>>();
    const bool with_words = on_chunk_words != nullptr && *on_chunk_words;

    pipeline->later = later;

    auto synthesizer = start_worker([this, pipeline, chunks, voice, rate_percent, with_words] {
        try {
            std::vector<std::string> all = chunks;
            std::size_t next = 0;
            // The chunks after the given ones, asked for once when those are all asked for.
            auto more = [&] {
                if (!pipeline->later || !is_reading) return false;
                const auto later_chunks = std::exchange(pipeline->later, nullptr);
                std::vector<std::string> extra = later_chunks();
                all.insert(all.end(), std::make_move_iterator(extra.begin()),
                           std::make_move_iterator(extra.end()));
                return next < all.size();
            };
            for (; next < all.size() || more(); ++next) {
                const std::string& chunk = all[next];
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
            pipeline->fail(e.what());
        } catch (...) {
            pipeline->fail("unknown synthesis error");
        }
        pipeline->put_end();
    });
    _keep_synthesizer(std::move(synthesizer));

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
    // A long read begins with its head, cut at a line break that ends a sentence (or else a
    // sentence's or word's end), so that its first chunk is asked for at once; the
    // synthesizer prepares the rest.
    std::string_view head = text;
    std::string rest;
    if (!preview && text.size() > detail::ONLINE_HEAD_BYTES) {
        const std::string_view start(text.data(), detail::ONLINE_HEAD_BYTES);
        std::size_t cut = start.rfind('\n');
        while (cut != std::string_view::npos && cut > 0 && !_line_break_ends_sentence(text, cut)) {
            // The rest of its run of white space is judged the same.
            const std::size_t before = start.find_last_not_of(" \t\r\n", cut);
            cut = before == std::string_view::npos ? before : start.rfind('\n', before);
        }
        if (cut == std::string_view::npos || cut == 0) cut = start.rfind(". ");
        if (cut == std::string_view::npos || cut == 0) cut = start.rfind(' ');
        if (cut != std::string_view::npos && cut > 0) {
            const std::string first(text.data(), cut + 1);
            // Only when the head is speakable by itself; else the whole text as one.
            if (!is_blank(first) &&
                has_letter_or_digit(clean_text_for_online_voice(prepare_text_for_speech(first)))) {
                head = std::string_view(text.data(), cut + 1);
                rest = text.substr(cut + 1);
            }
        }
    }
    // Line breaks alone would leave a lone full stop: a blank text ends here, silently.
    if (rest.empty() && is_blank(text)) return;
    const std::string prepared = prepare_text_for_speech(std::string(head));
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
             " chunk(s) for pipelined playback" + (rest.empty() ? "" : ", the rest to follow"));
    std::function<std::vector<std::string>()> later;
    if (!rest.empty()) {
        later = [rest] {
            const std::string cleaned_rest =
                clean_text_for_online_voice(prepare_text_for_speech(rest));
            if (cleaned_rest.empty() || !has_letter_or_digit(cleaned_rest)) {
                return std::vector<std::string>{};
            }
            return _split_into_speech_chunks(cleaned_rest, detail::CHUNK_MAX_CHARS);
        };
    }
    _play_chunks_pipelined(chunks, voice_name, rate, timeout, on_chunk_words, later);
}

namespace {

// Characters after which an over-long part may be cut: clause and sentence marks of scripts
// written without spaces, and the ASCII ones.
bool is_cut_mark(char32_t code) {
    switch (code) {
        case U'\u3002':
        case U'\uff01':
        case U'\uff1f':
        case U'\uff0c':
        case U'\u3001':
        case U'\uff1b':
        case U'\uff1a':
        case U'\u2026':
        case U'.':
        case U',':
        case U';':
        case U'!':
        case U'?':
        case U' ':
            return true;
        default:
            return false;
    }
}

// The part cut into pieces of at most `limit` code points, each ending after the last cut
// mark in its second half when there is one.
void cut_over_long(const std::string& part, std::size_t limit, std::vector<std::string>& out) {
    std::size_t at = 0;
    while (at < part.size()) {
        std::size_t end = at;
        std::size_t cut = std::string::npos;
        for (std::size_t n = 0; n < limit && end < part.size(); ++n) {
            const utf8::Sequence sequence = utf8::decode_at(part, end);
            end += sequence.length;
            if (n >= limit / 2 && sequence.valid && is_cut_mark(sequence.code)) cut = end;
        }
        if (end < part.size() && cut != std::string::npos) end = cut;
        std::string piece = utf8::trim(std::string_view(part).substr(at, end - at));
        if (!piece.empty()) out.push_back(std::move(piece));
        at = end;
    }
}

// The punctuation a word is reported without, at its ends.
constexpr std::string_view MARKS = ".,;:!?()[]\"'";

bool space_at(const std::string& text, std::size_t at) {
    const utf8::Sequence sequence = utf8::decode_at(text, at);
    return sequence.valid && utf8::is_space(sequence.code);
}

// Byte range [begin, end) of the word of `text` that holds the code point at `offset`: the
// run of non-space characters around it (the next one when it is a space), without the
// match-strip punctuation at its ends that lies outside the reported `length`. The voice
// reports parts of some words ("didn" of "didn't", "well" of "well-known"); the caption and
// the word marks want the whole word. Empty when there is none.
std::pair<std::size_t, std::size_t> word_around(const std::string& text, int offset, int length) {
    if (offset < 0) return {0, 0};
    const std::size_t at = utf8::byte_offset(text, static_cast<std::size_t>(offset));
    const std::size_t reported_end =
        utf8::byte_offset(text, static_cast<std::size_t>(offset + std::max(length, 0)));
    std::size_t begin = at;
    while (begin < text.size() && space_at(text, begin))
        begin += utf8::decode_at(text, begin).length;
    if (begin >= text.size()) return {0, 0};
    // Back to the start of the run: step over continuation bytes to each lead byte.
    while (begin > 0) {
        std::size_t previous = begin - 1;
        while (previous > 0 && (static_cast<unsigned char>(text[previous]) & 0xc0) == 0x80) {
            --previous;
        }
        if (space_at(text, previous)) break;
        begin = previous;
    }
    std::size_t end = std::max(begin, at);
    while (end < text.size() && !space_at(text, end)) end += utf8::decode_at(text, end).length;
    while (begin < at && begin < end && MARKS.find(text[begin]) != std::string_view::npos) ++begin;
    while (end > std::max(reported_end, begin + 1) &&
           MARKS.find(text[end - 1]) != std::string_view::npos) {
        --end;
    }
    return {begin, end};
}

}  // namespace

std::vector<std::string> _split_for_local_voice(const std::string& prepared) {
    std::vector<std::string> chunks;
    for (auto& part : _split_into_speech_chunks(prepared)) {
        if (utf8::count(part) <= detail::CHUNK_MAX_CHARS) {
            chunks.push_back(std::move(part));
        } else {
            cut_over_long(part, detail::CHUNK_MAX_CHARS, chunks);
        }
    }
    return chunks;
}

std::vector<WordTiming> _local_chunk_words(const std::string& chunk,
                                           const std::vector<LocalWordEvent>& events) {
    std::vector<WordTiming> words;
    // The words between two reported ones, which the voice spoke as part of a neighbour
    // ("for the" is one of its words): at times spread between their neighbours'.
    auto add_skipped = [&](std::size_t from, std::size_t to, double start, double end) {
        std::vector<std::pair<std::size_t, std::size_t>> skipped;
        std::size_t at = from;
        // Past the rest of the word before (its punctuation).
        while (from > 0 && at < to && !space_at(chunk, at)) at += utf8::decode_at(chunk, at).length;
        while (at < to) {
            const auto range =
                word_around(chunk, static_cast<int>(utf8::code_point_offset(chunk, at)), 0);
            if (range.second <= range.first || range.second > to) break;
            at = range.second;
            auto word = range;
            while (word.second - word.first > 1 &&
                   MARKS.find(chunk[word.first]) != std::string_view::npos) {
                ++word.first;
            }
            skipped.push_back(word);
        }
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            const double share =
                static_cast<double>(i + 1) / static_cast<double>(skipped.size() + 1);
            words.push_back({chunk.substr(skipped[i].first, skipped[i].second - skipped[i].first),
                             start + (end - start) * share, 0.0});
        }
    };
    std::pair<std::size_t, std::size_t> last{0, 0};
    double last_start = 0;
    for (const auto& event : events) {
        const auto range = word_around(chunk, event.offset, event.length);
        if (range.second <= range.first || range == last) continue;
        if (range.first < last.second) continue;  // never back
        add_skipped(last.second, range.first, last_start, event.start_seconds);
        last = range;
        last_start = event.start_seconds;
        words.push_back(
            {chunk.substr(range.first, range.second - range.first), event.start_seconds, 0.0});
    }
    if (!words.empty()) add_skipped(last.second, chunk.size(), last_start, last_start);
    return words;
}

std::size_t _local_segment_end(const std::string& text, std::size_t at, std::size_t limit) {
    if (text.size() - at <= limit) return text.size();
    const std::size_t stop = at + limit;
    std::size_t sentence_end = 0;
    std::size_t space = 0;
    // Whether the run of white space the scan is in ends a sentence, once judged.
    std::optional<bool> run_ends_sentence;
    for (std::size_t i = at; i < stop; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            run_ends_sentence.reset();
            continue;
        }
        if (c == '\n') {
            if (!run_ends_sentence) run_ends_sentence = _line_break_ends_sentence(text, i);
            if (*run_ends_sentence) {
                sentence_end = i + 1;
                continue;
            }
        }
        if (i > at) {
            space = i + 1;
            const char before = text[i - 1];
            if (before == '.' || before == '!' || before == '?') sentence_end = i + 1;
        }
    }
    if (sentence_end > at) return sentence_end;
    if (space > at) return space;
    std::size_t end = stop;  // inside a run without white space: at a character's start
    while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return end;
}

void SpeechEngine::speak_with_local_voice(const std::string& text, int speed,
                                          const std::optional<std::string>& voice_id,
                                          const ChunkWordsCallback* on_words, bool preview) {
    if (is_blank(text)) return;
    current_engine = &local_voice_;
    try {
        _speak_local_chunks_pipelined(std::make_shared<const std::string>(text),
                                      local_rate_for_speed(speed), voice_id.value_or(""), on_words,
                                      preview);
    } catch (...) {
        current_engine = nullptr;
        throw;
    }
    current_engine = nullptr;
}

void SpeechEngine::_speak_local_chunks_pipelined(const std::shared_ptr<const std::string>& text,
                                                 int rate_wpm, const std::string& voice_id,
                                                 const ChunkWordsCallback* on_words, bool preview) {
    auto pipeline = std::make_shared<Pipeline<QueuedSpeech>>();
    // A read ends when it is stopped; a preview only when its own speech is.
    auto going = [this, preview] { return preview || is_reading.load(); };

    // The text is prepared and chunked a segment at a time as the synthesis gets there, so
    // the first chunk comes as soon whatever the text's length.
    auto synthesizer = start_worker([this, pipeline, text, rate_wpm, voice_id, going] {
        try {
            bool more = true;
            for (std::size_t at = 0; more && at < text->size();) {
                const std::size_t end = _local_segment_end(*text, at);
                const std::string prepared = prepare_text_for_speech(text->substr(at, end - at));
                at = end;
                for (auto& chunk : _split_for_local_voice(prepared)) {
                    {
                        std::lock_guard lock(pipeline->mutex);
                        more = going() && !pipeline->abandoned;
                    }
                    if (!more) break;
                    Result<std::unique_ptr<LocalSpeech>> made =
                        local_voice_.synthesize(chunk, rate_wpm, voice_id);
                    if (!made) throw SpeechError(made.error());
                    if (!made.value()) continue;  // nothing to hear in this chunk
                    QueuedSpeech item;
                    item.speech = std::move(made).value();
                    item.text = std::move(chunk);
                    if (!pipeline->put(std::move(item))) return;
                }
            }
        } catch (const std::exception& e) {
            pipeline->fail(e.what());
        } catch (...) {
            pipeline->fail("unknown synthesis error");
        }
        pipeline->put_end();
    });
    _keep_synthesizer(std::move(synthesizer));

    bool played = false;
    std::exception_ptr failure;
    const ChunkWordsCallback* report = on_words != nullptr && *on_words ? on_words : nullptr;
    try {
        for (;;) {
            QueuedSpeech item = pipeline->take();
            if (item.end || !going()) break;
            // A pause between two chunks holds the next one back.
            while (!preview && is_paused && is_reading) clock_.sleep_for(detail::PAUSE_STEP);
            if (!going()) break;
            played = true;
            if (!play_local_speech(*item.speech, item.text, preview, report)) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The synthesizer puts nothing more; what it queued is dropped with the queue.
    pipeline->abandon();
    (void)pipeline->take_all();

    if (failure) std::rethrow_exception(failure);
    std::optional<std::string> error;
    {
        std::lock_guard lock(pipeline->mutex);
        error = pipeline->error;
    }
    if (error && !played) throw SpeechError(*error);
    if (error) log_error("Local voice failed after the read began: " + *error);
}

bool SpeechEngine::play_local_speech(LocalSpeech& speech, const std::string& chunk, bool preview,
                                     const ChunkWordsCallback*& report) {
    const Result<> started = speech.start(speech_volume);
    if (!started) throw SpeechError("could not play audio: " + started.error());
    const std::vector<WordTiming> words =
        report ? _local_chunk_words(chunk, speech.words()) : std::vector<WordTiming>{};

    auto deadline = clock_.monotonic() + playback_timeout +
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::duration<double>(speech.duration_seconds()));
    bool held = false;
    std::chrono::steady_clock::time_point paused_at{};
    std::size_t next = 0;
    for (;;) {
        if (speech.stopped()) return false;
        if (!preview && !is_reading) {
            speech.stop();
            return false;
        }
        if (!preview && is_paused) {
            if (!held) {
                speech.pause();
                held = true;
                paused_at = clock_.monotonic();
            }
            clock_.sleep_for(detail::PAUSE_STEP);
            continue;
        }
        if (held) {
            speech.resume();
            held = false;
            deadline += clock_.monotonic() - paused_at;
        }
        const bool finished = !speech.playing();
        if (finished && speech.stopped()) return false;
        const double position = speech.position_seconds();
        while (report && next < words.size() && (finished || words[next].start <= position)) {
            const std::string& text = words[next++].text;
            try {
                (*report)({WordTiming{text, 0.0, 0.0}}, wall_ms(clock_));
            } catch (const std::exception& e) {
                // Speech goes on without its word display.
                log_error(std::string("Local voice word report failed: ") + e.what());
                report = nullptr;
            } catch (...) {
                log_error("Local voice word report failed: unknown error");
                report = nullptr;
            }
        }
        if (finished) return true;
        if (clock_.monotonic() >= deadline) {
            speech.stop();
            return true;
        }
        auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(detail::PLAYER_STEP);
        if (report && next < words.size()) {
            const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(std::max(words[next].start - position, 0.0)));
            step = std::clamp(until, std::chrono::nanoseconds(std::chrono::milliseconds(1)), step);
        }
        clock_.sleep_for(step);
    }
}

// ---- reads ----

void SpeechEngine::run_read(std::uint64_t stops_seen, const char* failure_line,
                            const std::function<void()>& speak) {
    std::lock_guard lock(engine_lock);
    online_.resume();
    is_reading = true;
    last_read_error.set(std::nullopt);
    // Stopped while it waited for the read before it. Tested after the flags are up, so that
    // a stop from now on finds them (and cancels the syntheses again).
    if (stops_ != stops_seen) {
        is_reading = false;
        return;
    }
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
        if (is_reading) speak_with_local_voice(text, speed, std::nullopt, on_chunk_words);
    }
}

void SpeechEngine::read_text(const std::string& text, int speed,
                             const std::optional<VoiceProfile>& profile,
                             std::optional<std::uint64_t> unless_stopped_after) {
    const std::uint64_t stops_seen = unless_stopped_after.value_or(stops_.load());
    const VoiceProfile chosen = profile.value_or(VoiceProfile{});
    run_read(stops_seen, "Read text failed: ", [&] {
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
                                            const ChunkWordsCallback& on_chunk_words,
                                            std::optional<std::uint64_t> unless_stopped_after) {
    const std::uint64_t stops_seen = unless_stopped_after.value_or(stops_.load());
    const VoiceProfile chosen = profile.value_or(VoiceProfile{});
    run_read(stops_seen, "Read text with highlight failed: ", [&] {
        if (chosen.engine == "windows") {
            log_info("Using " + local_voice_.engine_name() + " with voice: " + chosen.voice_id);
            speak_with_local_voice(text, speed, chosen.voice_id, &on_chunk_words);
            return;
        }
        speak_online_or_fall_back(
            text, speed, chosen.voice_id, &on_chunk_words,
            "Edge TTS (highlight) failed: ", ". Falling back to " + local_voice_.engine_name());
    });
}

// ---- control ----

void SpeechEngine::pause_reading() {
    is_paused = true;
    if (audio_initialized) {
        music_.pause();
    }
    // The local voice's player holds its speech too, within a step; this is at once.
    if (is_reading) {
        if (LocalVoice* engine = current_engine.load()) engine->pause();
    }
}

void SpeechEngine::resume_reading() {
    is_paused = false;
    if (audio_initialized) {
        if (music_.paused()) music_.resume();
    }
    if (is_reading) {
        if (LocalVoice* engine = current_engine.load()) engine->resume();
    }
}

void SpeechEngine::stop_reading() {
    // Counted first: a read that takes the engine lock from now on sees it and does not start.
    ++stops_;
    // A synthesis waiting on the service ends now, not at its time-out.
    online_.cancel();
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
    const std::uint64_t stops_seen = stops_.load();
    run_read(stops_seen, "Audio playback failed: ", [&] {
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
            speak_with_local_voice(sentence, speed, id, nullptr, true);
            return true;
        }
        log_info("Previewing Edge TTS voice: " + id);
        online_.resume();
        try {
            speak_with_online_voice(sentence, speed, id, true, playback_timeout, nullptr);
            return true;
        } catch (const std::exception& e) {
            log_error(std::string("Edge TTS preview failed: ") + e.what());
            speak_with_local_voice(std::string(PREVIEW_TEXT), speed, std::nullopt, nullptr, true);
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
