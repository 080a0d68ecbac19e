/*
 * Walks the prolog of a document's text to find its document type declaration, and stores what it
 * finds in the tree's document type node. Anything else met first, such as the root element, ends
 * the search with an empty view.
 */
#include "load/Doctype.h"

#include "load/Markup.h"
#include "shared/Text.h"

namespace xmldoc::detail {

std::string_view DoctypeDeclaration(std::string_view text) {
    std::size_t pos = ByteOrderMarkLength(text);
    // Before it, only white space, comments and processing instructions.
    for (;;) {
        while (pos < text.size() && IsXmlSpace(text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '<')
            return {};
        const Markup kind = MarkupAt(text, pos);
        if (kind == Markup::Doctype)
            break;
        if (kind != Markup::Comment && kind != Markup::ProcessingInstruction)
            return {};
        pos = PastMarkup(text, pos, kind);
        if (pos == std::string_view::npos)
            return {};
    }
    // The result is a view into text, so it is valid only as long as text's bytes are.
    const std::size_t end = PastDoctype(text, pos);
    return end == std::string_view::npos ? std::string_view() : text.substr(pos, end - pos);
}

void KeepDoctype(DocumentState& doc, std::string_view text) {
    for (Node* node = doc.document->first; node != nullptr; node = node->next)
        if (node->kind == NodeKind::DocumentType && node->value.empty())
            node->value = doc.Keep(DoctypeDeclaration(text));
}

} // namespace xmldoc::detail
