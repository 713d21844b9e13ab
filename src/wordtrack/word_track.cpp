/*
 * Draws the marks of a read over the source application and moves them from word to word. Set-up
 * computes the screen area of the located words, opens an overlay there, turns the rectangles into
 * marks relative to it and shows a base layer. Each active word is then drawn on that layer and
 * sent to the overlay, whether the index comes from a direct call or from the walkers. One mutex
 * guards the overlay, the marks and the flags; methods ending in `_locked` expect the caller to
 * hold it. Set-up must succeed before an active word has anything to draw on.
 */
#include "wordtrack/word_track.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/settings_store.hpp"
#include "base/trace.hpp"
#include "base/utf8.hpp"

namespace lirevo {

namespace {

// Counts characters rather than bytes, so accented text does not make a line's characters look
// narrower than they are.
int length_of(const std::string& text) { return static_cast<int>(utf8::count(text)); }

// Average character width of a line: the sum of the widths over the sum of the trimmed
// texts' lengths, counting only words with text; nullopt without any.
template <typename Width>
std::optional<double> average_char_width(const std::vector<std::size_t>& members,
                                         const std::vector<std::string>& texts, Width width) {
    // Long words weigh more than short ones: widths 30 and 50 over texts of 3 and 7 characters
    // give 80 / 10 = 8, not the mean of the two words' averages.
    double widths = 0;
    int chars = 0;
    for (std::size_t i : members) {
        if (i >= texts.size()) continue;
        const int n = length_of(utf8::trim(texts[i]));
        if (n == 0) continue;
        widths += width(i);
        chars += n;
    }
    if (chars == 0) return std::nullopt;
    return widths / chars;
}

// Adapts the free frame functions to the renderer interface. It exists as an object to keep the
// chip fonts from one active frame to the next.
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

// The share of a word's width that its lead-in covers, smaller as the word grows. A four-character
// word 40 pixels wide gets 0.5, so 20 pixels. Attached punctuation counts as characters, since the
// text is not trimmed here.
double _bionic_lead_in_ratio(const std::string& text) {
    const std::size_t n = utf8::count(text);
    if (n == 0) return 0.5;
    if (n <= 3) return 0.6;
    if (n <= 6) return 0.5;
    return 0.4;
}

std::unique_ptr<WordTrackRenderer> make_frame_renderer(std::shared_ptr<TextRaster> raster,
                                                       std::filesystem::path font_folder) {
    return std::make_unique<RendererOverFrames>(std::move(raster), std::move(font_folder));
}

// The walkers' callback captures `this`, so no walker may still be running when the object goes;
// the destructor cancels and waits for that reason.
WordTrack::WordTrack(WordTrackServices services)
    : services_(std::move(services)),
      walkers_(services_.clock, [this](int index, std::optional<WindowHandle> source_window) {
          set_active_word(index, source_window);
      }) {}

// The wait comes before the lock: a walker in the middle of set_active_word needs the mutex to
// finish, and holding it here would stall the wait until its two seconds ran out.
WordTrack::~WordTrack() {
    walkers_._cancel_pending_external_highlight_timers();
    (void)walkers_.wait_for_walkers(std::chrono::seconds(2));
    std::lock_guard lock(mutex_);
    if (_word_track_overlay) {
        try {
            _word_track_overlay->destroy();
        } catch (...) {
        }
    }
}

// ---- set-up ----

namespace {

// The marks of the words, in word order, relative to the overlay's `origin`: the underline
// just above each word's bottom, narrow words widened and centred, the chip anchored at the
// word's top, and the Bionic lead-in when `bionic`. A word without a rectangle gets an empty
// mark, never drawn.
std::vector<WordMark> build_word_marks(const WordTrackSetup& setup, std::pair<int, int> origin) {
    const std::vector<WordRect>& rects = setup.rects;
    const double ox = origin.first, oy = origin.second;
    std::vector<WordMark> marks;
    marks.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        WordMark mark;
        // The empty mark keeps the list in step with the words, so that a word's index is also its
        // mark's index.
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
        // Half the missing width goes to each side: if the minimum were 10, a word 4 wide would
        // start 3 pixels further left and keep its centre.
        if (width < detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH) {
            mark_left -= (detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH - width) / 2;
            width = detail::EXTERNAL_HIGHLIGHT_MIN_WIDTH;
        }
        // The texts may be fewer than the rectangles; a word beyond them gets an empty text, and
        // with it an underline but no chip.
        mark.text = i < setup.texts.size() ? setup.texts[i] : std::string();
        const double lead = setup.bionic ? width * _bionic_lead_in_ratio(mark.text) : 0.0;
        mark.left = detail::round_even(mark_left);
        // Rounding puts the words of a line on the same whole pixel, which lift_first_line_chips
        // relies on to group them by this value.
        mark.top = detail::round_even(underline_top);
        mark.chipBottom = static_cast<double>(detail::round_even(anchor));
        mark.width = detail::round_even(width);
        mark.height = detail::round_even(height);
        mark.boldWidth = detail::round_even(lead);
        marks.push_back(mark);
    }
    return marks;
}

// The first line's chip anchor, from the second line's glyph rise: the first line's reported
// top is not trusted.
void lift_first_line_chips(std::vector<WordMark>& marks) {
    // Lines are grouped by underline position, which derives from the words' bottoms, so a wrong
    // reported top cannot split a line. The map is sorted, so its first entry is the uppermost
    // line. Empty marks have no width and stay out.
    std::map<double, std::vector<std::size_t>> lines;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].width > 0) lines[marks[i].top].push_back(i);
    }
    // With a single line there is nothing to compare with, and the reported tops stand.
    if (lines.size() < 2) return;
    const auto& line1 = lines.begin()->second;
    const auto& line2 = std::next(lines.begin())->second;
    const WordMark& first2 = marks[line2[0]];
    // The distance from the second line's word top down to its underline, taken from its first
    // word.
    const double rise = first2.top - first2.chipBottom.value_or(first2.top);
    std::vector<std::string> mark_texts;
    for (const auto& mark : marks) mark_texts.push_back(mark.text);
    auto width = [&](std::size_t i) { return static_cast<double>(marks[i].width); };
    const auto a1 = average_char_width(line1, mark_texts, width);
    const auto a2 = average_char_width(line2, mark_texts, width);
    // Average character width stands in for font size: 12 pixels on the first line against 8 on
    // the second gives 1.5, as for a heading above body text. Lines that cannot be compared count
    // as equal in size.
    const double scale = (a1 && a2 && *a2 != 0) ? *a1 / *a2 : 1.0;
    for (std::size_t i : line1) {
        // An underline at 50 with a rise of 16 and a scale of 1.5 puts the anchor at 50 - 24 *
        // FIRST_LINE_FACTOR, the same for every word on that underline.
        marks[i].chipBottom = marks[i].top - rise * scale * detail::FIRST_LINE_FACTOR;
    }
}

}  // namespace

