/*
 * Turns a chunk's word timings into (delay, token index) pairs and plays them back on a worker
 * thread that calls the activate callback as each pair falls due. Scheduling first cancels the
 * earlier walkers, then matches, sorts and starts the new one. Occurrence counts and the latest
 * matched index carry over between chunks until a new read resets them. One mutex guards the
 * matching state and walker lists, another the pause state; they are never held together. Each
 * walker also has its own atomic stop flag, which it polls between short sleeps.
 */
#include "wordtrack/word_walker.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace lirevo {

namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return duration<double>(to - from).count();
}

}  // namespace

std::string _highlight_match_key(const std::string& text) {
    const char* strip = detail::HIGHLIGHT_MATCH_STRIP_CHARS;
    std::size_t begin = 0;
    std::size_t end = text.size();
    // strchr also finds the terminating zero of the strip list, so a zero byte in the text needs
    // its own test to count as an ordinary character. A text made only of strip characters ends up
    // as an empty key.
    while (begin < end && std::strchr(strip, text[begin]) != nullptr && text[begin] != '\0') {
        ++begin;
    }
    while (end > begin && std::strchr(strip, text[end - 1]) != nullptr && text[end - 1] != '\0') {
        --end;
    }
    return text.substr(begin, end - begin);
}

WordWalkers::WordWalkers(Clock& clock, Activate activate)
    : clock_(clock), activate_(std::move(activate)) {}

WordWalkers::~WordWalkers() {
    // Without the cancel, the wait could last until the final word's delay; a cancelled walker
    // ends at its next stop check.
    _cancel_pending_external_highlight_timers();
    (void)wait_for_walkers(std::chrono::seconds(2));
}

void WordWalkers::begin_read() {
    // Must come before the lock: the cancel takes the same non-recursive mutex.
    _cancel_pending_external_highlight_timers();
    std::lock_guard lock(schedule_mutex_);
    _ext_highlight_used_occurrences.clear();
    _ext_highlight_last_index = -1;
}

int WordWalkers::token_holding_part(const std::vector<WordToken>& tokens,
                                    const std::string& key) const {
    // The latest matched token first (a later part of it), then the next few: a voice can
    // leave a short word out.
    const int first = std::max(_ext_highlight_last_index, 0);
    // With the latest match at 7 and 20 tokens, indices 7 to 10 are searched.
    const int last = std::min(first + detail::PART_MATCH_WINDOW, static_cast<int>(tokens.size()));
    for (int i = first; i < last; ++i) {
        if (tokens[static_cast<std::size_t>(i)].text.find(key) != std::string::npos) return i;
    }
    return -1;
}

void WordWalkers::set_paused(bool paused) {
    {
        std::lock_guard lock(resume_mutex_);
        resume_set_ = !paused;
    }
    resume_changed_.notify_all();
}

void WordWalkers::_cancel_pending_external_highlight_timers() {
    {
        std::lock_guard lock(schedule_mutex_);
        // The walker's thread shares ownership of this flag, so clearing the list leaves it valid.
        for (const auto& walker : _ext_highlight_timers) walker->stop = true;
        _ext_highlight_timers.clear();
    }
    {
        std::lock_guard lock(resume_mutex_);
        // A cancel also lifts a pause; the next walker waits only if the pause is set again.
        resume_set_ = true;
        ++resume_generation_;
    }
    resume_changed_.notify_all();
}

