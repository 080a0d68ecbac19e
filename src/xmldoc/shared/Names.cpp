/*
 * Checks names and text against XML's rules by decoding UTF-8 one character at a time, and
 * converts attribute values between their written form and the raw form the tree keeps. The
 * yes-or-no checks come first; the functions that give a reason walk the same characters again and
 * report the first fault they meet, so they are meant for input that a check has refused. In the
 * raw form a literal '&' is spelled kRawAmpersand, which lets a later expansion tell it from the
 * start of a reference. Nothing here keeps state between calls.
 */
#include "shared/Names.h"

#include "shared/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <libxml/tree.h>
#include <string>

namespace xmldoc::detail {
namespace {

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// DecodeUtf8 moves pos itself, so the loop has no step of its own; on a failure pos stays put, and
// returning at once is what ends the walk. Empty text is valid.
bool IsValidXmlText(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto code = DecodeUtf8(text, pos);
        if (!code || !IsXmlChar(*code))
            return false;
    }
    return true;
}

bool IsValidQualifiedName(std::string_view name) {
    if (name.empty() || !IsValidXmlText(name))
        return false;
    // libxml2 reads up to a NUL, so the view is copied to get one at its end. The text check above
    // has already refused a NUL inside the name; otherwise "a", NUL, "b" would be judged as "a"
    // alone.
    const std::string copy(name);
    return xmlValidateQName(AsXmlChars(copy.c_str()), 0) == 0;
}

namespace {

// A character named in a message: quoted, or by its code where quoting would hide it.
std::string CharacterInWords(std::uint32_t code) {
    if (code == ' ')
        return "a space";
    // Control characters and those XML forbids would be invisible or break the message, so 0x1 is
    // shown as U+0001. The longest form, U+10FFFF, fits the buffer.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || !IsXmlChar(code)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
        return buffer;
    }
    std::string quoted = "\"";
    AppendUtf8(code, quoted);
    return quoted + "\"";
}

// The ASCII characters that may stand somewhere in a qualified name. The colon is among them; how
// many there are and where they stand is checked separately.
bool IsAsciiNameCharacter(std::uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

} // namespace

// Gives a reason even for a valid name, since the last line is reached when no test matches; call
// it only once IsValidQualifiedName has said no.
std::string WhyNotAName(std::string_view name) {
    if (name.empty())
        return "it is empty";
    std::size_t position = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        ++position;
        const std::size_t start = pos;
        const auto code = DecodeUtf8(name, pos);
        if (!code)
            return "its byte " + std::to_string(start + 1) + " is not UTF-8";
        // Characters from 0x80 up pass here if XML allows them at all. Those that libxml2 refuses
        // in a name end at the general message on the last line.
        if (!IsXmlChar(*code) || (*code < 0x80 && !IsAsciiNameCharacter(*code)))
            return "it holds " + CharacterInWords(*code) + " (character " +
                   std::to_string(position) + "), which no name may hold";
        if (start == 0 && ((*code >= '0' && *code <= '9') || *code == '-' || *code == '.'))
            return "it starts with " + CharacterInWords(*code) +
                   ", which a name may hold but not start with";
    }
    const auto colon = name.find(':');
    if (colon != std::string_view::npos && name.find(':', colon + 1) != std::string_view::npos)
        return "it holds more than one colon";
    // Without a colon, npos + 1 wraps to 0, which cannot equal the size of a name known not to be
    // empty. For "a:" colon is 1 and the size 2, so the test holds.
    if (colon == 0 || colon + 1 == name.size())
        return "a colon may only stand between a prefix and a local name";
    if (colon != std::string_view::npos) {
        // The test above has ruled out a colon at the end, so this index is within the name.
        const char after = name[colon + 1];
        if ((after >= '0' && after <= '9') || after == '-' || after == '.')
            return "its local name starts with \"" + std::string(1, after) +
                   "\", which a name may hold but not start with";
    }
    return "it holds a character no name may hold";
}

