#include "tree/Tree.h"

#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/ContentView.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/valid.h>
#include <limits>
#include <new>

namespace xmldoc::detail {

DocumentState::DocumentState(std::uint64_t expectedBytes)
    : arena(expectedBytes / 2), records(expectedBytes, true) {
    document = NewNode(NodeKind::Document);
}

DocumentState::~DocumentState() {
    if (dtd != nullptr)
        xmlFreeDoc(dtd);
}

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
        void* block = arena.Allocate(size + alignment);
        if (block == nullptr)
            throw std::bad_alloc();
        return aligned(static_cast<char*>(block));
    }
    char* at = poolCursor != nullptr ? aligned(poolCursor) : nullptr;
    if (at == nullptr || at + size > poolLimit) {
        auto* block = static_cast<char*>(arena.Allocate(kPoolBlock));
        if (block == nullptr)
            throw std::bad_alloc();
        poolLimit = block + kPoolBlock;
        at = aligned(block);
    }
    poolCursor = at + size;
    return at;
}

Node* DocumentState::NewNode(NodeKind kind) {
    Node* node = MakeRecord<Node>();
    node->kind = kind;
    return node;
}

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
    auto* copy = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return RefTo({copy, text.size()});
}

TextRef DocumentState::RefTo(std::string_view text) {
    if (text.empty())
        return {};
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw EOleException("A text of more than 4 GB cannot be held", DOM_E_VALUE_TOO_LARGE);
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const auto fileStart = reinterpret_cast<std::uintptr_t>(file.text.data());
    const std::uintptr_t at = start - fileStart;
    const bool inFile =
        !file.text.empty() && start >= fileStart && at + text.size() <= file.text.size();
    if (inFile && at + text.size() <= TextRef::kStored)
        return {static_cast<std::uint32_t>(at), size};
    if (storedTexts.size() >= TextRef::kStored)
        throw std::bad_alloc();
    storedTexts.push_back(text.data());
    return {static_cast<std::uint32_t>(storedTexts.size() - 1) | TextRef::kStored, size};
}

std::string_view DocumentState::Intern(std::string_view text) {
    if (const char* found = FindInterned(text))
        return {found, text.size()};
    // Even the empty string gets an address of its own, so that every name compares by address.
    auto* copy = static_cast<char*>(Allocate(text.size() + 1, 1));
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return strings.Add(InternedStringHash::Of(text), {copy, text.size()}).View();
}

const char* DocumentState::FindInterned(std::string_view text) const {
    const InternedString* found =
        strings.Find(InternedStringHash::Of(text),
                     [text](const InternedString& string) { return string.View() == text; });
    return found != nullptr ? found->chars : nullptr;
}

const QName* DocumentState::Name(std::string_view qualified, std::string_view uri) {
    const std::string_view storedName = Intern(qualified);
    const std::string_view storedUri = Intern(uri);
    const std::uint64_t hash = NameHash(storedName.data(), storedUri.data());
    const auto same = [&](const NameEntry& entry) {
        return entry.Name()->qualified.data() == storedName.data() &&
               entry.Name()->uri.data() == storedUri.data();
    };
    if (const NameEntry* found = names.Find(hash, same))
        return found->Name();
    QName* name = MakeRecord<QName>();
    name->qualified = storedName;
    name->uri = storedUri;
    const QualifiedNameParts parts = SplitQualifiedName(qualified);
    name->prefix = Intern(parts.prefix);
    name->local = Intern(parts.local);
    names.Add(hash, {RecordIndex(name)});
    return name;
}

void DocumentState::Append(Node* parent, Node* child) noexcept {
    assert(!parent->textImplied && !parent->childrenImplied &&
           "implied content is made before anything joins it");
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr)
        parent->last->next = child;
    else
        parent->first = child;
    parent->last = child;
}

void DocumentState::Unlink(Node* node) noexcept {
    Node* parent = node->parent;
    if (parent == nullptr)
        return;
    (node->prev != nullptr ? node->prev->next : parent->first) = node->next;
    (node->next != nullptr ? node->next->prev : parent->last) = node->prev;
    node->parent = node->prev = node->next = nullptr;
}

