/*
 * Plays the accessibility service from tables in memory: a test fills in selections, element names
 * and words, and the queries answer from them. Selections and elements come back with a Range,
 * which carries its own text and origin, so the measuring methods work from the range alone and
 * never look at the tables. The mutex guards the tables, while the switches and the optional line
 * limit are read outside it in places, so set them before other threads start asking.
 */
#include "platform/fake/fake_accessibility.hpp"

#include "base/utf8.hpp"

namespace lirevo::fake {

void FakeAccessibility::set_selection(WindowHandle window, std::optional<std::string> text,
                                      RectF origin) {
    std::lock_guard lock(mutex_);
    if (text) {
        // Each call makes a new Range, even for the same text, so a range taken from an earlier
        // selection no longer matches in collapse_to_start.
        selections_[window] = std::make_shared<Range>(*text, origin);
    } else {
        selections_.erase(window);
    }
}

void FakeAccessibility::set_elements(WindowHandle window, std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    elements_[window] = std::move(names);
}

std::optional<SelectedText> FakeAccessibility::selection_in_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(window);
    if (it == selections_.end()) return std::nullopt;
    const auto& text = it->second->text;
    // A selection of nothing but whitespace counts as none; any other text is returned untrimmed.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return SelectedText{text, it->second};
}

bool FakeAccessibility::collapse_to_start(const TextRange& range) {
    if (!collapsible) return false;
    std::lock_guard lock(mutex_);
    for (auto it = selections_.begin(); it != selections_.end(); ++it) {
        // Matches by address, not by text: only the very Range stored for a window's selection
        // collapses, so a range from text_elements answers false.
        if (it->second.get() == &range) {
            // Erasing invalidates the iterator, so the loop must be left right here.
            selections_.erase(it);
            ++collapses;
            return true;
        }
    }
    return false;
}

std::vector<TextElement> FakeAccessibility::text_elements(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::vector<TextElement> result;
    auto it = elements_.find(window);
    if (it == elements_.end()) return result;
    double top = 0;
    for (const auto& name : it->second) {
        if (name.find_first_not_of(" \t\r\n") != std::string::npos) {
            result.push_back({name, std::make_shared<Range>(name, RectF{0, top, 10, top + 20})});
        }
        // Advances for blank names too, so a skipped name leaves a gap: of "A", " " and "B", A
        // lies at top 0 and B at top 60.
        top += 30;
    }
    return result;
}

std::optional<std::pair<int, int>> FakeAccessibility::visible_stretch(const TextRange& range) {
    const auto* fake = dynamic_cast<const Range*>(&range);
    if (!visible_lines || fake == nullptr) return std::nullopt;
    // Offsets count characters, not UTF-8 bytes, hence the decoding.
    const std::u32string text = utf8::decode(fake->text);
    int lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The end excludes the line feed: "ab\ncd" with one visible line gives {0, 2}. Text with
        // fewer line feeds than the limit is visible whole.
        if (text[i] == U'\n' && ++lines == *visible_lines) return std::pair<int, int>{0, int(i)};
    }
    return std::pair<int, int>{0, static_cast<int>(text.size())};
}

std::optional<RectF> FakeAccessibility::range_rect(const TextRange& range, int offset, int length) {
    // Counted before the checks, so refused requests are included.
    ++measured;
    const auto* fake = dynamic_cast<const Range*>(&range);
    if (!measurable || fake == nullptr || offset < 0 || length <= 0) return std::nullopt;
    const std::u32string text = utf8::decode(fake->text);
    if (static_cast<std::size_t>(offset + length) > text.size()) return std::nullopt;
    const RectF& o = fake->origin;
    const double width = o.right - o.left;
    const double height = o.bottom - o.top;
    int line = 0;
    int column = 0;
    for (int i = 0; i < offset; ++i) {
        if (text[static_cast<std::size_t>(i)] == U'\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    int first_line_length = 0;
    while (first_line_length < length &&
           text[static_cast<std::size_t>(offset + first_line_length)] != U'\n') {
        ++first_line_length;
    }
    // A stretch that begins on a line feed has no width on its first line and cannot be measured.
    if (first_line_length == 0) return std::nullopt;
    const double left = o.left + column * width;
    const double top = o.top + line * (height + 10);
    return RectF{left, top, left + first_line_length * width, top + height};
}

bool FakeAccessibility::select_range(const TextRange&) {
    std::lock_guard lock(mutex_);
    ++selects;
    return true;
}

void FakeAccessibility::set_words(std::vector<std::pair<Rect, std::string>> words) {
    std::lock_guard lock(mutex_);
    words_ = std::move(words);
}

std::vector<ScreenPoint> FakeAccessibility::points_asked() {
    std::lock_guard lock(mutex_);
    return points_asked_;
}

std::optional<std::string> FakeAccessibility::word_at_point(ScreenPoint at) {
    std::lock_guard lock(mutex_);
    // Recorded before the search, so points that hit no word are listed too. Where rectangles
    // overlap, the first one in the list wins.
    points_asked_.push_back(at);
    for (const auto& [rect, word] : words_) {
        if (at.x >= rect.x && at.x <= rect.x + rect.width && at.y >= rect.y &&
            at.y <= rect.y + rect.height)
            return word;
    }
    return std::nullopt;
}

}  // namespace lirevo::fake
