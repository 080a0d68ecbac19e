#pragma once

#include "shared/Arena.h"
#include "shared/FlatTable.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/Walk.h"

#include <cassert>
#include <cstdint>
#include <libxml/tree.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// An element's attributes: links in a block of the records arena, after the block's capacity.
struct AttrList {
    std::uint32_t block; // record index; 0 while there are none
    std::uint32_t count;

    AttrLink* Items() const noexcept {
        return block == 0 ? nullptr : reinterpret_cast<AttrLink*>(Header() + 1);
    }
    std::uint32_t Capacity() const noexcept { return block == 0 ? 0 : *Header(); }

private:
    std::uint32_t* Header() const noexcept { return static_cast<std::uint32_t*>(RecordAt(block)); }
};

struct Node {
    NodeKind kind = NodeKind::Element;
    bool unattachedClone : 1 = false;
    // The node, or something below it, differs from what original holds; tagChanged: the
    // attributes do, so the start tag is written anew.
    bool changed : 1 = false;
    bool tagChanged : 1 = false;
    // closingSpace stood as whitespace text at the end of the children where it is no content:
    // a child appended next goes after it.
    bool spaceBeforeNext : 1 = false;
    // Implied content: what reads it asks ContentView (tree/ContentView.h), and only what makes
    // its records tests and sets the three flags below.
    // An element whose one child is text that reads as the file's bytes between its tags: the
    // text node is made only when asked for (MakeImpliedText), most never are.
    bool textImplied : 1 = false;
    // An element whose attributes, none of them prefixed or a declaration, read as its start
    // tag writes them: attrs.block names their shape (DocumentState::ImpliedNames), the values
    // are the tag's, and the records are made only when asked for (MakeImpliedAttributes).
    bool attrsImplied : 1 = false;
    // A child of the root whose content the loader left in the file's bytes: its children are
    // made only when something walks, searches or changes them (MakeImpliedContent, in load/),
    // so that a large document costs records only for what is used.
    bool childrenImplied : 1 = false;
    // An element's namespace declarations: the first declCount of its attributes.
    std::uint16_t declCount = 0;
    // An element's start tag as the file wrote it: the first startTagSize characters of original.
    std::uint32_t startTagSize = 0;
    NodeLink parent;
    NodeLink first;
    NodeLink last;
    NodeLink prev;
    NodeLink next;
    // Elements: their name; processing instructions: the target; entity references: the
    // entity; the document type: the root element's name.
    NameLink name;
    // A node has a value or attributes, never both: they share their place.
    union {
        // Text, CDATA, comments, processing instructions' data; the document type's declaration
        // exactly as read.
        TextRef value{};
        // An element's: declarations first, then the other attributes, each in file order.
        AttrList attrs;
    };
    // Whitespace that stood before this node, and before an element's end tag: formatting,
    // invisible to every DOM operation. A loaded node's are set when the loader has found its
    // layout, like original.
    TextRef leadingSpace;
    TextRef closingSpace;
    // The node as the file wrote it (an element from its start tag to its end tag); empty for
    // new nodes, for loaded ones until the loader has found it, and where it found no layout.
    TextRef original;

    // The records of an element's attributes, declarations first; only where they exist. An
    // element whose attributes are implied has none yet: DocumentState::Attributes makes them
    // for edits and handles, and DocumentState::ForEachAttribute reads them from the start tag.
    std::span<const AttrLink> AttributeRecords() const noexcept {
        assert(!attrsImplied && "implied attributes have no records until they are made");
        if (kind != NodeKind::Element || attrsImplied)
            return {};
        return {attrs.Items(), attrs.count};
    }
    // An element's namespace declarations, which always have records: an element whose
    // attributes are implied declares nothing.
    std::span<const AttrLink> Declarations() const noexcept {
        if (kind != NodeKind::Element)
            return {};
        return {attrs.Items(), declCount};
    }
};
static_assert(sizeof(Node) == 64 && sizeof(Attr) == 24, "records stay small: there are millions");

// How the file writes what an edit adds where nothing beside it says: the quote its attributes
// mostly take, and the form its empty elements mostly have.
struct WritingStyle {
    enum class Empty : std::uint8_t { Slash, SpaceSlash, EndTag }; // <x/>, <x />, <x></x>
    char quote = '"';
    Empty empty = Empty::Slash;
};