// Makes the same two tests as IsValidXmlText, so the result is empty exactly where that returns
// true. Bytes and characters are counted apart: in "é" followed by 0x1, the control character is
// character 2 though it is byte 3.
std::string WhyNotXmlText(std::string_view text) {
    std::size_t position = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        ++position;
        const std::size_t start = pos;
        const auto code = DecodeUtf8(text, pos);
        if (!code)
            return "its byte " + std::to_string(start + 1) + " is not UTF-8";
        if (!IsXmlChar(*code))
            return "it holds " + CharacterInWords(*code) + " (character " +
                   std::to_string(position) + "), which XML cannot hold, not even as a reference";
    }
    return {};
}

std::string FirstCharactersOfLine(std::string_view text, std::size_t count) {
    std::string result;
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        if (text[pos] == '\n' || text[pos] == '\r')
            break;
        const std::size_t start = pos;
        // A NUL would end the message it is quoted in.
        if (const auto code = DecodeUtf8(text, pos); code && *code != 0) {
            result.append(text.substr(start, pos - start));
        } else {
            // Steps over one byte only, so decoding can pick up again at the next. Each bad byte
            // counts as a character: a three-byte sequence cut to two bytes gives two U+FFFD.
            result.append("\xEF\xBF\xBD");
            pos = start + 1;
        }
    }
    return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string CollapseSpaces(std::string_view value) {
    std::string collapsed;
    collapsed.reserve(value.size());
    for (const char c : value)
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' '))
            collapsed.push_back(c);
    // The loop lets through no second space in a row, so at most one is left at the end.
    if (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    return collapsed;
}

// The digits must already be known to be well formed: none is checked here. "x41" gives 4 * 16 + 1
// = 65.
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
        // overflow 32 bits, however many digits follow.
        if (code > 0x10FFFF)
            return 0xFFFD;
    }
    return code;
}

// As an example, a&lt;b &amp;amp; &x; becomes a<b &#38;amp; &x; in the raw form. White space
// written as a character reference, such as &#10;, keeps its character, as only white space
// standing in the literal itself turns into a space.
std::string RawValueOfLiteral(std::string_view literal) {
    std::string raw;
    raw.reserve(literal.size());
    std::size_t semicolon = 0;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (IsXmlSpace(c)) {
            if (c == '\r' && i + 1 < literal.size() && literal[i + 1] == '\n')
                ++i;
            raw.push_back(' ');
            continue;
        }
        // The first ';' from here on: looked for again only once past the last one found, so
        // that the scan stays linear whatever the value holds.
        if (c == '&' && semicolon != std::string_view::npos &&
            (semicolon < i || literal[semicolon] != ';'))
            semicolon = literal.find(';', i);
        // Once a search has found no ';', semicolon stays npos and each later '&' is copied as it
        // stands.
        if (c != '&' || semicolon == std::string_view::npos) {
            raw.push_back(c);
            continue;
        }
        const std::size_t end = semicolon;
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
        // A bare '&' here would join what follows: &amp;lt; would become &lt; and later expand to
        // '<'. Code 0 marks a name that is not predefined, whose reference is kept.
        if (code == '&')
            raw.append(kRawAmpersand);
        else if (code != 0)
            AppendUtf8(code, raw);
        else
            raw.append("&").append(reference).append(";");
    }
    return raw;
}

std::string RawValue(std::string_view value) {
    std::string raw;
    raw.reserve(value.size());
    for (const char c : value)
        c == '&' ? raw.append(kRawAmpersand) : raw.append(1, c);
    return raw;
}

// For a = "x" the quote is at 4 and the size is 7, which leaves 1 character from position 5. The
// last byte is taken to be the closing quote, so nothing may follow it.
std::string_view LiteralOf(std::string_view attributeText) {
    const std::size_t open = FirstQuote(attributeText);
    if (attributeText.size() < open + 2)
        return {};
    return attributeText.substr(open + 1, attributeText.size() - open - 2);
}

} // namespace xmldoc::detail
