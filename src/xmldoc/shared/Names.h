#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// A name XML 1.0 with namespaces accepts as an element or attribute name: NCName or
// NCName ":" NCName, in valid UTF-8.
bool IsValidQualifiedName(std::string_view name);
// Valid UTF-8 holding only characters that XML 1.0 allows.
bool IsValidXmlText(std::string_view text);
// Why a name is not one IsValidQualifiedName accepts, in words ("it starts with \"1\"...").
std::string WhyNotAName(std::string_view name);
// Why text is not one IsValidXmlText accepts, in words; empty where it is.
std::string WhyNotXmlText(std::string_view text);
// The first count characters (not bytes) of UTF-8 text, stopping at a line break; a byte that
// is not UTF-8, or a NUL, becomes U+FFFD so that the result is always valid text.
std::string FirstCharactersOfLine(std::string_view text, std::size_t count);
// The code point of a character reference's digits ("65", "x41"); U+FFFD past the last one.
std::uint32_t CharacterReference(std::string_view digits);
// A tokenized attribute value as the parser stores it: spaces trimmed, runs of them made one.
std::string CollapseSpaces(std::string_view value);
// How an attribute value as the parser hands values over (and as the tree stores them) writes a
// literal '&': a character reference, apart from the references to entities.
inline constexpr std::string_view kRawAmpersand = "&#38;";
// A value as attributes hold them: each '&' written as kRawAmpersand.
std::string RawValue(std::string_view value);
// An attribute value as written, as the parser hands such values over: white space
// characters become spaces, character and predefined references their characters
// (kRawAmpersand for '&'), other references stay.
std::string RawValueOfLiteral(std::string_view literal);
// The value of an attribute as written (name = "value"), between its quotes.
std::string_view LiteralOf(std::string_view attributeText);
// Equal when ASCII letter case is ignored.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace xmldoc::detail
