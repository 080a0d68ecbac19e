/*
 * Keeps one copy of a string and one record for a qualified name with its namespace, so that
 * equality is a comparison of addresses. Intern looks by content, through FindInterned, and copies
 * only what is new. Name interns both strings first, then looks for the record by their addresses.
 */
#include "tree/Tree.h"

#include "shared/Names.h"

#include <cassert>
#include <cstring>

namespace xmldoc::detail {

std::string_view DocumentState::Intern(std::string_view text) {
    assert(!Saving() && "a save adds no strings");
    if (const char* found = FindInterned(text))
        return {found, text.size()};
    // Even the empty string gets an address of its own, so that every name compares by address.
    auto* copy = static_cast<char*>(Allocate(text.size() + 1, 1));
    // An empty view may hold a null pointer, which memcpy must not be given.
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
    const std::uint64_t hash = NameEntry::Hash(storedName.data(), storedUri.data());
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
    // With one uri, "a:x" and "b:x" are two records, yet their local and uri share addresses,
    // which is what FindAttr compares.
    name->prefix = Intern(parts.prefix);
    name->local = Intern(parts.local);
    // Added only once filled, since the table's hash reads qualified and uri through the record.
    names.Add(hash, {RecordIndex(name)});
    return name;
}

} // namespace xmldoc::detail
