#pragma once

#include "shared/FlatTable.h"
#include "tree/Records.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace xmldoc::detail {

// The tables behind DocumentState::Intern and DocumentState::Name (tree/Interning.cpp): each
// string once, and each name record once, so that names compare by address.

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
using InternedStrings = FlatTable<InternedString, InternedStringHash>;

// A name record, found by the addresses of its interned qualified name and namespace name.
struct NameEntry {
    std::uint32_t record = 0;
    bool Empty() const noexcept { return record == 0; }
    const QName* Name() const noexcept { return static_cast<const QName*>(RecordAt(record)); }
    static std::uint64_t Hash(const char* qualified, const char* uri) noexcept {
        return MixHash(reinterpret_cast<std::uintptr_t>(qualified) * 31 +
                       reinterpret_cast<std::uintptr_t>(uri));
    }
};
struct NameEntryHash {
    std::uint64_t operator()(const NameEntry& entry) const noexcept {
        return NameEntry::Hash(entry.Name()->qualified.data(), entry.Name()->uri.data());
    }
};
using NameRecords = FlatTable<NameEntry, NameEntryHash>;

} // namespace xmldoc::detail
