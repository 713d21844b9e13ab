#pragma once
// Selected text that runs through embedded objects.
//
// A document's text object may stand for each of its children (a paragraph, a heading, a
// link) with one object replacement character, U+FFFC, and keep the child's text in the child:
// a page's selection then reads as a row of placeholders on the document, while each child
// holds its own part of the selection. `selected_parts` follows the placeholders of a
// selected stretch down to the objects that hold the text and answers the selection as one
// text, each part of it with the object and the stretch it came from.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace lirevo {

inline constexpr char32_t EMBEDDED_OBJECT_CHARACTER = U'\uFFFC';

// What the descent asks of the objects. Node names one object.
template <class Node>
class EmbeddingTree {
  public:
    virtual ~EmbeddingTree() = default;
    // The object's whole text; nullopt when it has none.
    virtual std::optional<std::u32string> text(const Node& node) = 0;
    // The object's own first selected stretch [start, end); nullopt when it reports none.
    virtual std::optional<std::pair<int, int>> selection(const Node& node) = 0;
    // The child that the placeholder at the offset of the object's text stands for.
    virtual std::optional<Node> embedded_at(const Node& node, int offset) = 0;
};

// One object's part of a selection: [start, end) of the object's text, and where that text
// runs inside the whole selection's text (`from`, `to`; characters).
template <class Node>
struct EmbeddedPart {
    Node node;
    int start = 0;
    int end = 0;
    int from = 0;
    int to = 0;
};

template <class Node>
struct EmbeddedSelection {
    std::string text;  // UTF-8
    std::vector<EmbeddedPart<Node>> parts;
};

namespace detail {

inline constexpr int EMBEDDING_DEPTH_MAX = 32;

inline bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == U'\u2029'; }

template <class Node>
class EmbeddedWalk {
  public:
    explicit EmbeddedWalk(EmbeddingTree<Node>& tree) : tree_(tree) {}

    // The stretch [start, end) of the node, its placeholders replaced by what their children
    // hold of the selection.
    void walk(const Node& node, const std::u32string& text, int start, int end, int depth) {
        start = std::max(0, start);
        end = std::min(end, static_cast<int>(text.size()));
        int run = start;
        for (int i = start; i < end; ++i) {
            if (text[static_cast<std::size_t>(i)] != EMBEDDED_OBJECT_CHARACTER) continue;
            add(node, text, run, i);
            run = i + 1;
            if (depth >= EMBEDDING_DEPTH_MAX) continue;
            const auto child = tree_.embedded_at(node, i);
            if (!child) continue;  // an object without text (an image): nothing to read
            const auto child_text = tree_.text(*child);
            if (!child_text || child_text->empty()) continue;
            // A child holds its own part of the selection; one that reports none lies
            // wholly inside the stretch.
            auto part = tree_.selection(*child);
            if (!part || part->second <= part->first) {
                part = std::pair<int, int>{0, static_cast<int>(child_text->size())};
            }
            // A child set in a line of its parent's text (a link) runs on with it; any
            // other (a paragraph among paragraphs) is a block of its own.
            const bool block = !inline_at(text, i);
            if (block) pending_break_ = true;
            walk(*child, *child_text, part->first, part->second, depth + 1);
            if (block) pending_break_ = true;
        }
        add(node, text, run, end);
    }

    EmbeddedSelection<Node> result() && { return std::move(result_); }

  private:
    // Whether the placeholder at i has its parent's own text on a side: a character that is
    // neither another placeholder nor a line break.
    static bool inline_at(const std::u32string& text, int i) {
        auto text_beside = [&](int j) {
            if (j < 0 || j >= static_cast<int>(text.size())) return false;
            const char32_t c = text[static_cast<std::size_t>(j)];
            return c != EMBEDDED_OBJECT_CHARACTER && !is_line_break(c);
        };
        return text_beside(i - 1) || text_beside(i + 1);
    }

    void add(const Node& node, const std::u32string& text, int start, int end) {
        if (end <= start) return;
        const std::u32string_view piece(text.data() + start, static_cast<std::size_t>(end - start));
        if (pending_break_ && length_ > 0 && !is_line_break(last_) &&
            !is_line_break(piece.front())) {
            result_.text += '\n';
            ++length_;
            last_ = U'\n';
        }
        pending_break_ = false;
        EmbeddedPart<Node> part{node, start, end, length_, length_ + (end - start)};
        result_.text += utf8::encode(piece);
        length_ += end - start;
        last_ = piece.back();
        result_.parts.push_back(std::move(part));
    }

    EmbeddingTree<Node>& tree_;
    EmbeddedSelection<Node> result_;
    int length_ = 0;
    char32_t last_ = 0;
    bool pending_break_ = false;
};

}  // namespace detail

// Whether the text holds a placeholder for an embedded object.
inline bool has_embedded_objects(const std::u32string& text) {
    return text.find(EMBEDDED_OBJECT_CHARACTER) != std::u32string::npos;
}

// The stretch [start, end) of the node's text (`text`, the node's whole text), with each
// placeholder replaced by its child's part of the selection, descending as deep as children
// nest. Parts of different blocks are set apart by a line feed, which belongs to no part;
// placeholders of objects without text are left out.
template <class Node>
EmbeddedSelection<Node> selected_parts(EmbeddingTree<Node>& tree, const Node& node,
                                       const std::u32string& text, int start, int end) {
    detail::EmbeddedWalk<Node> walk(tree);
    walk.walk(node, text, start, end, 0);
    return std::move(walk).result();
}

}  // namespace lirevo
