#include "wordtrack/word_track.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/settings_model.hpp"
#include "base/settings_store.hpp"
#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "core/bridge/runtime_state.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"
#include "wordtrack/caption_api.hpp"

namespace lirevo {

namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return duration<double>(to - from).count();
}

std::string trimmed(const std::string& text) {
    std::u32string codes = utf8::decode(text);
    std::size_t begin = 0;
    std::size_t end = codes.size();
    while (begin < end && utf8::is_space(codes[begin])) ++begin;
    while (end > begin && utf8::is_space(codes[end - 1])) --end;
    return utf8::encode(std::u32string_view(codes).substr(begin, end - begin));
}

int length_of(const std::string& text) { return static_cast<int>(utf8::count(text)); }

// Average character width of a line: the sum of the widths over the sum of the trimmed
// texts' lengths, counting only words with text; nullopt without any.
template <typename Width>
std::optional<double> average_char_width(const std::vector<std::size_t>& members,
                                         const std::vector<std::string>& texts, Width width) {
    double widths = 0;
    int chars = 0;
    for (std::size_t i : members) {
        if (i >= texts.size()) continue;
        const int n = length_of(trimmed(texts[i]));
        if (n == 0) continue;
        widths += width(i);
        chars += n;
    }
    if (chars == 0) return std::nullopt;
    return widths / chars;
}

class RendererOverFrames final : public WordTrackRenderer {
  public:
    RendererOverFrames(std::shared_ptr<TextRaster> raster, std::filesystem::path font_folder)
        : fonts_(std::move(raster), std::move(font_folder)) {}
    Image base_layer(int width, int height, const std::vector<WordMark>& marks, bool bionic,
                     const std::string& accent, const std::string& accent_hover,
                     bool underline) override {
        return render_base_layer(width, height, marks, bionic, accent, accent_hover, underline);
    }
    Image active_frame(const Image& base, const WordMark& mark,
                       const ActiveFrameOptions& options) override {
        return build_active_frame(base, mark, options, fonts_);
    }

  private:
    ChipFonts fonts_;
};

}  // namespace

double _bionic_lead_in_ratio(const std::string& text) {
    const std::size_t n = utf8::count(text);
    if (n == 0) return 0.5;
    if (n <= 3) return 0.6;
    if (n <= 6) return 0.5;
    return 0.4;
}

