#pragma once

#include "tree/Tree.h"

#include <memory>
#include <string_view>
#include <vector>

namespace xmldoc::detail {

class LayoutReader;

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

    // child, a child of the root that the parser has just read whole, and everything before it
    // stand as the parse leaves them; the parser reads the file's bytes as they are (UTF-8).
    void Follow(const Node* child);
    // After the parse: places the rest, or all of it where nothing was followed, and sets
    // doc.layoutKnown.
    void Finish();

private:
    DocumentState& FDoc;
    std::unique_ptr<LayoutReader> FReader; // once the parse is followed
    bool FLost = false;                    // the text and the tree disagreed on the way
};
// The same for the content of an element whose children were just made: where it cannot be
// placed, it is written anew.
void FindLayoutOfContent(DocumentState& doc, Node* element);

// The parts of a start tag as written.
struct TagParts {
    struct Attribute {
        std::string_view precedingSpace;
        std::string_view text; // from the name to the closing quote
        std::string_view name;
    };
    std::vector<Attribute> attributes;
    std::string_view tail; // after the last attribute: white space, then ">" or "/>"
};
// Splits a well-formed start tag.
TagParts SplitStartTag(std::string_view tag);
bool IsSelfClosing(std::string_view startTag) noexcept;

// The quote the file's attributes mostly take and the form its empty elements mostly have,
// counted over its first start tags from the root's on; double quotes and "<x/>" on a tie or
// where it has none. Found once, and only where the layout is known.
const WritingStyle& FileWritingStyle(const DocumentState& doc);

} // namespace xmldoc::detail
