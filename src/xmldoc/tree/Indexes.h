#pragma once

#include "shared/FlatTable.h"
#include "tree/Records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace xmldoc::detail {

// What DocumentState keeps about lists so that finding in them stays cheap
// (tree/Indexes.cpp). Each is only a cache, mended or dropped by the calls that change its list
// (DocumentState::Edited, InsertAttr, RemoveAttrAt, RenameAttribute), and none is touched while
// a save reads.

// The element children of one parent by interned local name, in document order: built when
// the same parent is searched twice, so that finding among many children costs one lookup.
// A search matches by the element's name record alone, and equal names share one record, so
// only the first element of each name can be found: the others are not kept, and a million
// children of one name cost one entry.
class ChildIndex {
public:
    explicit ChildIndex(const Node* indexed) : parent(indexed) {}
    const Node* const parent;

    // The first child element of this interned local name that matches, in document
    // order; null where none does. matches must depend on the element's name record alone.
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
    // Most names occur always with the same namespace: the entry holds the first element of a
    // local name, and only local names that occur again under another name record get a list
    // of the first elements of those records, in document order.
    struct Entry {
        const char* local = nullptr;
        NodeLink first;
        std::uint32_t more = 0; // 1 + its index in FMore, 0 for none
        bool Empty() const noexcept { return local == nullptr; }
    };
    static std::uint64_t HashOf(const void* address) noexcept {
        return MixHash(reinterpret_cast<std::uintptr_t>(address));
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
    // The name records in FMore, so that a name is looked for in one step however many
    // prefixes share a local name.
    struct Listed {
        const QName* name = nullptr;
        bool Empty() const noexcept { return name == nullptr; }
    };
    struct ListedHash {
        std::uint64_t operator()(const Listed& listed) const noexcept {
            return HashOf(listed.name);
        }
    };
    FlatTable<Entry, EntryHash> FByLocalName;
    FlatTable<Listed, ListedHash> FListed;
    std::vector<std::vector<NodeLink>> FMore;
};

// What ChildCount and ChildAt know of one child list: its length and the last child reached by
// position. An edit of the list drops it.
struct ListPlace {
    const Node* parent = nullptr;
    std::size_t count = 0;
    std::size_t index = 0;
    Node* child = nullptr;
};

// The key of an element's attribute in the attribute index: its interned local name and
// namespace name.
struct AttrKey {
    const char* local;
    const char* uri;
    bool operator==(const AttrKey&) const = default;
};
struct AttrKeyHash {
    std::size_t operator()(const AttrKey& key) const noexcept {
        return std::hash<const void*>()(key.local) * 31 + std::hash<const void*>()(key.uri);
    }
};

} // namespace xmldoc::detail
