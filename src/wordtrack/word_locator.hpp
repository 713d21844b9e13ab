#pragma once
// Where the words of a read are on screen: the source window's selected text (or, without
// one, its text elements), cut into words, and one screen rectangle per word.
//
// Read-only towards the source application, and quiet: every operation answers null or an
// empty result instead of throwing, so an application without usable accessibility support
// only gets no marks.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/accessibility.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// A word's rectangle (left, top, right, bottom) in physical screen pixels, or null when the
// word was not located.
using WordRect = std::optional<RectF>;

// One text element of an "elements" capture, or one object's part of a "selection" that runs
// through several objects: its text runs from `start` to `end` (exclusive, characters) inside
// the capture's text; `range` is the element's whole range (the part's own range).
struct SourceSpan {
    int start = 0;
    int end = 0;
    std::shared_ptr<TextRange> range;
};

// What a capture found; opaque outside this module and the reading controller.
struct SourceCapture {
    std::string kind;                  // "selection" or "elements"
    std::string text;                  // word offsets count characters of this text
    std::shared_ptr<TextRange> range;  // "selection": the live selected range
    // "elements": one per element, in tree order; "selection": one per object holding a part
    // of it, in order, when it runs through several (empty when the range holds the text).
    std::vector<SourceSpan> spans;
};

// A word and the character offset of its first character.
struct WordToken {
    std::string text;
    int offset = 0;
    bool operator==(const WordToken&) const = default;
};

namespace detail {
inline constexpr int SANITIZE_TOP_WINDOW = 5;
}  // namespace detail

// The selection capture, else the text-element capture; null when neither yields text.
std::optional<SourceCapture> capture_selection_range(Accessibility& accessibility,
                                                     WindowHandle source_window);

// Every maximal run of non-white-space characters with the offset (in characters) of its
// first one. Punctuation stays with its word.
std::vector<WordToken> tokenize_words(const std::string& text);

// One rectangle per (offset, length), same order and length; the tops corrected afterwards.
// Only the words that can be on screen are measured (the range's visible stretch, when the
// accessibility service tells it): the others get none, as they would when measured.
std::vector<WordRect> bounding_rects_for_words(Accessibility& accessibility,
                                               const SourceCapture& capture,
                                               const std::vector<std::pair<int, int>>& words);

// The rectangle of `length` characters at `offset` of the capture's text; null without a
// capture, or for a capture with spans when no single span holds the stretch.
WordRect bounding_rect_for_offset(Accessibility& accessibility, const SourceCapture* capture,
                                  int offset, int length);

std::optional<SourceCapture> _capture_via_selection(Accessibility& accessibility,
                                                    WindowHandle source_window);
std::optional<SourceCapture> _capture_via_text_elements(Accessibility& accessibility,
                                                        WindowHandle source_window);

// A line's words share one true top, but the accessibility interface now and then reports a
// wrong top for one word or two in a row: each top becomes the most frequent top among the
// located neighbours within the window (its own value wins a tie; among other tied values the
// first in position order). Only `top` changes, computed from the reported values.
void _sanitize_word_tops(std::vector<WordRect>& rects, int window = detail::SANITIZE_TOP_WINDOW);

}  // namespace lirevo
