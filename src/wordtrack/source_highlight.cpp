/*
 * Ties the word marks in a source window to the read being spoken: setup_marks captures the
 * selected text, splits it into words, locates them and hands them to the word track, and
 * chunk_words then starts a walker for the timed words of a chunk. A read counter, raised when a
 * read begins and when it ends, lets a slow setup notice that its read is over. begin_read has to
 * come before show_captions and setup_marks, because it clears the caption window and tokens they
 * store. The state shared between these calls is guarded by mutex_.
 */
#include "wordtrack/source_highlight.hpp"

#include "base/settings_model.hpp"
#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"
#include "wordtrack/caption_api.hpp"

namespace lirevo {

namespace {

const char* capital(bool value) { return value ? "True" : "False"; }

}  // namespace

// Gives the accent first and the hover accent second. A token that is missing or not a string
// leaves its half empty, and an exception keeps whatever was read before it, so a payload without
// "tokens" gives two empty strings.
std::pair<std::string, std::string> theme_accent_colours(const Json& settings) {
    std::pair<std::string, std::string> colours;
    try {
        const Json payload = theme_payload_in(settings, std::nullopt, std::nullopt, std::nullopt);
        const Json& tokens = payload.at("tokens");
        if (auto it = tokens.find("accent"); it != tokens.end() && it->is_string()) {
            colours.first = it->get<std::string>();
        }
        if (auto it = tokens.find("accent_hover"); it != tokens.end() && it->is_string()) {
            colours.second = it->get<std::string>();
        }
    } catch (...) {
    }
    return colours;
}

SourceHighlight::SourceHighlight(Accessibility& accessibility, std::shared_ptr<WordTrack> track,
                                 WindowManager& manager)
    : accessibility_(accessibility), track_(std::move(track)), manager_(manager) {}

// The selections remembered per window are kept across reads, since setup_marks may need one to
// restore a lost selection.
void SourceHighlight::begin_read() {
    track_->walkers().begin_read();
    std::lock_guard lock(mutex_);
    ++read_;
    marks_ready_ = false;
    waiting_.reset();
    tokens_.clear();
    source_.reset();
    caption_.reset();
}

bool SourceHighlight::show_captions() {
    auto window = manager_.show_caption_overlay();
    std::lock_guard lock(mutex_);
    caption_ = window;
    return window != nullptr;
}

// `collapse` is set only on success, and stays null even then if the capture carries no range.
// setup_mutex_ is held throughout, so setups run one after another, while mutex_ is released
// during the capture and locating so that chunk_words and end_read need not wait for them.
bool SourceHighlight::setup_marks(std::optional<WindowHandle> source_window, const Json& settings,
                                  std::shared_ptr<TextRange>& collapse) {
    collapse.reset();
    std::lock_guard one_at_a_time(setup_mutex_);
    std::uint64_t read = 0;
    {
        std::lock_guard lock(mutex_);
        read = read_;
    }
    auto current = [&] {
        std::lock_guard lock(mutex_);
        return read_ == read;
    };
    if (!source_window) {
        log_error(
            "_start_reading: use_external is on but no source_hwnd (preferred/last_external "
            "both empty) - no marks this read");
        return false;
    }
    auto capture = capture_selection_range(accessibility_, *source_window);
    if (!capture) {
        std::shared_ptr<TextRange> remembered;
        {
            // The shared pointer is copied out so that the range stays alive and the lock is free
            // while it is selected again.
            std::lock_guard lock(mutex_);
            if (auto it = _last_uia_selection_by_hwnd.find(*source_window);
                it != _last_uia_selection_by_hwnd.end()) {
                remembered = it->second;
            }
        }
        if (remembered) {
            try {
                // An exception here counts as a failed restore: `capture` stays empty and the
                // check below ends the setup.
                if (accessibility_.select_range(*remembered)) {
                    capture = capture_selection_range(accessibility_, *source_window);
                }
            } catch (...) {
            }
        }
    }
    if (!capture) {
        log_error("_start_reading: no UIA selection for hwnd=" + std::to_string(*source_window) +
                  " even after restore attempt - no marks this read");
        return false;
    }
    if (!current()) return false;
    auto tokens = tokenize_words(capture->text);
    std::vector<std::pair<int, int>> stretches;
    std::vector<std::string> texts;
    stretches.reserve(tokens.size());
    texts.reserve(tokens.size());
    for (const auto& token : tokens) {
        // The length comes from utf8::count because text.size() would give bytes, and "é" alone
        // takes two of those in UTF-8.
        stretches.emplace_back(token.offset, static_cast<int>(utf8::count(token.text)));
        texts.push_back(token.text);
    }
    const auto rects = bounding_rects_for_words(accessibility_, *capture, stretches);
    const bool bionic = setting_flag(settings, SettingKey::bionic_reading);
    const bool dyslexia = setting_flag(settings, SettingKey::dyslexia_font);
    const bool show_line = setting_flag(settings, SettingKey::highlight_show_line);
    const bool show_chip = setting_flag(settings, SettingKey::highlight_show_chip);
    const std::string chip_size = setting_text(settings, SettingKey::highlight_chip_size);
    std::size_t located = 0;
    for (const auto& rect : rects) located += rect ? 1 : 0;
    log_info("_start_reading: captured " + std::to_string(tokens.size()) + " words, " +
             std::to_string(located) + " with valid rects, bionic=" + capital(bionic) +
             ", dyslexia=" + capital(dyslexia) + ", show_chip=" + capital(show_chip) +
             ", chip_size=" + chip_size);
    WordTrackSetup setup;
    setup.rects = rects;
    setup.texts = std::move(texts);
    setup.source_window = source_window;
    setup.bionic = bionic;
    setup.dyslexia = dyslexia;
    setup.show_line = show_line;
    setup.show_chip = show_chip;
    setup.chip_size = chip_size;
    setup.colours = theme_accent_colours(settings);
    // The read ended while its words were located.
    if (!current()) return false;
    if (!track_->setup_word_track(setup)) {
        log_error("_start_reading: setup_word_track() returned False - no marks this read");
        return false;
    }
    // Held from the last check until tokens_ is stored, so an end_read either came before and
    // shows in the counter, or comes after and clears what is stored here.
    std::lock_guard lock(mutex_);
    if (read_ != read) {
        // Ended while the overlay was shown: its end hid the previous picture only.
        track_->hide_external_highlight();
        return false;
    }
    source_ = source_window;
    marks_ready_ = true;
    if (capture->range) {
        _last_uia_selection_by_hwnd[*source_window] = capture->range;
        collapse = capture->range;
    }
    // The chunk playing now: its walker marks the words already due at once, then the rest.
    // Under the lock, so that the next chunk's walker cannot start before it.
    if (waiting_) {
        // Takes the local `tokens`, which must therefore not be moved into tokens_ until after
        // this call.
        track_->walkers()._schedule_external_highlight_words(waiting_->words, waiting_->start_ms,
                                                             tokens, source_window);
        waiting_.reset();
    }
    tokens_ = std::move(tokens);
    return true;
}

// Shared state is copied under the lock and used after its release, so neither the caption push
// nor the scheduling holds up other callers.
void SourceHighlight::chunk_words(const std::vector<WordTiming>& words, double chunk_start_ms,
                                  bool captions, bool marks) {
    std::shared_ptr<WebWindow> caption;
    std::vector<WordToken> tokens;
    std::optional<WindowHandle> source;
    {
        std::lock_guard lock(mutex_);
        caption = caption_;
        // There is one waiting slot: if two chunks arrive before the marks are ready, the second
        // replaces the first and only it is started by setup_marks.
        if (marks && !marks_ready_) waiting_ = WaitingChunk{words, chunk_start_ms};
        // Still empty while the marks are not ready, so a chunk put in the waiting slot is not
        // also scheduled below.
        if (marks) tokens = tokens_;
        source = source_;
    }
    if (captions && caption) push_state(caption, caption_patch(words, chunk_start_ms));
    if (marks && !tokens.empty()) {
        track_->walkers()._schedule_external_highlight_words(words, chunk_start_ms, tokens, source);
    }
}

void SourceHighlight::set_paused(bool paused) { track_->walkers().set_paused(paused); }

// The state is cleared before the timers are cancelled, so a chunk_words call that takes the lock
// afterwards finds no tokens and starts no walker.
void SourceHighlight::end_read() {
    {
        std::lock_guard lock(mutex_);
        ++read_;
        marks_ready_ = false;
        waiting_.reset();
        tokens_.clear();
    }
    track_->walkers()._cancel_pending_external_highlight_timers();
    manager_.hide_caption_overlay();
    track_->hide_external_highlight();
}

void SourceHighlight::foreground_changed_while_paused() {
    track_->check_paused_external_highlight();
}

// Returns a copy, which is empty until setup_marks has succeeded and again once the read has
// ended.
std::vector<WordToken> SourceHighlight::tokens() {
    std::lock_guard lock(mutex_);
    return tokens_;
}

}  // namespace lirevo
