#pragma once
// The speech engine: the only part of the program that makes sound.
//
// A text is cleaned, cut into sentence-respecting chunks and spoken by the online voice:
// a synthesizer thread fetches the next chunks while the reading thread plays the current
// one, and each chunk's word timings are reported the moment its audio starts. Whenever the
// online voice fails before anything has played, the whole text is read again by the local
// voice, chunked and pipelined the same way (its chunks are synthesized in memory while the
// previous one plays). One read runs at a time; pause, resume, stop and volume come from other
// threads.
//
// No operation throws to its caller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"
#include "platform/api/local_voice.hpp"
#include "platform/api/music_stream.hpp"
#include "speech/online_voice_client.hpp"

namespace lirevo {

// Online voice used when the caller names none.
inline constexpr const char* EDGE_VOICE = "en-US-AriaNeural";

namespace detail {
inline constexpr std::size_t CHUNK_FIRST_MAX_CHARS = 110;
inline constexpr std::size_t CHUNK_MAX_CHARS = 220;
inline constexpr std::size_t CHUNK_LOOKAHEAD = 2;
inline constexpr std::size_t LOCAL_SEGMENT_BYTES = 4096;
// A longer text is prepared for the online voice in two parts: about this many bytes at once,
// the rest while the first chunks are fetched.
inline constexpr std::size_t ONLINE_HEAD_BYTES = 8192;
inline constexpr double EDGE_TICKS_PER_SECOND = 10000000.0;
inline constexpr int NEUTRAL_SPEED_WPM = 160;
inline constexpr int MAX_RATE_PERCENT = 45;
inline constexpr int MIN_LOCAL_RATE_WPM = 110;
inline constexpr double LOCAL_RATE_FACTOR = 0.92;
inline constexpr std::chrono::milliseconds PLAYBACK_TIMEOUT{30000};
inline constexpr std::chrono::milliseconds PLAYER_STEP{50};
inline constexpr std::chrono::milliseconds PAUSE_STEP{100};
inline constexpr std::chrono::milliseconds REMOVE_RETRY_SLEEP{50};
inline constexpr int REMOVE_ATTEMPTS = 4;
}  // namespace detail

// Called once per chunk that starts playing, on the reading thread, with the chunk's words
// (possibly none) and the wall-clock time in milliseconds since the Unix epoch taken right
// after its playback started.
using ChunkWordsCallback =
    std::function<void(const std::vector<WordTiming>& words, double chunk_start_ms)>;

// ---- text preparation, shared by both voices ----

// Line breaks that end a sentence (see `_line_break_ends_sentence`) become sentence ends and
// the others spaces, white space runs one space, ";" and ":" commas; both ends trimmed.
std::string prepare_text_for_speech(const std::string& text);
// Whether the white space at byte `at` of `text`, with the run of white space around it, ends
// a sentence: it holds a blank line (two line breaks or more; CR LF is one, a paragraph
// separator two), or one line break after a sentence mark (".", "!", "?", closing quotes and
// brackets after it allowed) or before a list item ("- ", "* ", a bullet, "1. ", "2) ", "b) ").
// Any other single line break is where the source wrapped its line (a PDF, hard-wrapped mail):
// the sentence goes on. A line ending in ":" goes on as well, and so does a heading without
// a mark before a single line break; a blank line after either ends it. White space without a
// line break, and a run at either end of the text, never ends a sentence.
bool _line_break_ends_sentence(std::string_view text, std::size_t at);
// The further cleanup of the online voice: brackets and the punctuation the service reads
// out become spaces. Empty when nothing speakable remains.
std::string clean_text_for_online_voice(const std::string& prepared);
// True when the text is empty or only white space (line breaks included).
bool is_blank(const std::string& text);
// True when the text holds a letter or a digit of any script.
bool has_letter_or_digit(const std::string& text);
// (speed - 160) / 160 * 100, cut toward zero and held within -45..+45.
int rate_percent_for_speed(int speed_wpm);
// The signed percentage the service takes: "+0%", "+25%", "-37%".
std::string rate_string(int rate_percent);
// The local voice's words per minute: at least 110, else speed * 0.92 cut to a whole number.
int local_rate_for_speed(int speed_wpm);
std::vector<std::string> _split_into_speech_chunks(
    const std::string& text, std::size_t first_limit = detail::CHUNK_FIRST_MAX_CHARS,
    std::size_t later_limit = detail::CHUNK_MAX_CHARS);
std::vector<std::string> _split_long_sentence(const std::string& sentence, std::size_t limit);
// The chunks of the local voice: those of `_split_into_speech_chunks`, with a part longer than
// the later limit (a run without spaces) cut into pieces within it, after a clause mark
// where there is one, since the voice holds each chunk's sound in memory.
std::vector<std::string> _split_for_local_voice(const std::string& prepared);
// Where the local voice's next segment of a raw text ends, from `at`: the whole rest when it
// is within `limit` bytes, else after the last line break or sentence end followed by white
// space within them, else after the last white space, else at a character's start. Each
// segment is prepared and chunked on its own, as the synthesis reaches it.
std::size_t _local_segment_end(const std::string& text, std::size_t at,
                               std::size_t limit = detail::LOCAL_SEGMENT_BYTES);
// The words of a local chunk, each once, in order, at the start of the first word event that
// falls in it: runs of non-space characters without the punctuation at their ends that the
// event does not cover. Words no event falls in, between two that one does or after the last,
// come at times spread between their neighbours'.
std::vector<WordTiming> _local_chunk_words(const std::string& chunk,
                                           const std::vector<LocalWordEvent>& events);
// Length in characters (code points) of UTF-8 text, and its first `count` characters.
std::size_t utf8_length(const std::string& text);
std::string utf8_prefix(const std::string& text, std::size_t count);

class SpeechEngine {
  public:
    SpeechEngine(MusicStream& music, LocalVoice& local_voice, OnlineSynthesizer& online,
                 std::filesystem::path temp_dir, Clock& clock = system_clock());
    // Waits for synthesizer threads still finishing a request of an ended read (they use
    // this object); the program itself ends without destroying its engine.
    ~SpeechEngine();
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;

