#pragma once

#include <cstdint>
#include <libxml/tree.h>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// The DTD's entities and declared attribute types, read through the libxml2 document that
// holds the DTD the parser read (DocumentState::dtd; tree/Entities.cpp).

// The characters that the entity references of a document of this size may expand to: in its
// text, all replays together; in one attribute value, when it is read.
constexpr std::uint64_t ExpansionLimit(std::uint64_t documentBytes) noexcept {
    // Every document may expand to this much, and larger ones to ten times their size.
    constexpr std::uint64_t kMinimumExpansion = 10'000'000;
    constexpr std::uint64_t kExpansionPerByte = 10;
    return kMinimumExpansion + kExpansionPerByte * documentBytes;
}

// The sentence that refuses what takes references past limit: what, up to the characters it
// expands to, then those characters and how far past limit they are.
std::string PastExpansionLimit(const std::string& what, std::uint64_t expanded,
                               std::uint64_t limit);

enum class Expansion { Done, TooLarge, TooDeep };

// Appends an attribute value, as the parser hands values over, with its references expanded
// through the general entities that dtd declares (attribute-value normalisation). Stops with
// TooLarge once more than limit characters were appended, with TooDeep when references nest
// too deeply; what was appended then is incomplete.
Expansion AppendExpanded(xmlDocPtr dtd, std::string_view raw, std::size_t limit, std::string& out);

// The replacement text of a general entity that dtd declares; null when it is not declared, or
// is external (nothing outside the file is ever read).
const char* EntityReplacement(xmlDocPtr dtd, std::string_view name, bool* external = nullptr);

// True when the DTD that dtdHolder holds declares the attribute (prefix "" for none) of element
// with a type whose values the parser normalises (any type but CDATA).
bool DeclaresTokenizedAttribute(xmlDocPtr dtdHolder, std::string_view element,
                                std::string_view prefix, std::string_view local);

} // namespace xmldoc::detail