// The file's text, owned in one place. text, which the nodes' original text points into, is set
// once before any reference into it is made: the bytes where the parser reads them as they are
// (UTF-8), the decoded text after the parse for a file in another encoding, whose nodes refer to
// nothing in the file until the layout is placed in that text.
struct FileText {
    // As read: they stay while the document is open, so that a file changed on disk meanwhile
    // never reaches a save.
    std::string bytes;
    bool utf8Input = true;
    std::string inputEncoding; // as the parser decoded it; "" for UTF-8
    std::string decoded;       // the text in UTF-8 of a file in another encoding
    std::string_view text;
    std::string_view prolog; // the byte-order mark and the XML declaration
    std::string_view epilog; // what follows the last top-level node
    // Bytes at the end of a file in another encoding than UTF-8 that are no text in it.
    std::string_view undecodedTail;
    std::string version = "1.0";
    std::string encoding; // as declared, or as detected; "" for UTF-8 without a declaration
    int standalone = -1;  // -1 not said, 0 no, 1 yes

    // The text is the bytes, read as they are.
    void UseBytes() noexcept { text = bytes; }
    // The text is the decoded one; a byte-order mark is written by the encoding, not kept.
    void UseDecoded() noexcept {
        text = decoded;
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
    }
};

// The document, shared by the document object and every node handle on it.
struct DocumentState {
    explicit DocumentState(std::uint64_t expectedBytes);
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;
    ~DocumentState();