void WordWalkers::_schedule_external_highlight_words(const std::vector<WordTiming>& words,
                                                     double chunk_start_ms,
                                                     const std::vector<WordToken>& tokens,
                                                     std::optional<WindowHandle> source_window) {
    try {
        _cancel_pending_external_highlight_timers();
        // How far the chunk has already played, by the wall clock. With 500 ms elapsed, a word
        // starting at 1.2 s gets a delay of 0.7 s, and one starting at 0.3 s gets 0.
        const double elapsed_ms = clock_.wall_seconds() * 1000.0 - chunk_start_ms;
        std::map<std::string, std::vector<int>> by_key;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            by_key[_highlight_match_key(tokens[i].text)].push_back(static_cast<int>(i));
        }
        std::vector<std::pair<double, int>> schedule;
        {
            std::lock_guard lock(schedule_mutex_);
            for (const auto& word : words) {
                const std::string text = utf8::trim(word.text);
                if (text.empty()) continue;
                const std::string key = _highlight_match_key(text);
                int index = -1;
                if (auto found = by_key.find(key); found != by_key.end()) {
                    const auto& indices = found->second;
                    int& used = _ext_highlight_used_occurrences[key];
                    // For a key at tokens 2 and 9, the first use gives 2, the second 9, and later
                    // ones stay at 9.
                    const int occurrence = std::min(used, static_cast<int>(indices.size()) - 1);
                    ++used;
                    index = indices[static_cast<std::size_t>(occurrence)];
                } else if (!key.empty()) {
                    // An empty key is kept out because find would report it in any token.
                    index = token_holding_part(tokens, key);
                }
                if (index < 0) continue;
                // An earlier token matched again doesn't pull the search window back.
                _ext_highlight_last_index = std::max(_ext_highlight_last_index, index);
                const double delay = std::max(0.0, word.start - elapsed_ms / 1000.0);
                schedule.emplace_back(delay, index);
            }
            last_schedule_ = schedule;
        }
        if (schedule.empty()) return;
        // Order is by token, not by time: (0.9, 3) and (0.4, 5) mark 3 at 0.9 s and 5 straight
        // after. Stability keeps pairs for the same token in spoken order.
        std::stable_sort(schedule.begin(), schedule.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        auto walker = std::make_shared<Walker>();
        {
            std::lock_guard lock(schedule_mutex_);
            // Listed before its thread starts, so a cancel can reach it from the outset.
            _ext_highlight_timers.push_back(walker);
            last_schedule_ = schedule;
        }
        auto thread = start_worker([this, walker, schedule = std::move(schedule), source_window] {
            walk(walker, schedule, source_window);
        });
        std::lock_guard lock(schedule_mutex_);
        // Only ended threads are dropped; a stopped one still running stays listed for
        // wait_for_walkers.
        std::erase_if(walker_threads_, [](const auto& w) { return !w->is_alive(); });
        walker_threads_.push_back(std::move(thread));
    } catch (...) {
    }
}

std::optional<nanoseconds> WordWalkers::wait_while_paused(const Walker& walker) {
    std::unique_lock lock(resume_mutex_);
    if (resume_set_) return nanoseconds{0};
    const auto began = clock_.monotonic();
    // A cancel during the wait changes this number, so the waiter wakes even if a new pause has
    // been set by then.
    const std::uint64_t generation = resume_generation_;
    resume_changed_.wait(lock, [&] {
        return resume_set_ || walker.stop.load() || resume_generation_ != generation;
    });
    if (walker.stop.load()) return std::nullopt;
    return duration_cast<nanoseconds>(clock_.monotonic() - began);
}

void WordWalkers::walk(std::shared_ptr<Walker> walker, std::vector<std::pair<double, int>> schedule,
                       std::optional<WindowHandle> source_window) {
    Clock& clock = clock_;
    const auto start = clock.monotonic();
    nanoseconds paused_total{0};
    for (const auto& [delay, index] : schedule) {
        for (;;) {
            if (walker->stop) return;
            auto waited = wait_while_paused(*walker);
            if (!waited) return;
            if (waited->count() > 0) {
                paused_total += *waited;
                // Stop and pause are checked again before the remaining time is worked out.
                continue;
            }
            // With a delay of 2.0 s, 1.2 s gone and 0.5 s of that paused, 1.3 s remain.
            const double remaining = delay - (seconds_between(start, clock.monotonic()) -
                                              duration<double>(paused_total).count());
            // Less than a nanosecond left counts as due (a sleep that short would not move
            // the clock).
            if (remaining < 1e-9) break;
            // Sleeping at most one step at a time bounds how late a stop or pause is noticed.
            clock.sleep_for(std::min(std::chrono::ceil<nanoseconds>(duration<double>(remaining)),
                                     duration_cast<nanoseconds>(detail::WALKER_STEP)));
        }
        if (walker->stop) return;
        activate_(index, source_window);
    }
}

std::vector<std::pair<double, int>> WordWalkers::last_schedule() {
    std::lock_guard lock(schedule_mutex_);
    return last_schedule_;
}

bool WordWalkers::wait_for_walkers(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Worker>> threads;
    {
        std::lock_guard lock(schedule_mutex_);
        threads = walker_threads_;
    }
    bool all = true;
    // The wait stands before the && so later threads are still waited for after one times out. The
    // limit applies to each thread in turn, not to the total.
    for (const auto& thread : threads) all = thread->wait_for(limit) && all;
    return all;
}

}  // namespace lirevo
