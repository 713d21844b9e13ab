#pragma once
// Accessibility answers from per-window tables a test sets.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/accessibility.hpp"

namespace lirevo::fake {

// Accessibility: per-window selections and text elements. A range lays its text out from
// `origin`, the rectangle of its first character: each next character is one character width
// further right, and a line feed starts a new line one character height plus 10 px lower, at
// the left edge again. A stretch measures as the rectangle of its first line.
class FakeAccessibility final : public Accessibility {
  public:
    class Range final : public TextRange {
      public:
        explicit Range(std::string text, RectF origin = {0, 0, 10, 20})
            : text(std::move(text)), origin(origin) {}
        std::string text;
        RectF origin;
    };
    void set_selection(WindowHandle window, std::optional<std::string> text,
                       RectF origin = {0, 0, 10, 20});
    // The words `word_at_point` finds: each with its rectangle on the screen (a point on an
    // edge is inside). A point in none of them finds no accessible text.
    void set_words(std::vector<std::pair<Rect, std::string>> words);
    // The points `word_at_point` was asked about, in order.
    std::vector<ScreenPoint> points_asked();
    // Elements lie one below the other, 30 px apart, starting at the top of the screen.
    void set_elements(WindowHandle window, std::vector<std::string> names);
    std::optional<bool> password_focused = false;
    std::optional<bool> terminal_focused = false;
    // When false, no stretch can be measured.
    std::atomic<bool> measurable{true};
    // How many stretches were measured.
    std::atomic<int> measured{0};
    // When set, a range's view shows only its first lines, this many: visible_stretch tells
    // the characters up to the end of the last of them. Unset: the view cannot tell.
    std::optional<int> visible_lines;
    int selects = 0;
    // Whether collapse_to_start works; each collapse that did empties the window's selection.
    std::atomic<bool> collapsible{false};
    std::atomic<int> collapses{0};

    std::optional<bool> is_focused_field_password() override { return password_focused; }
    std::optional<bool> is_focused_element_terminal() override { return terminal_focused; }
    std::optional<SelectedText> selection_in_window(WindowHandle window) override;
    std::vector<TextElement> text_elements(WindowHandle window) override;
    std::optional<RectF> range_rect(const TextRange& range, int offset, int length) override;
    std::optional<std::pair<int, int>> visible_stretch(const TextRange& range) override;
    bool select_range(const TextRange& range) override;
    bool collapse_to_start(const TextRange& range) override;
    std::optional<std::string> word_at_point(ScreenPoint at) override;

  private:
    std::mutex mutex_;
    std::map<WindowHandle, std::shared_ptr<Range>> selections_;
    std::map<WindowHandle, std::vector<std::string>> elements_;
    std::vector<std::pair<Rect, std::string>> words_;
    std::vector<ScreenPoint> points_asked_;
};

}  // namespace lirevo::fake