    // ---- engine state, shared by every thread that reads or controls speech ----
    std::atomic<bool> is_reading{false};
    std::atomic<bool> is_paused{false};
    // Held for the whole of one read, so reads never overlap.
    std::mutex engine_lock;
    // The local voice while it speaks, so that pause and stop can interrupt it.
    std::atomic<LocalVoice*> current_engine{nullptr};
    Guarded<std::optional<std::string>> last_read_error;
    std::atomic<double> speech_volume{1.0};
    std::atomic<bool> audio_initialized{false};

    // The longest wait for one chunk's playback (paused time not counted) and for a preview.
    std::chrono::milliseconds playback_timeout{detail::PLAYBACK_TIMEOUT};

    // ---- operations; none throws ----
    void set_speech_volume(double value);
    // Opens the mixer once per process; true when it is open.
    bool ensure_audio_initialized();
    // Read with the profile's engine, falling back to the local voice. Blocks until done.
    // A read waiting for the one before it is not started when a stop came meanwhile: after
    // the call began, or with `unless_stopped_after` after `stop_count()` gave that value.
    void read_text(const std::string& text, int speed, const std::optional<VoiceProfile>& profile,
                   std::optional<std::uint64_t> unless_stopped_after = std::nullopt);
    // Read with the online voice, reporting each chunk's words; the fallback to the local
    // voice reports its words to the same callback. A profile of the local engine reads with
    // the local voice, which reports each word as it is reached as a chunk of its own (start
    // 0, its length unknown: 0). Stops before its start count as for read_text.
    void read_text_with_highlight(const std::string& text, int speed,
                                  const std::optional<VoiceProfile>& profile,
                                  const ChunkWordsCallback& on_chunk_words,
                                  std::optional<std::uint64_t> unless_stopped_after = std::nullopt);
    // How many times stop_reading was called.
    std::uint64_t stop_count() const { return stops_.load(); }
    void pause_reading();
    void resume_reading();
    void stop_reading();
    // Speaks the sample sentence of the profile's language in its voice. Blocks.
    // True when the asked voice spoke; false when it could not (an online voice that failed
    // falls back to the default local voice, which is still a failed preview of that voice).
    bool preview_voice(const std::optional<VoiceProfile>& profile, int speed = 160);
    // Plays an audio file (MP3) once as a read of its own: after a read in progress, with the
    // speech volume, and pause and stop reach it. Blocks until it ends; a failure is logged.
    void play_audio_file(const std::filesystem::path& file);

