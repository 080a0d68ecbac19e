#pragma once

#include "shared/Arena.h"

#include <cassert>
#include <cstdint>
#include <span>
#include <string_view>

// The records a document's tree is made of: nodes, attributes and names, and the links and text
// references between them. They hold what the file says and what edits made of it; what is
// found or counted about them (indexes, interned strings, entities) lives with DocumentState.
namespace xmldoc::detail {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// An element's or attribute's name, interned per document: equal names are the same record,
// and equal strings in different records share their characters, so names compare by address.
struct QName {
    std::string_view qualified;
    std::string_view prefix; // "" when there is none
    std::string_view local;
    std::string_view uri; // "" for no namespace
};

struct Node;
struct Attr;

// A stretch of the document's text in 8 bytes: an offset into the file's text, or, with kStored
// set, the index of a text kept apart (whitespace that edits placed, and all of a file's text
// past the offsets' range). DocumentState::Text reads it, DocumentState::RefTo makes one.
struct TextRef {
    static constexpr std::uint32_t kStored = 0x8000'0000u;
    std::uint32_t at = 0;
    std::uint32_t size = 0;
    bool empty() const noexcept { return size == 0; }
    bool InFile() const noexcept { return (at & kStored) == 0; }
};

// A link to a node, an attribute or a name in 4 bytes, used as a pointer: they are records of
// their document's records arena, where an index stands for an address.
template <typename Record> class RecordLink {
public:
    RecordLink() = default;
    RecordLink(Record* record) noexcept : FIndex(RecordIndex(record)) {}
    operator Record*() const noexcept { return static_cast<Record*>(RecordAt(FIndex)); }
    Record* operator->() const noexcept { return *this; }

private:
    std::uint32_t FIndex = 0;
};
using NodeLink = RecordLink<Node>;
using NameLink = RecordLink<const QName>;
using AttrLink = RecordLink<Attr>;

// An attribute or a namespace declaration ("xmlns", "xmlns:p": prefix "xmlns" or "", local the
// declared prefix or "xmlns", value the namespace name).
struct Attr {
    // As the parser hands values over: literal text, "&#38;" for each '&', "&name;" for each
    // entity reference. New values are stored the same way.
    TextRef raw;
    NameLink name;
    bool declaration = false;
    bool unattachedClone = false;
    bool valueChanged = false; // from the value it was read with
    // A declaration the DTD supplies: it is not in the file, and a rewritten tag leaves it out.
    bool defaulted = false;
    // How the attribute was written in the file, from its name to its closing quote; empty for
    // new attributes. A clone keeps it, so that a copy is written as its original was.
    TextRef originalText;

    bool Unchanged() const noexcept { return !originalText.empty() && !valueChanged; }

    // The prefix a declaration declares, "" for the default namespace.
    std::string_view DeclaredPrefix() const noexcept {
        return name->prefix.empty() ? std::string_view() : name->local;
    }
};

enum class NodeKind : std::uint8_t {
    Document,
    DocumentType,
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    EntityRef,
};

// An element's attributes: links in a block of the records arena, after the block's capacity
// and count (DocumentState::NewLinkBlock).
struct AttrList {
    std::uint32_t block; // record index; 0 while there are none