std::string _highlight_match_key(const std::string& text) {
    const char* strip = detail::HIGHLIGHT_MATCH_STRIP_CHARS;
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::strchr(strip, text[begin]) != nullptr && text[begin] != '\0') {
        ++begin;
    }
    while (end > begin && std::strchr(strip, text[end - 1]) != nullptr && text[end - 1] != '\0') {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::unique_ptr<WordTrackRenderer> make_frame_renderer(std::shared_ptr<TextRaster> raster,
                                                       std::filesystem::path font_folder) {
    return std::make_unique<RendererOverFrames>(std::move(raster), std::move(font_folder));
}

WordTrack::WordTrack(WordTrackServices services) : services_(std::move(services)) {}

WordTrack::~WordTrack() {
    _cancel_pending_external_highlight_timers();
    (void)wait_for_walkers(std::chrono::seconds(2));
    std::lock_guard lock(mutex_);
    if (_word_track_overlay) {
        try {
            _word_track_overlay->destroy();
        } catch (...) {
        }
    }
}

// ---- set-up ----

bool WordTrack::setup_word_track(
    const std::vector<WordRect>& rects, bool bionic, std::optional<WindowHandle> source_window,
    const std::vector<std::string>& texts, bool dyslexia, bool show_line, bool show_chip,
    const std::string& chip_size,
    const std::optional<std::pair<std::string, std::string>>& colours) {
    try {
        // 1. The overlay's rectangle, from the located words only.
        std::vector<std::size_t> located;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (rects[i]) located.push_back(i);
        }
        if (located.empty()) return false;
        double left = rects[located[0]]->left, right = rects[located[0]]->right;
        double bottom = rects[located[0]]->bottom;
        std::set<double> top_values;
        for (std::size_t i : located) {
            left = std::min(left, rects[i]->left);
            right = std::max(right, rects[i]->right);
            bottom = std::max(bottom, rects[i]->bottom);
            top_values.insert(rects[i]->top);
        }
        left -= detail::EXTERNAL_HIGHLIGHT_MARGIN;
        right += detail::EXTERNAL_HIGHLIGHT_MARGIN;
        bottom += detail::EXTERNAL_HIGHLIGHT_MARGIN;
        double reference_top = *top_values.begin();
        if (top_values.size() >= 2) {
            // The first line's reported top is not trusted: estimate it from the second line.
            const double first = *top_values.begin();
            const double second = *std::next(top_values.begin());
            std::vector<std::size_t> line1, line2;
            for (std::size_t i : located) {
                if (rects[i]->top == first) line1.push_back(i);
                if (rects[i]->top == second) line2.push_back(i);
            }
            const double normal_height = rects[line2[0]]->bottom - rects[line2[0]]->top;
            double scale = 1.0;
            if (!texts.empty()) {
                auto width = [&](std::size_t i) { return rects[i]->right - rects[i]->left; };
                const auto w1 = average_char_width(line1, texts, width);
                const auto w2 = average_char_width(line2, texts, width);
                if (w1 && w2 && *w2 > 0) scale = *w1 / *w2;
            }
            double line1_bottom = rects[line1[0]]->bottom;
            for (std::size_t i : line1) line1_bottom = std::min(line1_bottom, rects[i]->bottom);
            const double estimated =
                line1_bottom - normal_height * scale * detail::FIRST_LINE_FACTOR;
            reference_top = std::min(estimated, second);
        }
        double top = reference_top - detail::EXTERNAL_HIGHLIGHT_CHIP_HEADROOM;
        if (auto screens = services_.desktop.screens(); screens && !screens->empty()) {
            int virtual_top = (*screens)[0].y;
            for (const auto& screen : *screens) virtual_top = std::min(virtual_top, screen.y);
            top = std::max(top, static_cast<double>(virtual_top));
        }
        const Rect area{static_cast<int>(left), static_cast<int>(top),
                        std::max(1, static_cast<int>(right - left)),
                        std::max(1, static_cast<int>(bottom - top))};

        std::lock_guard lock(mutex_);
        // 2. The source window as it is now.
        _word_track_source_hwnd = source_window;
        _word_track_stale = false;
        _word_track_setup_at = services_.clock.monotonic();
        _word_track_source_rect.reset();
        if (source_window) _word_track_source_rect = services_.desktop.window_rect(*source_window);

        // 3. The previous read's overlay goes.
        if (_word_track_overlay) {
            try {
                _word_track_overlay->destroy();
            } catch (...) {
            }
            _word_track_overlay.reset();
        }
        _word_track_base_layer.reset();
        _word_track_words.clear();
        _word_track_active_index.reset();

        // 4. A new overlay.
        std::unique_ptr<OverlayWindow> overlay;
        try {
            overlay = services_.make_overlay ? services_.make_overlay() : nullptr;
            if (!overlay || !overlay->create(area)) {
                log_error(
                    "setup_word_track: overlay.create() returned False - no window, no marks "
                    "this read");
                return false;
            }
        } catch (const std::exception& error) {
            log_error(std::string("setup_word_track: overlay.create() raised: ") + error.what());
            return false;
        }

        // 5. Where it really is.
        std::pair<int, int> origin{area.x, area.y};
        if (auto actual = overlay->rect()) origin = {actual->x, actual->y};
        const double ox = origin.first, oy = origin.second;

        // 6. The marks.
        std::vector<WordMark> marks;
        marks.reserve(rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            WordMark mark;
            if (!rects[i]) {
                mark.height = 0;
                mark.chipBottom = 0.0;
                marks.push_back(mark);
                continue;
            }
            const RectF& r = *rects[i];
            const double height = std::max(1.0, r.bottom - r.top);
            double width = r.right - r.left;
            double mark_left = r.left - ox;
            const double underline_top = r.bottom - detail::EXTERNAL_HIGHLIGHT_BAR_HEIGHT - oy;
            const double anchor = r.top - oy;
            if (width < detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH) {
                mark_left -= (detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH - width) / 2;
                width = detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH;
            }
            mark.text = i < texts.size() ? texts[i] : std::string();
            const double lead = bionic ? width * _bionic_lead_in_ratio(mark.text) : 0.0;
            mark.left = detail::round_even(mark_left);
            mark.top = detail::round_even(underline_top);
            mark.chipBottom = static_cast<double>(detail::round_even(anchor));
            mark.width = detail::round_even(width);
            mark.height = detail::round_even(height);
            mark.boldWidth = detail::round_even(lead);
            marks.push_back(mark);
        }
        // The first line's chip anchor, from the second line's glyph rise.
        std::map<double, std::vector<std::size_t>> lines;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (marks[i].width > 0) lines[marks[i].top].push_back(i);
        }
        if (lines.size() >= 2) {
            const auto& line1 = lines.begin()->second;
            const auto& line2 = std::next(lines.begin())->second;
            const WordMark& first2 = marks[line2[0]];
            const double rise = first2.top - first2.chipBottom.value_or(first2.top);
            std::vector<std::string> mark_texts;
            for (const auto& mark : marks) mark_texts.push_back(mark.text);
            auto width = [&](std::size_t i) { return static_cast<double>(marks[i].width); };
            const auto a1 = average_char_width(line1, mark_texts, width);
            const auto a2 = average_char_width(line2, mark_texts, width);
            const double scale = (a1 && a2 && *a2 != 0) ? *a1 / *a2 : 1.0;
            for (std::size_t i : line1) {
                marks[i].chipBottom = marks[i].top - rise * scale * detail::FIRST_LINE_FACTOR;
            }
        }

        // 7. The read's options and colours.
        std::string accent = detail::DEFAULT_TRACK_ACCENT;
        std::string accent_hover = detail::DEFAULT_TRACK_ACCENT_HOVER;
        if (colours || services_.accent_colors) {
            try {
                auto [a, h] = colours ? *colours : services_.accent_colors();
                if (!a.empty()) accent = a;
                if (!h.empty()) accent_hover = h;
            } catch (...) {
            }
        }
        _word_track_words = std::move(marks);
        _word_track_bionic = bionic;
        _word_track_dyslexia = dyslexia;
        _word_track_show_line = show_line;
        _word_track_show_chip = show_chip;
        _word_track_chip_size = chip_size;
        _word_track_accent = accent;
        _word_track_accent_hover = accent_hover;
        _word_track_origin = origin;
        _word_track_active_index.reset();
        _word_track_max_chip_bottom_seen.reset();
        _word_track_overlay = std::move(overlay);

        // 8. The base layer, shown.
        try {
            Image base = services_.renderer->base_layer(area.width, area.height, _word_track_words,
                                                        bionic, accent, accent_hover, show_line);
            _word_track_base_layer = base;
            (void)_word_track_overlay->update_frame(std::move(base), origin.first, origin.second);
            (void)_word_track_overlay->show();
            _ext_highlight_hidden = false;
            trace_event("word_track_setup", std::to_string(rects.size()) + " words " +
                                                std::to_string(located.size()) + " located");
        } catch (const std::exception& error) {
            log_error(std::string("setup_word_track: base layer render/show raised: ") +
                      error.what());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the active word ----

void WordTrack::set_active_word(int index, std::optional<WindowHandle> source_window) {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay || _word_track_stale) return;
    if (_word_track_active_index && index < *_word_track_active_index) return;
    _word_track_active_index = index;
    if (source_window) {
        if (!_source_window_still_valid(*source_window)) {
            _word_track_stale = true;
            hide_locked();
            trace_event("word_track_stale", std::to_string(index));
            return;
        }
        const bool in_grace =
            _word_track_setup_at &&
            services_.clock.monotonic() - *_word_track_setup_at < detail::WORD_TRACK_GRACE;
        if (!in_grace && !_foreground_matches(*source_window) &&
            _foreground_is_other_process(*source_window)) {
            hide_locked();
            trace_event("word_track_hidden", std::to_string(index));
            return;
        }
        if (_ext_highlight_hidden) {
            try {
                (void)_word_track_overlay->show();
            } catch (...) {
            }
            _ext_highlight_hidden = false;
        }
    }
    render_active_locked(index);
}

void WordTrack::render_active_locked(int index) {
    if (!_word_track_overlay || !_word_track_base_layer) return;
    if (index < 0 || index >= static_cast<int>(_word_track_words.size())) return;
    const WordMark& mark = _word_track_words[static_cast<std::size_t>(index)];
    if (mark.width == 0) return;
    try {
        std::optional<std::string> chip;
        if (!mark.text.empty() && _word_track_show_chip) {
            const double anchor = mark.chipBottom.value_or(mark.top);
            if (_word_track_max_chip_bottom_seen &&
                anchor < *_word_track_max_chip_bottom_seen - detail::CHIP_BACK_STEP_TOLERANCE) {
                chip.reset();
            } else {
                chip = mark.text;
                _word_track_max_chip_bottom_seen =
                    std::max(_word_track_max_chip_bottom_seen.value_or(anchor), anchor);
            }
        }
        ActiveFrameOptions options;
        options.accent = _word_track_accent;
        options.accent_hover = _word_track_accent_hover;
        options.glow_strength = 1.0;
        options.chip_text = chip;
        options.bionic = _word_track_bionic;
        options.dyslexia = _word_track_dyslexia;
        options.underline = _word_track_show_line;
        options.chip_size = _word_track_chip_size;
        Image frame = services_.renderer->active_frame(*_word_track_base_layer, mark, options);
        (void)_word_track_overlay->update_frame(std::move(frame), _word_track_origin.first,
                                                _word_track_origin.second);
        _word_track_active_index = index;
        trace_event("word_active", std::to_string(index));
    } catch (const std::exception& error) {
        log_error("_render_active_word(" + std::to_string(index) + "): raised: " + error.what());
    } catch (...) {
        log_error("_render_active_word(" + std::to_string(index) + "): raised: unknown error");
    }
}

bool WordTrack::_source_window_still_valid(WindowHandle window) {
    try {
        if (!services_.desktop.is_window(window)) return false;
        if (services_.desktop.is_minimized(window).value_or(false)) return false;
        if (_word_track_source_rect) {
            const auto now = services_.desktop.window_rect(window);
            if (!now) return true;
            const Rect& was = *_word_track_source_rect;
            const int tolerance = detail::WORD_TRACK_DRIFT_TOLERANCE;
            if (std::abs(now->x - was.x) > tolerance || std::abs(now->y - was.y) > tolerance ||
                std::abs(now->x + now->width - was.x - was.width) > tolerance ||
                std::abs(now->y + now->height - was.y - was.height) > tolerance) {
                return false;
            }
        }
        return true;
    } catch (...) {
        return true;
    }
}

bool WordTrack::_foreground_matches(WindowHandle window) {
    try {
        const auto front = services_.desktop.foreground_window();
        return !front || *front == window;
    } catch (...) {
        return true;
    }
}

bool WordTrack::_foreground_is_other_process(WindowHandle window) {
    try {
        const auto front = services_.desktop.foreground_window();
        if (!front || *front == window) return false;
        const auto front_pid = services_.desktop.window_process_id(*front);
        if (!front_pid) return false;
        if (services_.own_process_id) {
            const auto own = services_.own_process_id();
            if (own && *front_pid == *own) return false;
        }
        const auto source_pid = services_.desktop.window_process_id(window);
        if (!source_pid) return false;
        return *front_pid != *source_pid;
    } catch (...) {
        return false;
    }
}

void WordTrack::hide_locked() {
    if (!_word_track_overlay) return;
    try {
        (void)_word_track_overlay->hide();
    } catch (...) {
    }
    _ext_highlight_hidden = true;
}

void WordTrack::hide_external_highlight() {
    std::lock_guard lock(mutex_);
    hide_locked();
}

void WordTrack::check_paused_external_highlight() {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay || _ext_highlight_hidden || !_word_track_source_hwnd) return;
    if (_foreground_is_other_process(*_word_track_source_hwnd)) hide_locked();
}