void DocumentState::InsertBefore(Node* next, Node* node) noexcept {
    Node* parent = next->parent;
    node->parent = parent;
    node->next = next;
    node->prev = next->prev;
    (next->prev != nullptr ? next->prev->next : parent->first) = node;
    next->prev = node;
}

std::uint32_t* DocumentState::NewLinkBlock(std::uint32_t capacity) {
    static_assert(sizeof(AttrLink) == sizeof(std::uint32_t) &&
                  sizeof(NameLink) == sizeof(AttrLink));
    constexpr std::size_t step = std::size_t{1} << kRecordStepShift;
    const std::size_t size =
        (sizeof(std::uint32_t) * (std::size_t{1} + capacity) + step - 1) & ~(step - 1);
    auto* block = static_cast<std::uint32_t*>(records.Allocate(size));
    if (block == nullptr)
        throw std::bad_alloc();
    *block = capacity;
    return block;
}

void DocumentState::ReserveAttrs(Node* element, std::uint32_t capacity) {
    MakeImpliedAttributes(element);
    if (capacity <= element->attrs.Capacity())
        return;
    std::uint32_t* block = NewLinkBlock(capacity);
    if (element->attrs.count != 0)
        std::memcpy(block + 1, element->attrs.Items(), sizeof(AttrLink) * element->attrs.count);
    element->attrs.block = RecordIndex(block);
}

std::uint32_t DocumentState::ShapeFor(std::span<const QName* const> attributeNames) {
    std::string key;
    key.reserve(attributeNames.size() * sizeof(std::uint32_t));
    for (const QName* name : attributeNames) {
        const NameLink link(const_cast<QName*>(name));
        key.append(reinterpret_cast<const char*>(&link), sizeof link);
    }
    if (const auto found = shapes.find(key); found != shapes.end())
        return found->second;
    std::uint32_t* shape = NewLinkBlock(static_cast<std::uint32_t>(attributeNames.size()));
    std::memcpy(shape + 1, key.data(), key.size());
    return shapes.emplace(std::move(key), RecordIndex(shape)).first->second;
}

void DocumentState::MakeImpliedAttributes(Node* element) {
    MakeImpliedAttributes(element, StartTag(element));
}

void DocumentState::MakeImpliedAttributes(Node* element, std::string_view startTag) {
    if (!element->attrsImplied)
        return;
    const std::span<const NameLink> implied = ImpliedNames(element);
    std::vector<Attr*> made;
    made.reserve(implied.size());
    ForEachWrittenAttribute(
        startTag, [&](std::string_view, std::string_view text, std::string_view) {
            Attr* attr = NewAttr(implied[made.size()], RefTo(LiteralOf(text)), false);
            attr->originalText = RefTo(text);
            made.push_back(attr);
        });
    const AttrList shape = element->attrs;
    element->attrs = {0, 0};
    element->attrsImplied = false;
    try {
        ReserveAttrs(element, static_cast<std::uint32_t>(made.size()));
    } catch (...) {
        element->attrs = shape;
        element->attrsImplied = true;
        throw;
    }
    for (Attr* attr : made)
        InsertAttr(element, attr);
}

