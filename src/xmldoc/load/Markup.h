#pragma once

#include <string_view>
#include <vector>

// The markup of XML text, read from the character that opens a construct to just past its end.
// Each reader returns npos where the construct does not end within the text it is given: a
// caller past whose bound a construct counts as unclosed gives the text up to that bound.
// Inline: the layout finder reads every byte of every file through them.
namespace xmldoc::detail {

enum class Markup {
    StartTag,
    EndTag,
    Comment,               // "<!--"
    CData,                 // "<![CDATA["
    ProcessingInstruction, // "<?", the XML declaration too
    Doctype,               // "<!DOCTYPE"
    Declaration,           // any other "<!", as in a document type's internal subset
};

// What the '<' at pos opens, told by its first characters; a start tag where nothing else fits.
inline Markup MarkupAt(std::string_view text, std::size_t pos) noexcept {
    if (pos + 1 >= text.size())
        return Markup::StartTag;
    switch (text[pos + 1]) {
    case '/':
        return Markup::EndTag;
    case '?':
        return Markup::ProcessingInstruction;
    case '!': {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--"))
            return Markup::Comment;
        if (rest.starts_with("<![CDATA["))
            return Markup::CData;
        if (rest.starts_with("<!DOCTYPE"))
            return Markup::Doctype;
        return Markup::Declaration;
    }
    default:
        return Markup::StartTag;
    }
}

// Past the first terminator after an opener of openerSize characters at pos: in "<!--->" the
// comment has not ended.
inline std::size_t PastTerminator(std::string_view text, std::size_t pos, std::size_t openerSize,
                                  std::string_view terminator) noexcept {
    const auto found = text.find(terminator, pos + openerSize);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// Past the quoted literal whose quote stands at pos.
inline std::size_t PastQuoted(std::string_view text, std::size_t pos) noexcept {
    return PastTerminator(text, pos, 1, text.substr(pos, 1));
}

// From a start tag's '<' past its '>', which quoted values may hold.
inline std::size_t PastStartTag(std::string_view text, std::size_t pos) noexcept {
    while (++pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = text.find(c, pos + 1);
            if (pos == std::string_view::npos)
                return pos;
        } else if (c == '>') {
            return pos + 1;
        }
    }
    return std::string_view::npos;
}

// From "<!DOCTYPE" past the '>' that ends the declaration. Quoted literals may hold any
// character; its internal subset may hold comments and processing instructions.
std::size_t PastDoctype(std::string_view text, std::size_t pos) noexcept;

// Past the construct of that kind, as MarkupAt told it, whose '<' stands at pos.
inline std::size_t PastMarkup(std::string_view text, std::size_t pos, Markup kind) noexcept {
    switch (kind) {
    case Markup::StartTag:
        return PastStartTag(text, pos);
    case Markup::Comment:
        return PastTerminator(text, pos, 4, "-->");
    case Markup::CData:
        return PastTerminator(text, pos, 9, "]]>");
    case Markup::ProcessingInstruction:
        return PastTerminator(text, pos, 2, "?>");
    case Markup::Doctype:
        return PastDoctype(text, pos);
    case Markup::EndTag:
    case Markup::Declaration:
        break;
    }
    return PastTerminator(text, pos, 2, ">");
}

// The parts of a start tag as written.
struct TagParts {
    struct Attribute {
        std::string_view precedingSpace;
        std::string_view text; // from the name to the closing quote
        std::string_view name;
    };
    std::vector<Attribute> attributes;
    std::string_view tail; // after the last attribute: white space, then ">" or "/>"
};
// Splits a well-formed start tag.
TagParts SplitStartTag(std::string_view tag);

inline bool IsSelfClosing(std::string_view startTag) noexcept {
    return startTag.ends_with("/>");
}

} // namespace xmldoc::detail
