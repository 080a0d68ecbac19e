/*
 * Checks and converts pieces of XML text: characters, qualified names, attribute literals and
 * references. The functions keep no state and work on UTF-8 views, so the results that are views
 * last only as long as their input. LiteralOf cuts the literal out of an attribute's text, and
 * RawValueOfLiteral resolves the references in such a literal with the help of CharacterReference.
 */
#include "Names.h"

#include "Text.h"
#include "Tree.h"

#include <algorithm>
#include <cstdint>
#include <libxml/tree.h>
#include <string>

namespace xmldoc::detail {
namespace {

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// DecodeUtf8 moves pos forward, which is what ends the loop. Malformed UTF-8 fails, and empty text
// is valid.
bool IsValidXmlText(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto code = DecodeUtf8(text, pos);
        if (!code || !IsXmlChar(*code))
            return false;
    }
    return true;
}

// The text check has to come first: it rejects a NUL, which would otherwise end the C string early
// and let libxml2 judge only part of the name.
bool IsValidQualifiedName(std::string_view name) {
    if (name.empty() || !IsValidXmlText(name))
        return false;
    const std::string copy(name);
    return xmlValidateQName(AsXmlChars(copy.c_str()), 0) == 0;
}

// Counts characters, not bytes, so a multi-byte character is never cut in half.
std::string FirstCharactersOfLine(std::string_view text, std::size_t count) {
    std::string result;
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        if (text[pos] == '\n' || text[pos] == '\r')
            break;
        const std::size_t start = pos;
        if (DecodeUtf8(text, pos)) {
            result.append(text.substr(start, pos - start));
        } else {
            result.append("\xEF\xBF\xBD");
            // Stepping a single byte past the bad one guarantees progress and keeps the valid
            // characters after it.
            pos = start + 1;
        }
    }
    return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Only U+0020 is collapsed; tabs and line breaks stay. " a  b " becomes "a b": the leading and the
// doubled space are never added, and the last one is removed at the end.
std::string CollapseSpaces(std::string_view value) {
    std::string collapsed;
    collapsed.reserve(value.size());
    for (const char c : value)
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' '))
            collapsed.push_back(c);
    if (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    return collapsed;
}

// Expects digits already known to be valid, after an "x" for hexadecimal: "x41" gives 4 * 16 + 1 =
// 65, the same as "65".
std::uint32_t CharacterReference(std::string_view digits) {
    std::uint32_t code = 0;
    const bool hex = digits.starts_with('x');
    for (const char c : hex ? digits.substr(1) : digits) {
        const std::uint32_t digit = c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0')
                                    : c >= 'a' && c <= 'f'
                                        ? static_cast<std::uint32_t>(c - 'a' + 10)
                                        : static_cast<std::uint32_t>(c - 'A' + 10);
        code = code * (hex ? 16 : 10) + digit;
        // Testing after each digit keeps code small enough that the next multiplication cannot
        // overflow, however many digits follow.
        if (code > 0x10FFFF)
            return 0xFFFD;
    }
    return code;
}

// Literal white space becomes a space, with CR LF counting as one, whereas a reference such as
// "&#10;" yields the real character. References to unknown entities are kept as they are written.
std::string RawValueOfLiteral(std::string_view literal) {
    std::string raw;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (IsXmlSpace(c)) {
            if (c == '\r' && i + 1 < literal.size() && literal[i + 1] == '\n')
                ++i;
            raw.push_back(' ');
            continue;
        }
        const auto end = literal.find(';', i);
        if (c != '&' || end == std::string_view::npos) {
            raw.push_back(c);
            continue;
        }
        const std::string_view reference = literal.substr(i + 1, end - i - 1);
        i = end;
        const std::uint32_t code = reference.starts_with('#')
                                       ? CharacterReference(reference.substr(1))
                                   : reference == "lt"   ? '<'
                                   : reference == "gt"   ? '>'
                                   : reference == "quot" ? '"'
                                   : reference == "apos" ? '\''
                                   : reference == "amp"  ? '&'
                                                         : 0;
        // A plain ampersand would look like the start of a reference in the raw value, so it stays
        // escaped: "a&amp;b&c;" becomes "a&#38;b&c;".
        if (code == '&')
            raw.append("&#38;");
        else if (code != 0)
            AppendUtf8(code, raw);
        else
            raw.append("&").append(reference).append(";");
    }
    return raw;
}

// Relies on the closing quote being the last character. For a="xy" the size is 6 and the opening
// quote is at 2, so two characters from position 3 are returned.
std::string_view LiteralOf(std::string_view attributeText) {
    const std::size_t open = FirstQuote(attributeText);
    if (attributeText.size() < open + 2)
        return {};
    return attributeText.substr(open + 1, attributeText.size() - open - 2);
}

} // namespace xmldoc::detail