void DocumentState::InsertAttr(Node* element, Attr* attr) {
    MakeImpliedAttributes(element);
    if (attr->name->qualified == "xml:space")
        spaceAttributes = true;
    if (attr->declaration && element->declCount == std::numeric_limits<std::uint16_t>::max())
        throw EOleException("An element cannot hold more namespace declarations",
                            DOM_E_VALUE_TOO_LARGE);
    if (element->attrs.count == element->attrs.Capacity())
        ReserveAttrs(element, element->attrs.Capacity() * 2 + 4);
    AttrLink* items = element->attrs.Items();
    std::uint32_t at = element->attrs.count;
    if (attr->declaration) {
        at = element->declCount++;
        std::memmove(items + at + 1, items + at, sizeof(AttrLink) * (element->attrs.count - at));
    }
    items[at] = attr;
    ++element->attrs.count;
    if (element == attrIndexOwner && !attr->declaration)
        attrIndex.emplace(NameKey{attr->name->local.data(), attr->name->uri.data()}, attr);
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

void DocumentState::RemoveAttrAt(Node* element, std::uint32_t index) noexcept {
    if (element == attrIndexOwner)
        attrIndexOwner = nullptr;
    AttrLink* items = element->attrs.Items();
    Attr* attr = items[index];
    std::memmove(items + index, items + index + 1,
                 sizeof(AttrLink) * (element->attrs.count - index - 1));
    --element->attrs.count;
    if (attr->declaration) {
        --element->declCount;
        declarationIndexes.erase(element);
    }
}

namespace {

// The node, and what holds it, no longer read as the file wrote them.
void Rewritten(Node* node) noexcept {
    for (; node != nullptr && !node->changed; node = node->parent)
        node->changed = true;
}

} // namespace

void DocumentState::ContentRewritten(Node* element) noexcept {
    Rewritten(element);
}

void DocumentState::StartTagRewritten(Node* element) noexcept {
    element->tagChanged = true;
    Rewritten(element);
}

void DocumentState::Edited(Node* node, Edit what, Node* appended) {
    modified = true;
    if (what == Edit::StartTag) {
        StartTagRewritten(node);
        return;
    }
    Rewritten(node);
    if (node == listPlace.parent) {
        // At the end, no position changes.
        if (what == Edit::Appended)
            ++listPlace.count;
        else
            listPlace.parent = nullptr;
    }
    const bool indexed = childIndex && childIndex->parent == node;
    if (what == Edit::Appended) {
        // At the end, no position changes: only the index must take an element in.
        if (!indexed)
            return;
        if (appended->kind == NodeKind::Element) {
            try {
                childIndex->Add(appended);
            } catch (...) {
                childIndex.reset(); // only a cache
            }
            return;
        }
    }
    if (indexed)
        childIndex.reset();
    if (node == searchedParent)
        searchedParent = nullptr;
}

void DocumentState::MakeImpliedText(Node* element, TextRef where) {
    if (!element->textImplied)
        return;
    Node* text = NewNode(NodeKind::Text);
    text->value = text->original =
        where.empty() ? RefTo(ContentView(*this, *element).WrittenContent()) : where;
    element->textImplied = false;
    Append(element, text);
}

Node* DocumentState::RootElement() const noexcept {
    for (Node* node = document->first; node != nullptr; node = node->next)
        if (node->kind == NodeKind::Element)
            return node;
    return nullptr;
}

std::size_t DocumentState::ChildCount(Node* parent) {
    assert(!ContentView(*this, *parent).ContentInBytes() &&
           "implied content is made before its children are counted");
    if (parent != listPlace.parent) {
        std::size_t count = 0;
        for (const Node* child = parent->first; child != nullptr; child = child->next)
            ++count;
        listPlace = {parent, count, 0, parent->first};
    }
    return listPlace.count;
}

Node* DocumentState::ChildAt(Node* parent, std::size_t index) {
    const std::size_t count = ChildCount(parent);
    if (index >= count)
        return nullptr;
    std::size_t position = 0;
    Node* child = parent->first;
    if (listPlace.index <= index && listPlace.child != nullptr)
        position = listPlace.index, child = listPlace.child;
    if (index - position > count - 1 - index) {
        // Nearer the end: walked from there.
        position = count - 1;
        child = parent->last;
        for (; position > index; --position)
            child = child->prev;
    }
    for (; position < index; ++position)
        child = child->next;
    listPlace.index = index;
    listPlace.child = child;
    return child;
}

const DocumentState::ChildIndex* DocumentState::IndexFor(const Node* parent, bool force) {
    assert(!parent->childrenImplied && "implied children are made before they are indexed");
    if (childIndex && childIndex->parent == parent)
        return childIndex.get();
    if (searchedParent != parent && !force) {
        searchedParent = parent;
        return nullptr;
    }
    auto index = std::make_unique<ChildIndex>(parent);
    for (Node* child = parent->first; child != nullptr; child = child->next) {
        if (child->kind == NodeKind::ProcessingInstruction || child->kind == NodeKind::EntityRef)
            return nullptr;
        if (child->kind == NodeKind::Element)
            index->Add(child);
    }
    childIndex = std::move(index);
    return childIndex.get();
}

void DocumentState::ChildIndex::Add(Node* element) {
    const char* local = element->name->local.data();
    Entry* entry = EntryOf(local);
    if (entry == nullptr) {
        FByLocalName.Add(HashOf(local), {local, element, 0});
        return;
    }
    if (entry->more == 0) {
        FMore.emplace_back();
        entry->more = static_cast<std::uint32_t>(FMore.size());
    }
    FMore[entry->more - 1].push_back(element);
}

Attr* DocumentState::FindAttr(Node* element, const QName* name) {
    MakeImpliedAttributes(element);
    constexpr std::uint32_t kWorthAnIndex = 16;
    const auto matches = [name](const Attr* attr) {
        return !attr->declaration && attr->name->local.data() == name->local.data() &&
               attr->name->uri.data() == name->uri.data();
    };
    if (element->attrs.count < kWorthAnIndex) {
        for (Attr* attr : element->AttributeRecords())
            if (matches(attr))
                return attr;
        return nullptr;
    }
    if (element != attrIndexOwner) {
        attrIndex.clear();
        for (Attr* attr : element->AttributeRecords())
            if (!attr->declaration)
                attrIndex.emplace(NameKey{attr->name->local.data(), attr->name->uri.data()}, attr);
        attrIndexOwner = element;
    }
    const auto found = attrIndex.find(NameKey{name->local.data(), name->uri.data()});
    return found != attrIndex.end() ? found->second : nullptr;
}

const Node* DocumentState::EntityContent(std::string_view name) const {
    const auto found = entityContent.find(name);
    return found != entityContent.end() ? found->second : nullptr;
}

namespace {

const char* ReplacementOf(const xmlEntity* entity, bool* external) {
    if (external != nullptr)
        *external = false;
    if (entity == nullptr)
        return nullptr;
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
        entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        if (external != nullptr)
            *external = true;
        return nullptr;
    }
    return entity->content != nullptr ? AsChars(entity->content) : "";
}

const xmlEntity* EntityOf(xmlDocPtr dtd, std::string_view name) {
    if (dtd == nullptr)
        return nullptr;
    const std::string copy(name);
    return xmlGetDocEntity(dtd, AsXmlChars(copy.c_str()));
}

} // namespace

