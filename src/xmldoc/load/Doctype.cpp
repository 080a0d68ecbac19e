#include "load/Doctype.h"

#include "shared/Text.h"

namespace xmldoc::detail {
namespace {

// Skips a quoted literal, a comment or a processing instruction starting at pos; false when
// none starts there.
bool SkipConstruct(std::string_view text, std::size_t& pos) {
    const auto skipTo = [&](std::string_view end, std::size_t from) {
        const auto found = text.find(end, from);
        pos = found == std::string_view::npos ? text.size() : found + end.size();
        return true;
    };
    if (text[pos] == '"' || text[pos] == '\'')
        return skipTo(text.substr(pos, 1), pos + 1);
    if (text.substr(pos).starts_with("<!--"))
        return skipTo("-->", pos + 4);
    if (text.substr(pos).starts_with("<?"))
        return skipTo("?>", pos + 2);
    return false;
}

} // namespace

std::string_view DoctypeDeclaration(std::string_view text) {
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (pos < text.size() && IsXmlSpace(text[pos]))
            ++pos;
        if (pos >= text.size())
            return {};
        if (text.substr(pos).starts_with("<!DOCTYPE"))
            break;
        if (text[pos] == '"' || text[pos] == '\'' || !SkipConstruct(text, pos))
            return {};
    }
    const std::size_t start = pos;
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if ((c == '"' || c == '\'' || c == '<') && pos != start && SkipConstruct(text, pos))
            continue;
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        else if (c == '>' && depth == 0)
            return text.substr(start, pos + 1 - start);
        ++pos;
    }
    return {};
}

void KeepDoctype(DocumentState& doc, std::string_view text) {
    for (Node* node = doc.document->first; node != nullptr; node = node->next)
        if (node->kind == NodeKind::DocumentType && node->value.empty())
            node->value = doc.Keep(DoctypeDeclaration(text));
}

} // namespace xmldoc::detail