void WordTrack::_refresh_word_track_theme() {
    try {
        std::lock_guard lock(mutex_);
        if (!_word_track_overlay || !_word_track_base_layer) return;
        if (services_.accent_colors) {
            auto [a, h] = services_.accent_colors();
            _word_track_accent = a.empty() ? detail::DEFAULT_TRACK_ACCENT : a;
            _word_track_accent_hover = h.empty() ? detail::DEFAULT_TRACK_ACCENT_HOVER : h;
        }
        _word_track_base_layer = services_.renderer->base_layer(
            _word_track_base_layer->width, _word_track_base_layer->height, _word_track_words,
            _word_track_bionic, _word_track_accent, _word_track_accent_hover,
            _word_track_show_line);
        if (_word_track_active_index) {
            render_active_locked(*_word_track_active_index);
        } else {
            (void)_word_track_overlay->update_frame(
                *_word_track_base_layer, _word_track_origin.first, _word_track_origin.second);
        }
    } catch (...) {
    }
}

bool WordTrack::has_overlay() {
    std::lock_guard lock(mutex_);
    return _word_track_overlay != nullptr;
}

// ---- scheduling ----

void WordTrack::begin_read() {
    _cancel_pending_external_highlight_timers();
    std::lock_guard lock(schedule_mutex_);
    _ext_highlight_used_occurrences.clear();
}