const xmlEntity* DocumentState::FindEntity(std::string_view name) const {
    // The index holds the internal subset's; the parser reads no external one.
    if (dtd == nullptr || dtd->intSubset == nullptr || dtd->intSubset->entities == nullptr ||
        dtd->extSubset != nullptr)
        return EntityOf(dtd, name);
    if (!entityIndexMade) {
        entityIndexMade = true;
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->intSubset->entities),
            [](void* payload, void* index, const xmlChar* entityName) {
                static_cast<decltype(entityIndex)*>(index)->emplace(
                    View(entityName), static_cast<const xmlEntity*>(payload));
            },
            &entityIndex);
    }
    const auto found = entityIndex.find(name);
    return found != entityIndex.end() ? found->second : EntityOf(dtd, name); // predefined
}

const char* DocumentState::EntityReplacement(std::string_view name, bool* external) const {
    return ReplacementOf(FindEntity(name), external);
}

const char* EntityReplacement(xmlDocPtr dtd, std::string_view name, bool* external) {
    return ReplacementOf(EntityOf(dtd, name), external);
}

std::string DocumentState::AsReloaded(const Node* element, const QName* attr,
                                      std::string raw) const {
    if (!DeclaresTokenizedAttribute(dtd, element->name->qualified, attr->prefix, attr->local))
        return raw;
    return CollapseSpaces(raw);
}

