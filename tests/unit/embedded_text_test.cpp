// Selections that read as embedded-object placeholders: the descent into the objects that hold
// the text, on a table of small object trees.

#include "platform/common/embedded_text.hpp"

#include <gtest/gtest.h>

#include <map>

namespace lirevo {
namespace {

// Three bytes but one character. Offsets in this test count decoded characters, so a placeholder
// moves them on by one.
constexpr const char* OBJ = "\xEF\xBF\xBC";  // U+FFFC in UTF-8

// Objects named by strings: their text, their own selection, and the child behind each of
// their placeholders.
struct FakeObject {
    std::string text;
    // Half-open, in characters of this object's own text. Without a value the object reports no
    // selection, which is different from an empty one such as {3, 3}.
    std::optional<std::pair<int, int>> selection;
    std::map<int, std::string> children;  // offset of a placeholder -> child
};

// Answers the descent from a map. A name that is not in the map and a placeholder with no child
// both give nullopt, so a case can leave either out without further setup.
class FakeTree final : public EmbeddingTree<std::string> {
  public:
    explicit FakeTree(std::map<std::string, FakeObject> objects) : objects_(std::move(objects)) {}
    std::optional<std::u32string> text(const std::string& node) override {
        auto it = objects_.find(node);
        if (it == objects_.end()) return std::nullopt;
        // Decoding makes one element per character, so offsets index the result directly: "é" is
        // one element here though it takes two bytes in the map.
        return utf8::decode(it->second.text);
    }
    std::optional<std::pair<int, int>> selection(const std::string& node) override {
        auto it = objects_.find(node);
        return it == objects_.end() ? std::nullopt : it->second.selection;
    }
    std::optional<std::string> embedded_at(const std::string& node, int offset) override {
        // Counted before anything is looked up, so requests that find no child count too. The
        // cycle test reads this to see how often the descent asked for one.
        ++lookups;
        auto it = objects_.find(node);
        if (it == objects_.end()) return std::nullopt;
        auto child = it->second.children.find(offset);
        if (child == it->second.children.end()) return std::nullopt;
        return child->second;
    }
    int lookups = 0;