void WordTrack::set_paused(bool paused) {
    {
        std::lock_guard lock(resume_mutex_);
        resume_set_ = !paused;
    }
    resume_changed_.notify_all();
}

void WordTrack::_cancel_pending_external_highlight_timers() {
    {
        std::lock_guard lock(schedule_mutex_);
        for (const auto& walker : _ext_highlight_timers) walker->stop = true;
        _ext_highlight_timers.clear();
    }
    {
        std::lock_guard lock(resume_mutex_);
        resume_set_ = true;
        ++resume_generation_;
    }
    resume_changed_.notify_all();
}

void WordTrack::_schedule_external_highlight_words(const std::vector<WordTiming>& words,
                                                   double chunk_start_ms,
                                                   const std::vector<WordToken>& tokens,
                                                   std::optional<WindowHandle> source_window) {
    try {
        _cancel_pending_external_highlight_timers();
        const double elapsed_ms = services_.clock.wall_seconds() * 1000.0 - chunk_start_ms;
        std::map<std::string, std::vector<int>> by_key;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            by_key[_highlight_match_key(tokens[i].text)].push_back(static_cast<int>(i));
        }
        std::vector<std::pair<double, int>> schedule;
        {
            std::lock_guard lock(schedule_mutex_);
            for (const auto& word : words) {
                const std::string text = trimmed(word.text);
                if (text.empty()) continue;
                const std::string key = _highlight_match_key(text);
                auto found = by_key.find(key);
                if (found == by_key.end()) continue;
                const auto& indices = found->second;
                int& used = _ext_highlight_used_occurrences[key];
                const int occurrence = std::min(used, static_cast<int>(indices.size()) - 1);
                ++used;
                const double delay = std::max(0.0, word.start - elapsed_ms / 1000.0);
                schedule.emplace_back(delay, indices[static_cast<std::size_t>(occurrence)]);
            }
            last_schedule_ = schedule;
        }
        if (schedule.empty()) return;
        std::stable_sort(schedule.begin(), schedule.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        auto walker = std::make_shared<Walker>();
        {
            std::lock_guard lock(schedule_mutex_);
            _ext_highlight_timers.push_back(walker);
            last_schedule_ = schedule;
        }
        auto thread = start_worker([this, walker, schedule = std::move(schedule), source_window] {
            walk(walker, schedule, source_window);
        });
        std::lock_guard lock(schedule_mutex_);
        std::erase_if(walker_threads_, [](const auto& w) { return !w->is_alive(); });
        walker_threads_.push_back(std::move(thread));
    } catch (...) {
    }
}