    // Allocation in the document's arena; raises std::bad_alloc.
    void* Allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t));
    // A node, attribute or name: a record that links reach by index.
    template <typename T> T* MakeRecord() {
        constexpr std::size_t step = std::size_t{1} << kRecordStepShift;
        static_assert(alignof(T) <= step && sizeof(T) % step == 0, "records lie at whole steps");
        void* record = records.Allocate(sizeof(T));
        if (record == nullptr)
            throw std::bad_alloc();
        return new (record) T();
    }
    // A block of the records arena: its capacity, then room for so many 4-byte links (an
    // element's attributes, or the names of implied ones), at whole record steps.
    std::uint32_t* NewLinkBlock(std::uint32_t capacity);
    Node* NewNode(NodeKind kind);
    Attr* NewAttr(const QName* name, TextRef raw, bool declaration);
    // What a reference to the document's text stands for.
    std::string_view Text(TextRef ref) const noexcept {
        if (ref.size == 0)
            return {};
        const char* start = (ref.at & TextRef::kStored) != 0
                                ? storedTexts[ref.at & ~TextRef::kStored]
                                : file.text.data() + ref.at;
        return {start, ref.size};
    }
    // A reference to text that stays while the document does: a part of the file's text or of
    // what the arena holds.
    TextRef RefTo(std::string_view text);
    // A reference to a copy of text, in the arena.
    TextRef Keep(std::string_view text);
    // A record for the names of an implied start tag's attributes, in order: one for each
    // sequence of names the document has, as most elements of one kind write the same.
    std::uint32_t ShapeFor(std::span<const QName* const> attributeNames);
    // The names of an element's implied attributes, in the order its start tag writes them.
    std::span<const NameLink> ImpliedNames(const Node* element) const noexcept {
        if (!element->attrsImplied)
            return {};
        const auto* shape = static_cast<const std::uint32_t*>(RecordAt(element->attrs.block));
        return {reinterpret_cast<const NameLink*>(shape + 1), *shape};
    }
    // Makes the records of an element's implied attributes, if it has such: before anything
    // reads them one by one, by handle or changes the start tag.
    void MakeImpliedAttributes(Node* element);
    // The same from startTag, the element's start tag as the file wrote it: the loader knows
    // it before the element's original text is found.
    void MakeImpliedAttributes(Node* element, std::string_view startTag);
    // The records of an element's attributes, declarations first, made where they are implied:
    // for what reads them one by one, by handle, or changes them.
    std::span<const AttrLink> Attributes(Node* element) {
        MakeImpliedAttributes(element);
        return element->AttributeRecords();
    }
    // Calls visit(name, raw) for every attribute of an element but its declarations, in order,
    // implied or not.
    template <typename Visit> void ForEachAttribute(const Node* element, Visit visit) const {
        if (element->attrsImplied) {
            const std::span<const NameLink> implied = ImpliedNames(element);
            std::size_t i = 0;
            ForEachWrittenAttribute(
                StartTag(element), [&](std::string_view, std::string_view text, std::string_view) {
                    visit(static_cast<const QName*>(implied[i++]), LiteralOf(text));
                });
            return;
        }
        for (std::uint32_t i = element->declCount; i < element->attrs.count; ++i) {
            const Attr* attr = element->attrs.Items()[i];
            visit(static_cast<const QName*>(attr->name), Text(attr->raw));
        }
    }
    // Makes the implied text node of an element, if it has such. Implied children are read
    // again by the loader (MakeImpliedContent, in load/), which makes this one too: the tree
    // reads nothing through the parser. where, if given, is where the text stands: the loader
    // knows it before the element's original text is found.
    void MakeImpliedText(Node* element, TextRef where = {});
    // The document's element, null while it has none.
    Node* RootElement() const noexcept;
    // A node's children, counted once and then kept until an edit changes the list. Content
    // left implied is made before (the edit layer's accessors see to it).
    std::size_t ChildCount(Node* parent);
    // A node's child by position, null past the last; walking a list in order stays linear.
    // Content left implied is made before, as for ChildCount.
    Node* ChildAt(Node* parent, std::size_t index);
    // An element's start tag as the file wrote it; empty for new elements.
    std::string_view StartTag(const Node* element) const noexcept {
        return Text(element->original).substr(0, element->startTagSize);
    }
    // The document's one copy of a string.
    std::string_view Intern(std::string_view text);
    // The record for a qualified name in a namespace.
    const QName* Name(std::string_view qualified, std::string_view uri);
    // An interned string, or null when the document holds no such string.
    const char* FindInterned(std::string_view text) const;

    // Tree surgery; none of it marks the document modified.
    static void Append(Node* parent, Node* child) noexcept;
    static void Unlink(Node* node) noexcept;
    static void InsertBefore(Node* next, Node* node) noexcept;
    void InsertAttr(Node* element, Attr* attr);
    // Room for so many attributes without growing: a parsed start tag says how many it has.
    void ReserveAttrs(Node* element, std::uint32_t capacity);
    void RemoveAttrAt(Node* element, std::uint32_t index) noexcept;

    // What an edit changed of a node.
    enum class Edit {
        StartTag, // its attributes or declarations
        Children, // its child list: what is cached about the list goes
        Appended, // a child appended at its end: the index of the list takes it in
    };
    // Every edit goes through here: the document is modified, and the node no longer reads as
    // the file wrote it, so that a save writes it, and what holds it, anew.
    void Edited(Node* node, Edit what, Node* appended = nullptr);
    // Part of an edit whose caller reports it through Edited, or of a clone out of the tree
    // (no edit of the document): the element's start tag is written anew.
    static void StartTagRewritten(Node* element) noexcept;
    // The element's content, not read from the file's text, is written anew; no edit.
    static void ContentRewritten(Node* element) noexcept;

    // The element children of one parent by interned local name, in document order: built when
    // the same parent is searched twice, so that finding among many children costs one lookup.
    class ChildIndex {
    public:
        explicit ChildIndex(const Node* indexed) : parent(indexed) {}
        const Node* const parent;

        // The first child element of this interned local name that matches, in document
        // order; null where none does.
        template <typename Matches> Node* Find(const char* local, Matches matches) const {
            const Entry* entry = const_cast<ChildIndex*>(this)->EntryOf(local);
            if (entry == nullptr)
                return nullptr;
            if (matches(static_cast<Node*>(entry->first)))
                return entry->first;
            if (entry->more != 0)
                for (Node* element : FMore[entry->more - 1])
                    if (matches(element))
                        return element;
            return nullptr;
        }
        // An element child, after those already in; raises std::bad_alloc.
        void Add(Node* element);

    private:
        // Most names occur once, or always with the same namespace: the entry holds the first
        // element of a name, and only names that occur again get a list of the others.
        struct Entry {
            const char* local = nullptr;
            NodeLink first;
            std::uint32_t more = 0; // 1 + its index in FMore, 0 for none
            bool Empty() const noexcept { return local == nullptr; }
        };
        static std::uint64_t HashOf(const char* local) noexcept {
            return MixHash(reinterpret_cast<std::uintptr_t>(local));
        }
        Entry* EntryOf(const char* local) {
            return FByLocalName.Find(HashOf(local), [local](const Entry& candidate) {
                return candidate.local == local;
            });
        }
        struct EntryHash {
            std::uint64_t operator()(const Entry& entry) const noexcept {
                return HashOf(entry.local);
            }
        };
        FlatTable<Entry, EntryHash> FByLocalName;
        std::vector<std::vector<Node*>> FMore;
    };
    // The index for parent, built if needed (now, with force); null where it cannot serve (a
    // child that is a processing instruction or an entity reference can share an element's
    // name). Children left implied are made before (implied text holds no element).
    const ChildIndex* IndexFor(const Node* parent, bool force = false);

    // The attribute of an element that has this local name and namespace, or null. Attributes
    // found this way repeatedly on the same element are indexed, so that copying many
    // attributes costs one lookup each.
    Attr* FindAttr(Node* element, const QName* name);

    // The content of an internal entity as the parser replayed it at its first reference, or
    // null when the document has none for that name.
    const Node* EntityContent(std::string_view name) const;
    // The replacement text of a declared general entity; null when it is not declared, or is
    // external (nothing outside the file is ever read).
    const char* EntityReplacement(std::string_view name, bool* external = nullptr) const;
    // The general entity the DTD declares (or a predefined one) by that name; null for none.
    const xmlEntity* FindEntity(std::string_view name) const;
    // An attribute's value in the form the parser hands over (see Attr::raw), as a reload would
    // read it on this element: where the DTD declares the attribute with a type whose values
    // the parser normalises (any type but CDATA), spaces trimmed and runs of them made one.
    std::string AsReloaded(const Node* element, const QName* attr, std::string raw) const;
    // An attribute value with its references expanded; raises EOleException past the
    // document's ExpansionLimit or when references nest too deeply.
    std::string ExpandValue(std::string_view raw) const;

    TreeArena arena;
    TreeArena records; // nodes, attributes and names, which links reach by index
    // Small objects are carved from larger blocks of the arena, packed by their own alignment.
    char* poolCursor = nullptr;
    char* poolLimit = nullptr;
    Node* document = nullptr;
    // The document's strings, each once.
    struct InternedString {
        const char* chars = nullptr;
        std::size_t size = 0;
        bool Empty() const noexcept { return chars == nullptr; }
        std::string_view View() const noexcept { return {chars, size}; }
    };
    struct InternedStringHash {
        static std::uint64_t Of(std::string_view text) noexcept {
            return std::hash<std::string_view>()(text);
        }
        std::uint64_t operator()(const InternedString& string) const noexcept {
            return Of(string.View());
        }
    };
    FlatTable<InternedString, InternedStringHash> strings;
    // The name records, by the addresses of their interned qualified name and namespace name.
    struct NameEntry {
        std::uint32_t record = 0;
        bool Empty() const noexcept { return record == 0; }
        const QName* Name() const noexcept { return static_cast<const QName*>(RecordAt(record)); }
    };
    static std::uint64_t NameHash(const char* qualified, const char* uri) noexcept {
        return MixHash(reinterpret_cast<std::uintptr_t>(qualified) * 31 +
                       reinterpret_cast<std::uintptr_t>(uri));
    }
    struct NameEntryHash {
        std::uint64_t operator()(const NameEntry& entry) const noexcept {
            return NameHash(entry.Name()->qualified.data(), entry.Name()->uri.data());
        }
    };
    FlatTable<NameEntry, NameEntryHash> names;
    struct NameKey {
        const char* qualified;
        const char* uri;
        bool operator==(const NameKey&) const = default;
    };
    struct NameKeyHash {
        std::size_t operator()(const NameKey& key) const noexcept {
            return std::hash<const void*>()(key.qualified) * 31 + std::hash<const void*>()(key.uri);
        }
    };
    std::unordered_map<std::string_view, Node*> entityContent;
    // The shapes of implied attributes by their names' record indices.
    std::unordered_map<std::string, std::uint32_t> shapes;
    // libxml2's document holding the DTD that the parser read, for entity declarations.
    xmlDocPtr dtd = nullptr;
    // Its general entities by name, made at the first lookup: libxml2's table stops growing,
    // so that a lookup among many entities would walk long chains.
    mutable std::unordered_map<std::string_view, const xmlEntity*> entityIndex;
    mutable bool entityIndexMade = false;
    // The file's bytes and text.
    FileText file;
    // The texts that TextRefs with kStored name.
    std::vector<const char*> storedTexts;
    // Every node's original text is known (see FileText::text).
    bool layoutKnown = false;
    // Some element's children are implied (Node::childrenImplied).
    bool hasImpliedChildren = false;

    bool modified = false;
    // Some element has an xml:space attribute: only then can whitespace be content.
    bool spaceAttributes = false;
    // Found from the file's first start tags when a save first writes something new
    // (FileWritingStyle), then kept: the file's text does not change.
    mutable std::optional<WritingStyle> writingStyle;
    // What ChildCount and ChildAt know of one child list: its length and the last child
    // reached by position. An edit of the list drops it.
    struct ListPlace {
        const Node* parent = nullptr;
        std::size_t count = 0;
        std::size_t index = 0;
        Node* child = nullptr;
    };
    ListPlace listPlace;
    std::unique_ptr<ChildIndex> childIndex;
    const Node* searchedParent = nullptr; // the parent of the last search without an index
    const Node* attrIndexOwner = nullptr;
    std::unordered_map<NameKey, Attr*, NameKeyHash> attrIndex;
    // The declarations of an element that has many, looked up by tree/Namespaces.cpp: by
    // prefix, and the first with a prefix of each namespace. Inserting a declaration adds to
    // its element's index; removing one drops the index.
    struct DeclarationIndex {
        std::unordered_map<std::string_view, Attr*> byPrefix;
        std::unordered_map<std::string_view, Attr*> byUri;
        void Add(const DocumentState& doc, Attr* declaration);
    };
    mutable std::unordered_map<const Node*, DeclarationIndex> declarationIndexes;
};

