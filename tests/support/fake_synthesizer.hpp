/*
 * Stands in for an online synthesizer by numbering, recording and optionally holding, delaying or
 * failing each synthesis before it writes any output. The mutex guards the counters, the recorded
 * arguments and the two hold flags, and one condition variable carries both "a call is held" and
 * "calls may go on". The public settings are plain fields that callers write without that mutex,
 * so set them before another thread starts using the object. To test a call in progress, set
 * hold_from, start the synthesis elsewhere, then call wait_until_held and release.
 */
#pragma once
// An online voice without a network: each synthesis writes the chunk's text into the audio
// file (so a fake music stream "plays" the text), and reports one word per word of it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/online_voice_client.hpp"

namespace lirevo::testing {

class FakeSynthesizer final : public OnlineSynthesizer {
  public:
    // Syntheses numbered from 1 at or after which every request fails (0: none fails).
    int fail_from = 0;
    // Syntheses at or after this number wait until `release()` (0: none waits).
    int hold_from = 0;
    std::chrono::milliseconds latency{0};
    bool report_words = true;
    std::vector<std::string> voices{"en-US-AriaNeural", "xx-YY-TestNeural"};
    bool voice_list_fails = false;

    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::filesystem::path& out, std::vector<WordTiming>* words) override {
        int number;
        {
            std::unique_lock lock(mutex_);
            // Number and arguments are recorded under one lock, so index n - 1 of every list
            // belongs to synthesis n, including those that fail later.
            number = ++requests_;
            texts_.push_back(text);
            voices_.push_back(voice);
            rates_.push_back(rate);
            asked_words_.push_back(words != nullptr);
            if (hold_from > 0 && number >= hold_from) {
                held_ = true;
                changed_.notify_all();
                // The wait gives up the mutex, so the accessors and release() still work while a
                // synthesis is held.
                changed_.wait(lock, [this] { return released_; });
            }
        }
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
        if (fail_from > 0 && number >= fail_from) {
            throw OnlineVoiceError("synthesis " + std::to_string(number) + " failed");
        }
        // Appending lets several chunks share one file. The temporary stream closes at the end of
        // this statement, so the text is written out before the word timings are reported.
        std::ofstream(out, std::ios::binary | std::ios::app) << text;
        if (words && report_words) {
            std::istringstream split(text);
            std::string word;
            double at = 0;
            while (split >> word) {
                // For "one two" this appends {one, 0, 0.25} and {two, 0.3, 0.25}; entries already
                // in the vector stay.
                words->push_back({word, at, 0.25});
                at += 0.3;
            }
        }
    }

    std::vector<std::string> voice_list() override {
        std::lock_guard lock(mutex_);
        ++voice_list_calls_;
        if (voice_list_fails) throw OnlineVoiceError("voice list unreachable");
        return voices;
    }

    // Waits until a synthesis is being held.
    bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays set: later syntheses at or past hold_from no longer wait.
        released_ = true;
        changed_.notify_all();
    }

    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int voice_list_calls() const {
        std::lock_guard lock(mutex_);
        return voice_list_calls_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> used_voices() const {
        std::lock_guard lock(mutex_);
        return voices_;
    }
    std::vector<std::string> rates() const {
        std::lock_guard lock(mutex_);
        return rates_;
    }
    std::vector<bool> asked_words() const {
        std::lock_guard lock(mutex_);
        return asked_words_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int voice_list_calls_ = 0;
    bool held_ = false;
    bool released_ = false;
    std::vector<std::string> texts_, voices_, rates_;
    std::vector<bool> asked_words_;
};

}  // namespace lirevo::testing