std::optional<nanoseconds> WordTrack::wait_while_paused(const Walker& walker) {
    std::unique_lock lock(resume_mutex_);
    if (resume_set_) return nanoseconds{0};
    const auto began = services_.clock.monotonic();
    const std::uint64_t generation = resume_generation_;
    resume_changed_.wait(lock, [&] {
        return resume_set_ || walker.stop.load() || resume_generation_ != generation;
    });
    if (walker.stop.load()) return std::nullopt;
    return duration_cast<nanoseconds>(services_.clock.monotonic() - began);
}

void WordTrack::walk(std::shared_ptr<Walker> walker, std::vector<std::pair<double, int>> schedule,
                     std::optional<WindowHandle> source_window) {
    Clock& clock = services_.clock;
    const auto start = clock.monotonic();
    nanoseconds paused_total{0};
    for (const auto& [delay, index] : schedule) {
        for (;;) {
            if (walker->stop) return;
            auto waited = wait_while_paused(*walker);
            if (!waited) return;
            if (waited->count() > 0) {
                paused_total += *waited;
                continue;
            }
            const double remaining = delay - (seconds_between(start, clock.monotonic()) -
                                              duration<double>(paused_total).count());
            // Less than a nanosecond left counts as due (a sleep that short would not move
            // the clock).
            if (remaining < 1e-9) break;
            clock.sleep_for(std::min(std::chrono::ceil<nanoseconds>(duration<double>(remaining)),
                                     duration_cast<nanoseconds>(detail::WALKER_STEP)));
        }
        if (walker->stop) return;
        set_active_word(index, source_window);
    }
}