    AttrLink* Items() const noexcept {
        return block == 0 ? nullptr : reinterpret_cast<AttrLink*>(Header() + 2);
    }
    std::uint32_t Capacity() const noexcept { return block == 0 ? 0 : Header()[0]; }
    std::uint32_t Count() const noexcept { return block == 0 ? 0 : Header()[1]; }
    void SetCount(std::uint32_t count) const noexcept {
        assert(block != 0 && count <= Capacity());
        Header()[1] = count;
    }

private:
    std::uint32_t* Header() const noexcept { return static_cast<std::uint32_t*>(RecordAt(block)); }
};

// The attributes of an element while they are implied (Node::attrsImplied): no records yet,
// only the shape of their names, a record that elements written alike share
// (DocumentState::ImpliedNames).
struct ImpliedAttrs {
    std::uint32_t shape; // record index
};

// What an element keeps of its start tag.
struct ElementTag {
    union {
        // Declarations first, then the other attributes, each in file order.
        AttrList attrs;
        // While attrsImplied.
        ImpliedAttrs impliedAttrs;
    };
    // The start tag as the file wrote it: the first size characters of the node's original.
    std::uint32_t size;
};

// The most namespace declarations one element holds (Node::declCount).
inline constexpr std::uint16_t kMaxDeclarations = 0x7FFF;

struct Node {
    NodeKind kind = NodeKind::Element;
    bool unattachedClone : 1 = false;
    // The node, or something below it, differs from what original holds; tagChanged: the
    // attributes do, so the start tag is written anew.
    bool changed : 1 = false;
    bool tagChanged : 1 = false;
    // The closing space stood as whitespace text at the end of the children where it is no
    // content: a child appended next goes after it.
    bool spaceBeforeNext : 1 = false;
    // Implied content: what reads it asks ContentView (tree/ContentView.h), and only what makes
    // its records tests and sets the three flags below.
    // An element whose one child is text that reads as the file's bytes between its tags: the
    // text node is made only when asked for (MakeImpliedText), most never are.
    bool textImplied : 1 = false;
    // An element whose attributes, none of them prefixed or a declaration, read as its start
    // tag writes them: impliedAttrs names their shape, the values are the tag's, and the
    // records are made only when asked for (MakeImpliedAttributes).
    bool attrsImplied : 1 = false;
    // A child of the root whose content the loader left in the file's bytes: its children are
    // made only when something walks, searches or changes them (ReadContentIntoRecords, load/),
    // so that a large document costs records only for what is used.
    bool childrenImplied : 1 = false;
    // The node's formatting, the whitespace before it and before an element's end tag, is what
    // the file wrote there (DocumentState::LeadingSpace, ClosingSpace): most loaded nodes keep
    // no record of it. Each part on its own, so that clearing one never makes a record of the
    // other.
    bool leadingAsWritten : 1 = false;
    bool closingAsWritten : 1 = false;
    // An element's namespace declarations: the first declCount of its attributes.
    std::uint16_t declCount : 15 = 0;
    NodeLink parent;
    NodeLink first;
    NodeLink next;
    // The previous sibling; the first child's holds the last child instead, so that a parent
    // needs no link of its own to its end. Read it through Prev() and Last().
    NodeLink prevOrLast;
    // Elements: their name; processing instructions: the target; entity references: the
    // entity; the document type: the root element's name.
    NameLink name;
    // A node has a value or a start tag, never both: they share their place. Which one holds
    // is said by kind alone.
    union {
        // Text, CDATA, comments, processing instructions' data; the document type's declaration
        // exactly as read.
        TextRef value{};
        // An element's.
        ElementTag tag;
    };
    // The node as the file wrote it (an element from its start tag to its end tag); empty for
    // new nodes, for loaded ones until the loader has found it, and where it found no layout.
    // DocumentState::SetOriginal changes it.
    TextRef original;

    Node* Prev() const noexcept {
        return parent != nullptr && parent->first != this ? static_cast<Node*>(prevOrLast)
                                                          : nullptr;
    }
    Node* Last() const noexcept { return first != nullptr ? first->prevOrLast : nullptr; }

    // How many attribute records an element has: none while its attributes are implied.
    std::uint32_t AttrRecordCount() const noexcept {
        return kind == NodeKind::Element && !attrsImplied ? tag.attrs.Count() : 0;
    }
    // The records of an element's attributes, declarations first; only where they exist. An
    // element whose attributes are implied has none yet: DocumentState::Attributes makes them
    // for edits and handles, and DocumentState::ForEachAttribute reads them from the start tag.
    std::span<const AttrLink> AttributeRecords() const noexcept {
        assert(!attrsImplied && "implied attributes have no records until they are made");
        if (kind != NodeKind::Element || attrsImplied)
            return {};
        return {tag.attrs.Items(), AttrRecordCount()};
    }
    // An element's namespace declarations, which always have records: an element whose
    // attributes are implied declares nothing.
    std::span<const AttrLink> Declarations() const noexcept {
        if (kind != NodeKind::Element || attrsImplied)
            return {};
        return {tag.attrs.Items(), declCount};
    }
};
static_assert(sizeof(Node) == 40 && sizeof(Attr) == 24, "records stay small: there are millions");

// True when the node hangs under the document node, not under a clone or a removed node.
inline bool IsInTree(const Node* node) noexcept {
    for (; node != nullptr; node = node->parent)
        if (node->kind == NodeKind::Document)
            return true;
    return false;
}

} // namespace xmldoc::detail
