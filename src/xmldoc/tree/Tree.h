#pragma once

#include "shared/Arena.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/Entities.h"
#include "tree/FileText.h"
#include "tree/Indexes.h"
#include "tree/Interning.h"
#include "tree/Records.h"
#include "tree/Walk.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <libxml/tree.h>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xmldoc::detail {

// The document, shared by the document object and every node handle on it. It goes through
// these phases, which `phase` names, and its fields mean this in each:
//
// Loading: the loader (load/) builds the tree, in document order. file.bytes holds the file;
//   file.text is the bytes while the parse is followed, and is set once after the parse for a
//   file in another encoding (file.UseDecoded). A loaded node's original and formatting
//   (LeadingSpace, ClosingSpace) stay empty until the layout places it (load/Layout), and what
//   the loader found of implied text and attributes waits in its queues until then. layoutKnown is false. No
//   edit runs, so modified is false and no node is changed; the caches are empty.
// Placed: the layout was placed (LayoutPlaced), and the loader has returned the document. file
//   never changes again; layoutKnown says for good whether every node's original is in
//   file.text. Implied content (Node::textImplied, attrsImplied, childrenImplied) is made only
//   by MakeImpliedText, MakeImpliedAttributes and the loader's ReadContentIntoRecords, as reading
//   or editing needs it; the caches (listPlace, childIndex, attrIndex, entityIndex) fill as
//   the tree is read.
// Edited: an edit went through Edited. modified holds until a save succeeds; the changed
//   nodes stay changed after it, since file.text is still what was read and each save writes
//   them anew. Otherwise as Placed.
// Saving: a save reads the tree from two threads at once, the serialiser and the summary of
//   its content beside it (save/SaveCheck), the latter under a SavingPhase. Nothing writes the
//   state then, not even a cache: what the serialiser finds it keeps to itself.
//
// Functions that expect a phase assert it (PhaseHolds checks the fields against it).
struct DocumentState {
    enum class Phase : std::uint8_t { Loading, Placed, Edited };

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
    // A block of the records arena: its capacity and its count (0), then room for so many
    // 4-byte links (an element's attributes, or the names of implied ones), at whole record
    // steps.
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
    // The attributes of element, which has none yet, are implied: its start tag writes these
    // names, in this order, none of them prefixed or a declaration.
    void ImplyAttributes(Node* element, std::span<const QName* const> attributeNames);
    // The names of an element's implied attributes, in the order its start tag writes them.
    std::span<const NameLink> ImpliedNames(const Node* element) const noexcept {
        if (!element->attrsImplied)
            return {};
        const auto* shape =
            static_cast<const std::uint32_t*>(RecordAt(element->tag.impliedAttrs.shape));
        return {reinterpret_cast<const NameLink*>(shape + 2), shape[1]};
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
        for (std::uint32_t i = element->declCount; i < element->AttrRecordCount(); ++i) {
            const Attr* attr = element->tag.attrs.Items()[i];
            visit(static_cast<const QName*>(attr->name), Text(attr->raw));
        }
    }
    // Makes the implied text node of an element, if it has such. Implied children are read
    // again by the loader (ReadContentIntoRecords, load/), which makes this one too: the tree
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
        return Text(element->original).substr(0, element->tag.size);
    }
    // The whitespace that stands before a node, and before an element's end tag: formatting,
    // invisible to every DOM operation. A loaded node's are set when the loader has found its
    // layout, like original.
    TextRef LeadingSpace(const Node* node) const noexcept { return SpacingOf(node).leading; }
    TextRef ClosingSpace(const Node* node) const noexcept { return SpacingOf(node).closing; }
    // Raise std::bad_alloc.
    void SetLeadingSpace(Node* node, TextRef space) { SetSpaces(node, space, ClosingSpace(node)); }
    void SetClosingSpace(Node* node, TextRef space) { SetSpaces(node, LeadingSpace(node), space); }
    void SetSpaces(Node* node, TextRef leading, TextRef closing);
    // The node's original text becomes original; its formatting stays what it was.
    void SetOriginal(Node* node, TextRef original);
    // A clone takes the original text, start tag and formatting of the node it copies.
    void CopyLayout(Node* copy, const Node* from);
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
    // the file wrote it, so that a save writes it, and what holds it, anew. Placed or Edited.
    void Edited(Node* node, Edit what, Node* appended = nullptr);
    // Part of an edit whose caller reports it through Edited, or of a clone out of the tree
    // (no edit of the document): the element's start tag is written anew.
    static void StartTagRewritten(Node* element) noexcept;
    // The element's content, not read from the file's text, is written anew; no edit.
    static void ContentRewritten(Node* element) noexcept;

    using ChildIndex = detail::ChildIndex;
    // The index for parent, built if needed (now, with force); null where it cannot serve (a
    // child that is a processing instruction or an entity reference can share an element's
    // name). Children left implied are made before (implied text holds no element).
    const ChildIndex* IndexFor(const Node* parent, bool force = false);

    // The attribute of an element that has this local name and namespace, or null. Attributes
    // found this way repeatedly on the same element are indexed, so that copying many
    // attributes costs one lookup each.
    Attr* FindAttr(Node* element, const QName* name);

    // The loader has placed the layout, known or not: the document leaves Loading.
    void LayoutPlaced(bool known) noexcept;
    // True when the fields mean what the phase says of them (see above); for asserts.
    bool PhaseHolds() const noexcept;
    bool InPhase(Phase expected) const noexcept { return phase == expected && PhaseHolds(); }
    bool Loaded() const noexcept { return phase != Phase::Loading && PhaseHolds(); }
    bool Saving() const noexcept { return saving.load(std::memory_order_relaxed); }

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