// ---- for tests ----

std::optional<int> WordTrack::active_index() {
    std::lock_guard lock(mutex_);
    return _word_track_active_index;
}
bool WordTrack::stale() {
    std::lock_guard lock(mutex_);
    return _word_track_stale;
}
bool WordTrack::hidden() {
    std::lock_guard lock(mutex_);
    return _ext_highlight_hidden;
}
std::vector<WordMark> WordTrack::marks() {
    std::lock_guard lock(mutex_);
    return _word_track_words;
}
std::pair<int, int> WordTrack::origin() {
    std::lock_guard lock(mutex_);
    return _word_track_origin;
}
std::optional<Rect> WordTrack::overlay_rect() {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay) return std::nullopt;
    return _word_track_overlay->rect();
}
std::vector<std::pair<double, int>> WordTrack::last_schedule() {
    std::lock_guard lock(schedule_mutex_);
    return last_schedule_;
}
bool WordTrack::wait_for_walkers(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Worker>> threads;
    {
        std::lock_guard lock(schedule_mutex_);
        threads = walker_threads_;
    }
    bool all = true;
    for (const auto& thread : threads) all = thread->wait_for(limit) && all;
    return all;
}

// ---- the reading controller's side ----

namespace {

const char* capital(bool value) { return value ? "True" : "False"; }

// The "accent" and "accent_hover" tokens of the theme in force in the document (empty when
// the theme has none).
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

}  // namespace

SourceHighlight::SourceHighlight(Accessibility& accessibility, std::shared_ptr<WordTrack> track,
                                 WindowManager& manager)
    : accessibility_(accessibility), track_(std::move(track)), manager_(manager) {}