// The characters that the entity references of a document of this size may expand to: in its
// text, all replays together; in one attribute value, when it is read.
constexpr std::uint64_t ExpansionLimit(std::uint64_t documentBytes) noexcept {
    // Every document may expand to this much, and larger ones to ten times their size.
    constexpr std::uint64_t kMinimumExpansion = 10'000'000;
    constexpr std::uint64_t kExpansionPerByte = 10;
    return kMinimumExpansion + kExpansionPerByte * documentBytes;
}

enum class Expansion { Done, TooLarge, TooDeep };

// Appends an attribute value, as the parser hands values over, with its references expanded
// through the general entities that dtd declares (attribute-value normalisation). Stops with
// TooLarge once more than limit characters were appended, with TooDeep when references nest
// too deeply; what was appended then is incomplete.
Expansion AppendExpanded(xmlDocPtr dtd, std::string_view raw, std::size_t limit, std::string& out);

// The replacement text of a general entity that dtd declares; null when it is not declared, or
// is external (nothing outside the file is ever read).
const char* EntityReplacement(xmlDocPtr dtd, std::string_view name, bool* external = nullptr);

// The loader's whitespace rule: whitespace-only text between nodes is formatting, not content,
// except where xml:space="preserve" is in effect. An xml:space attribute written in a start tag
// changes what holds below it: "preserve" and "default" say, any other value inherits.
bool PreservesSpace(std::string_view xmlSpaceValue, bool inherited) noexcept;

// Calls visit on every element of the subtree, the root first, in document order. It walks
// records only: below an element whose children are implied it goes only where visit made them
// (an element's children are read after visit returns).
template <typename Visit> void ForEachElement(Node* root, Visit visit) {
    WalkSubtree(
        root,
        [&](Node* node) {
            if (node->kind != NodeKind::Element && node != root)
                return false;
            visit(node);
            return true;
        },
        [](Node*) {});
}

// True when the DTD that dtdHolder holds declares the attribute (prefix "" for none) of element
// with a type whose values the parser normalises (any type but CDATA).
bool DeclaresTokenizedAttribute(xmlDocPtr dtdHolder, std::string_view element,
                                std::string_view prefix, std::string_view local);

// True when the node hangs under the document node, not under a clone or a removed node.
bool IsInTree(const Node* node) noexcept;

} // namespace xmldoc::detail
