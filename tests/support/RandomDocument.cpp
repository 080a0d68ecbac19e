/*
 * Builds test documents as UTF-8 text from a random generator and converts them to the requested
 * encoding at the very end. RandomDocument writes the prolog and the root, Element calls itself
 * for nested content, and Encoded turns the finished string into bytes, so the steps before it
 * handle UTF-8 alone. The DocumentKind is passed down through the calls, and what it rules out is
 * replaced on the way. The generator is the only changing state, so the order of the draws decides
 * the result. RandomValue and RandomName pick from fixed lists instead.
 */
#include "RandomDocument.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {
namespace {

// The bound must be at least 1, since bound - 1 would wrap round for 0. Below(random, 4) gives 0
// to 3.
std::size_t Below(std::mt19937& random, std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

template <typename T, std::size_t N>
const T& Pick(std::mt19937& random, const std::array<T, N>& choices) {
    return choices[Below(random, N)];
}

// Escaped character data with the characters that need care, and some that do not.
std::string Text(std::mt19937& random, const DocumentKind& kind) {
    static const std::array<std::string, 12> pieces{
        "plain", " ",           "&amp;",        "&lt;",
        "&gt;",  "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "&#x9;", "&#13;",       "&e1;",         "\"'"};
    std::string text;
    for (std::size_t i = 0, n = 1 + Below(random, 4); i < n; ++i) {
        if (!kind.dtd && text.ends_with("&e1;"))
            text.replace(text.size() - 4, 4, "e1");
    }
    return text;
}

std::string AttributeValue(std::mt19937& random, const DocumentKind& kind) {
    static const std::array<std::string, 11> pieces{
        "v", " ", "&quot;", "'", "&amp;", "&lt;", "&#9;", "&#10;", "&#13;", "\xC3\xA9", "&e2;"};
    std::string value;
    // Zero to four pieces, so an attribute can also be empty.
    for (std::size_t i = 0, n = Below(random, 5); i < n; ++i) {
        value += Pick(random, pieces);
        // Without a DTD the entity is undeclared and the document would not be well-formed, so the
        // reference shrinks to its bare name. Testing after each piece means it can only stand at
        // the end.
        if (!kind.dtd && value.ends_with("&e2;"))
            value.replace(value.size() - 4, 4, "e2");
    }
    return value;
}

// A name without its prefix where the kind has no namespaces.
std::string Named(const std::string& name, const DocumentKind& kind) {
    // "p:c" becomes "c", while "xml:lang" stays whole because the xml prefix needs no declaration.
    const auto colon = name.find(':');
    return kind.namespaces || colon == std::string::npos || name.starts_with("xml:")
               ? name
               : name.substr(colon + 1);
}

// Only what US-ASCII holds where references cannot stand.
std::string Held(const std::string& text, const DocumentKind& kind) {
    // Names and comments cannot use character references, so Encoded must not meet a character
    // there that it would have to write as one. Only a two-byte \xC3\xA9 at the very end is
    // handled: "e\xC3\xA9" becomes "ee". A new name with such a character elsewhere would need
    // more than this.
    return kind.encoding == "US-ASCII" && text.ends_with("\xC3\xA9")
               ? text.substr(0, text.size() - 2) + "e"
               : text;
}

void Element(std::mt19937& random, std::string& out, int depth, const DocumentKind& kind) {
    static const std::array<std::string, 6> names{"a", "b", "p:c", "q:d", "e\xC3\xA9", "f-g.h"};
    const std::string name = Held(Named(Pick(random, names), kind), kind);
    out += "<" + name;
    // The draw stands first in the condition, so it is spent whether or not the kind has
    // namespaces. The declaration binds q again, to urn:q0 or urn:q1 instead of the root's urn:q,
    // so q:d can mean different names at different depths.
    if (Below(random, 4) == 0 && kind.namespaces)
        out += " xmlns:q=\"urn:q" + std::to_string(Below(random, 2)) + "\"";
    static const std::array<std::string, 4> attributes{"x", "p:y", "z", "xml:lang"};
    std::vector<std::string> used;
    for (std::size_t i = 0, n = Below(random, 3); i < n; ++i) {
        const std::string attribute = Named(Pick(random, attributes), kind);
        // A repeated attribute would make the document ill-formed. It is dropped, not drawn again,
        // so the element may get fewer attributes than n.
        if (std::find(used.begin(), used.end(), attribute) != used.end())
            continue;
        used.push_back(attribute);
        out += " " + attribute + "=\"" + AttributeValue(random, kind) + "\"";
    }
    // This ends the recursion: the root's children have depth 0, and an element at depth 4 is
    // always empty.
    if (depth > 3 || Below(random, 4) == 0) {
        out += "/>";
        return;
    }
    out += ">";
    for (std::size_t i = 0, n = Below(random, 5); i < n; ++i) {
        // Five of the seven results have a case of their own; 5 and 6 fall to default, so a nested
        // element comes up twice as often as each other kind of content.
        switch (Below(random, 7)) {
        case 0:
            out += Text(random, kind);
            break;
        case 1:
            // A CDATA section cannot contain its own end mark, so the mark is split over two
            // sections: the first ends after "]]" and the second begins with ">".
            out += "<![CDATA[ <raw> & ]]]]><![CDATA[> ]]>";
            break;
        case 2:
            out += "<!-- " + Held("comment \xC3\xA9", kind) + " -->";
            break;
        case 3:
            out += "<?target some data?>";
            break;
        case 4:
            out += "\n  "; // formatting, dropped on loading
            break;
        default:
            Element(random, out, depth + 1, kind);
        }
    }
    out += "</" + name + ">";
}

} // namespace

// UTF-8 text in the kind's encoding, with a reference for each character it cannot hold.
std::string Encoded(const std::string& text, const DocumentKind& kind) {
    if (kind.encoding == "UTF-8")
        return text;
    const bool utf16 = kind.encoding == "UTF-16";
    // The first code point the encoding cannot hold. It matters only for the single-byte
    // encodings, as UTF-16 takes its own branches below.
    const std::uint32_t held = kind.encoding == "ISO-8859-1" ? 0x100 : 0x80;
    std::string out = utf16 ? "\xFF\xFE" : "";
    const auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence, and the text must be well-formed UTF-8,
        // as nothing is checked. For \xC3\xA9 the length is 2, the mask 0x1F leaves 3, and (3 <<
        // 6) | 0x29 gives 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0xFFu >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
        if (utf16 && code >= 0x10000) {
            // A code point above 0xFFFF takes a surrogate pair. For 0x1F600 the offset is 0xF600,
            // whose upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (utf16) {
            unit(code);
        } else if (code < held) {
            out.push_back(static_cast<char>(code));
        } else {
            // In US-ASCII, 0xE9 becomes "&#233;". This is right only in character data and
            // attribute values, which is why Held deals with names and comments beforehand.
            out += "&#" + std::to_string(code) + ";";
        }
    }
    return out;
}

std::string RandomDocument(std::mt19937& random, const DocumentKind& kind) {
    std::string out = "<?xml version=\"1.0\" encoding=\"" + kind.encoding + "\"?>\n";
    if (kind.dtd)
        out += "<!DOCTYPE root [<!ENTITY e1 \"entity &amp; text\"><!ENTITY e2 \"in attr\">]>\n";
    out += "<!-- before -->\n";
    // Both forms with namespaces bind s and p to the same URI, so two prefixes stand for one
    // namespace. The second also sets a default namespace, which takes in the unprefixed elements
    // but not the unprefixed attributes.
    if (!kind.namespaces)
        out += "<root";
    else
        out += Below(random, 2) == 0
                   ? "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:s=\"urn:p\""
                   : "<root xmlns=\"urn:default\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" "
                     "xmlns:s=\"urn:p\"";
    out += " xml:space=\"default\">";
    for (std::size_t i = 0, n = 1 + Below(random, 6); i < n; ++i)
        Element(random, out, 0, kind);
    // Converted as a whole, because the declaration and the markup must be in the encoding too.
    return Encoded(out + "</root>\n", kind);
}

std::string RandomValue(std::mt19937& random) {
    // The literal after \x01 is split because the c of "control" would otherwise be read as
    // another hex digit. That control character and U+FFFE, written \xEF\xBF\xBE, are not allowed
    // in XML 1.0, and "bad\xC3" breaks off inside a UTF-8 sequence.
    static const std::array<std::string, 14> values{"",
                                                    "urn:p",
                                                    "preserve",
                                                    "http://www.w3.org/XML/1998/namespace",
                                                    "http://www.w3.org/2000/xmlns/",
                                                    "New value",
                                                    "q\"uote & <tag> 'apos'",
                                                    "tab\there\nline\rreturn",
                                                    "caf\xC3\xA9 \xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80",
                                                    "bad\x01"
                                                    "control",
                                                    "bad\xC3",
                                                    "\xEF\xBF\xBE",
                                                    "  spaced  "};
    return Pick(random, values);
}

std::string RandomName(std::mt19937& random) {
    // Names some encodings cannot hold, declarations XML reserves, and a second prefix of the
    // namespace p stands for.
    static const std::array<std::string, 20> names{"N1",
                                                   "NX",
                                                   "a",
                                                   "p:c",
                                                   "c",
                                                   "q:d",
                                                   "",
                                                   "a b",
                                                   "1x",
                                                   "u:undeclared",
                                                   "xmlns:r",
                                                   "\xC3\xA9l\xC3\xA9ment",
                                                   "\xE4\xB8\xAD",
                                                   "xmlns:\xE4\xB8\xAD",
                                                   "xmlns",
                                                   "xmlns:xml",
                                                   "xmlns:xmlns",
                                                   "p:y",
                                                   "s:y",
                                                   "xml:space"};
    return Pick(random, names);
}

} // namespace testsupport
