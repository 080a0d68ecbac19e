/*
 * Finds children by position or name, and attributes by name, keeping what one call learnt for the
 * next. The caches cover one parent or element at a time, so turning to another replaces what was
 * kept. ChildAt goes through ChildCount, which sets up the listPlace they share. ListEdited must
 * hear of a change to a child list, or the answers would be those of the old list.
 */
#include "tree/Tree.h"

#include "tree/ContentView.h"

#include <cassert>

namespace xmldoc::detail {

std::size_t DocumentState::ChildCount(Node* parent) {
    assert(!Saving() && "a save reads no cache that fills");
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

// Walks on from the child reached last unless that lies past index, else from the first, and turns
// to the end when that is nearer. With 100 children and position 10 remembered, index 90 is 80
// steps ahead but 9 from the end, so it is reached backwards.
Node* DocumentState::ChildAt(Node* parent, std::size_t index) {
    const std::size_t count = ChildCount(parent);
    if (index >= count)
        return nullptr;
    std::size_t position = 0;
    Node* child = parent->first;
    // The child is null when the list was empty as it was counted and has been appended to since:
    // the walk must then start at parent->first.
    if (listPlace.index <= index && listPlace.child != nullptr)
        position = listPlace.index, child = listPlace.child;
    if (index - position > count - 1 - index) {
        // Nearer the end: walked from there.
        position = count - 1;
        child = parent->Last();
        for (; position > index; --position)
            child = child->Prev();
    }
    for (; position < index; ++position)
        child = child->next;
    listPlace.index = index;
    listPlace.child = child;
    return child;
}

const ChildIndex* DocumentState::IndexFor(const Node* parent, bool force) {
    assert(!parent->childrenImplied && "implied children are made before they are indexed");
    assert(!Saving() && "a save reads no cache that fills");
    if (childIndex && childIndex->parent == parent)
        return childIndex.get();
    // A first search only notes the parent, and a search of another one in between starts this
    // over; force skips the wait.
    if (searchedParent != parent && !force) {
        searchedParent = parent;
        return nullptr;
    }
    auto index = std::make_unique<ChildIndex>(parent);
    for (Node* child = parent->first; child != nullptr; child = child->next) {
        // One such child leaves the parent without an index, and childIndex as it was, since the
        // new index is still local.
        if (child->kind == NodeKind::ProcessingInstruction || child->kind == NodeKind::EntityRef)
            return nullptr;
        if (child->kind == NodeKind::Element)
            index->Add(child);
    }
    childIndex = std::move(index);
    return childIndex.get();
}

// Add a:x, b:x and b:x in turn, with a and b in different namespaces: the entry holds the first,
// the second goes into FMore[0] with more set to 1, and FListed turns the third away.
void ChildIndex::Add(Node* element) {
    const QName* name = element->name;
    const char* local = name->local.data();
    Entry* entry = EntryOf(local);
    if (entry == nullptr) {
        FByLocalName.Add(HashOf(local), {local, element, 0});
        return;
    }
    if (entry->first->name == name)
        return;
    const auto same = [name](const Listed& listed) { return listed.name == name; };
    if (FListed.Find(HashOf(name), same) != nullptr)
        return;
    if (entry->more == 0) {
        FMore.emplace_back();
        entry->more = static_cast<std::uint32_t>(FMore.size());
    }
    FMore[entry->more - 1].push_back(element);
    FListed.Add(HashOf(name), {name});
}

Attr* DocumentState::FindAttr(Node* element, const QName* name) {
    assert(!Saving() && "a save reads no cache that fills");
    MakeImpliedAttributes(element);
    constexpr std::uint32_t kWorthAnIndex = 16;
    // The prefix plays no part, so name may be another record than the attribute's, but its
    // strings must be interned in this document.
    const auto matches = [name](const Attr* attr) {
        return !attr->declaration && attr->name->local.data() == name->local.data() &&
               attr->name->uri.data() == name->uri.data();
    };
    if (element->AttrRecordCount() < kWorthAnIndex) {
        for (Attr* attr : element->AttributeRecords())
            if (matches(attr))
                return attr;
        return nullptr;
    }
    if (element != attrIndexOwner) {
        attrIndex.clear();
        for (Attr* attr : element->AttributeRecords())
            if (!attr->declaration)
                attrIndex.emplace(AttrKey{attr->name->local.data(), attr->name->uri.data()}, attr);
        attrIndexOwner = element;
    }
    const auto found = attrIndex.find(AttrKey{name->local.data(), name->uri.data()});
    return found != attrIndex.end() ? found->second : nullptr;
}

void DocumentState::ListEdited(Node* node, Edit what, Node* appended) {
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
        // A child of another kind, text included, falls through and drops the index; IndexFor
        // builds none over processing instructions or entity references.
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
    // Edits that take turns with single unforced searches thus never pay for building an index.
    if (node == searchedParent)
        searchedParent = nullptr;
}

} // namespace xmldoc::detail
