/*
 * Builds and alters the tree of an XML document, keeping nodes, attributes and texts in arenas and
 * leaving in the file's text whatever can be read from there. Attributes and text may stay
 * implied, as a shape or a flag, until a caller needs records; the functions that make them reread
 * the start tag or content the element was loaded from. Changes to the tree and marking it as
 * changed are separate steps: Append, Unlink and InsertAttr move links, while Edited sets the
 * flags that make a save write nodes anew. A node's surrounding whitespace is either worked out
 * from its place in the file or held in placedSpacing, and two flags on the node say which. The
 * document starts in Loading, LayoutPlaced ends that phase, and edits are accepted only
 * afterwards.
 */
#include "tree/Tree.h"

#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/ContentView.h"
#include "xmldoc/Errors.h"

#include <cassert>
#include <cstring>
#include <limits>
#include <new>

namespace xmldoc::detail {

DocumentState::DocumentState(std::uint64_t expectedBytes)
    : arena(expectedBytes / 2), records(expectedBytes, true) {
    document = NewNode(NodeKind::Document);
}

// The DTD belongs to libxml2's allocator, not to the arenas, so it needs its own release. Entity
// pointers taken from it die here too.
DocumentState::~DocumentState() {
    if (dtd != nullptr)
        xmlFreeDoc(dtd);
}

// alignment must be a power of two, because the rounding works by mask: address 13 with alignment
// 8 gives (13 + 7) & ~7 = 16.
void* DocumentState::Allocate(std::size_t size, std::size_t alignment) {
    constexpr std::size_t kPoolBlock = std::size_t{256} << 10;
    constexpr std::size_t kOwnBlock = 4096;
    const auto aligned = [alignment](char* at) {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        return reinterpret_cast<char*>((address + alignment - 1) & ~(alignment - 1));
    };
    // Where every block is its own allocation, each object is one too: the sanitizer then
    // sees every overflow.
    if (!ArenasEnabled() || size >= kOwnBlock) {
        // The extra alignment bytes leave room to move the start forward and still hold size
        // bytes.
        void* block = arena.Allocate(size + alignment);
        if (block == nullptr)
            throw std::bad_alloc();
        return aligned(static_cast<char*>(block));
    }
    char* at = poolCursor != nullptr ? aligned(poolCursor) : nullptr;
    // What remains of the old block is given up. A request that gets here is below kOwnBlock, so
    // it fits a new block with plenty to spare.
    if (at == nullptr || at + size > poolLimit) {
        auto* block = static_cast<char*>(arena.Allocate(kPoolBlock));
        if (block == nullptr)
            throw std::bad_alloc();
        poolLimit = block + kPoolBlock;
        at = aligned(block);
    }
    // The cursor is left unaligned, and the next request aligns it for itself. Texts kept with
    // alignment 1 therefore lie without gaps.
    poolCursor = at + size;
    return at;
}

Node* DocumentState::NewNode(NodeKind kind) {
    Node* node = MakeRecord<Node>();
    node->kind = kind;
    return node;
}

// The attribute belongs to no element until InsertAttr links it. raw is held as a reference, so
// its text must last as long as the document.
Attr* DocumentState::NewAttr(const QName* name, TextRef raw, bool declaration) {
    Attr* attr = MakeRecord<Attr>();
    attr->name = name;
    attr->raw = raw;
    attr->declaration = declaration;
    return attr;
}

TextRef DocumentState::Keep(std::string_view text) {
    if (text.empty())
        return {};
    // The copy lies outside the file's text, so RefTo registers it in storedTexts.
    auto* copy = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return RefTo({copy, text.size()});
}

// Yields an offset into the file's text where it can, otherwise an index into storedTexts marked
// with kStored. A text of 20 bytes at file offset 100 becomes {100, 20}; the third stored text
// gets at = 2 | kStored. Only the pointer is stored, and the same stored text passed twice gets
// two different references.
TextRef DocumentState::RefTo(std::string_view text) {
    if (text.empty())
        return {};
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw EOleException("A text of more than 4 GB cannot be held", DOM_E_VALUE_TOO_LARGE);
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const auto fileStart = reinterpret_cast<std::uintptr_t>(file.text.data());
    // This wraps around when start lies before the file's text, so it means something only
    // together with the start >= fileStart test below.
    const std::uintptr_t at = start - fileStart;
    const bool inFile =
        !file.text.empty() && start >= fileStart && at + text.size() <= file.text.size();
    // An offset that reached kStored would read as an index, so file text beyond that point is
    // referred to by pointer instead.
    if (inFile && at + text.size() <= TextRef::kStored)
        return {static_cast<std::uint32_t>(at), size};
    // One more index would run into the flag bit.
    if (storedTexts.size() >= TextRef::kStored)
        throw std::bad_alloc();
    storedTexts.push_back(text.data());
    return {static_cast<std::uint32_t>(storedTexts.size() - 1) | TextRef::kStored, size};
}

// Children form a list in which next ends in null, while the first child's prevOrLast points to
// the last child. With A, B and C, A's prevOrLast is C, B's is A and C's is B. This makes
// appending take constant time. The child must not be in another list, as its old links are
// overwritten.
void DocumentState::Append(Node* parent, Node* child) noexcept {
    assert(!parent->textImplied && !parent->childrenImplied &&
           "implied content is made before anything joins it");
    assert((parent->kind == NodeKind::Element || parent->kind == NodeKind::Document) &&
           "only elements and the document have children");
    child->parent = parent;
    child->next = nullptr;
    if (parent->first == nullptr) {
        parent->first = child;
        // An only child is also the last one, so it points to itself.
        child->prevOrLast = child;
        return;
    }
    Node* last = parent->Last();
    last->next = child;
    child->prevOrLast = last;
    parent->first->prevOrLast = child;
}

// Takes the node out with its own children still attached; a node without a parent is left alone.
void DocumentState::Unlink(Node* node) noexcept {
    Node* parent = node->parent;
    if (parent == nullptr)
        return;
    // Read before any link changes, since it is found through the first child, which may be the
    // node itself.
    Node* last = parent->Last();
    Node* next = node->next;
    if (node == parent->first) {
        parent->first = next;
        // The new first child takes over the link to the last. Removing A from A, B leaves B
        // pointing to itself.
        if (next != nullptr)
            next->prevOrLast = last;
    } else {
        // The node after the removed one now points back to prev. Where the removed node was the
        // last, the first child's link to the last becomes prev instead.
        Node* prev = node->prevOrLast;
        prev->next = next;
        (next != nullptr ? next : static_cast<Node*>(parent->first))->prevOrLast = prev;
    }
    node->parent = node->next = node->prevOrLast = nullptr;
}

// next must be a child in a list, since its parent is read from it. Adding at the end is Append's
// work.
void DocumentState::InsertBefore(Node* next, Node* node) noexcept {
    Node* parent = next->parent;
    node->parent = parent;
    node->next = next;
    node->prevOrLast = next->prevOrLast; // the last child where next is the first
    if (next == parent->first)
        parent->first = node;
    else
        next->prevOrLast->next = node;
    next->prevOrLast = node;
}

std::uint32_t* DocumentState::NewLinkBlock(std::uint32_t capacity) {
    static_assert(sizeof(AttrLink) == sizeof(std::uint32_t) &&
                  sizeof(NameLink) == sizeof(AttrLink));
    constexpr std::size_t step = std::size_t{1} << kRecordStepShift;
    // Rounds two header words plus the links up to whole record steps. If a step were 16 bytes, a
    // capacity of 3 would need 20 bytes and take 32.
    const std::size_t size =
        (sizeof(std::uint32_t) * (std::size_t{2} + capacity) + step - 1) & ~(step - 1);
    auto* block = static_cast<std::uint32_t*>(records.Allocate(size));
    if (block == nullptr)
        throw std::bad_alloc();
    block[0] = capacity;
    // The links themselves are not set here; the count of 0 says that none may be read yet.
    block[1] = 0;
    return block;
}

// Grows to exactly the capacity asked for and never shrinks. The old block is not given back to
// the arena.
void DocumentState::ReserveAttrs(Node* element, std::uint32_t capacity) {
    MakeImpliedAttributes(element);
    AttrList& attrs = element->tag.attrs;
    if (capacity <= attrs.Capacity())
        return;
    std::uint32_t* block = NewLinkBlock(capacity);
    // The count and links are read from the old block before attrs.block changes, and SetCount
    // comes after it so that it writes to the new one.
    const std::uint32_t count = attrs.Count();
    if (count != 0)
        std::memcpy(block + 2, attrs.Items(), sizeof(AttrLink) * count);
    attrs.block = RecordIndex(block);
    attrs.SetCount(count);
}

void DocumentState::ImplyAttributes(Node* element,
                                    std::span<const QName* const> attributeNames) {
    assert(element->kind == NodeKind::Element && element->tag.attrs.block == 0 &&
           "only an element without records has implied attributes");
    // The shape is found before the flag is set, so a failed allocation leaves the element without
    // implied attributes.
    element->tag.impliedAttrs = {ShapeFor(attributeNames)};
    element->attrsImplied = true;
}

// The key is the raw bytes of the name links, 4 for each name. The names a, b and b, a thus give
// two different 8-byte keys and two shapes. Many elements can share one shape, so its block must
// not be changed once it is made.
std::uint32_t DocumentState::ShapeFor(std::span<const QName* const> attributeNames) {
    std::string key;
    key.reserve(attributeNames.size() * sizeof(std::uint32_t));
    for (const QName* name : attributeNames) {
        const NameLink link(const_cast<QName*>(name));
        key.append(reinterpret_cast<const char*>(&link), sizeof link);
    }
    if (const auto found = shapes.find(key); found != shapes.end())
        return found->second;
    const auto count = static_cast<std::uint32_t>(attributeNames.size());
    std::uint32_t* shape = NewLinkBlock(count);
    shape[1] = count;
    // The bytes are copied before the key is moved into the map below.
    std::memcpy(shape + 2, key.data(), key.size());
    return shapes.emplace(std::move(key), RecordIndex(shape)).first->second;
}

void DocumentState::MakeImpliedAttributes(Node* element) {
    MakeImpliedAttributes(element, StartTag(element));
}

// Works in two stages: all attribute records are made while the element is still implied, then the
// element is switched over and they are inserted. A failure while making them leaves the element
// as it was.
void DocumentState::MakeImpliedAttributes(Node* element, std::string_view startTag) {
    if (!element->attrsImplied)
        return;
    assert(!Saving() && "a save makes no records");
    const std::span<const NameLink> implied = ImpliedNames(element);
    std::vector<Attr*> made;
    made.reserve(implied.size());
    ForEachWrittenAttribute(
        startTag, [&](std::string_view, std::string_view text, std::string_view) {
            // made.size() is the position of the attribute being visited, because push_back comes
            // last. Names come from the shape and values from the tag, so both must be in the same
            // order.
            Attr* attr = NewAttr(implied[made.size()], RefTo(LiteralOf(text)), false);
            attr->originalText = RefTo(text);
            made.push_back(attr);
        });
    const ImpliedAttrs shape = element->tag.impliedAttrs;
    element->tag.attrs = {0};
    // Cleared before ReserveAttrs and InsertAttr, which call this function again and must then
    // find nothing to do.
    element->attrsImplied = false;
    try {
        ReserveAttrs(element, static_cast<std::uint32_t>(made.size()));
    } catch (...) {
        element->tag.impliedAttrs = shape;
        element->attrsImplied = true;
        throw;
    }
    for (Attr* attr : made)
        InsertAttr(element, attr);
}

// Keeps declarations ahead of the other attributes, with declCount as the boundary. With 2
// declarations among 5 attributes, a new declaration goes to position 2 and moves 3 links up; any
// other attribute goes to the end.
void DocumentState::InsertAttr(Node* element, Attr* attr) {
    MakeImpliedAttributes(element);
    if (attr->name->qualified == "xml:space")
        spaceAttributes = true;
    if (attr->declaration && element->declCount == kMaxDeclarations)
        throw EOleException("An element cannot hold more namespace declarations",
                            DOM_E_VALUE_TOO_LARGE);
    AttrList& attrs = element->tag.attrs;
    // Without room reserved beforehand, the capacity grows 0, 4, 12, 28.
    if (attrs.Count() == attrs.Capacity())
        ReserveAttrs(element, attrs.Capacity() * 2 + 4);
    // Fetched only now, as growing moves the links to another block.
    AttrLink* items = attrs.Items();
    const std::uint32_t count = attrs.Count();
    std::uint32_t at = count;
    if (attr->declaration) {
        at = element->declCount++;
        std::memmove(items + at + 1, items + at, sizeof(AttrLink) * (count - at));
    }
    items[at] = attr;
    attrs.SetCount(count + 1);
    // emplace leaves an existing entry alone, so the earlier of two attributes with the same key
    // stays the one found.
    if (element == attrIndexOwner && !attr->declaration)
        attrIndex.emplace(AttrKey{attr->name->local.data(), attr->name->uri.data()}, attr);
    if (attr->declaration)
        if (const auto indexed = declarationIndexes.find(element);
            indexed != declarationIndexes.end()) {
            try {
                indexed->second.Add(*this, attr);
            } catch (...) {
                declarationIndexes.erase(indexed); // made again when next looked up
                throw;
            }
        }
}

// index counts from the first declaration and must be below the count. The attributes must already
// be records, as implied ones have no links to remove. The Attr itself stays in the arena.
void DocumentState::RemoveAttrAt(Node* element, std::uint32_t index) noexcept {
    if (element == attrIndexOwner)
        attrIndexOwner = nullptr;
    const AttrList& attrs = element->tag.attrs;
    AttrLink* items = attrs.Items();
    // Taken before the move below overwrites its slot.
    Attr* attr = items[index];
    const std::uint32_t count = attrs.Count();
    std::memmove(items + index, items + index + 1, sizeof(AttrLink) * (count - index - 1));
    attrs.SetCount(count - 1);
    if (attr->declaration) {
        --element->declCount;
        declarationIndexes.erase(element);
    }
}

namespace {

// The node, and what holds it, no longer read as the file wrote them.
void Rewritten(Node* node) noexcept {
    // Stops at the first changed node, relying on the rule that everything above a changed node is
    // changed too. Attaching an already changed node therefore requires its new parent to be
    // marked on its own.
    for (; node != nullptr && !node->changed; node = node->parent)
        node->changed = true;
}

} // namespace

void DocumentState::ContentRewritten(Node* element) noexcept {
    Rewritten(element);
}

void DocumentState::StartTagRewritten(Node* element) noexcept {
    // Only this element's tag is written anew; its ancestors are merely marked as changed.
    element->tagChanged = true;
    Rewritten(element);
}

void DocumentState::Edited(Node* node, Edit what, Node* appended) {
    assert(Loaded() && !Saving() && "edits come after the load, and never during a save");
    assert((what != Edit::StartTag || !node->attrsImplied) &&
           "a start tag is edited through its attributes' records");
    modified = true;
    phase = Phase::Edited;
    // Attributes do not affect the child list, so the caches of lists are kept.
    if (what == Edit::StartTag) {
        StartTagRewritten(node);
        return;
    }
    Rewritten(node);
    ListEdited(node, what, appended);
}

void DocumentState::LayoutPlaced(bool known) noexcept {
    assert(InPhase(Phase::Loading) && "the layout is placed once, by the loader");
    // layoutKnown and phase change together, since a known layout does not fit Loading. The assert
    // at the end also requires a known layout to have a file text.
    layoutKnown = known;
    phase = Phase::Placed;
    assert(PhaseHolds());
}

bool DocumentState::PhaseHolds() const noexcept {
    // Whatever the phase, a known layout is in a text, and a save reads a loaded document.
    if ((layoutKnown && file.text.empty()) || (Saving() && phase == Phase::Loading))
        return false;
    switch (phase) {
    case Phase::Loading:
        // Marks of change climb to the top, so looking at the document node covers every node
        // attached to it.
        return !modified && !layoutKnown && !document->changed;
    case Phase::Placed:
        return !modified;
    case Phase::Edited:
        // modified may be false here, as after a successful save.
        break;
    }
    return true;
}

// The node gets its value and original while the element is still marked as implied, so a failed
// allocation before that loses nothing. The flag must be cleared before Append, which asserts it.
void DocumentState::MakeImpliedText(Node* element, TextRef where) {
    if (!element->textImplied)
        return;
    assert(!Saving() && "a save makes no records");
    Node* text = NewNode(NodeKind::Text);
    text->value = where.empty() ? RefTo(ContentView(*this, *element).WrittenContent()) : where;
    SetOriginal(text, text->value);
    element->textImplied = false;
    Append(element, text);
}

// The two parts are chosen separately: one can come from the file while the other was placed by an
// edit.
DocumentState::Spacing DocumentState::SpacingOf(const Node* node) const noexcept {
    const Spacing written = node->leadingAsWritten || node->closingAsWritten
                                ? WrittenSpacing(node)
                                : Spacing{};
    Spacing placed;
    // Most documents place none: a load asks for every node.
    if ((!node->leadingAsWritten || !node->closingAsWritten) && !placedSpacing.empty())
        if (const auto found = placedSpacing.find(node); found != placedSpacing.end())
            placed = found->second;
    return {node->leadingAsWritten ? written.leading : placed.leading,
            node->closingAsWritten ? written.closing : placed.closing};
}

// Works out what whitespace stands in the file, without deciding whether it counts as formatting;
// the node's flags tell that. In "<a>\n  <b/>", b starts at 6, the scan goes back to 3 and finds
// '>' before it, giving {3, 3}. In "x  <b/>" the space follows text, so the result is empty.
DocumentState::Spacing DocumentState::WrittenSpacing(const Node* node) const noexcept {
    const TextRef original = node->original;
    if (original.empty() || !original.InFile())
        return {};
    // Whitespace that ends at end and starts where markup ended, or at the text's start.
    const auto spaceBefore = [this](std::size_t end) -> TextRef {
        std::size_t start = end;
        while (start > 0 && IsXmlSpace(file.text[start - 1]))
            --start;
        if (start == end || (start > 0 && file.text[start - 1] != '>'))
            return {};
        return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
    };
    Spacing written{spaceBefore(original.at), {}};
    if (node->kind == NodeKind::Element) {
        const std::string_view text = Text(original);
        const std::size_t endTag = EndTagStart(text);
        // Without a real end tag at that place, closing stays empty.
        if (endTag != 0 && endTag != std::string_view::npos && text.substr(endTag, 2) == "</")
            written.closing = spaceBefore(original.at + endTag);
    }
    return written;
}

namespace {

// Compares positions, not characters: equal whitespace held elsewhere counts as different and is
// simply stored as placed. Two empty references are the same wherever they point.
bool SameText(TextRef a, TextRef b) noexcept {
    return a.size == b.size && (a.size == 0 || a.at == b.at);
}

} // namespace

// A part that matches the file is only flagged, and any other is stored. If the file has
// whitespace there but the caller passes none, the flag is false and nothing is stored, so the
// node reads as having no formatting.
void DocumentState::SetSpaces(Node* node, TextRef leading, TextRef closing) {
    const Spacing written = WrittenSpacing(node);
    const bool leadingAsWritten = SameText(leading, written.leading);
    const bool closingAsWritten = SameText(closing, written.closing);
    const Spacing placed{leadingAsWritten ? TextRef{} : leading,
                         closingAsWritten ? TextRef{} : closing};
    const auto found = placedSpacing.empty() ? placedSpacing.end() : placedSpacing.find(node);
    if (!placed.leading.empty() || !placed.closing.empty()) {
        // The one step that can fail comes first: the node stays as it was. Clearing a part
        // never gets here without an entry to change in place.
        if (found != placedSpacing.end())
            found->second = placed;
        else
            placedSpacing.emplace(node, placed);
    } else if (found != placedSpacing.end()) {
        placedSpacing.erase(found);
    }
    // Set last, because the emplace above may throw and the flags must still describe the old
    // state then.
    node->leadingAsWritten = leadingAsWritten;
    node->closingAsWritten = closingAsWritten;
}

void DocumentState::SetOriginal(Node* node, TextRef original) {
    // Must be read before original changes, as parts flagged as written are worked out from the
    // old position.
    const Spacing spacing = SpacingOf(node);
    if (!spacing.leading.empty() || !spacing.closing.empty()) {
        // Kept apart while the text it may be read from changes; read from the new text again
        // where it stands there.
        placedSpacing.insert_or_assign(node, spacing);
        node->leadingAsWritten = node->closingAsWritten = false;
        node->original = original;
        // The entry made above lets this call change or erase in place, so it allocates nothing.
        SetSpaces(node, spacing.leading, spacing.closing);
        return;
    }
    // With both flags false, whitespace that happens to stand before the new original is not taken
    // for the node's formatting.
    node->leadingAsWritten = node->closingAsWritten = false;
    node->original = original;
}

void DocumentState::CopyLayout(Node* copy, const Node* from) {
    assert(copy->kind == from->kind);
    // The entry is copied first because only this can fail. Passing a reference into the same map
    // is fine, since unordered_map keeps its elements in place when it grows.
    if (const auto placed = placedSpacing.find(from); placed != placedSpacing.end())
        placedSpacing.insert_or_assign(copy, placed->second);
    // Set directly and not through SetOriginal, as the flags and any placed spacing are taken over
    // along with it.
    copy->original = from->original;
    if (copy->kind == NodeKind::Element)
        copy->tag.size = from->tag.size;
    copy->leadingAsWritten = from->leadingAsWritten;
    copy->closingAsWritten = from->closingAsWritten;
}

Node* DocumentState::RootElement() const noexcept {
    // Comments and other nodes may stand before the element, so the first child is not enough.
    for (Node* node = document->first; node != nullptr; node = node->next)
        if (node->kind == NodeKind::Element)
            return node;
    return nullptr;
}

bool PreservesSpace(std::string_view xmlSpaceValue, bool inherited) noexcept {
    // The match is exact: " preserve" with a leading space is neither value and inherits.
    return xmlSpaceValue == "preserve" ? true : xmlSpaceValue == "default" ? false : inherited;
}

} // namespace xmldoc::detail
