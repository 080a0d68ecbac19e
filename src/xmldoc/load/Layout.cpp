#include "load/Layout.h"

#include "load/ImpliedContent.h"
#include "load/Markup.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/Walk.h"

#include <algorithm>
#include <array>

namespace xmldoc::detail {
namespace {

bool IsPredefinedEntity(std::string_view name) {
    constexpr std::array<std::string_view, 5> kPredefined{"lt", "gt", "amp", "apos", "quot"};
    for (const std::string_view predefined : kPredefined)
        if (name == predefined)
            return true;
    return false;
}

} // namespace

// Reads well-formed XML text alongside the tree built from it, in document order, and can stop
// after any node to go on when the tree has grown. Every step either consumes what the tree
// says comes next or fails, leaving the layout unknown.
class LayoutReader {
public:
    LayoutReader(DocumentState& doc, LoadFacts& facts)
        : FDoc(doc), FFacts(facts), FText(doc.file.text) {
        FWalk.Descend(doc.document);
    }

    // Reads on until through, a node of the document, has been read whole; everything before
    // it in document order must stand as it will. With through null, reads the whole document.
    bool ReadThrough(const Node* through) {
        if (!FStarted && !ReadProlog())
            return false;
        while (!FWalk.Done()) {
            Walk::Level& level = FWalk.Innermost();
            const bool topLevel = level.parent == FDoc.document;
            const Node* read = nullptr;
            if (Node* child = FWalk.NextChild()) {
                const bool spaceBefore = FFacts.spaces.Pop();
                TextRef leading;
                if (topLevel) {
                    // The parser reports no text around the document's children.
                    const std::size_t spaceStart = FPos;
                    while (FPos < FText.size() && IsXmlSpace(FText[FPos]))
                        ++FPos;
                    leading = Ref(spaceStart, FPos);
                } else if (!Space(spaceBefore, leading)) {
                    return false;
                }
                if (!Start(child, leading))
                    return false;
                read = StillOpen(child) ? nullptr : child;
            } else if (topLevel) {
                // The document's level stays open: the parse may place more of its children.
                return through == nullptr;
            } else {
                if (!End(level.parent, level.state))
                    return false;
                read = FWalk.Ascend().parent;
            }
            if (read != nullptr && read == through)
                return true;
        }
        return through == nullptr;
    }

    // The whole document, and nothing but white space after it.
    bool Run() {
        if (!ReadThrough(nullptr))
            return false;
        FDoc.file.epilog = FText.substr(FPos);
        return IsWhitespaceOnly(FDoc.file.epilog);
    }

    // The content of an element whose start tag the reader placed before, and its end tag.
    bool RunContent(Node* element) {
        const std::size_t start = element->original.at;
        FPos = start + element->tag.size;
        FStarted = true;
        FWalk.Clear();
        FWalk.Descend(element, {start, element->tag.size, FDoc.LeadingSpace(element)});
        return ReadThrough(element);
    }

    // After a failure: the elements left open, whose start tags were taken from the facts,
    // make their implied attributes from them; the layout forgets them.
    void MakeOpenAttributes(const Node* top) {
        while (!FWalk.Done()) {
            const Walk::Level level = FWalk.Ascend();
            if (level.parent != top && level.parent->kind == NodeKind::Element &&
                level.parent->attrsImplied)
                FDoc.MakeImpliedAttributes(level.parent,
                                           FText.substr(level.state.start, level.state.tagSize));
        }
    }

private:
    // Where an element whose content is being read starts, its start tag's size and the
    // whitespace before it: its original text is set once its end tag is read, and its
    // formatting with it.
    struct OpenTag {
        std::size_t start = 0;
        std::size_t tagSize = 0;
        TextRef leading;
    };
    // The document, then each element whose content is being read.
    using Walk = TreeWalk<Node, OpenTag>;

    bool ReadProlog() {
        FStarted = true;
        FPos = ByteOrderMarkLength(FText);
        if (FText.substr(FPos).starts_with("<?xml") && FPos + 5 < FText.size() &&
            IsXmlSpace(FText[FPos + 5]) && !SkipMarkup(Markup::ProcessingInstruction))
            return false;
        FDoc.file.prolog = FText.substr(0, FPos);
        return true;
    }