void SourceHighlight::begin_read() {
    track_->begin_read();
    std::lock_guard lock(mutex_);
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

bool SourceHighlight::setup_marks(std::optional<WindowHandle> source_window, const Json& settings,
                                  bool& collapse) {
    collapse = false;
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
            std::lock_guard lock(mutex_);
            if (auto it = _last_uia_selection_by_hwnd.find(*source_window);
                it != _last_uia_selection_by_hwnd.end()) {
                remembered = it->second;
            }
        }
        if (remembered) {
            try {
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
    auto tokens = tokenize_words(capture->text);
    std::vector<std::pair<int, int>> stretches;
    std::vector<std::string> texts;
    stretches.reserve(tokens.size());
    texts.reserve(tokens.size());
    for (const auto& token : tokens) {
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
    if (!track_->setup_word_track(rects, bionic, source_window, texts, dyslexia, show_line,
                                  show_chip, chip_size, theme_accent_colours(settings))) {
        log_error("_start_reading: setup_word_track() returned False - no marks this read");
        return false;
    }
    std::lock_guard lock(mutex_);
    tokens_ = std::move(tokens);
    source_ = source_window;
    if (capture->range) {
        _last_uia_selection_by_hwnd[*source_window] = capture->range;
        collapse = true;
    }
    return true;
}

void SourceHighlight::chunk_words(const std::vector<WordTiming>& words, double chunk_start_ms,
                                  bool captions, bool marks) {
    std::shared_ptr<WebWindow> caption;
    std::vector<WordToken> tokens;
    std::optional<WindowHandle> source;
    {
        std::lock_guard lock(mutex_);
        caption = caption_;
        if (marks) tokens = tokens_;
        source = source_;
    }
    if (captions && caption) push_state(caption, caption_patch(words, chunk_start_ms));
    if (marks && !tokens.empty()) {
        track_->_schedule_external_highlight_words(words, chunk_start_ms, tokens, source);
    }
}

void SourceHighlight::set_paused(bool paused) { track_->set_paused(paused); }

void SourceHighlight::end_read() {
    track_->_cancel_pending_external_highlight_timers();
    manager_.hide_caption_overlay();
    track_->hide_external_highlight();
}

void SourceHighlight::foreground_changed_while_paused() {
    track_->check_paused_external_highlight();
}

std::vector<WordToken> SourceHighlight::tokens() {
    std::lock_guard lock(mutex_);
    return tokens_;
}

ToolbarApiFactory word_track_toolbar_api_factory(Platform& platform) {
    return [&platform](RuntimeState& state, ToolbarGetter getter, WindowManager& manager,
                       SpeechServices& speech) -> std::shared_ptr<ToolbarControl> {
        auto api = std::make_shared<ToolbarApi>(state, getter, &manager, platform, speech);
        Desktop& desktop = *platform.desktop;
        WordTrackServices services{desktop,
                                   platform.make_overlay,
                                   make_frame_renderer(platform.text_raster),
                                   system_clock(),
                                   [] { return theme_accent_colours(load_settings()); },
                                   [getter, &desktop]() -> std::optional<int> {
                                       auto toolbar = getter ? getter() : nullptr;
                                       auto handle = toolbar ? toolbar->handle() : std::nullopt;
                                       if (!handle) return std::nullopt;
                                       return desktop.window_process_id(*handle);
                                   }};
        auto track = std::make_shared<WordTrack>(std::move(services));
        std::weak_ptr<WordTrack> weak = track;
        manager.word_track_refresh.set([weak] {
            if (auto alive = weak.lock()) alive->_refresh_word_track_theme();
        });
        manager.set_caption_api_factory(
            [&state](std::function<std::shared_ptr<WebWindow>()> get_window) {
                return std::make_shared<CaptionApi>(state, std::move(get_window));
            });
        api->read_highlight.set(
            std::make_shared<SourceHighlight>(*platform.accessibility, track, manager));
        return api;
    };
}

}  // namespace lirevo
