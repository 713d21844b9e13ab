/*
 * Turns a source window into captured text, and stretches of that text back into screen
 * rectangles. A capture comes from the selection or, failing that, from the window's text elements
 * joined by line breaks; the text is cut into words whose offsets count characters, and those
 * offsets are measured through the capture's ranges. Spans translate an offset in the whole text
 * into one inside a single range, so words and spans must come from the same capture. Exceptions
 * from the accessibility service end here, as null or missing rectangles.
 */
#include "wordtrack/word_locator.hpp"

#include <algorithm>
#include <map>

#include "base/utf8.hpp"

namespace lirevo {

namespace {

bool is_blank(const std::string& text) {
    for (char32_t code : utf8::decode(text)) {
        if (!utf8::is_space(code)) return false;
    }
    return true;
}

// The span that holds the whole stretch: the last span starting at or before `offset` is the
// only candidate, since spans are in order and never overlap.
const SourceSpan* span_holding(const std::vector<SourceSpan>& spans, int offset, int length) {
    auto after =
        std::upper_bound(spans.begin(), spans.end(), offset,
                         [](int value, const SourceSpan& span) { return value < span.start; });
    if (after == spans.begin()) return nullptr;
    const SourceSpan& span = *std::prev(after);
    if (span.start <= offset && offset + length <= span.end) return &span;
    return nullptr;
}

// Each size is tested as "not greater than zero", so a rectangle with a NaN edge is dropped along
// with empty and inverted ones.
WordRect checked(const std::optional<RectF>& rect) {
    if (!rect || !(rect->right - rect->left > 0) || !(rect->bottom - rect->top > 0)) {
        return std::nullopt;
    }
    return rect;
}

}  // namespace

std::optional<SourceCapture> _capture_via_selection(Accessibility& accessibility,
                                                    WindowHandle source_window) {
    try {
        auto selection = accessibility.selection_in_window(source_window);
        // A blank selection gives null rather than an empty capture, which sends
        // capture_selection_range on to the text elements.
        if (!selection || !selection->range || is_blank(selection->text)) return std::nullopt;
        SourceCapture capture;
        capture.kind = "selection";
        capture.text = std::move(selection->text);
        capture.range = std::move(selection->range);
        // A selection held in several objects: its words are measured in their own parts.
        for (auto& part : selection->parts) {
            // A part without a range or characters gets no span; if no part gives one, the words
            // are measured in the whole selection's range instead.
            if (!part.range || part.end <= part.start) continue;
            capture.spans.push_back({part.start, part.end, std::move(part.range)});
        }
        return capture;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SourceCapture> _capture_via_text_elements(Accessibility& accessibility,
                                                        WindowHandle source_window) {
    try {
        const auto elements = accessibility.text_elements(source_window);
        SourceCapture capture;
        capture.kind = "elements";
        int position = 0;
        for (const auto& element : elements) {
            if (!element.range || is_blank(element.name)) continue;
            // Lengths count characters, not bytes, and the next element starts one further on for
            // the line break: "Open" and "Save as" give the spans [0, 4) and [5, 12).
            const int length = static_cast<int>(utf8::count(element.name));
            capture.spans.push_back({position, position + length, element.range});
            capture.text += element.name;
            capture.text += '\n';
            position += length + 1;
        }
        if (capture.spans.empty() || is_blank(capture.text)) return std::nullopt;
        return capture;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SourceCapture> capture_selection_range(Accessibility& accessibility,
                                                     WindowHandle source_window) {
    if (auto selection = _capture_via_selection(accessibility, source_window)) return selection;
    return _capture_via_text_elements(accessibility, source_window);
}

std::vector<WordToken> tokenize_words(const std::string& text) {
    std::vector<WordToken> tokens;
    int index = 0;
    bool in_word = false;
    // `at` walks bytes while `index` counts characters, one per decoded sequence: in "é ab" the
    // word "ab" starts at byte 3 but gets offset 2.
    for (std::size_t at = 0; at < text.size(); ++index) {
        const utf8::Sequence sequence = utf8::decode_at(text, at);
        // An invalid sequence is never a space: its bytes stay in the word and it counts as one
        // character.
        const bool space = sequence.valid && utf8::is_space(sequence.code);
        if (space) {
            in_word = false;
        } else {
            if (!in_word) tokens.push_back({"", index});
            tokens.back().text.append(text, at, sequence.length);
            in_word = true;
        }
        at += sequence.length;
    }
    return tokens;
}

WordRect bounding_rect_for_offset(Accessibility& accessibility, const SourceCapture* capture,
                                  int offset, int length) {
    if (capture == nullptr || offset < 0 || length <= 0) return std::nullopt;
    try {
        if (!capture->spans.empty()) {
            const SourceSpan* span = span_holding(capture->spans, offset, length);
            if (span == nullptr || !span->range) return std::nullopt;
            // The range knows only its own text, so the offset is made relative to the span: 7 in
            // a span starting at 5 becomes 2.
            return checked(accessibility.range_rect(*span->range, offset - span->start, length));
        }
        if (!capture->range) return std::nullopt;
        return checked(accessibility.range_rect(*capture->range, offset, length));
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Whether the word (offset, length) has a character inside the stretch [first, end).
bool overlaps(const std::pair<int, int>& word, const std::optional<std::pair<int, int>>& shown) {
    // Without a known visible stretch no word can be ruled out, so it counts as shown and is
    // measured.
    if (!shown) return true;
    // With [10, 20) shown, the word (8, 3) reaches character 10 and counts; (8, 2) ends just
    // before it and does not.
    return word.first < shown->second && word.first + word.second > shown->first;
}

std::optional<std::pair<int, int>> shown_part(Accessibility& accessibility,
                                              const TextRange& range) {
    try {
        return accessibility.visible_stretch(range);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<WordRect> bounding_rects_for_words(Accessibility& accessibility,
                                               const SourceCapture& capture,
                                               const std::vector<std::pair<int, int>>& words) {
    // Sized up front with nulls: a word skipped or not measured below keeps its place, so results
    // match `words` by index.
    std::vector<WordRect> rects(words.size());
    try {
        // The words of one range are measured in one request.
        if (capture.spans.empty() && capture.range) {
            const auto shown = shown_part(accessibility, *capture.range);
            std::vector<std::size_t> indices;
            std::vector<std::pair<int, int>> stretches;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (words[i].first < 0 || words[i].second <= 0) continue;
                if (!overlaps(words[i], shown)) continue;
                indices.push_back(i);
                stretches.push_back(words[i]);
            }
            const auto measured = accessibility.range_rects(*capture.range, stretches);
            // Answers follow the order of `stretches`, and `indices` leads each one back to its
            // word. A shorter answer leaves the remaining words null.
            for (std::size_t k = 0; k < indices.size() && k < measured.size(); ++k) {
                rects[indices[k]] = checked(measured[k]);
            }
        } else if (!capture.spans.empty()) {
            // Grouped by element (or part of the selection), each one's words in one request.
            std::map<const SourceSpan*, std::vector<std::size_t>> by_span;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (words[i].first < 0 || words[i].second <= 0) continue;
                if (const SourceSpan* span =
                        span_holding(capture.spans, words[i].first, words[i].second)) {
                    if (span->range) by_span[span].push_back(i);
                }
            }
            for (const auto& [span, all] : by_span) {
                const auto shown = shown_part(accessibility, *span->range);
                std::vector<std::size_t> indices;
                std::vector<std::pair<int, int>> stretches;
                for (std::size_t i : all) {
                    // The visible stretch and the request both count from the start of this span's
                    // range, hence the shifted offset.
                    const std::pair<int, int> word{words[i].first - span->start, words[i].second};
                    if (!overlaps(word, shown)) continue;
                    indices.push_back(i);
                    stretches.push_back(word);
                }
                if (stretches.empty()) continue;
                const auto measured = accessibility.range_rects(*span->range, stretches);
                for (std::size_t k = 0; k < indices.size() && k < measured.size(); ++k) {
                    rects[indices[k]] = checked(measured[k]);
                }
            }
        }
    } catch (...) {
    }
    // Runs after an exception too, on whatever rectangles were measured before it.
    _sanitize_word_tops(rects);
    return rects;
}

void _sanitize_word_tops(std::vector<WordRect>& rects, int window) {
    // The default window of 5 gives two neighbours on either side, fewer at the ends of the list.
    const int half = std::max(0, window / 2);
    // Votes are counted on a copy because the loop overwrites tops: a corrected word must not sway
    // the words after it.
    std::vector<double> reported(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i]) reported[i] = rects[i]->top;
    }
    const int n = static_cast<int>(rects.size());
    for (int i = 0; i < n; ++i) {
        if (!rects[i]) continue;
        // (value, count) in order of first appearance.
        std::vector<std::pair<double, int>> counts;
        for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j) {
            if (!rects[j]) continue;
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const auto& entry) { return entry.first == reported[j]; });
            if (it == counts.end()) {
                counts.emplace_back(reported[j], 1);
            } else {
                ++it->second;
            }
        }
        int best = 0;
        for (const auto& entry : counts) best = std::max(best, entry.second);
        const double own = reported[i];
        const auto own_entry = std::find_if(counts.begin(), counts.end(),
                                            [&](const auto& entry) { return entry.first == own; });
        // With reported tops 100, 100, 87, 100, 100 the third word finds four votes for 100 and
        // one for its own 87, so it takes 100.
        if (own_entry != counts.end() && own_entry->second == best) continue;
        for (const auto& entry : counts) {
            if (entry.second == best) {
                rects[i]->top = entry.first;
                break;
            }
        }
    }
}

}  // namespace lirevo
