#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xmldoc::detail {

// A hash table of small entries in one array, probed in order from the slot the hash picks:
// a document of a million distinct names pays a few bytes a name in it, not a node, a
// bucket and an allocation each. An Entry is empty when Empty() says so (a default Entry
// must be); HashOf gives an entry's hash again when the table grows. Entries stay until the
// table goes.
template <typename Entry, typename HashOf> class FlatTable {
public:
    std::size_t Size() const noexcept { return FCount; }

    // The entry with this hash that matches says so, or null.
    template <typename Matches> Entry* Find(std::uint64_t hash, Matches matches) {
        if (FSlots.empty())
            return nullptr;
        for (std::size_t slot = hash & FMask;; slot = (slot + 1) & FMask) {
            Entry& entry = FSlots[slot];
            if (entry.Empty())
                return nullptr;
            if (matches(entry))
                return &entry;
        }
    }
    template <typename Matches> const Entry* Find(std::uint64_t hash, Matches matches) const {
        return const_cast<FlatTable*>(this)->Find(hash, matches);
    }

    // Adds an entry that Find does not find; raises std::bad_alloc.
    Entry& Add(std::uint64_t hash, const Entry& entry) {
        // At most half full, so that a search ends soon at an empty slot.
        if ((FCount + 1) * 2 > FSlots.size())
            Grow();
        ++FCount;
        return Place(hash, entry);
    }

private:
    Entry& Place(std::uint64_t hash, const Entry& entry) {
        std::size_t slot = hash & FMask;
        while (!FSlots[slot].Empty())
            slot = (slot + 1) & FMask;
        FSlots[slot] = entry;
        return FSlots[slot];
    }

    void Grow() {
        std::vector<Entry> old(std::max<std::size_t>(16, FSlots.size() * 2));
        old.swap(FSlots);
        FMask = FSlots.size() - 1;
        for (const Entry& entry : old)
            if (!entry.Empty())
                Place(HashOf()(entry), entry);
    }

    std::vector<Entry> FSlots;
    std::size_t FMask = 0;
    std::size_t FCount = 0;
};

// Mixes an address or a hash into a table's hash: neighbouring addresses land apart.
inline std::uint64_t MixHash(std::uint64_t value) noexcept {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    return value;
}

// The hash of three addresses, for caches that find a name by the addresses of its parts.
inline std::uint64_t HashOfAddresses(const void* a, const void* b, const void* c) noexcept {
    const auto address = [](const void* pointer) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
    };
    return address(a) * 0x9E3779B97F4A7C15ull ^ address(b) * 0xC2B2AE3D27D4EB4Full ^
           address(c) * 0x165667B19E3779F9ull;
}

} // namespace xmldoc::detail
