#include "edit/EditSpacing.h"

#include "edit/ContentRecords.h"
#include "shared/Text.h"
#include "tree/Walk.h"

#include <algorithm>
#include <optional>
#include <string>

namespace xmldoc::detail {
namespace {

// The value of the xml:space attribute written on element, if it has one.
std::optional<std::string_view> XmlSpaceOf(const DocumentState& doc, const Node* element) {
    std::optional<std::string_view> value;
    doc.ForEachAttribute(element, [&value](const QName* name, std::string_view raw) {
        if (name->qualified == "xml:space")
            value = raw;
    });
    return value;
}

bool InPreservedSpace(const DocumentState& doc, const Node* element) {
    if (!doc.spaceAttributes)
        return false;
    // The nearest "preserve" or "default" decides; another value says nothing.
    for (; element != nullptr && element->kind == NodeKind::Element; element = element->parent)
        if (const auto value = XmlSpaceOf(doc, element); value == "preserve" || value == "default")
            return value == "preserve";
    return false;
}

// From the last line break of a whitespace that holds one: that line break ("\r\n" whole) and
// the indentation after it.
std::string_view LastLine(std::string_view space) {
    const auto lineFeed = space.rfind('\n');
    return space.substr(lineFeed > 0 && space[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed);
}

// The first line break of a text that holds one, "\r\n" whole.
std::string_view FirstLineBreak(std::string_view text) {
    const auto lineFeed = text.find('\n');
    return lineFeed > 0 && text[lineFeed - 1] == '\r' ? text.substr(lineFeed - 1, 2)
                                                      : text.substr(lineFeed, 1);
}

} // namespace

TextRef SpaceBeforeNewChild(DocumentState& doc, const Node* parent) {
    // Whitespace after text would become part of it.
    if (InPreservedSpace(doc, parent) ||
        (parent->Last() != nullptr && parent->Last()->kind == NodeKind::Text))
        return {};
    // A bounded look back: adding to a long single-line list stays cheap.
    const Node* lastBreak = nullptr;
    bool doubleSpaced = true;
    int looked = 0;
    for (const Node* child = parent->Last(); child != nullptr && looked < 64;
         child = child->Prev(), ++looked) {
        const std::string_view space = doc.Text(doc.LeadingSpace(child));
        const auto lineFeeds = std::ranges::count(space, '\n');
        if (lineFeeds == 0)
            continue;
        if (lastBreak == nullptr)
            lastBreak = child;
        doubleSpaced = doubleSpaced && lineFeeds > 1;
    }
    if (lastBreak != nullptr) {
        // A blank line that stands before one child of several separates a group: not copied.
        if (doubleSpaced)
            return doc.LeadingSpace(lastBreak);
        const TextRef spaceRef = doc.LeadingSpace(lastBreak);
        const std::string_view space = doc.Text(spaceRef);
        const std::string_view line = LastLine(space);
        return line.size() == space.size() ? spaceRef : doc.RefTo(line);
    }
    // Siblings on one line: the new element joins them there.
    for (const Node* child = parent->Last(); child != nullptr; child = child->Prev())
        if (child->kind == NodeKind::Element)
            return doc.LeadingSpace(child);
    if (const TextRef closing = doc.ClosingSpace(parent);
        doc.Text(closing).find('\n') != std::string_view::npos)
        return closing;
    return {};
}

namespace {

// A text node's bytes as written: as the file had them, or as a save would write them.
std::string_view WrittenSpace(const DocumentState& doc, const Node* text) {
    return doc.Text(text->original.empty() ? text->value : text->original);
}

// Where node breaks a line as its parent's content, what holds the line break as written: the
// whitespace before it, or a text's own; empty where it breaks none.
std::string_view LineBreaking(const DocumentState& doc, const Node* node) {
    // A line break written as a character reference breaks no line of the file.
    const std::string_view space =
        node->kind == NodeKind::Text ? WrittenSpace(doc, node) : doc.Text(doc.LeadingSpace(node));
    return space.find('\n') != std::string_view::npos ? space : std::string_view();
}

// True where node, as the file wrote it, was the last child of its parent, with whitespace that
// is formatting before the parent's end tag.
bool EndedItsParentBeforeFormatting(const DocumentState& doc, const Node* node) {
    if (node->original.empty() || !node->original.InFile())
        return false;
    const std::string_view after =
        doc.file.text.substr(std::size_t{node->original.at} + node->original.size);
    std::size_t space = 0;
    while (space < after.size() && IsXmlSpace(after[space]))
        ++space;
    return space > 0 && after.substr(space).starts_with("</");
}

} // namespace

void FitAppendedChild(DocumentState& doc, Node* parent, Node* child) {
    const bool afterText = child->Prev() != nullptr && child->Prev()->kind == NodeKind::Text;
    if (child->kind == NodeKind::Text || afterText)
        doc.SetLeadingSpace(child, {});
    if (child->kind == NodeKind::Text) {
        doc.SetClosingSpace(parent, {});
        return;
    }
    if (!doc.ClosingSpace(parent).empty() || InPreservedSpace(doc, parent))
        return;
    // The content's first line break puts the end tag on a line of its own; where the content
    // had line breaks before and the end tag stayed on their line, it stays there. Text appended
    // takes that line away (whitespace after it would join it): a node that ended its parent in
    // the file, with formatting before the end tag, gives it back, as its source had it.
    const Node* own = afterText ? static_cast<const Node*>(child->Prev()) : child;
    std::string_view lineBreak = LineBreaking(doc, own);
    const bool lineGivenBack = EndedItsParentBeforeFormatting(doc, child);
    // Then nothing an earlier sibling holds changes the end tag's line: no walk back over them
    // for each child appended.
    if (lineBreak.empty() && !lineGivenBack)
        return;
    for (const Node* earlier = own->Prev(); earlier != nullptr; earlier = earlier->Prev()) {
        const std::string_view earlierBreak = LineBreaking(doc, earlier);
        if (earlierBreak.empty())
            continue;
        if (!lineGivenBack)
            return;
        if (lineBreak.empty())
            lineBreak = earlierBreak;
        break;
    }
    if (lineBreak.empty())
        return;
    const std::string_view ownSpace = doc.Text(doc.LeadingSpace(parent));
    doc.SetClosingSpace(parent, doc.RefTo(ownSpace.find('\n') != std::string_view::npos
                                              ? LastLine(ownSpace)
                                              : FirstLineBreak(lineBreak)));
}

namespace {

// Whitespace as a reload reads it: line ends made line feeds, character references (formatting
// may be written as such) their characters.
TextRef AsRead(DocumentState& doc, TextRef spaceRef) {
    const std::string_view space = doc.Text(spaceRef);
    if (space.find_first_of("\r&") == std::string_view::npos)
        return spaceRef;
    std::string read;
    std::size_t end = 0; // the first ';' from the last "&#" on, looked for once past the last
    for (std::size_t i = 0; i < space.size(); ++i) {
        const bool reference = space.substr(i).starts_with("&#");
        if (reference && end != std::string_view::npos && (end < i || space[end] != ';'))
            end = space.find(';', i);
        if (reference && end != std::string_view::npos) {
            AppendUtf8(CharacterReference(space.substr(i + 2, end - i - 2)), read);
            i = end;
        } else if (space[i] == '\r') {
            if (i + 1 < space.size() && space[i + 1] == '\n')
                ++i;
            read.push_back('\n');
        } else {
            read.push_back(space[i]);
        }
    }
    return doc.Keep(read);
}

// Formatting becomes a text node, written with the same bytes; the caller takes it away from
// where it stood.
Node* TextFromFormatting(DocumentState& doc, TextRef formatting) {
    Node* text = doc.NewNode(NodeKind::Text);
    text->value = AsRead(doc, formatting);
    doc.SetOriginal(text, formatting);
    return text;
}

// Text the loader would read as formatting where preserve does not hold, from first up to the
// next node that is no text; false where the run holds more than whitespace.
bool IsFormattingRun(const DocumentState& doc, const Node* first) {
    for (const Node* text = first; text != nullptr && text->kind == NodeKind::Text;
         text = text->next)
        if (!IsFormatting(doc.Text(text->value), false))
            return false;
    return true;
}

// The formatting before node becomes a text node before it; false where there is none.
bool LeadingSpaceAsText(DocumentState& doc, Node* node) {
    const TextRef space = doc.LeadingSpace(node);
    if (space.empty())
        return false;
    Node* text = TextFromFormatting(doc, space);
    doc.SetLeadingSpace(node, {});
    DocumentState::InsertBefore(node, text);
    return true;
}

// Where preserve holds: the formatting among element's children becomes text; false where
// there is none.
bool FormattingAsText(DocumentState& doc, Node* element) {
    bool changed = false;
    for (Node* child = element->first; child != nullptr; child = child->next)
        changed = LeadingSpaceAsText(doc, child) || changed;
    const TextRef closing = doc.ClosingSpace(element);
    if (closing.empty())
        return changed;
    Node* text = TextFromFormatting(doc, closing);
    doc.SetClosingSpace(element, {});
    DocumentState::Append(element, text);
    element->spaceBeforeNext = false;
    return true;
}

// Where preserve does not hold: the run of text from first becomes formatting where it is
// whitespace only, that of the node after it, or what stands before the end tag; false where
// the run holds more.
bool RunAsFormatting(DocumentState& doc, Node* element, Node* first) {
    if (!IsFormattingRun(doc, first))
        return false;
    // The formatting is made whole first: what can fail for want of memory fails before the
    // list changes.
    std::string space(doc.Text(doc.LeadingSpace(first)));
    Node* after = first;
    for (; after != nullptr && after->kind == NodeKind::Text; after = after->next)
        space += WrittenSpace(doc, after);
    if (after != nullptr) {
        space += doc.Text(doc.LeadingSpace(after));
        doc.SetLeadingSpace(after, doc.Keep(space));
    } else {
        space += doc.Text(doc.ClosingSpace(element));
        doc.SetClosingSpace(element, doc.Keep(space));
        element->spaceBeforeNext = true;
    }
    while (first != after) {
        Node* next = first->next;
        DocumentState::Unlink(first);
        first = next;
    }
    return true;
}

// Where preserve does not hold: each run of whitespace-only text among element's children
// becomes formatting; false where there is none.
bool PlainSpaceAsFormatting(DocumentState& doc, Node* element) {
    bool changed = false;
    for (Node* child = element->first; child != nullptr;) {
        if (child->kind != NodeKind::Text) {
            child = child->next;
            continue;
        }
        Node* after = child;
        while (after != nullptr && after->kind == NodeKind::Text)
            after = after->next;
        changed = RunAsFormatting(doc, element, child) || changed;
        child = after;
    }
    return changed;
}

// Makes the subtree read as a reload would read it: formatting where preserve holds becomes
// text, whitespace-only text elsewhere formatting.
void FitSubtree(DocumentState& doc, Node* root, bool inherited) {
    // Each open element keeps whether preserve holds for its children.
    WalkSubtreeKeeping(
        root, inherited,
        [&doc](Node* element, bool preserve) -> std::optional<bool> {
            if (element->kind != NodeKind::Element)
                return std::nullopt;
            MakeContent(doc, element);
            if (const auto value = XmlSpaceOf(doc, element))
                preserve = PreservesSpace(*value, preserve);
            if (preserve ? FormattingAsText(doc, element) : PlainSpaceAsFormatting(doc, element))
                doc.Edited(element, DocumentState::Edit::Children);
            return preserve;
        },
        [](Node*, bool) {});
}

} // namespace

void FitSpaceToScope(DocumentState& doc, Node* node) {
    if (!doc.spaceAttributes)
        return;
    Node* parent = node->parent;
    const bool preserve = InPreservedSpace(doc, parent);
    if (parent != nullptr && parent->kind == NodeKind::Element) {
        // The node's own place: its formatting, or the run of text it ends.
        Node* first = node;
        while (node->kind == NodeKind::Text && first->Prev() != nullptr &&
               first->Prev()->kind == NodeKind::Text)
            first = first->Prev();
        const bool changed =
            preserve ? LeadingSpaceAsText(doc, node)
                     : node->kind == NodeKind::Text && RunAsFormatting(doc, parent, first);
        if (changed)
            doc.Edited(parent, DocumentState::Edit::Children);
    }
    if (node->kind == NodeKind::Element)
        FitSubtree(doc, node, preserve);
}

bool TakeSpaceLeftAtTheEnd(DocumentState& doc, Node* parent, Node* child) {
    if (!parent->spaceBeforeNext)
        return false;
    // Beside text it is text again; before anything else, formatting of what follows.
    if (child->kind == NodeKind::Text) {
        Node* text = TextFromFormatting(doc, doc.ClosingSpace(parent));
        doc.SetClosingSpace(parent, {});
        parent->spaceBeforeNext = false;
        DocumentState::InsertBefore(child, text);
        return true;
    }
    const TextRef closing = doc.ClosingSpace(parent);
    const std::string_view own = doc.Text(doc.LeadingSpace(child));
    doc.SetLeadingSpace(child, own.empty() ? closing
                                           : doc.Keep(std::string(doc.Text(closing)) +
                                                      std::string(own)));
    doc.SetClosingSpace(parent, {});
    parent->spaceBeforeNext = false;
    return false;
}

} // namespace xmldoc::detail