    bool StillOpen(const Node* node) noexcept {
        return !FWalk.Done() && FWalk.Innermost().parent == node;
    }

    // Past the next end.
    bool SkipPast(std::string_view end) { return MoveTo(PastTerminator(FText, FPos, 0, end)); }

    // To past, where a scan ended; false where it did not.
    bool MoveTo(std::size_t past) {
        if (past == std::string_view::npos)
            return false;
        FPos = past;
        return true;
    }

    // The construct of that kind that starts here.
    bool SkipMarkup(Markup kind) {
        return At("<") && MarkupAt(FText, FPos) == kind && MoveTo(PastMarkup(FText, FPos, kind));
    }

    bool At(std::string_view prefix) const { return FText.substr(FPos).starts_with(prefix); }

    TextRef Ref(std::size_t start, std::size_t end) {
        return FDoc.RefTo(FText.substr(start, end - start));
    }

    // The parser found ref's text at exactly this place of the file's text.
    bool FoundHere(TextRef ref, std::size_t start, std::size_t end) const {
        const std::string_view text = FDoc.Text(ref);
        return text.data() == FText.data() + start && text.size() == end - start;
    }

    // Text up to the next markup: characters, character references and the predefined
    // entities, which the parser turns into characters.
    // Looks for '<' and '&' with memchr, many bytes at a time.
    std::string_view TextRun() {
        const std::size_t start = FPos;
        const std::size_t markup = std::min(FText.find('<', FPos), FText.size());
        while (FPos < markup) {
            FPos = std::min(FText.substr(0, markup).find('&', FPos), markup);
            if (FPos == markup)
                break;
            if (At("&#")) {
                ++FPos;
                continue;
            }
            const auto end = FText.find(';', FPos);
            if (end == std::string_view::npos ||
                !IsPredefinedEntity(FText.substr(FPos + 1, end - FPos - 1)))
                break;
            FPos = end + 1; // a predefined entity's name holds no '<': still before markup
        }
        return FText.substr(start, FPos - start);
    }

    // Well-formed content up to the end tag that closes it. What follows each '<' says what
    // it opens.
    bool SkipContent() {
        std::size_t depth = 0;
        for (;;) {
            FPos = FText.find('<', FPos);
            if (FPos == std::string_view::npos || FPos + 2 >= FText.size()) {
                FPos = FText.size();
                return false;
            }
            const Markup kind = MarkupAt(FText, FPos);
            if (kind == Markup::EndTag) {
                if (depth == 0)
                    return true;
                --depth;
            }
            if (!MoveTo(PastMarkup(FText, FPos, kind)))
                return false;
            if (kind == Markup::StartTag && FText[FPos - 2] != '/')
                ++depth;
        }
    }

    // A start tag: quoted values may hold '>'.
    bool StartTag() { return SkipMarkup(Markup::StartTag); }