// Prepares the overlay and marks of a new read, and returns false when there is nothing to show.
// The area is computed first: if no word was located, the method returns before the previous
// overlay and its state are touched.
bool WordTrack::setup_word_track(const WordTrackSetup& setup) {
    try {
        const std::optional<Rect> area = overlay_area(setup);
        if (!area) return false;
        std::size_t located = 0;
        for (const auto& rect : setup.rects) located += rect ? 1 : 0;

        // Held to the end, so that a walker or a theme refresh sees either the old set-up or the
        // new one, never marks of one read on the overlay of another.
        std::lock_guard lock(mutex_);
        record_source_locked(setup.source_window);
        std::unique_ptr<OverlayWindow> overlay = replace_overlay_locked(*area);
        if (!overlay) return false;

        // Where the window really is: the marks are relative to it.
        std::pair<int, int> origin{area->x, area->y};
        if (auto actual = overlay->rect()) origin = {actual->x, actual->y};
        std::vector<WordMark> marks = build_word_marks(setup, origin);
        lift_first_line_chips(marks);

        const auto [accent, accent_hover] = read_accent_colors(setup.colours);
        _word_track_words = std::move(marks);
        _word_track_bionic = setup.bionic;
        _word_track_dyslexia = setup.dyslexia;
        _word_track_show_line = setup.show_line;
        _word_track_show_chip = setup.show_chip;
        _word_track_chip_size = setup.chip_size;
        _word_track_accent = accent;
        _word_track_accent_hover = accent_hover;
        _word_track_origin = origin;
        _word_track_active_index.reset();
        // The chip limit belongs to one read: kept from the last one, it could hold back the chips
        // of a text that starts higher on the screen.
        _word_track_max_chip_bottom_seen.reset();
        // Must be in place before the base layer is shown, since show_base_layer_locked draws
        // through the member.
        _word_track_overlay = std::move(overlay);

        return show_base_layer_locked(*area, located);
    } catch (...) {
        return false;
    }
}

