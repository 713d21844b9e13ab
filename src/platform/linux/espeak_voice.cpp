/*
 * Turns text into samples with espeak-ng and plays them, reporting or handing back the words with
 * their times. The engine is shared by the process and used under one mutex; its callback appends
 * samples and words to the synthesis in progress. Direct speech then plays on the calling thread,
 * which waits on a condition variable between words, while a synthesized speech is left to its
 * caller to play. Both are registered with their voice, so that stop, pause and resume can reach
 * them from other threads. Locks are taken in one order: the voice's mutex first, then that of a
 * single speech.
 */
#include "platform/linux/espeak_voice.hpp"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>

#include "platform/sdl_audio/audio_device.hpp"
#include "platform/sdl_audio/pcm_sound.hpp"

namespace lirevo::linux_backend {

namespace detail {
// Milliseconds of audio espeak-ng hands over per callback.
inline constexpr int SYNTH_BUFFER_MS = 200;
// How often the playback loop looks whether the sound has ended.
inline constexpr std::chrono::milliseconds END_POLL{20};
}  // namespace detail

using SteadyClock = std::chrono::steady_clock;

// The state of one `speak` call, shared between the speaking thread and the threads that stop,
// pause or resume it. `mutex` guards the plain fields, and `changed` is notified after each change
// so that the speaking thread looks again at once.
struct EspeakLocalVoice::Speech {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopped{false};  // also read by the synthesis callback
    bool paused = false;
    // Start of the current pause; meaningful only while `paused` is true.
    SteadyClock::time_point paused_at{};
    SteadyClock::duration paused_total{};
    // Points at a sound owned by the `speak` call, which clears it under `mutex` before the sound
    // is destroyed.
    audio::PcmSound* sound = nullptr;  // set while it plays
};

namespace {

// What one synthesis produced.
struct Synthesis {
    // Set before espeak-ng runs, since the callback reads it without a null check.
    const std::atomic<bool>* stop = nullptr;
    int text_length = 0;  // code points
    std::vector<std::int16_t> samples;
    std::vector<LocalWordEvent> words;
};

// The engine of the process. Everything here is guarded by `espeak_mutex`.
struct Engine {
    // Set before the first attempt, so a failed start is not tried again: later calls get the same
    // `error`.
    bool tried = false;
    std::string error;  // why it could not start; empty once started
    int sample_rate = 0;
    // Points at an object of the synthesizing caller, and is null outside a synthesis.
    Synthesis* current = nullptr;  // the synthesis in progress
};

std::mutex& espeak_mutex() {
    static std::mutex mutex;
    return mutex;
}

Engine& engine() {
    static Engine instance;
    return instance;
}

// The buffer starts zeroed, so the result is a terminated string even if nothing is written into
// it. Call it with `espeak_mutex` held, as it calls into espeak-ng.
std::string status_text(espeak_ng_STATUS status) {
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return buffer;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 continue a character. "é" is
// the bytes C3 A9: C3 counts and A9 does not, giving 1.
int code_points(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Called by espeak-ng on the synthesizing thread, with `espeak_mutex` held by that thread.
int on_synthesis(short* samples, int count, espeak_EVENT* events) {
    Synthesis* synthesis = engine().current;
    // Without a synthesis to fill there is nowhere to put the audio, so espeak-ng is told to end.
    if (synthesis == nullptr) return 1;
    // espeak-ng passes null samples to mark the end of the synthesis; the events are still read in
    // that case.
    if (samples != nullptr && count > 0) {
        synthesis->samples.insert(synthesis->samples.end(), samples, samples + count);
    }
    for (espeak_EVENT* event = events;
         event != nullptr && event->type != espeakEVENT_LIST_TERMINATED; ++event) {
        if (event->type != espeakEVENT_WORD || event->length <= 0) continue;
        // Positions are 1-based code points; a number read out in words can report a word
        // that runs past the text's end.
        const int offset = std::clamp(event->text_position - 1, 0, synthesis->text_length);
        // With a text of 5 code points, a word at position 4 with length 10 gets offset 3 and
        // length 2. A word at position 9 gets offset 5 and length 0, and is dropped below.
        const int length = std::min(event->length, synthesis->text_length - offset);
        if (length <= 0) continue;
        // espeak-ng gives the audio position in milliseconds from the start: 1500 becomes 1.5
        // seconds.
        synthesis->words.push_back({offset, length, event->audio_position / 1000.0});
    }
    return synthesis->stop->load() ? 1 : 0;  // non-zero ends the synthesis
}

// Starts the engine on the first call and reports that attempt's outcome on each later one. The
// caller must hold `espeak_mutex`, which guards both the engine's fields and the library.
Result<> start_engine_locked() {
    Engine& e = engine();
    if (!e.tried) {
        e.tried = true;
        espeak_ng_InitializePath(nullptr);  // ESPEAK_DATA_PATH, else the installed data
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        if (context != nullptr) espeak_ng_ClearErrorContext(&context);
        if (status == ENS_OK) {
            // In synchronous mode the synthesis call returns after the callback has received all
            // the audio, which is what lets the caller read the finished result straight away.
            status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, detail::SYNTH_BUFFER_MS,
                                                nullptr);
        }
        if (status != ENS_OK) {
            e.error = "espeak-ng could not start: " + status_text(status);
        } else {
            espeak_SetSynthCallback(&on_synthesis);
            e.sample_rate = espeak_ng_GetSampleRate();
        }
    }
    if (!e.error.empty()) return Failure{e.error};
    return Result<>::success();
}

// A language tag in its usual letter case: "en-gb-x-rp" becomes "en-GB-x-rp". espeak-ng
// writes tags in lower case; the region is what tells voices of one language apart.
std::string tag_letter_case(std::string tag) {
    std::size_t start = 0;
    bool first = true;
    bool private_use = false;
    while (start <= tag.size()) {
        std::size_t end = tag.find('-', start);
        if (end == std::string::npos) end = tag.size();
        const std::size_t length = end - start;
        // From a part that is exactly "x" on, the rest is private use and keeps its case. In
        // "en-gb-x-rp" the first part is left alone, "gb" becomes "GB", "x" sets the flag, and
        // "rp" stays although it has two letters.
        if (tag.compare(start, length, "x") == 0) private_use = true;
        if (!first && !private_use && length == 2) {
            for (std::size_t i = start; i < end; ++i) {
                if (tag[i] >= 'a' && tag[i] <= 'z') tag[i] = static_cast<char>(tag[i] - 'a' + 'A');
            }
        }
        first = false;
        // After the last part `end` is the tag's size, so `start` becomes one more than the size
        // and the loop ends.
        start = end + 1;
    }
    return tag;
}

std::vector<std::string> language_texts(const char* languages) {
    // A priority byte, then a NUL-terminated text, repeated; a NUL byte ends the list.
    std::vector<std::string> texts;
    // A voice without a language list gets an empty vector.
    if (languages == nullptr) return texts;
    const char* p = languages;
    while (*p != '\0') {
        // Skips the priority byte; `p` then points at the text, which ends at its own NUL.
        ++p;
        texts.push_back(tag_letter_case(p));
        p += std::strlen(p) + 1;
    }
    return texts;
}

// True when espeak-ng may be given `voice_id` to find a voice: a voice it lists (by
// identifier or name), or a plain language code with an optional variant ("en-us", "en+f3").
// espeak-ng reads a name with path separators as a file below its data folder.
bool acceptable_voice_locked(const std::string& voice_id) {
    const bool plain = std::all_of(voice_id.begin(), voice_id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '+';
    });
    // A plain name has no '/' or '.', so it cannot name a path. It may still be unknown; setting
    // the voice finds that out. An identifier such as "gmw/en-US" holds a slash and has to match
    // the list below.
    if (plain) return true;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list != nullptr && *list != nullptr; ++list) {
        const espeak_VOICE* voice = *list;
        if ((voice->identifier != nullptr && voice_id == voice->identifier) ||
            (voice->name != nullptr && voice_id == voice->name)) {
            return true;
        }
    }
    return false;
}

// Fills `out` as the synthesis goes; its sample rate.
Result<int> synthesize_into(const std::string& text, int rate_wpm, const std::string& voice_id,
                            const std::atomic<bool>& stop, Synthesis& out) {
    // Held for the whole synthesis, so two threads that speak at once synthesize one after the
    // other; playback happens outside this lock.
    std::lock_guard lock(espeak_mutex());
    if (Result<> started = start_engine_locked(); !started) return Failure{started.error()};
    const int sample_rate = engine().sample_rate;

    const std::string voice = voice_id.empty() ? std::string(ESPEAKNG_DEFAULT_VOICE) : voice_id;
    if (!acceptable_voice_locked(voice) || espeak_ng_SetVoiceByName(voice.c_str()) != ENS_OK) {
        return Failure{"unknown local voice: " + voice};
    }
    // A rate outside espeak-ng's range is moved to its nearest end, so 500 words per minute
    // becomes 450. The final 0 makes the value absolute rather than relative to the current rate.
    espeak_ng_SetParameter(espeakRATE, std::clamp(rate_wpm, espeakRATE_MINIMUM, espeakRATE_MAXIMUM),
                           0);

    out.stop = &stop;
    out.text_length = code_points(text);
    // The callback finds its target through this pointer. It is cleared right after the call
    // because `out` belongs to the caller and may not outlive it.
    engine().current = &out;
    const espeak_ng_STATUS status = espeak_ng_Synthesize(
        text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    engine().current = nullptr;
    // A synthesis cut short by a stop is not a failure; the caller checks its own stop flag
    // afterwards.
    if (status != ENS_OK && status != ENS_SPEECH_STOPPED && !stop.load()) {
        return Failure{"espeak-ng could not speak: " + status_text(status)};
    }
    return sample_rate;
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A synthesized sound with its words. Registered with its voice from `start` until it is
// destroyed, so that the voice's stop, pause and resume reach it.
class EspeakLocalVoice::SynthesizedSpeech final : public LocalSpeech {
  public:
    // Keeps a reference to the voice, so the voice must outlive the speech.
    SynthesizedSpeech(EspeakLocalVoice& voice, std::unique_ptr<audio::PcmSound> sound,
                      std::vector<LocalWordEvent> words)
        : voice_(voice), sound_(std::move(sound)), words_(std::move(words)) {}
    // Leaves the voice's list first, so that a stop, pause or resume on another thread can no
    // longer find this object. The two locks are held one after the other, not nested: the voice
    // takes its own mutex and then this one, and nesting them the other way round could deadlock.
    ~SynthesizedSpeech() override {
        {
            std::lock_guard lock(voice_.mutex_);
            std::erase(voice_.started_, this);
        }
        std::lock_guard lock(mutex_);
        sound_.reset();  // stops it
    }

    Result<> start(double volume) override {
        {
            std::lock_guard lock(voice_.mutex_);
            // A second start finds the speech already listed, so a voice-wide stop or pause
            // reaches it once.
            if (std::find(voice_.started_.begin(), voice_.started_.end(), this) ==
                voice_.started_.end()) {
                voice_.started_.push_back(this);
            }
        }
        std::lock_guard lock(mutex_);
        // Nothing clears `stopped_`, so a speech stopped before or after its first start stays
        // silent, and starting it counts as a success.
        if (stopped_) return Result<>::success();
        if (Result<> started = sound_->start(volume); !started) return started;
        started_ = true;
        paused_ = false;
        began_ = SteadyClock::now();
        paused_total_ = {};
        return Result<>::success();
    }
    bool playing() override {
        std::lock_guard lock(mutex_);
        return started_ && !stopped_ && sound_->playing();
    }
    bool stopped() override {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    void pause() override {
        std::lock_guard lock(mutex_);
        // A second pause must not move `paused_at_`, or the time already spent paused would count
        // as played.
        if (!started_ || stopped_ || paused_) return;
        paused_ = true;
        paused_at_ = SteadyClock::now();
        sound_->pause();
    }
    void resume() override {
        std::lock_guard lock(mutex_);
        if (!paused_) return;
        paused_ = false;
        paused_total_ += SteadyClock::now() - paused_at_;
        if (!stopped_) sound_->resume();
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        sound_->stop();
    }
    // The position comes from the clock: time since the start, less all pauses. Started at 10 s,
    // paused from 12 s to 15 s and asked at 16 s, it gives 16 - 10 - 3 = 3 seconds. During a pause
    // `held` grows as fast as the clock, so the position stands still.
    double position_seconds() override {
        std::lock_guard lock(mutex_);
        if (!started_) return 0;
        const auto now = SteadyClock::now();
        auto held = paused_total_;
        if (paused_) held += now - paused_at_;
        return seconds(now - began_ - held);
    }
    // Reads `sound_` without the lock, as the pointer changes only in the destructor.
    double duration_seconds() const override { return sound_->duration_seconds(); }
    const std::vector<LocalWordEvent>& words() const override { return words_; }

  private:
    EspeakLocalVoice& voice_;
    std::mutex mutex_;
    std::unique_ptr<audio::PcmSound> sound_;
    const std::vector<LocalWordEvent> words_;
    bool started_ = false;
    bool stopped_ = false;
    bool paused_ = false;
    SteadyClock::time_point began_{};
    SteadyClock::time_point paused_at_{};
    SteadyClock::duration paused_total_{};
};

std::optional<std::vector<LocalVoiceInfo>> EspeakLocalVoice::voices() {
    std::lock_guard lock(espeak_mutex());
    if (!start_engine_locked()) return std::nullopt;
    std::vector<LocalVoiceInfo> result;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list != nullptr && *list != nullptr; ++list) {
        const espeak_VOICE* voice = *list;
        // A voice with neither identifier nor name could not be selected, so it is left out. With
        // just one of the two, that one serves as both id and name.
        if (voice->identifier == nullptr && voice->name == nullptr) continue;
        LocalVoiceInfo info;
        info.id = voice->identifier != nullptr ? voice->identifier : voice->name;
        info.name = voice->name != nullptr ? voice->name : voice->identifier;
        info.languages = language_texts(voice->languages);
        result.push_back(std::move(info));
    }
    return result;
}

Result<> EspeakLocalVoice::speak(const std::string& text, int rate_wpm, double volume,
                                 const std::string& voice_id,
                                 std::function<void(const LocalWordEvent&)> on_word) {
    // Registered before the synthesis, so that a stop or pause arriving during it is already
    // recorded here.
    auto speech = std::make_shared<Speech>();
    {
        std::lock_guard lock(mutex_);
        speeches_.push_back(speech);
    }
    // Takes the speech off the list on every way out. It is declared before the lock on the
    // speech's mutex and so is destroyed after it: that mutex is free by the time the voice's
    // mutex is taken, which keeps the lock order.
    struct Unregister {
        EspeakLocalVoice& voice;
        const std::shared_ptr<Speech>& speech;
        ~Unregister() {
            std::lock_guard lock(voice.mutex_);
            std::erase(voice.speeches_, speech);
        }
    } unregister{*this, speech};

    if (Result<> device = audio::open_audio_device(); !device) return device;

    Synthesis synthesis;
    const Result<int> sample_rate =
        synthesize_into(text, rate_wpm, voice_id, speech->stopped, synthesis);
    if (!sample_rate) return Failure{sample_rate.error()};
    if (speech->stopped.load() || synthesis.samples.empty()) return Result<>::success();

    Result<std::unique_ptr<audio::PcmSound>> created =
        audio::PcmSound::create(synthesis.samples, sample_rate.value(), 1);
    if (!created) return Failure{created.error()};
    const std::unique_ptr<audio::PcmSound> sound = std::move(created).value();
    synthesis.samples = {};

    std::unique_lock lock(speech->mutex);
    // A pause made during synthesis holds the speech here until a resume or a stop; a stop also
    // ends the wait of a paused speech.
    speech->changed.wait(lock, [&] { return speech->stopped.load() || !speech->paused; });
    if (speech->stopped.load()) return Result<>::success();
    if (Result<> started = sound->start(volume); !started) return started;
    speech->sound = sound.get();
    // Clears the shared pointer while the sound still exists. If `on_word` throws, the lock is not
    // held at that point, so it is taken again first.
    struct Detach {
        Speech& speech;
        std::unique_lock<std::mutex>& lock;
        ~Detach() {
            if (!lock.owns_lock()) lock.lock();
            speech.sound = nullptr;
        }
    } detach{*speech, lock};

    const auto began = SteadyClock::now();
    // Pauses that ended before playback began must not count against the position.
    speech->paused_total = {};
    auto position = [&] {
        const auto now = SteadyClock::now();
        auto held = speech->paused_total;
        if (speech->paused) held += now - speech->paused_at;
        return seconds(now - began - held);
    };

    std::size_t next = 0;
    const auto& words = synthesis.words;
    while (!speech->stopped.load()) {
        // Read before the words are looked at: once the sound has ended, the inner loop reports
        // all remaining words whatever their time, and then the outer loop ends.
        const bool finished = !sound->playing();
        while (next < words.size() && !speech->stopped.load() &&
               (finished || words[next].start_seconds <= position())) {
            const LocalWordEvent word = words[next++];
            if (on_word) {
                // The callback runs unlocked, so it may itself stop, pause or resume the voice,
                // and other threads are not held up by it. `next` has already moved on, and the
                // loop checks for a stop again afterwards.
                lock.unlock();
                on_word(word);
                lock.lock();
            }
        }
        if (finished) break;
        auto wake = SteadyClock::now() + detail::END_POLL;
        // Sleeps until the next word is due, but at most 20 ms so that the end of the sound is
        // noticed. A word 5 ms away gives a 5 ms wait, one 300 ms away a 20 ms wait. While paused
        // the position does not advance, so the word's time is ignored.
        if (!speech->paused && next < words.size()) {
            const double until = words[next].start_seconds - position();
            wake = std::min(wake, SteadyClock::now() +
                                      std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(std::max(until, 0.0))));
        }
        // Waking early, by a notification or without one, is harmless because the loop works
        // everything out afresh.
        speech->changed.wait_until(lock, wake);
    }
    return Result<>::success();
}

Result<std::unique_ptr<LocalSpeech>> EspeakLocalVoice::synthesize(const std::string& text,
                                                                  int rate_wpm,
                                                                  const std::string& voice_id) {
    if (Result<> device = audio::open_audio_device(); !device) return Failure{device.error()};
    // The speech is not registered until it is started, so the voice's `stop` does not reach this
    // synthesis.
    const std::atomic<bool> never_stopped{false};
    Synthesis synthesis;
    const Result<int> sample_rate =
        synthesize_into(text, rate_wpm, voice_id, never_stopped, synthesis);
    if (!sample_rate) return Failure{sample_rate.error()};
    // A text that yields no audio is a success holding a null pointer, which callers must check
    // for.
    if (synthesis.samples.empty()) return std::unique_ptr<LocalSpeech>{};
    Result<std::unique_ptr<audio::PcmSound>> created =
        audio::PcmSound::create(synthesis.samples, sample_rate.value(), 1);
    if (!created) return Failure{created.error()};
    return std::unique_ptr<LocalSpeech>(
        new SynthesizedSpeech(*this, std::move(created).value(), std::move(synthesis.words)));
}

void EspeakLocalVoice::stop() {
    std::lock_guard lock(mutex_);
    for (SynthesizedSpeech* speech : started_) speech->stop();
    for (const auto& speech : speeches_) {
        std::lock_guard speech_lock(speech->mutex);
        // Changed under the speech's mutex, so the speaking thread cannot miss the notification
        // between checking the flag and going to sleep. During synthesis the callback reads the
        // flag without the lock.
        speech->stopped.store(true);
        if (speech->sound != nullptr) speech->sound->stop();
        speech->changed.notify_all();
    }
}

bool EspeakLocalVoice::pause() {
    std::lock_guard lock(mutex_);
    for (SynthesizedSpeech* speech : started_) speech->pause();
    for (const auto& speech : speeches_) {
        std::lock_guard speech_lock(speech->mutex);
        // An already paused speech keeps its first `paused_at`, so the whole pause is counted.
        if (speech->paused) continue;
        speech->paused = true;
        speech->paused_at = SteadyClock::now();
        if (speech->sound != nullptr) speech->sound->pause();
        speech->changed.notify_all();
    }
    // True when any speech is registered, even if it was already paused. A started synthesized
    // speech counts until it is destroyed, also after its sound has ended.
    return !speeches_.empty() || !started_.empty();
}

bool EspeakLocalVoice::resume() {
    std::lock_guard lock(mutex_);
    for (SynthesizedSpeech* speech : started_) speech->resume();
    for (const auto& speech : speeches_) {
        std::lock_guard speech_lock(speech->mutex);
        // Without this check a speech that is not paused would add the time since an old
        // `paused_at` to its total.
        if (!speech->paused) continue;
        speech->paused = false;
        speech->paused_total += SteadyClock::now() - speech->paused_at;
        if (speech->sound != nullptr) speech->sound->resume();
        speech->changed.notify_all();
    }
    return !speeches_.empty() || !started_.empty();
}

std::unique_ptr<LocalVoice> make_espeak_local_voice() {
    return std::make_unique<EspeakLocalVoice>();
}

}  // namespace lirevo::linux_backend