    // ---- the steps of a read; these throw on failure ----
    std::filesystem::path _synthesize_chunk(const std::string& text, const std::string& voice,
                                            int rate_percent);
    std::pair<std::filesystem::path, std::vector<WordTiming>> _synthesize_chunk_with_words(
        const std::string& text, const std::string& voice, int rate_percent);
    // `later` (may be empty) gives the chunks after `chunks`; the synthesizer thread calls it
    // once, when it has asked for all of `chunks`.
    void _play_chunks_pipelined(const std::vector<std::string>& chunks, const std::string& voice,
                                int rate_percent, std::chrono::milliseconds timeout,
                                const ChunkWordsCallback* on_chunk_words,
                                const std::function<std::vector<std::string>()>& later = {});
    void speak_with_online_voice(const std::string& text, int speed,
                                 const std::optional<std::string>& voice, bool preview,
                                 std::chrono::milliseconds timeout,
                                 const ChunkWordsCallback* on_chunk_words);
    // The prepared text, cut into chunks the local voice synthesizes one by one while the
    // previous one plays. `on_words` (may be null) gets each word as the voice reaches it, as
    // a one-word chunk: the whole word of the text, also when the voice names only a part of
    // it. A preview ignores the read's stop and pause (the voice's own stop ends it).
    void speak_with_local_voice(const std::string& text, int speed,
                                const std::optional<std::string>& voice_id,
                                const ChunkWordsCallback* on_words = nullptr, bool preview = false);
    void _speak_local_chunks_pipelined(const std::shared_ptr<const std::string>& text, int rate_wpm,
                                       const std::string& voice_id,
                                       const ChunkWordsCallback* on_words, bool preview);
    // Deletes a temporary audio file, retrying while the mixer may still hold it.
    void _remove_temp_file(const std::filesystem::path& path);
    // A new, empty, closed file with a unique name ending in ".mp3" in the temporary folder.
    std::filesystem::path new_temp_audio_file();

  private:
    // One read: holds the engine lock and the reading flag around `speak`; a failure becomes
    // `last_read_error` and the line `failure_line` + its message.
    // Nothing happens when a stop came after `stops_seen`.
    void run_read(std::uint64_t stops_seen, const char* failure_line,
                  const std::function<void()>& speak);
    // The online voice, and the whole text again by the local voice if it fails.
    void speak_online_or_fall_back(const std::string& text, int speed, const std::string& voice_id,
                                   const ChunkWordsCallback* on_chunk_words,
                                   const char* fallback_line, const std::string& fallback_suffix);
    // Loads the file into the music stream at the current volume and starts it once.
    void start_music(const std::filesystem::path& file);
    // Plays one synthesized chunk to its end, its deadline, or the end of the read.
    void play_chunk(const std::filesystem::path& file, const std::vector<WordTiming>& words,
                    std::chrono::milliseconds timeout, const ChunkWordsCallback* on_chunk_words);
    // Plays one synthesized chunk of the local voice to its end, its deadline, a stop or the
    // end of the read, reporting its words to `report` (which becomes null if it throws).
    // False when the read or the speech was stopped.
    bool play_local_speech(LocalSpeech& speech, const std::string& chunk, bool preview,
                           const ChunkWordsCallback*& report);
    // Keeps a read's synthesizer thread until it ends (the destructor waits for those alive).
    void _keep_synthesizer(std::shared_ptr<Worker> synthesizer);
    void open_mixer_or_throw();
    void release_music();

    MusicStream& music_;
    LocalVoice& local_voice_;
    OnlineSynthesizer& online_;
    std::filesystem::path temp_dir_;
    Clock& clock_;
    std::mutex open_mutex_;
    Guarded<std::vector<std::shared_ptr<Worker>>> synthesizers_;
    std::atomic<std::uint64_t> stops_{0};
};

}  // namespace lirevo