// The screen rectangle of the overlay: the located words' extent plus a margin, with headroom
// above for the chip. It uses no state guarded by the mutex, so set-up can call it before locking.
std::optional<Rect> WordTrack::overlay_area(const WordTrackSetup& setup) {
    const std::vector<WordRect>& rects = setup.rects;
    std::vector<std::size_t> located;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i]) located.push_back(i);
    }
    if (located.empty()) return std::nullopt;
    double left = rects[located[0]]->left, right = rects[located[0]]->right;
    double bottom = rects[located[0]]->bottom;
    // Sorted distinct tops: the first two values stand for the first two lines. They are compared
    // exactly, which suits tops already evened out by the word locator.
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
        // The height of the second line's first word is the yardstick for the first line's height.
        const double normal_height = rects[line2[0]]->bottom - rects[line2[0]]->top;
        double scale = 1.0;
        if (!setup.texts.empty()) {
            auto width = [&](std::size_t i) { return rects[i]->right - rects[i]->left; };
            const auto w1 = average_char_width(line1, setup.texts, width);
            const auto w2 = average_char_width(line2, setup.texts, width);
            // Without texts, or when either line has no countable characters, the scale stays 1
            // and both lines are taken as equally high.
            if (w1 && w2 && *w2 > 0) scale = *w1 / *w2;
        }
        double line1_bottom = rects[line1[0]]->bottom;
        // The smallest bottom on the line gives the highest estimate, so the area is not cut short
        // by a word reaching lower than its neighbours.
        for (std::size_t i : line1) line1_bottom = std::min(line1_bottom, rects[i]->bottom);
        // A bottom of 120, a normal height of 20 and a scale of 1.5 estimate the top at 120 - 30 *
        // FIRST_LINE_FACTOR.
        const double estimated = line1_bottom - normal_height * scale * detail::FIRST_LINE_FACTOR;
        // Whatever the estimate says, the area never starts below the second line's top.
        reference_top = std::min(estimated, second);
    }
    double top = reference_top - detail::EXTERNAL_HIGHLIGHT_CHIP_HEADROOM;
    if (auto screens = services_.desktop.screens(); screens && !screens->empty()) {
        int virtual_top = (*screens)[0].y;
        for (const auto& screen : *screens) virtual_top = std::min(virtual_top, screen.y);
        // The headroom must not push the overlay above the uppermost screen. Screens may lie at
        // negative y, so the limit is the smallest screen top, not zero. The height below is
        // computed from the limited top, which keeps the bottom edge in place.
        top = std::max(top, static_cast<double>(virtual_top));
    }
    return Rect{static_cast<int>(left), static_cast<int>(top),
                std::max(1, static_cast<int>(right - left)),
                std::max(1, static_cast<int>(bottom - top))};
}

// Starts the source checks afresh: the stale mark of the last read is lifted, the grace period
// starts now, and the window's present position becomes the reference for drift. Without a window
// or a known position, the drift check is skipped later.
void WordTrack::record_source_locked(std::optional<WindowHandle> source_window) {
    _word_track_source_hwnd = source_window;
    _word_track_stale = false;
    _word_track_setup_at = services_.clock.monotonic();
    _word_track_source_rect.reset();
    if (source_window) _word_track_source_rect = services_.desktop.window_rect(*source_window);
}

// Removes the old overlay with its layer and marks before making a new one. If creation fails, the
// track is left without an overlay, and set_active_word then returns at once instead of drawing
// old marks.
std::unique_ptr<OverlayWindow> WordTrack::replace_overlay_locked(const Rect& area) {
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
    try {
        auto overlay = services_.make_overlay ? services_.make_overlay() : nullptr;
        if (!overlay || !overlay->create(area)) {
            log_error(
                "setup_word_track: overlay.create() returned False - no window, no marks "
                "this read");
            return nullptr;
        }
        return overlay;
    } catch (const std::exception& error) {
        log_error(std::string("setup_word_track: overlay.create() raised: ") + error.what());
        return nullptr;
    }
}

