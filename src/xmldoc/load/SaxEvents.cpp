/*
 * Recovers from libxml2's input buffer what its callbacks do not tell: where the cursor stands,
 * which start tag it is in and which reference it has just passed. IsReferenceInStartTag tells a
 * reference in a tag from one in content this way, and RestoreValues splits the written tag again
 * for the values that StartTag::RestoredValue hands out. The searches see just the bytes from the
 * buffer's base to its cursor, so they must run while the event is being reported.
 */
#include "load/SaxEvents.h"

#include "load/Markup.h"
#include "shared/Names.h"

#include <algorithm>
#include <libxml/entities.h>

namespace xmldoc::detail {

std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    std::string qualified;
    if (prefix != nullptr)
        qualified.append(View(prefix)).append(":");
    return qualified.append(View(local));
}

// Tries position i first, then searches the list by name, where the last match wins; with no match
// the parser's own value stands.
std::string_view StartTag::RestoredValue(int i) const {
    const xmlChar** attribute = attributes + 5 * i;
    const std::string name = QualifiedName(attribute[1], attribute[0]);
    // Restored in the tag's order, as the parser reports them: the one at i is the one, unless
    // the tag was read otherwise.
    if (const auto at = static_cast<std::size_t>(i);
        at < restored->size() && (*restored)[at].first == name)
        return (*restored)[at].second;
    std::string_view value = ReportedValue(i);
    for (const auto& [written, raw] : *restored)
        if (written == name)
            value = raw;
    return value;
}

std::uint64_t CursorOffset(xmlParserCtxtPtr ctxt) {
    const xmlParserInputPtr input = ctxt->input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr)
        return 0;
    // consumed counts the bytes already dropped from the buffer: with 4096 of them and the cursor
    // 10 past base, the offset is 4106.
    return input->consumed + static_cast<std::uint64_t>(input->cur - input->base);
}

// No '<' can stand in an attribute value, so the last one before the cursor starts the tag.
std::string_view StartTagBeforeCursor(xmlParserCtxtPtr ctxt, std::uint64_t notBefore) {
    const xmlParserInputPtr input = ctxt->input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
        input->cur <= input->base)
        return {};
    const std::string_view before(AsChars(input->base),
                                  static_cast<std::size_t>(input->cur - input->base));
    // notBefore counts from the start of the input and is turned here into a place in the buffer:
    // 5000 with 4096 consumed gives 904, and one already dropped gives 0.
    const std::size_t from = static_cast<std::size_t>(
        std::min<std::uint64_t>(notBefore > input->consumed ? notBefore - input->consumed : 0,
                                before.size()));
    auto open = before.substr(from).rfind('<');
    if (open != std::string_view::npos)
        open += from;
    if (open == std::string_view::npos || open + 1 >= before.size() || before[open + 1] == '/' ||
        before[open + 1] == '!' || before[open + 1] == '?')
        return {};
    // A '>' outside quotes closes the tag, so the cursor is past it; inside a value it is plain
    // text, as in b="x>y".
    char quote = 0;
    for (std::size_t i = open + 1; i < before.size(); ++i) {
        const char c = before[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return {};
    }
    return before.substr(open);
}

// With the cursor just after "&chap;" this gives "chap": the ';' is cut off before the search.
std::string_view ReferenceBeforeCursor(xmlParserCtxtPtr ctxt) {
    const xmlParserInputPtr input = ctxt->input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
        input->cur <= input->base || input->cur[-1] != ';')
        return {};
    const std::string_view before(AsChars(input->base),
                                  static_cast<std::size_t>(input->cur - input->base - 1));
    const auto ampersand = before.rfind('&');
    return ampersand == std::string_view::npos ? std::string_view() : before.substr(ampersand + 1);
}

bool IsReferenceInStartTag(xmlParserCtxtPtr ctxt, const xmlChar* name,
                           std::uint64_t& inContentAt) {
    // A declared entity is reported only where it stands in content.
    const bool inTag = xmlGetDocEntity(ctxt->myDoc, name) == nullptr &&
                       !StartTagBeforeCursor(ctxt, inContentAt).empty();
    // Moved for a declared entity too, so that the next search scans only what follows this
    // reference.
    if (!inTag)
        inContentAt = CursorOffset(ctxt);
    return inTag;
}

void RestoreValues(xmlParserCtxtPtr ctxt, std::string_view element, RestoredValues& values) {
    const TagParts parts = SplitStartTag(StartTagBeforeCursor(ctxt));
    for (const TagParts::Attribute& written : parts.attributes) {
        // Declarations are reported apart from the attributes.
        if (written.name == "xmlns" || written.name.starts_with("xmlns:"))
            continue;
        const std::string_view text = written.text;
        const auto open = text.find_first_of("\"'");
        // Drops both quotes, counting on the closing one being the last character: in b="xy", open
        // is 2 and the 2 characters from 3 on are taken.
        std::string raw = RawValueOfLiteral(text.substr(open + 1, text.size() - open - 2));
        const QualifiedNameParts name = SplitQualifiedName(written.name);
        if (DeclaresTokenizedAttribute(ctxt->myDoc, element, name.prefix, name.local))
            raw = CollapseSpaces(raw);
        values.emplace_back(written.name, std::move(raw));
    }
}

} // namespace xmldoc::detail