    // Reads a node, or an element's start tag and leaves it open for its content; leading
    // stood before it.
    bool Start(Node* node, TextRef leading) {
        const std::size_t start = FPos;
        bool read = false;
        switch (node->kind) {
        case NodeKind::Text:
            read = !TextRun().empty();
            break;
        case NodeKind::Comment:
            read = SkipMarkup(Markup::Comment);
            break;
        case NodeKind::CData:
            read = SkipMarkup(Markup::CData);
            break;
        case NodeKind::ProcessingInstruction:
            read = SkipMarkup(Markup::ProcessingInstruction);
            break;
        case NodeKind::EntityRef:
            read = At("&") && !At("&#") && SkipPast(";") &&
                   FText.substr(start + 1, FPos - start - 2) == node->name->qualified;
            break;
        case NodeKind::DocumentType:
            read = At(FDoc.Text(node->value)) && !node->value.empty();
            FPos += read ? node->value.size : 0;
            break;
        case NodeKind::Element: {
            // The parser placed a tag whose attributes it left implied; it must be this one,
            // and it need not be scanned again. Its fact is taken once the tag is kept.
            const TextRef* implied = node->attrsImplied ? FFacts.tags.NextOf(node) : nullptr;
            if (node->attrsImplied) {
                if (implied == nullptr || !FoundHere(*implied, start, start + implied->size))
                    return false;
                FPos += implied->size;
            } else if (!StartTag()) {
                return false;
            }
            // The start tag is the beginning of the element's text, whose end comes later.
            const OpenTag open{start, FPos - start, leading};
            const std::string_view tag = FText.substr(start, open.tagSize);
            if (!NameMatches(tag.substr(1), node->name->qualified) ||
                (!node->attrsImplied && !Attributes(node, tag)))
                return false;
            if (!IsSelfClosing(tag)) {
                // Content left implied is read when it is made.
                if (node->childrenImplied) {
                    if (!SkipContent() || !End(node, open))
                        return false;
                } else {
                    FWalk.Descend(node, open);
                }
                if (implied != nullptr)
                    FFacts.tags.Pop();
                return true;
            }
            read = node->first == nullptr && !FFacts.spaces.Pop();
            if (read && implied != nullptr)
                FFacts.tags.Pop();
            break;
        }
        default:
            break;
        }
        if (read) {
            FDoc.SetOriginal(node, Ref(start, FPos));
            if (node->kind == NodeKind::Element)
                node->tag.size = node->original.size;
            FDoc.SetLeadingSpace(node, leading);
        }
        return read;
    }

    // What stands before an element's end tag, and the end tag.
    bool End(Node* element, OpenTag open) {
        TextRef closing;
        if (element->textImplied) {
            // The parser found the text in these bytes; from here on they are what it reads.
            const TextRef* text = FFacts.texts.NextOf(element);
            const std::size_t start = FPos;
            TextRun();
            if (text == nullptr || !FoundHere(*text, start, FPos))
                return false;
        } else if (!Space(FFacts.spaces.Pop(), closing)) {
            return false;
        }
        if (!At("</"))
            return false;
        const std::size_t endTag = FPos;
        if (!SkipPast(">"))
            return false;
        const std::string_view end = FText.substr(endTag + 2, FPos - endTag - 3);
        if (std::string_view(end.begin(), std::ranges::find_if(end, IsXmlSpace)) !=
            element->name->qualified)
            return false;
        FDoc.SetOriginal(element, Ref(open.start, FPos));
        element->tag.size = static_cast<std::uint32_t>(open.tagSize);
        FDoc.SetSpaces(element, open.leading, closing);
        // Only now does original hold the text, which until then its fact says where to find.
        if (element->textImplied)
            FFacts.texts.Pop();
        return true;
    }

    // The tag's text starts with the name, then white space, '>' or '/'.
    static bool NameMatches(std::string_view afterOpen, std::string_view name) {
        if (!afterOpen.starts_with(name) || afterOpen.size() <= name.size())
            return false;
        const char next = afterOpen[name.size()];
        return IsXmlSpace(next) || next == '>' || next == '/';
    }

    // Whitespace that the tree keeps as formatting: the text run there, where the parser found
    // some.
    bool Space(bool stood, TextRef& space) {
        if (!stood)
            return true;
        const std::size_t start = FPos;
        space = Ref(start, start + TextRun().size());
        return !space.empty();
    }

    bool Attributes(Node* element, std::string_view tag) {
        const TagParts parts = SplitStartTag(tag);
        const auto records = element->AttributeRecords();
        const auto unplaced = [](const Attr* candidate, std::string_view name) {
            return candidate->originalText.empty() && candidate->name->qualified == name;
        };
        // The parser hands declarations and attributes over each in the tag's order: the next
        // of either is tried first, so that a long tag is not matched in time squared. A tag's
        // names are distinct, so whichever record matches is the one.
        std::size_t nextDeclaration = 0;
        std::size_t nextAttribute = element->declCount;
        for (const TagParts::Attribute& written : parts.attributes) {
            Attr* attr = nullptr;
            if (nextDeclaration < element->declCount &&
                unplaced(records[nextDeclaration], written.name))
                attr = records[nextDeclaration++];
            else if (nextAttribute < records.size() &&
                     unplaced(records[nextAttribute], written.name))
                attr = records[nextAttribute++];
            else
                for (Attr* candidate : records)
                    if (unplaced(candidate, written.name)) {
                        attr = candidate;
                        break;
                    }
            // The parser reports no declaration of the xml prefix, which is always declared.
            if (attr == nullptr && written.name == "xmlns:xml")
                continue;
            if (attr == nullptr)
                return false;
            attr->originalText = FDoc.RefTo(written.text);
        }
        // A declaration in the tree and not in the tag came from the DTD's defaults.
        for (Attr* attr : element->AttributeRecords()) {
            if (!attr->originalText.empty())
                continue;
            if (!attr->declaration)
                return false;
            attr->defaulted = true;
        }
        return true;
    }