  private:
    std::map<std::string, FakeObject> objects_;
};

// A piece of selected text in two coordinate systems: start and end within the node's own text,
// from and to within the joined result. Both ranges are half-open and of equal length.
struct Part {
    std::string node;
    int start, end, from, to;
    bool operator==(const Part&) const = default;
};

// Lets a failed comparison print readable parts, such as p1[8,14)@0-6.
std::ostream& operator<<(std::ostream& out, const Part& p) {
    return out << p.node << "[" << p.start << "," << p.end << ")@" << p.from << "-" << p.to;
}

struct Case {
    const char* name;
    std::map<std::string, FakeObject> objects;
    // The range handed to selected_parts for the top object. It is given apart from the object's
    // own selection, which several cases leave unset.
    std::pair<int, int> selected;  // of "doc"
    std::string text;
    std::vector<Part> parts;
};

// OBJ and the literals are character pointers, which + cannot join, so the pieces pass through
// std::string.
std::string cat(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
}

TEST(EmbeddedTextTest, PlaceholdersAreReadFromTheObjectsThatHoldTheText) {
    const std::string doc3 = cat({OBJ, OBJ, OBJ});
    // Each part reads node, start, end, from, to. In the two-paragraph case p1 gives characters 8
    // to 14, "light.", at 0 to 6; the line feed takes place 6 and belongs to no part, so "Later"
    // from p2 sits at 7 to 12. In the link case "Read " fills 0 to 5, the link's 8 characters fill
    // 5 to 13, and the document resumes at its offset 6, past the placeholder, filling 13 to 20.
    const Case cases[] = {
        {"one paragraph of a page: the paragraph's own selection",
         {{"doc", {doc3, std::pair{1, 2}, {{0, "h1"}, {1, "p1"}, {2, "p2"}}}},
          {"h1", {"Title", std::nullopt, {}}},
          {"p1", {"Morning light.", std::pair{0, 14}, {}}},
          {"p2", {"Later on.", std::nullopt, {}}}},
         {1, 2},
         "Morning light.",
         {{"p1", 0, 14, 0, 14}}},
        {"two paragraphs, each holding its part, set apart by a line feed",
         {{"doc", {doc3, std::pair{1, 3}, {{0, "h1"}, {1, "p1"}, {2, "p2"}}}},
          {"h1", {"Title", std::nullopt, {}}},
          {"p1", {"Morning light.", std::pair{8, 14}, {}}},
          {"p2", {"Later on.", std::pair{0, 5}, {}}}},
         {1, 3},
         "light.\nLater",
         {{"p1", 8, 14, 0, 6}, {"p2", 0, 5, 7, 12}}},
        {"a child that reports no selection lies wholly in the stretch",
         {{"doc", {doc3, std::nullopt, {{0, "h1"}, {1, "p1"}, {2, "p2"}}}},
          {"h1", {"Title", std::nullopt, {}}},
          {"p1", {"Morning light.", std::nullopt, {}}},
          {"p2", {"Later on.", std::pair{0, 5}, {}}}},
         {0, 3},
         "Title\nMorning light.\nLater",
         {{"h1", 0, 5, 0, 5}, {"p1", 0, 14, 6, 20}, {"p2", 0, 5, 21, 26}}},
        {"a link inside a line runs on with it, no line feed",
         {{"doc", {cat({"Read ", OBJ, " today."}), std::nullopt, {{5, "a"}}}},
          {"a", {"the news", std::nullopt, {}}}},
         {0, 13},
         "Read the news today.",
         {{"doc", 0, 5, 0, 5}, {"a", 0, 8, 5, 13}, {"doc", 6, 13, 13, 20}}},
        {"a paragraph of only a link is a block of its own",
         {{"doc", {cat({"Intro.\n", OBJ}), std::nullopt, {{7, "p"}}}},
          {"p", {OBJ, std::nullopt, {{0, "a"}}}},
          {"a", {"Go there", std::nullopt, {}}}},
         {0, 8},
         "Intro.\nGo there",
         {{"doc", 0, 7, 0, 7}, {"a", 0, 8, 7, 15}}},
        {"nested blocks: a section holding paragraphs",
         {{"doc", {cat({OBJ, OBJ}), std::pair{0, 2}, {{0, "sec"}, {1, "p3"}}}},
          {"sec", {cat({OBJ, OBJ}), std::pair{0, 2}, {{0, "p1"}, {1, "p2"}}}},
          {"p1", {"one", std::nullopt, {}}},
          {"p2", {"two", std::nullopt, {}}},
          {"p3", {"three", std::pair{0, 5}, {}}}},
         {0, 2},
         "one\ntwo\nthree",
         {{"p1", 0, 3, 0, 3}, {"p2", 0, 3, 4, 7}, {"p3", 0, 5, 8, 13}}},
        {"an object without text (an image) is left out",
         {{"doc", {cat({"Look ", OBJ, " here"}), std::nullopt, {{5, "img"}}}},
          {"img", {"", std::nullopt, {}}}},
         {0, 11},
         "Look  here",
         {{"doc", 0, 5, 0, 5}, {"doc", 6, 11, 5, 10}}},
        {"a placeholder without a child is left out",
         {{"doc", {cat({"a", OBJ, "b"}), std::nullopt, {}}}},
         {0, 3},
         "ab",
         {{"doc", 0, 1, 0, 1}, {"doc", 2, 3, 1, 2}}},
        {"a child whose selection is empty counts as wholly selected",
         {{"doc", {cat({OBJ}), std::nullopt, {{0, "p"}}}}, {"p", {"whole", std::pair{3, 3}, {}}}},
         {0, 1},
         "whole",
         {{"p", 0, 5, 0, 5}}},
        {"text without placeholders is one part as it is",
         {{"doc", {"plain \xC3\xA9t\xC3\xA9 text", std::nullopt, {}}}},
         {6, 9},
         "\xC3\xA9t\xC3\xA9",
         {{"doc", 6, 9, 0, 3}}},
        {"a stretch past the text's end is cut there",
         {{"doc", {"short", std::nullopt, {}}}},
         {2, 40},
         "ort",
         {{"doc", 2, 5, 0, 3}}},
        {"paragraph text that ends in a line break gets no second one",
         {{"doc", {cat({OBJ, OBJ}), std::nullopt, {{0, "p1"}, {1, "p2"}}}},
          {"p1", {"one\n", std::nullopt, {}}},
          {"p2", {"two", std::nullopt, {}}}},
         {0, 2},
         "one\ntwo",
         {{"p1", 0, 4, 0, 4}, {"p2", 0, 3, 4, 7}}},
    };
    for (const auto& c : cases) {
        FakeTree tree(c.objects);
        // The optional is dereferenced unchecked, so every case must define an object named "doc".
        const auto text = *tree.text("doc");
        const auto found =
            selected_parts<std::string>(tree, "doc", text, c.selected.first, c.selected.second);
        EXPECT_EQ(found.text, c.text) << c.name;
        std::vector<Part> parts;
        // Copies the found parts into the local type, which has the equality and printing that the
        // comparison below needs. Their order counts as well.
        for (const auto& p : found.parts) parts.push_back({p.node, p.start, p.end, p.from, p.to});
        EXPECT_EQ(parts, c.parts) << c.name;
        // Every part's place in the text holds the part's own characters.
        const auto whole = utf8::decode(found.text);
        // Checks the two ranges against each other without using the expected table. For p2 in the
        // two-paragraph case, characters 7 to 12 of the whole and 0 to 5 of its own text must both
        // read "Later". Both sides are decoded, so the offsets mean characters even where the text
        // is not ASCII.
        for (const auto& p : found.parts) {
            const auto own = *tree.text(p.node);
            EXPECT_EQ(whole.substr(p.from, p.to - p.from), own.substr(p.start, p.end - p.start))
                << c.name << ": " << p.node;
        }
    }
}

// An object whose placeholder leads back to itself ends the descent at a bounded depth.
TEST(EmbeddedTextTest, ACycleEndsTheDescent) {
    // The text is an x and a placeholder at offset 1 whose child is the same object. The selection
    // 0 to 2 covers both, so every level adds its x and then meets the placeholder again.
    FakeTree tree({{"doc", {cat({"x", OBJ}), std::pair{0, 2}, {{1, "doc"}}}}});
    const auto found = selected_parts<std::string>(tree, "doc", *tree.text("doc"), 0, 2);
    // The top level gives one x and each descent one more, so a limit of N yields N + 1. The x
    // before the placeholder puts it inside a line, so no line feeds come between them.
    EXPECT_EQ(found.text, std::string(detail::EMBEDDING_DEPTH_MAX + 1, 'x'));
    // The deepest level does not even ask for its child, which leaves one lookup fewer than there
    // are levels.
    EXPECT_EQ(tree.lookups, detail::EMBEDDING_DEPTH_MAX);
}

}  // namespace
}  // namespace lirevo
