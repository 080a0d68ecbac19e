/*
 * Finds the end of a document type declaration in one forward pass, and splits a start tag into
 * views of its pieces.
 */
#include "load/Markup.h"

#include "shared/Text.h"

namespace xmldoc::detail {

std::size_t PastDoctype(std::string_view text, std::size_t pos) noexcept {
    bool subset = false; // between '[' and ']'
    pos += std::string_view("<!DOCTYPE").size();
    while (pos < text.size()) {
        const char c = text[pos];
        std::size_t past = pos + 1;
        if (c == '"' || c == '\'') {
            past = PastQuoted(text, pos);
        } else if (subset && c == '<') {
            // A quote or ']' inside a comment or processing instruction must not count, so these
            // are skipped whole. Other declarations pass character by character: in [<!ENTITY a
            // ">">] the quoted '>' is skipped as a literal and the last is ignored inside the
            // subset.
            const Markup kind = MarkupAt(text, pos);
            if (kind == Markup::Comment || kind == Markup::ProcessingInstruction)
                past = PastMarkup(text, pos, kind);
        } else if (c == '[') {
            subset = true;
        } else if (c == ']') {
            subset = false;
        } else if (c == '>' && !subset) {
            return past;
        }
        if (past == std::string_view::npos)
            return past;
        pos = past;
    }
    return std::string_view::npos;
}

TagParts SplitStartTag(std::string_view tag) {
    TagParts parts;
    parts.tail = ForEachWrittenAttribute(
        tag, [&parts](std::string_view space, std::string_view text, std::string_view name) {
            parts.attributes.push_back({space, text, name});
        });
    return parts;
}

} // namespace xmldoc::detail
