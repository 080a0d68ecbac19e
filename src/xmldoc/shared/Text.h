#pragma once

// The document layer's small text helpers, one definition each. Inline: the parser's callbacks
// and the save's read-back check call them for every node and character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <libxml/xmlstring.h>
#include <optional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// XML's white space: space, tab, line feed and carriage return.
inline bool IsXmlSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsWhitespaceOnly(std::string_view text) noexcept {
    // A loop of its own: find_first_not_of searches the set once per character.
    for (const char c : text)
        if (!IsXmlSpace(c))
            return false;
    return true;
}

// Whitespace-only text between nodes is formatting, not content, where xml:space="preserve"
// does not hold: the loader, the save check's summary and the edits that fit whitespace all
// decide it here, so that an edit reads as a reload would.
inline bool IsFormatting(std::string_view text, bool preserveSpace) noexcept {
    return !preserveSpace && IsWhitespaceOnly(text);
}

// The UTF-8 byte-order mark a file may begin with.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// The length of the byte-order mark text begins with, 0 where it has none.
inline std::size_t ByteOrderMarkLength(std::string_view text) noexcept {
    return text.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
}
inline std::string_view WithoutByteOrderMark(std::string_view text) noexcept {
    return text.substr(ByteOrderMarkLength(text));
}

// A qualified name's parts: "p:x" is prefix "p" and local name "x"; a name without a colon has
// the prefix "" and is all local name.
struct QualifiedNameParts {
    std::string_view prefix;
    std::string_view local;
};
inline QualifiedNameParts SplitQualifiedName(std::string_view qualified) noexcept {
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos)
        return {"", qualified};
    return {qualified.substr(0, colon), qualified.substr(colon + 1)};
}

// Decodes the UTF-8 sequence at text[pos] and moves pos past it; nothing (pos unchanged) for a
// sequence that is cut short or malformed, an overlong form, a surrogate or a value beyond
// U+10FFFF.
inline std::optional<std::uint32_t> DecodeUtf8(std::string_view text, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    pos += length;
    return code;
}

// Appends a code point as UTF-8.
inline void AppendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Where the first quote of either kind stands from from on; text.size() where none does. A loop
// of its own: find_first_of would search the set once per character.
inline std::size_t FirstQuote(std::string_view text, std::size_t from = 0) noexcept {
    while (from < text.size() && text[from] != '"' && text[from] != '\'')
        ++from;
    return from;
}

// Where the last c before end stands in text; npos where none does. memrchr compares many bytes
// at a time where rfind compares one: the loader looks back over every start tag.
inline std::size_t LastBefore(std::string_view text, char c, std::size_t end) noexcept {
    end = end < text.size() ? end : text.size();
    const void* found = end == 0 ? nullptr : ::memrchr(text.data(), c, end);
    return found == nullptr
               ? std::string_view::npos
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Where an element's end tag starts in what the file wrote of it (its content and end tag, or
// all of it): the last '<', as none stands inside an end tag. npos where there is none.
inline std::size_t EndTagStart(std::string_view written) noexcept {
    return written.rfind('<');
}

// How often c stands in text. Counted in blocks by byte-sized counters, which the compiler turns
// into wide compares; std::count counts one byte at a time.
inline std::size_t CountOf(std::string_view text, char c) noexcept {
    std::size_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.size() - at > 255 ? at + 255 : text.size();
        unsigned char block = 0;
        for (; at < end; ++at)
            block = static_cast<unsigned char>(block + (text[at] == c ? 1 : 0));
        total += block;
    }
    return total;
}

// Calls visit(precedingSpace, text, name) for each attribute of a well-formed start tag, text
// running from the name to the closing quote; returns what follows the last one (white space,
// then ">" or "/>"), or nothing where the tag is cut short.
template <typename Visit>
std::string_view ForEachWrittenAttribute(std::string_view tag, Visit visit) {
    if (tag.empty())
        return {};
    std::size_t pos = 1;
    while (pos < tag.size() && !IsXmlSpace(tag[pos]) && tag[pos] != '>' && tag[pos] != '/')
        ++pos;
    for (;;) {
        const std::size_t spaceStart = pos;
        while (pos < tag.size() && IsXmlSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size() || tag[pos] == '>' || tag[pos] == '/')
            return tag.substr(spaceStart);
        const std::size_t nameStart = pos;
        while (pos < tag.size() && !IsXmlSpace(tag[pos]) && tag[pos] != '=')
            ++pos;
        const std::string_view name = tag.substr(nameStart, pos - nameStart);
        // Past '=' and the spaces around it.
        const std::size_t quote = FirstQuote(tag, pos);
        if (quote == tag.size())
            return {};
        const auto close = tag.find(tag[quote], quote + 1);
        if (close == std::string_view::npos)
            return {};
        pos = close + 1;
        visit(tag.substr(spaceStart, nameStart - spaceStart),
              tag.substr(nameStart, pos - nameStart), name);
    }
}

// libxml2's strings are UTF-8 bytes; inline, as the parser's callbacks call them for every node.
inline const char* AsChars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}
inline const xmlChar* AsXmlChars(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
inline std::string_view View(const xmlChar* text) {
    return text != nullptr ? std::string_view(AsChars(text)) : std::string_view();
}

} // namespace xmldoc::detail