private:
    struct Spacing {
        TextRef leading;
        TextRef closing;
    };
    Spacing SpacingOf(const Node* node) const noexcept;
    // What the file wrote before the node and before its end tag, where the node's original is
    // in the file's text: whitespace back to the end of markup, or to the text's start.
    Spacing WrittenSpacing(const Node* node) const noexcept;
    // A record for the names of an implied start tag's attributes, in order: one for each
    // sequence of names the document has, as most elements of one kind write the same.
    std::uint32_t ShapeFor(std::span<const QName* const> attributeNames);
    // What an edit of a node's child list does to the caches of lists (tree/Indexes.cpp).
    void ListEdited(Node* node, Edit what, Node* appended);

public:
    Phase phase = Phase::Loading;
    // Set while a save reads the tree (SavingPhase); only asserts read it.
    mutable std::atomic<bool> saving = false;

    // Memory. Records: nodes, attributes and names, which links reach by index.
    TreeArena arena;
    TreeArena records;
    // Small objects are carved from larger blocks of the arena, packed by their own alignment.
    char* poolCursor = nullptr;
    char* poolLimit = nullptr;

    // The tree.
    Node* document = nullptr;
    // Some element's children are implied (Node::childrenImplied).
    bool hasImpliedChildren = false;
    // Some element has an xml:space attribute: only then can whitespace be content.
    bool spaceAttributes = false;
    bool modified = false;

    // The file's bytes and text, and the texts that TextRefs with kStored name.
    FileText file;
    std::vector<const char*> storedTexts;
    // The formatting of nodes that is not as the file wrote it (Node::leadingAsWritten,
    // closingAsWritten): placed by edits, or read where no markup ends before it.
    std::unordered_map<const Node*, Spacing> placedSpacing;
    // Every node's original text is known (see FileText::text).
    bool layoutKnown = false;

    // Interning (tree/Interning.cpp): the document's strings, each once; the name records.
    InternedStrings strings;
    NameRecords names;
    // The shapes of implied attributes by their names' record indices.
    std::unordered_map<std::string, std::uint32_t> shapes;

    // The DTD (tree/Entities.cpp): libxml2's document holding the DTD that the parser read, for
    // entity declarations, and the content of each internal entity as first replayed.
    xmlDocPtr dtd = nullptr;
    std::unordered_map<std::string_view, Node*> entityContent;
    // Its general entities by name, made at the first lookup: libxml2's table stops growing,
    // so that a lookup among many entities would walk long chains.
    mutable std::unordered_map<std::string_view, const xmlEntity*> entityIndex;
    mutable bool entityIndexMade = false;

    // Caches of lists (tree/Indexes.h): what ChildCount and ChildAt know of one child list,
    // the index of one parent's children by name, the index of one element's attributes.
    ListPlace listPlace;
    std::unique_ptr<ChildIndex> childIndex;
    const Node* searchedParent = nullptr; // the parent of the last search without an index
    const Node* attrIndexOwner = nullptr;
    std::unordered_map<AttrKey, Attr*, AttrKeyHash> attrIndex;
    // The declarations of an element that has many, looked up by tree/Namespaces.cpp: by
    // prefix, and the first with a prefix of each namespace. Inserting a declaration adds to
    // its element's index; removing or renaming one drops the index.
    struct DeclarationIndex {
        std::unordered_map<std::string_view, Attr*> byPrefix;
        std::unordered_map<std::string_view, Attr*> byUri;
        void Add(const DocumentState& doc, Attr* declaration);
    };
    mutable std::unordered_map<const Node*, DeclarationIndex> declarationIndexes;

    // The one way each of an attribute's value and name changes, so that what is kept about
    // attributes stays right.
    // Its value becomes raw (as Attr::raw holds values), which a save writes anew. The index by
    // name stays: the name is the same.
    void SetAttributeValue(Attr* attr, TextRef raw) noexcept {
        attr->raw = raw;
        attr->valueChanged = true;
    }
    // Its name becomes name. Where it is in a start tag (element, null for a clone not in
    // use), the tag is written anew and the index of the tag's names is dropped.
    void RenameAttribute(Node* element, Attr* attr, const QName* name) noexcept {
        attr->name = name;
        if (element == nullptr)
            return;
        if (element == attrIndexOwner)
            attrIndexOwner = nullptr;
        if (attr->declaration)
            declarationIndexes.erase(element);
        StartTagRewritten(element);
    }

    // The entity budget (load/DeclarationLimits): what each internal general entity expands
    // to, and what the references in the content replay in all, as the open counted them.
    // Edits that attach references add theirs, and clearing content takes its records' off
    // (edit/Attach); content cleared unread takes nothing off, so the total errs only high.
    std::unordered_map<std::string, std::uint64_t> entityExpansions;
    std::uint64_t entityReplay = 0;
};

// Marks the Saving phase while it lives: made by the thread that reads the tree beside the
// serialiser, in the Placed or Edited phase.
class SavingPhase {
public:
    explicit SavingPhase(const DocumentState& doc) noexcept : FDoc(doc) {
        assert(doc.Loaded() && !doc.Saving() && "a save starts from a loaded document");
        FDoc.saving.store(true, std::memory_order_relaxed);
    }
    SavingPhase(const SavingPhase&) = delete;
    SavingPhase& operator=(const SavingPhase&) = delete;
    ~SavingPhase() { FDoc.saving.store(false, std::memory_order_relaxed); }

private:
    const DocumentState& FDoc;
};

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

} // namespace xmldoc::detail
