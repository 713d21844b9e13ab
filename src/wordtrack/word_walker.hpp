#pragma once
// The word walkers: each chunk's spoken words matched to the words captured from the source,
// and walked by one thread per chunk that makes each word active when it is due.
//
// Matching keeps one occurrence count per word for the whole read, so a word that appears in
// several chunks maps to its successive occurrences. A spoken word that matches no word of the
// source is a part of one (voices split "12:30" or "didn't", and text preparation splits at
// ";" and ":"): it maps to the latest matched source word, or one of the few after it, that
// holds it. A new chunk's walker starts only after
// the previous one was told to stop, and it walks its words in token order; paused time does
// not count towards a word's delay. Nothing here throws to its caller.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"
#include "platform/api/desktop.hpp"
#include "wordtrack/word_locator.hpp"

namespace lirevo {

namespace detail {
inline constexpr std::chrono::milliseconds WALKER_STEP{100};
// How many source words from the latest matched one a part of a word is looked for in.
inline constexpr int PART_MATCH_WINDOW = 4;
inline constexpr const char* HIGHLIGHT_MATCH_STRIP_CHARS = ".,;:!?()[]\"'";
}  // namespace detail

// The word with the match-strip characters removed from both ends (inner ones and letter case
// kept).
std::string _highlight_match_key(const std::string& text);

class WordWalkers {
  public:
    // Makes the word with this index active, on a walker's thread.
    using Activate = std::function<void(int index, std::optional<WindowHandle> source_window)>;
    WordWalkers(Clock& clock, Activate activate);
    // Stops the walkers and waits (bounded) for them.
    ~WordWalkers();
    WordWalkers(const WordWalkers&) = delete;
    WordWalkers& operator=(const WordWalkers&) = delete;

    // Matches the chunk's spoken words to the read's tokens and starts one walker for them
    // (after stopping the previous chunk's).
    void _schedule_external_highlight_words(const std::vector<WordTiming>& words,
                                            double chunk_start_ms,
                                            const std::vector<WordToken>& tokens,
                                            std::optional<WindowHandle> source_window);
    // Stops every walker; one waiting for the resume wakes up and ends.
    void _cancel_pending_external_highlight_timers();
    // A new read: walkers stopped, occurrence counts emptied.
    void begin_read();
    // Paused walkers wait; resumed ones go on with their delays shifted by the pause.
    void set_paused(bool paused);

    // The (delay, index) pairs of the latest schedule.
    std::vector<std::pair<double, int>> last_schedule();
    // Waits for the walkers started so far to end; true when they all did.
    bool wait_for_walkers(std::chrono::milliseconds limit);

  private:
    struct Walker {
        std::atomic<bool> stop{false};
    };
    void walk(std::shared_ptr<Walker> walker, std::vector<std::pair<double, int>> schedule,
              std::optional<WindowHandle> source_window);
    // The index of the source word, from the latest matched one on, whose text holds `key`;
    // -1 when none does. Called with `schedule_mutex_` held.
    int token_holding_part(const std::vector<WordToken>& tokens, const std::string& key) const;
    // Waits while paused; the time waited; nullopt when stopped meanwhile.
    std::optional<std::chrono::nanoseconds> wait_while_paused(const Walker& walker);

    Clock& clock_;
    Activate activate_;

    std::mutex schedule_mutex_;
    std::map<std::string, int> _ext_highlight_used_occurrences;
    int _ext_highlight_last_index = -1;  // the latest source word matched in this read
    std::vector<std::shared_ptr<Walker>> _ext_highlight_timers;
    std::vector<std::shared_ptr<Worker>> walker_threads_;
    std::vector<std::pair<double, int>> last_schedule_;

    // The resume event: set while not paused.
    std::mutex resume_mutex_;
    std::condition_variable resume_changed_;
    bool resume_set_ = true;
    std::uint64_t resume_generation_ = 0;  // bumped by every cancel, so waiters look again
};

}  // namespace lirevo
