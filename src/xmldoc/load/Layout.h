#pragma once

#include "tree/Tree.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace xmldoc::detail {

class LayoutReader;

// Facts of one kind about nodes, in document order: each is taken by the layout reader in the
// order it was told, and the queue starts again empty once all are taken.
class NodeFacts {
public:
    struct Fact {
        NodeLink node;
        TextRef text;
    };

    void Push(Node* node, TextRef text) { FFacts.push_back({node, text}); }
    // The next fact's text where it is node's; null otherwise.
    const TextRef* NextOf(const Node* node) const noexcept {
        return FNext < FFacts.size() && FFacts[FNext].node == node ? &FFacts[FNext].text : nullptr;
    }
    void Pop() noexcept {
        if (++FNext == FFacts.size()) {
            FFacts.clear();
            FNext = 0;
        }
    }
    // The last fact told, where it is from's, becomes to's.
    void MoveLast(const Node* from, Node* to) noexcept {
        if (FNext < FFacts.size() && FFacts.back().node == from)
            FFacts.back().node = to;
    }
    // Those not taken yet.
    std::span<const Fact> Rest() const noexcept { return std::span(FFacts).subspan(FNext); }

private:
    std::vector<Fact> FFacts;
    std::size_t FNext = 0;
};

// Yes-or-no facts in document order, a bit each: they are asked of every node.
class BitQueue {
public:
    void Push(bool bit) {
        if (FEnd % 64 == 0)
            FWords.push_back(0);
        FWords.back() |= std::uint64_t{bit} << (FEnd % 64);
        ++FEnd;
    }
    // False where none is left.
    bool Pop() noexcept {
        if (FNext == FEnd)
            return false;
        const bool bit = ((FWords[FNext / 64] >> (FNext % 64)) & 1) != 0;
        if (++FNext == FEnd) {
            FWords.clear();
            FNext = FEnd = 0;
        }
        return bit;
    }

private:
    std::vector<std::uint64_t> FWords;
    std::size_t FNext = 0;
    std::size_t FEnd = 0;
};

// What the tree builder knows and only the layout places, told in document order as the parse
// goes and taken in that order by the layout reader as it places each node. They are held for
// what the reader has not placed yet: one child of the root while the parse is followed or its
// content is read again, the whole file where it is placed after the parse.
struct LoadFacts {
    // Whitespace kept as formatting stood before each node, and before each element's end tag
    // where its text is not implied: the layout says what it was.
    BitQueue spaces;
    // Where an element's implied text stands (Node::textImplied).
    NodeFacts texts;
    // Where the start tag of an element whose attributes are implied stands (Node::attrsImplied).
    NodeFacts tags;
};

// Finds, in the file's text, what every node of a freshly parsed tree was written as: its
// original text, an element's start tag, each attribute's text, and the whitespace around
// them. Where the text and the tree disagree anywhere, the layout stays unknown and saves write
// the whole document anew. It follows the parse: each of the root's children is placed as soon
// as the parser has read it, while its text is fresh, scanning on from where the last one
// ended; the rest when the parse has ended.
class LayoutFinder {
public:
    // The document's text (FileText::text) is its bytes while the parse is followed.
    explicit LayoutFinder(DocumentState& doc);
    LayoutFinder(const LayoutFinder&) = delete;
    LayoutFinder& operator=(const LayoutFinder&) = delete;
    ~LayoutFinder();

    // The tree builder tells these in document order. A node was placed, after formatting or
    // not.
    void Placed(bool spaceBefore) { FFacts.spaces.Push(spaceBefore); }
    // An element whose text is not implied was closed, after formatting or not.
    void Closed(bool spaceBefore) { FFacts.spaces.Push(spaceBefore); }
    // The text that is all of element's content stands here (it is closed).
    void TextImplied(Node* element, TextRef text) { FFacts.texts.Push(element, text); }
    // The start tag of element, whose attributes are implied, stands here.
    void TagImplied(Node* element, TextRef tag) { FFacts.tags.Push(element, tag); }

    // child, a child of the root that the parser has just read whole, and everything before it
    // stand as the parse leaves them; the parser reads the file's bytes as they are (UTF-8).
    void Follow(const Node* child);
    // After the parse: places the rest, or all of it where nothing was followed, and ends the
    // document's Loading phase (DocumentState::LayoutPlaced).
    void Finish();

    // For content read again: element takes the children and the implied text that a copy of
    // it was built with.
    void ContentMoved(const Node* copy, Node* element);
    // Places the content of element, whose start tag the layout placed before and whose
    // children were just made; where it cannot be placed, it is written anew.
    void PlaceContent(Node* element);

private:
    // The layout is unknown below top: what the reader did not place is made from the facts.
    void Forget(Node* top);

    DocumentState& FDoc;
    LoadFacts FFacts;
    std::unique_ptr<LayoutReader> FReader; // once the parse is followed or content placed
    bool FLost = false;                    // the text and the tree disagreed on the way
};

} // namespace xmldoc::detail
