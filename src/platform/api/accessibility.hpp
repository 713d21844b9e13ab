#pragma once
// Reading other applications' text through the accessibility interface.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/types.hpp"

namespace lirevo {

// A stretch of text inside another application, opaque to the core. Offsets into it count
// characters (code points), not bytes.
class TextRange {
  public:
    virtual ~TextRange() = default;
};

struct SelectedText {
    std::string text;                  // the first selected range's whole text
    std::shared_ptr<TextRange> range;  // that range
};

struct TextElement {
    std::string name;                  // the element's text
    std::shared_ptr<TextRange> range;  // the element's whole document range
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;

    // Whether the focused element anywhere on the desktop is a password field; nullopt when
    // the accessibility interface cannot answer.
    virtual std::optional<bool> is_focused_field_password() = 0;

    // Whether the focused element anywhere on the desktop is a terminal; nullopt when the
    // accessibility interface cannot answer (the default).
    virtual std::optional<bool> is_focused_element_terminal() { return std::nullopt; }

    // The selection of the focused text control inside the window; nullopt when there is no
    // text control, no selection, or only white space is selected.
    virtual std::optional<SelectedText> selection_in_window(WindowHandle window) = 0;

    // Every text element of the window in tree order (elements without text skipped); empty
    // on failure.
    virtual std::vector<TextElement> text_elements(WindowHandle window) = 0;

    // Screen rectangle of `length` characters at `offset` inside the range (the first line's
    // rectangle when the stretch spans lines); nullopt when it cannot be measured.
    virtual std::optional<RectF> range_rect(const TextRange& range, int offset, int length) = 0;

    // The rectangles of many stretches of one range, in order, each as `range_rect` gives it.
    // A backend may ask for them all at once instead of one after the other.
    virtual std::vector<std::optional<RectF>> range_rects(
        const TextRange& range, const std::vector<std::pair<int, int>>& stretches) {
        std::vector<std::optional<RectF>> rects;
        rects.reserve(stretches.size());
        for (const auto& [offset, length] : stretches) {
            rects.push_back(range_rect(range, offset, length));
        }
        return rects;
    }

    // The characters of the range that can be on screen now, as [first, end) counted from
    // the range's start: those of its text view's visible area (an empty stretch when none
    // is); nullopt when the backend cannot tell, and then any of them may be.
    virtual std::optional<std::pair<int, int>> visible_stretch(const TextRange& range) {
        (void)range;
        return std::nullopt;
    }

    // Selects the range again in its application. False on failure.
    virtual bool select_range(const TextRange& range) = 0;

    // Shrinks the selection of the range's text to a caret at the range's start, without a
    // key (a key may reach something else than the text: a pane handle that took the focus).
    // True when no selection is left there; false when the backend cannot (the default).
    virtual bool collapse_to_start(const TextRange& range) {
        (void)range;
        return false;
    }

    // The word of another application's text at a point of the screen: the word, by the
    // application's own word boundaries, of the character under the point in the accessible
    // text there. nullopt when no accessible text lies under the point (an application
    // without one, a point beside the text, a password field) or the interface cannot answer.
    virtual std::optional<std::string> word_at_point(ScreenPoint at) = 0;
};

}  // namespace lirevo