// Given colours take the place of the service's, which is then not asked. Each empty colour falls
// back to its own default, so a theme with an accent but no hover colour keeps its accent.
std::pair<std::string, std::string> WordTrack::read_accent_colors(
    const std::optional<std::pair<std::string, std::string>>& given) {
    std::string accent = detail::DEFAULT_TRACK_ACCENT;
    std::string accent_hover = detail::DEFAULT_TRACK_ACCENT_HOVER;
    if (given || services_.accent_colors) {
        try {
            auto [a, h] = given ? *given : services_.accent_colors();
            if (!a.empty()) accent = a;
            if (!h.empty()) accent_hover = h;
        } catch (...) {
        }
    }
    return {accent, accent_hover};
}

bool WordTrack::show_base_layer_locked(const Rect& area, std::size_t located) {
    try {
        Image base = services_.renderer->base_layer(
            area.width, area.height, _word_track_words, _word_track_bionic, _word_track_accent,
            _word_track_accent_hover, _word_track_show_line);
        // A copy is kept because the image itself is moved into the overlay below; each later word
        // is drawn on this copy.
        _word_track_base_layer = base;
        (void)_word_track_overlay->update_frame(std::move(base), _word_track_origin.first,
                                                _word_track_origin.second);
        (void)_word_track_overlay->show();
        _ext_highlight_hidden = false;
        trace_event("word_track_setup", std::to_string(_word_track_words.size()) + " words " +
                                            std::to_string(located) + " located");
    } catch (const std::exception& error) {
        log_error(std::string("setup_word_track: base layer render/show raised: ") + error.what());
        return false;
    }
    return true;
}

// ---- the active word ----

void WordTrack::set_active_word(int index, std::optional<WindowHandle> source_window) {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay || _word_track_stale) return;
    // Indices only move forward: after word 7, a late call for word 5 is dropped. The same index
    // passes and is drawn again.
    if (_word_track_active_index && index < *_word_track_active_index) return;
    // Recorded before the window checks, so the position advances while the marks are hidden and a
    // late call cannot bring back an earlier word.
    _word_track_active_index = index;
    if (source_window) {
        // The marks sit at fixed screen positions, so once the window has moved, closed or been
        // minimised they no longer match its text. The stale mark stays until the next set-up,
        // even if the window returns to its place.
        if (!_source_window_still_valid(*source_window)) {
            _word_track_stale = true;
            hide_locked();
            trace_event("word_track_stale", std::to_string(index));
            return;
        }
        // Just after set-up another application may still be in front; during this period that
        // does not hide the marks. The validity check above applies all the same.
        const bool in_grace =
            _word_track_setup_at &&
            services_.clock.monotonic() - *_word_track_setup_at < detail::WORD_TRACK_GRACE;
        // Not marked stale: the next located word shows the marks again once the source window is
        // back in front.
        if (!in_grace && !_foreground_matches(*source_window) &&
            _foreground_is_other_process(*source_window)) {
            hide_locked();
            trace_event("word_track_hidden", std::to_string(index));
            return;
        }
    }
    // A word without a rectangle (scrolled out of the view, past its right edge) has nothing
    // to mark: the marks go until a word with one comes, never leaving the last one standing.
    if (index < 0 || index >= static_cast<int>(_word_track_words.size())) return;
    if (_word_track_words[static_cast<std::size_t>(index)].width == 0) {
        // Traced only while the marks are visible, so a run of unlocated words leaves one entry,
        // not one per word.
        if (!_ext_highlight_hidden) trace_event("word_unlocated", std::to_string(index));
        hide_locked();
        return;
    }
    render_active_locked(index);
    // Shown again only with this word's frame in it.
    if (_ext_highlight_hidden) {
        try {
            (void)_word_track_overlay->show();
        } catch (...) {
        }
        _ext_highlight_hidden = false;
    }
}

