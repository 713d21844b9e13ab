#include "platform/sdl_audio/audio_device.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace lirevo::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Everything about the device, under one lock. Made once and never destroyed: the closer
// thread may still wait on it while the process ends.
struct Device {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> open{false};
    int holds = 0;
    Clock::time_point idle_since{};
    std::chrono::milliseconds idle_delay = detail::IDLE_CLOSE_DELAY;
    bool closer_started = false;
};

Device& device() {
    static Device* const instance = new Device;
    return *instance;
}

// The thread of run_on_audio_thread and its queue; made once and never destroyed.
struct AudioThread {
    struct Task {
        const std::function<void()>* work = nullptr;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Task*> tasks;
    bool started = false;
    std::thread::id id;
};

AudioThread& audio_thread() {
    static AudioThread* const instance = new AudioThread;
    return *instance;
}

void audio_thread_loop() {
    AudioThread& t = audio_thread();
    std::unique_lock lock(t.mutex);
    t.id = std::this_thread::get_id();
    for (;;) {
        t.wake.wait(lock, [&t] { return !t.tasks.empty(); });
        AudioThread::Task* task = t.tasks.front();
        t.tasks.pop_front();
        lock.unlock();
        try {
            (*task->work)();
        } catch (...) {
            // The work is SDL calls and their results; nothing of it is meant to throw.
        }
        lock.lock();
        task->done = true;
        t.finished.notify_all();
    }
}

void close_locked(Device& d) {
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    d.open.store(false);
}

// Sleeps on the condition variable with no timeout while the device is closed or held, so
// it wakes only when a hold is released; then closes the device once the delay has passed
// with no new hold.
void closer_loop() {
    Device& d = device();
    std::unique_lock lock(d.mutex);
    for (;;) {
        if (!d.open.load() || d.holds > 0) {
            d.changed.wait(lock);
            continue;
        }
        const auto deadline = d.idle_since + d.idle_delay;
        if (Clock::now() >= deadline) {
            close_locked(d);
            continue;
        }
        d.changed.wait_until(lock, deadline);
    }
}

Result<> start_sdl_audio();

Result<> open_locked(Device& d) {
    if (d.open.load()) return Result<>::success();
    Result<> started = Result<>::success();
    run_on_audio_thread([&started] { started = start_sdl_audio(); });
    if (!started) return started;
    d.open.store(true);
    d.idle_since = Clock::now();
    if (!d.closer_started) {
        std::thread(closer_loop).detach();
        d.closer_started = true;
    }
    d.changed.notify_all();
    return Result<>::success();
}

Result<> start_sdl_audio() {
    // SDL would otherwise take over SIGINT and SIGTERM (turning them into events nobody
    // reads), and the program could no longer be ended by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return Failure{std::string("cannot start the audio system: ") + SDL_GetError()};
    }
    // SDL reads the processor's features and picks its sample converters at the first
    // conversion in the process, without a lock: two threads converting their first sounds
    // at once can see the features half read and find no converter ("No conversion from
    // source format to float available"). One conversion set up here, under the device's
    // lock and before any user can convert, makes that choice once.
    SDL_AudioCVT probe;
    (void)SDL_BuildAudioCVT(&probe, AUDIO_S16SYS, 1, detail::OUTPUT_RATE / 2, AUDIO_S16SYS,
                            detail::OUTPUT_CHANNELS, detail::OUTPUT_RATE);
    // Loads the MP3 decoder ahead of the first chunk; SDL_mixer may also decode MP3 without a
    // separate library, so a failure here is not one.
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(detail::OUTPUT_RATE, MIX_DEFAULT_FORMAT, detail::OUTPUT_CHANNELS,
                      detail::OUTPUT_BUFFER_FRAMES) != 0) {
        std::string why = Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Failure{"cannot open the audio device: " + why};
    }
    return Result<>::success();
}

}  // namespace

void run_on_audio_thread(const std::function<void()>& work) {
    AudioThread& t = audio_thread();
    std::unique_lock lock(t.mutex);
    if (t.started && std::this_thread::get_id() == t.id) {
        lock.unlock();
        work();
        return;
    }
    if (!t.started) {
        std::thread(audio_thread_loop).detach();
        t.started = true;
    }
    AudioThread::Task task{&work};
    t.tasks.push_back(&task);
    t.wake.notify_one();
    t.finished.wait(lock, [&task] { return task.done; });
}

Result<> open_audio_device() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    return open_locked(d);
}

bool audio_device_open() { return device().open.load(); }

Result<> AudioDeviceHold::acquire() {
    if (held_) return Result<>::success();
    Device& d = device();
    std::lock_guard lock(d.mutex);
    if (Result<> opened = open_locked(d); !opened) return opened;
    ++d.holds;
    held_ = true;
    return Result<>::success();
}

void AudioDeviceHold::release() {
    if (!held_) return;
    held_ = false;
    Device& d = device();
    std::lock_guard lock(d.mutex);
    if (--d.holds == 0) {
        d.idle_since = Clock::now();
        d.changed.notify_all();
    }
}

void set_idle_close_delay(std::chrono::milliseconds delay) {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.idle_delay = delay;
    d.changed.notify_all();
}

}  // namespace lirevo::audio
