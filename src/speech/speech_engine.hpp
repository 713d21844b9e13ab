#pragma once
// The speech engine: the only part of the program that makes sound.
//
// A text is cleaned, cut into sentence-respecting chunks and spoken by the online voice:
// a synthesizer thread fetches the next chunks while the reading thread plays the current
// one, and each chunk's word timings are reported the moment its audio starts. Whenever the
// online voice fails before anything has played, the whole text is read again by the local
// voice. One read runs at a time; pause, resume, stop and volume come from other threads.
//
// No operation throws to its caller.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

// Line breaks become sentence ends, white space runs one space, ";" and ":" commas.
std::string prepare_text_for_speech(const std::string& text);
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
    void read_text(const std::string& text, int speed, const std::optional<VoiceProfile>& profile);
    // Read with the online voice, reporting each chunk's words; the fallback reports none.
    // A profile of the local engine reads with the local voice, which reports each word as
    // it is reached as a chunk of its own (start 0, its length unknown: 0).
    void read_text_with_highlight(const std::string& text, int speed,
                                  const std::optional<VoiceProfile>& profile,
                                  const ChunkWordsCallback& on_chunk_words);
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
    void _play_chunks_pipelined(const std::vector<std::string>& chunks, const std::string& voice,
                                int rate_percent, std::chrono::milliseconds timeout,
                                const ChunkWordsCallback* on_chunk_words);
    void speak_with_online_voice(const std::string& text, int speed,
                                 const std::optional<std::string>& voice, bool preview,
                                 std::chrono::milliseconds timeout,
                                 const ChunkWordsCallback* on_chunk_words);
    // `on_words` (may be null) gets each word as the voice reaches it, as a one-word chunk.
    void speak_with_local_voice(const std::string& text, int speed,
                                const std::optional<std::string>& voice_id,
                                const ChunkWordsCallback* on_words = nullptr);
    // Deletes a temporary audio file, retrying while the mixer may still hold it.
    void _remove_temp_file(const std::filesystem::path& path);
    // A new, empty, closed file with a unique name ending in ".mp3" in the temporary folder.
    std::filesystem::path new_temp_audio_file();

  private:
    // One read: holds the engine lock and the reading flag around `speak`; a failure becomes
    // `last_read_error` and the line `failure_line` + its message.
    void run_read(const char* failure_line, const std::function<void()>& speak);
    // The online voice, and the whole text again by the local voice if it fails.
    void speak_online_or_fall_back(const std::string& text, int speed, const std::string& voice_id,
                                   const ChunkWordsCallback* on_chunk_words,
                                   const char* fallback_line, const std::string& fallback_suffix);
    // Loads the file into the music stream at the current volume and starts it once.
    void start_music(const std::filesystem::path& file);
    // Plays one synthesized chunk to its end, its deadline, or the end of the read.
    void play_chunk(const std::filesystem::path& file, const std::vector<WordTiming>& words,
                    std::chrono::milliseconds timeout, const ChunkWordsCallback* on_chunk_words);
    void open_mixer_or_throw();
    void release_music();

    MusicStream& music_;
    LocalVoice& local_voice_;
    OnlineSynthesizer& online_;
    std::filesystem::path temp_dir_;
    Clock& clock_;
    std::mutex open_mutex_;
    Guarded<std::vector<std::shared_ptr<Worker>>> synthesizers_;
};

}  // namespace lirevo