// Draws one word on the base layer and sends the frame, without showing a hidden overlay; that is
// left to set_active_word. The theme refresh uses it too, to redraw the current word in new
// colours.
void WordTrack::render_active_locked(int index) {
    if (!_word_track_overlay || !_word_track_base_layer) return;
    if (index < 0 || index >= static_cast<int>(_word_track_words.size())) return;
    const WordMark& mark = _word_track_words[static_cast<std::size_t>(index)];
    if (mark.width == 0) return;
    try {
        std::optional<std::string> chip;
        if (!mark.text.empty() && _word_track_show_chip) {
            const double anchor = mark.chipBottom.value_or(mark.top);
            // Screen y grows downwards, so a smaller anchor lies higher. If the lowest so far is
            // 300, a word at 200 gets its underline but no chip when the tolerance is below 100; a
            // word at 340 gets its chip and raises the limit to 340.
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
        // Every frame starts from the untouched base layer, so the previous word's mark disappears
        // without having to be erased.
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

// Decides whether marks placed at set-up still fit the window. Unknown answers and exceptions
// count in the window's favour, because a false result ends the marks for the whole read.
bool WordTrack::_source_window_still_valid(WindowHandle window) {
    try {
        if (!services_.desktop.is_window(window)) return false;
        if (services_.desktop.is_minimized(window).value_or(false)) return false;
        if (_word_track_source_rect) {
            const auto now = services_.desktop.window_rect(window);
            if (!now) return true;
            const Rect& was = *_word_track_source_rect;
            const int tolerance = detail::WORD_TRACK_DRIFT_TOLERANCE;
            // All four edges are compared, so a resize counts as well as a move: a left edge still
            // at 100 with the width going from 800 to 700 shifts the right edge by 100, which
            // fails under any smaller tolerance.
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

// No known foreground window counts as a match, so a missing answer does not hide the marks.
bool WordTrack::_foreground_matches(WindowHandle window) {
    try {
        const auto front = services_.desktop.foreground_window();
        return !front || *front == window;
    } catch (...) {
        return true;
    }
}

// True only when both process ids are known and differ. Another window of the source application
// therefore leaves the marks up.
bool WordTrack::_foreground_is_other_process(WindowHandle window) {
    try {
        const auto front = services_.desktop.foreground_window();
        if (!front || *front == window) return false;
        const auto front_pid = services_.desktop.window_process_id(*front);
        if (!front_pid) return false;
        if (services_.own_process_id) {
            const auto own = services_.own_process_id();
            // The program's own windows do not count as another application: using the toolbar
            // must not hide the marks.
            if (own && *front_pid == *own) return false;
        }
        const auto source_pid = services_.desktop.window_process_id(window);
        if (!source_pid) return false;
        return *front_pid != *source_pid;
    } catch (...) {
        return false;
    }
}

// The flag is set even if hiding throws, so the next located word calls show again.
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

// For a paused read, when no new word comes to trigger the check in set_active_word. It only
// hides: bringing the source window back to the front shows nothing until a located word is set
// again.
void WordTrack::check_paused_external_highlight() {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay || _ext_highlight_hidden || !_word_track_source_hwnd) return;
    if (_foreground_is_other_process(*_word_track_source_hwnd)) hide_locked();
}

// Redraws the marks in the theme's present colours, with the same words, size and position. Before
// a set-up has produced a base layer there is nothing to redraw, and set-up reads the colours
// itself.
void WordTrack::_refresh_word_track_theme() {
    try {
        std::lock_guard lock(mutex_);
        if (!_word_track_overlay || !_word_track_base_layer) return;
        if (services_.accent_colors) {
            auto [a, h] = services_.accent_colors();
            _word_track_accent = a.empty() ? detail::DEFAULT_TRACK_ACCENT : a;
            _word_track_accent_hover = h.empty() ? detail::DEFAULT_TRACK_ACCENT_HOVER : h;
        }
        // The size comes from the existing layer, so the new one fits the overlay as it stands.
        _word_track_base_layer = services_.renderer->base_layer(
            _word_track_base_layer->width, _word_track_base_layer->height, _word_track_words,
            _word_track_bionic, _word_track_accent, _word_track_accent_hover,
            _word_track_show_line);
        // With an active word its frame replaces the whole picture; before the first word the bare
        // base layer is sent instead.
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
// Hands out a copy taken under the lock, as a new set-up replaces the list.
std::vector<WordMark> WordTrack::marks() {
    std::lock_guard lock(mutex_);
    return _word_track_words;
}
std::pair<int, int> WordTrack::origin() {
    std::lock_guard lock(mutex_);
    return _word_track_origin;
}
// Asks the overlay for its position now, which may differ from the area requested at set-up.
std::optional<Rect> WordTrack::overlay_rect() {
    std::lock_guard lock(mutex_);
    if (!_word_track_overlay) return std::nullopt;
    return _word_track_overlay->rect();
}
}  // namespace lirevo