    DocumentState& FDoc;
    LoadFacts& FFacts;
    std::string_view FText;
    std::size_t FPos = 0;
    bool FStarted = false; // past the prolog, or reading content, where there is none
    Walk FWalk;
};

namespace {

// What the parser marked and the reader placed before it stopped means nothing now, below top.
void ForgetLayout(DocumentState& doc, Node* top) {
    WalkSubtree(
        top,
        [&](Node* node) {
            if (node == top)
                return true;
            // Implied text and attributes are found through the layout: without it, they need
            // their records.
            ReadContentIntoRecords(doc, node);
            for (Attr* attr : doc.Attributes(node))
                attr->originalText = {};
            doc.SetSpaces(node, {}, {});
            doc.SetOriginal(node, {});
            if (node->kind == NodeKind::Element)
                node->tag.size = 0;
            return true;
        },
        [](Node*) {});
}

} // namespace

LayoutFinder::LayoutFinder(DocumentState& doc) : FDoc(doc) {}

LayoutFinder::~LayoutFinder() = default;

void LayoutFinder::Follow(const Node* child) {
    if (FLost)
        return;
    if (FReader == nullptr)
        FReader = std::make_unique<LayoutReader>(FDoc, FFacts);
    FLost = !FReader->ReadThrough(child);
}

void LayoutFinder::Finish() {
    if (!FDoc.file.utf8Input) {
        // Found in the file's text in UTF-8, which the parser's positions are not positions in.
        // Nothing was followed: the encoding is
        // known by the root's start tag, and a root child is followed only in a file read as it
        // is; were it otherwise, what was placed would be in the wrong text.
        FLost = FLost || FReader != nullptr;
        FReader.reset();
    }
    if (FReader == nullptr)
        FReader = std::make_unique<LayoutReader>(FDoc, FFacts);
    FDoc.LayoutPlaced(!FLost && !FDoc.file.text.empty() && FReader->Run());
    // Content left implied is read again whole instead.
    if (!FDoc.layoutKnown && !FDoc.hasImpliedChildren)
        Forget(FDoc.document);
}

void LayoutFinder::ContentMoved(const Node* copy, Node* element) {
    // The copy's text, if implied, was told last: it closed after all it holds.
    FFacts.texts.MoveLast(copy, element);
}

void LayoutFinder::PlaceContent(Node* element) {
    FReader = std::make_unique<LayoutReader>(FDoc, FFacts);
    if (FReader->RunContent(element))
        return;
    // The content is written anew, the element's own tags as they were.
    Forget(element);
    FDoc.SetClosingSpace(element, {});
    DocumentState::ContentRewritten(element);
}

void LayoutFinder::Forget(Node* top) {
    // Implied text and attributes are found through the layout: without it, they need their
    // records, made from the facts the reader did not take. top's own, if any, stays implied.
    if (FReader != nullptr)
        FReader->MakeOpenAttributes(top);
    for (const NodeFacts::Fact& fact : FFacts.tags.Rest())
        if (fact.node != top)
            FDoc.MakeImpliedAttributes(fact.node, FDoc.Text(fact.text));
    for (const NodeFacts::Fact& fact : FFacts.texts.Rest())
        if (fact.node != top)
            FDoc.MakeImpliedText(fact.node, fact.text);
    FFacts = {};
    ForgetLayout(FDoc, top);
}

} // namespace xmldoc::detail