bool DeclaresTokenizedAttribute(xmlDocPtr dtdHolder, std::string_view element,
                                std::string_view prefix, std::string_view local) {
    if (dtdHolder == nullptr || dtdHolder->intSubset == nullptr)
        return false;
    // The DTD keys an attribute by its element's name as written and its own prefix and local
    // name.
    const std::string elementName(element);
    const std::string localName(local);
    const std::string prefixName(prefix);
    const xmlAttributePtr declared = xmlGetDtdQAttrDesc(
        dtdHolder->intSubset, AsXmlChars(elementName.c_str()), AsXmlChars(localName.c_str()),
        prefixName.empty() ? nullptr : AsXmlChars(prefixName.c_str()));
    return declared != nullptr && declared->atype != XML_ATTRIBUTE_CDATA;
}

namespace {

constexpr int kMaxEntityDepth = 40;

// replacement: the replacement text of a general entity by name, null where there is none.
template <typename Replacement>
Expansion AppendExpandedFrom(const Replacement& replacementOf, std::string_view raw,
                             std::size_t end, std::string& out, int depth) {
    if (depth > kMaxEntityDepth)
        return Expansion::TooDeep;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t ampersand = std::min(raw.find('&', at), raw.size());
        const std::size_t literal = out.size();
        out.append(raw.substr(at, ampersand - at));
        // White space that an entity's replacement text holds becomes a space.
        if (depth > 0)
            for (std::size_t i = literal; i < out.size(); ++i)
                if (IsXmlSpace(out[i]))
                    out[i] = ' ';
        if (ampersand == raw.size())
            break;
        const auto close = raw.find(';', ampersand);
        if (close == std::string_view::npos) {
            out.append(raw.substr(ampersand));
            break;
        }
        const std::string_view reference = raw.substr(ampersand + 1, close - ampersand - 1);
        at = close + 1;
        if (reference.starts_with('#')) {
            AppendUtf8(CharacterReference(reference.substr(1)), out);
        } else if (const char* replacement = replacementOf(reference)) {
            if (const Expansion inner =
                    AppendExpandedFrom(replacementOf, replacement, end, out, depth + 1);
                inner != Expansion::Done)
                return inner;
        }
        if (out.size() > end)
            return Expansion::TooLarge;
    }
    return Expansion::Done;
}

} // namespace

Expansion AppendExpanded(xmlDocPtr dtd, std::string_view raw, std::size_t limit, std::string& out) {
    return AppendExpandedFrom(
        [dtd](std::string_view name) { return EntityReplacement(dtd, name); }, raw,
        out.size() + limit, out, 0);
}

std::string DocumentState::ExpandValue(std::string_view raw) const {
    if (raw.find('&') == std::string_view::npos)
        return std::string(raw);
    std::string value;
    // The load refused a value past it; an edit adds no references.
    const std::uint64_t limit = ExpansionLimit(file.bytes.size());
    const auto replacementOf = [this](std::string_view name) { return EntityReplacement(name); };
    switch (AppendExpandedFrom(replacementOf, raw, static_cast<std::size_t>(limit), value, 0)) {
    case Expansion::Done:
        return value;
    case Expansion::TooLarge:
        throw EOleException("The value expands to more than " + std::to_string(limit) +
                                " characters",
                            DOM_E_VALUE_TOO_LARGE);
    case Expansion::TooDeep:
        break;
    }
    throw EOleException("Entity references are nested too deeply", DOM_E_VALUE_TOO_LARGE);
}

bool PreservesSpace(std::string_view xmlSpaceValue, bool inherited) noexcept {
    return xmlSpaceValue == "preserve" ? true : xmlSpaceValue == "default" ? false : inherited;
}

bool IsInTree(const Node* node) noexcept {
    for (; node != nullptr; node = node->parent)
        if (node->kind == NodeKind::Document)
            return true;
    return false;
}

} // namespace xmldoc::detail
