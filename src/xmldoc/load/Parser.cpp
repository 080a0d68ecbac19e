#include "load/Parser.h"

#include "load/Doctype.h"
#include "load/ReadFile.h"
#include "load/Layout.h"
#include "load/ReadAgain.h"
#include "load/RunParse.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/Namespaces.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <array>
#include <libxml/parserInternals.h>
#include <utility>
#include <vector>

namespace xmldoc::detail {
namespace {

// Builds the tree from the parser's events, as SaxEvents hands them over. An entity's content,
// replayed before the document's reference to it, becomes the entity's content, kept once per
// entity for reading through references; the reference becomes a node.
class TreeBuilder {
public:
    // What a builder builds.
    enum class Mode {
        // The whole document from its bytes, the layout following the parse, the content of
        // the root's children left in the bytes where it can be.
        WholeLeavingImplied,
        // The whole document, every record made.
        Whole,
        // Under a root of its own, a text made to read part of the document again.
        ReadAgain,
    };

    // Builds the whole document from its bytes; mode is one of the Whole ones.
    TreeBuilder(DocumentState& doc, xmlParserCtxtPtr outer, Mode mode, LayoutFinder& layout)
        : TreeBuilder(doc, outer, doc.document, doc.file.bytes, 0, doc.file.bytes.size(), 0,
                      layout) {
        FMode = mode;
    }
    // Builds, under root, the tree of a text made to read part of the document again (see
    // ChildrenReadAgain), whose stream holds what the parser reads at the positions from
    // windowStart to windowEnd: the document's text from textStart on. The layout is told of
    // the content of the root's copy's child, the element read again, and of its end.
    TreeBuilder(DocumentState& doc, xmlParserCtxtPtr outer, Node* root, std::string_view stream,
                std::size_t windowStart, std::size_t windowEnd, std::size_t textStart,
                LayoutFinder& layout)
        : FDoc(doc), FOuter(outer), FStream(stream), FWindowStart(windowStart),
          FWindowEnd(windowEnd), FTextStart(textStart), FLayout(layout) {
        FMain.root = root;
        FMain.formatting = true;
    }

    void Finish() {
        Flush(FMain);
        FMain.spacePending = false;
    }

    // The events SaxEvents hands over. An entity's content, replayed before each reference to
    // it, is kept once per entity for reading through references.
    static constexpr bool kKeepsEntityContent = true;

    void StartElement(Origin origin, const StartTag& tag) {
        Scope& scope = ScopeFor(origin);
        if (InImpliedContent(origin)) {
            ++FImpliedDepth;
            return;
        }
        DocumentState& doc = FDoc;
        if (&scope == &FMain && scope.open.empty()) {
            FRootTagEnd = ReadSoFar();
            // The layout places it before the root's children are followed: all of it has
            // been read by the root's start tag.
            if (Followed() && FileInput() != nullptr)
                KeepDoctype(doc, doc.file.bytes);
        }
        Node* element = doc.NewNode(NodeKind::Element);
        element->name = NameOf(origin, tag.local, tag.prefix, tag.uri);
        if (tag.declarationCount == 0 && ImplyAttributes(origin, element, tag)) {
            Place(scope, element);
            scope.open.push_back({element, scope.Preserve()});
            return;
        }
        doc.ReserveAttrs(element,
                         static_cast<std::uint32_t>(tag.declarationCount + tag.attributeCount));
        for (int i = 0; i < tag.declarationCount; ++i) {
            const StartTag::Declaration declaration = tag.DeclarationAt(i);
            doc.InsertAttr(element,
                           NewDeclaration(doc, View(declaration.prefix), View(declaration.uri)));
        }
        bool preserve = scope.Preserve();
        for (int i = 0; i < tag.attributeCount; ++i) {
            const StartTag::Attribute attribute = tag.AttributeAt(i);
            const QName* name = NameOf(origin, attribute.local, attribute.prefix, attribute.uri);
            const std::string_view raw = attribute.value;
            Attr* attr = doc.NewAttr(
                name, origin == Origin::Document ? ValueFromFile(raw) : doc.Keep(raw), false);
            doc.InsertAttr(element, attr);
            if (name->qualified == "xml:space")
                preserve = PreservesSpace(raw, preserve);
        }
        Place(scope, element);
        scope.open.push_back({element, preserve});
    }

    void EndElement(Origin origin) {
        Scope& scope = ScopeFor(origin);
        if (scope.open.empty())
            return;
        if (origin == Origin::Document && FImpliedDepth > 0 && --FImpliedDepth > 0)
            return;
        Node* element = scope.open.back().element;
        if (element->childrenImplied)
            scope.text.clear();
        else
            Flush(scope, element->first == nullptr);
        if (!element->textImplied && Tells(scope))
            FLayout.Closed(scope.spacePending);
        scope.spacePending = false;
        scope.open.pop_back();
        // A child of the root read whole is placed in the file's text while it is fresh.
        if (&scope == &FMain && scope.open.size() == 1 && Followed() && FileInput() != nullptr)
            FLayout.Follow(element);
    }

    void Characters(Origin origin, std::string_view text) {
        if (!InImpliedText(origin))
            ScopeFor(origin).text.append(text);
    }

    void Leaf(Origin origin, NodeKind kind, const xmlChar* name, std::string_view value) {
        Scope& scope = ScopeFor(origin);
        if (InImpliedContent(origin))
            return;
        Node* node = FDoc.NewNode(kind);
        if (name != nullptr)
            node->name = FDoc.Name(View(name), "");
        node->value = &scope == &FMain ? LeafFromFile(kind, value) : FDoc.Keep(value);
        Place(scope, node);
    }

    void DocumentType(const xmlChar* name) {
        // A text that reads part of the document again has no node for its type.
        if (FMode == Mode::ReadAgain)
            return;
        Node* doctype = FDoc.NewNode(NodeKind::DocumentType);
        doctype->name = FDoc.Name(View(name), "");
        Place(FMain, doctype);
    }

    // The content of entity, replayed, is kept once: false where it was kept before, or the
    // reference it is replayed for is not found.
    bool EntityContentStarts(std::string_view entity) {
        if (entity.empty() || FDoc.entityContent.contains(entity))
            return false;
        FReplay = std::make_unique<Scope>();
        FReplay->root = FDoc.NewNode(NodeKind::Element);
        return true;
    }

    // The replay that came before the reference was this entity's content; with no reference,
    // it was not the content of anything.
    void EntityContentEnds(const xmlChar* reference) {
        if (reference != nullptr) {
            Flush(*FReplay);
            FDoc.entityContent.emplace(FDoc.Intern(View(reference)), FReplay->root);
        }
        FReplay.reset();
    }

private:
    struct Open {
        Node* element;
        bool preserve;
    };
    struct Scope {
        Node* root = nullptr;
        std::vector<Open> open;
        std::string text;
        // Formatting stood before the next node: the layout, found later in the file's text,
        // says what it was.
        bool spacePending = false;
        bool formatting = false; // whitespace-only text is formatting, not content

        Node* Parent() const { return open.empty() ? root : open.back().element; }
        bool Preserve() const { return !open.empty() && open.back().preserve; }
    };

    // An event of the document's own that places a node: true where it falls in content left
    // implied, which it may begin. Content is left implied below the root's children, in a UTF-8
    // file read as it is, where positions in the parser's input are positions in the file.
    bool InImpliedContent(Origin origin) {
        if (origin != Origin::Document)
            return false;
        if (FImpliedDepth > 0)
            return true;
        if (FMode != Mode::WholeLeavingImplied || FMain.open.size() != kImpliedContentDepth ||
            FileInput() == nullptr || FRootTagEnd > kMostTextBeforeImpliedContent)
            return false;
        FMain.open.back().element->childrenImplied = true;
        FDoc.hasImpliedChildren = true;
        // Text before the first node is part of the content too.
        FMain.text.clear();
        FMain.spacePending = false;
        FImpliedDepth = 1;
        return true;
    }
    bool InImpliedText(Origin origin) const {
        return origin == Origin::Document && FImpliedDepth > 0;
    }

    // Where the events go: an entity's replayed content reaches here only where it is kept.
    Scope& ScopeFor(Origin origin) { return origin == Origin::Document ? FMain : *FReplay; }

    // The layout is told of the document's own nodes that it places: all of them where it
    // follows the parse; in content read again, those inside the root's copy's child, the
    // element read again, and its end.
    bool Tells(const Scope& scope) const {
        return &scope == &FMain && (Followed() || scope.open.size() >= kImpliedContentDepth);
    }

    // Text gathered since the last node becomes a node, or formatting of the next one. Text
    // that is all of an element's content (soleContent) and stands in the file's bytes as it
    // reads needs no node: the layout is told where it stands.
    void Flush(Scope& scope, bool soleContent = false) {
        if (scope.text.empty())
            return;
        if (scope.formatting && IsFormatting(scope.text, scope.Preserve())) {
            scope.spacePending = true;
        } else {
            const TextRef value =
                &scope == &FMain ? TextFromFile(scope.text) : FDoc.Keep(scope.text);
            if (soleContent && !IsWhitespaceOnly(scope.text) && StartsContent(value)) {
                scope.Parent()->textImplied = true;
                if (Tells(scope))
                    FLayout.TextImplied(scope.Parent(), value);
                scope.text.clear();
                return;
            }
            Node* text = FDoc.NewNode(NodeKind::Text);
            text->value = value;
            Placed(scope);
            DocumentState::Append(scope.Parent(), text);
        }
        scope.text.clear();
    }

    // A node is placed in scope, after the formatting pending there.
    void Placed(Scope& scope) {
        if (Tells(scope))
            FLayout.Placed(scope.spacePending);
        scope.spacePending = false;
    }

    // The bytes at value are all of an element's content: right after its start tag. A
    // carriage return before them is part of the content, which the parser read as a line end.
    bool StartsContent(TextRef value) const {
        return value.InFile() && value.at > 0 && FDoc.file.text[value.at - 1] == '>';
    }

    void Place(Scope& scope, Node* node) {
        Flush(scope);
        Placed(scope);
        DocumentState::Append(scope.Parent(), node);
    }

    // The document's own input while the parser reads it as UTF-8, where positions in it are
    // positions in the file's bytes; null otherwise.
    const xmlParserInput* FileInput() const {
        const xmlParserInput* input = FOuter->input;
        if (FOuter->inputNr != 1 || input == nullptr || input->buf == nullptr ||
            input->buf->encoder != nullptr || input->base == nullptr || input->end == nullptr)
            return nullptr;
        return input;
    }

    std::size_t ReadSoFar() const {
        if (FileInput() == nullptr)
            return 0;
        const long consumed = xmlByteConsumed(FOuter);
        return consumed > 0 ? std::min(static_cast<std::size_t>(consumed), FStream.size()) : 0;
    }

    // Most text and leaves stand in the file's bytes as the parser reports them: they are kept
    // as views of the bytes, not copied. The parser has just read the markup after the value:
    // where the bytes right before that markup equal the value, they are the value. Files in
    // another encoding than UTF-8 are left out, where finding the position costs too much.
    // Here: the bytes before end, where they equal value; nothing otherwise.
    std::string_view FileBytesBefore(std::size_t end, std::string_view value) const {
        const std::string_view file = FStream;
        if (end > file.size() || end < value.size() ||
            file.compare(end - value.size(), value.size(), value) != 0)
            return {};
        return file.substr(end - value.size(), value.size());
    }

    // The document's text where a part of the parser's input stands for it; nothing where the
    // part is outside the window that does.
    std::string_view InText(std::string_view inStream) const {
        if (inStream.empty())
            return {};
        const auto at = static_cast<std::size_t>(inStream.data() - FStream.data());
        if (at < FWindowStart || at + inStream.size() > FWindowEnd)
            return {};
        return FDoc.file.text.substr(FTextStart + (at - FWindowStart), inStream.size());
    }

    // The value as the file's bytes where they were found to hold it, or a copy.
    TextRef FileOrCopy(std::string_view inFile, std::string_view value) {
        const std::string_view inText = InText(inFile);
        return inText.empty() ? FDoc.Keep(value) : FDoc.RefTo(inText);
    }

    // Where a place in the parser's input buffer stands in the file's bytes; npos where the
    // buffer's positions are not the file's, or the place is not in it.
    std::size_t FileOffsetOf(const void* place) const {
        const xmlParserInput* input = FileInput();
        const auto at = reinterpret_cast<std::uintptr_t>(place);
        if (input == nullptr || at < reinterpret_cast<std::uintptr_t>(input->base) ||
            at > reinterpret_cast<std::uintptr_t>(input->end))
            return std::string_view::npos;
        return input->consumed + (at - reinterpret_cast<std::uintptr_t>(input->base));
    }

    // A value the parser hands over where it stands in its input buffer: the bytes of the file
    // at the same place, when they are equal; nothing otherwise.
    std::string_view ValueInFile(std::string_view value) const {
        const std::size_t offset = FileOffsetOf(value.data());
        if (value.empty() || offset == std::string_view::npos ||
            FileOffsetOf(value.data() + value.size()) == std::string_view::npos)
            return {};
        return FileBytesBefore(offset + value.size(), value);
    }

    TextRef ValueFromFile(std::string_view value) { return FileOrCopy(ValueInFile(value), value); }

    // The start tag the parser has just read, in the file's bytes from its '<' to its '>'; it
    // reports a tag with the cursor at its '>' or "/>". Nothing where positions in its input
    // are not positions in the file.
    std::string_view StartTagInFile() const {
        const std::string_view file = FStream;
        const std::size_t cursor =
            FileOffsetOf(FOuter->input != nullptr ? FOuter->input->cur : nullptr);
        if (cursor >= file.size())
            return {};
        const std::size_t end = file[cursor] == '>'                  ? cursor + 1
                                : file.compare(cursor, 2, "/>") == 0 ? cursor + 2
                                                                     : std::string_view::npos;
        // No '<' stands in a start tag after its first.
        const auto open = LastBefore(file, '<', cursor);
        if (end == std::string_view::npos || open == std::string_view::npos)
            return {};
        return file.substr(open, end - open);
    }

    // Leaves the attributes of a start tag implied by the file's bytes, where they read as the
    // tag writes them: none prefixed, every value as written. False where they need records.
    bool ImplyAttributes(Origin origin, Node* element, const StartTag& reported) {
        constexpr std::size_t kMostImplied = 32;
        if (origin != Origin::Document || reported.attributeCount <= 0 ||
            reported.restored != nullptr || FileInput() == nullptr)
            return false;
        const auto count = static_cast<std::size_t>(reported.attributeCount);
        if (count > kMostImplied)
            return false;
        // Left unset, as each tag fills what it reads: setting them costs more than the rest.
        std::array<const QName*, kMostImplied> names;
        std::array<const char*, kMostImplied> valueStarts;
        for (std::size_t i = 0; i < count; ++i) {
            const StartTag::Attribute attribute = reported.AttributeAt(static_cast<int>(i));
            if (attribute.prefix != nullptr)
                return false;
            const std::string_view raw = attribute.value;
            const std::string_view value = ValueInFile(raw);
            if (value.empty() != raw.empty())
                return false;
            valueStarts[i] = value.data();
            names[i] = NameOf(origin, attribute.local, nullptr, attribute.uri);
        }
        const std::string_view tag = StartTagInFile();
        std::size_t found = 0;
        bool same = !InText(tag).empty();
        const std::string_view tail = ForEachWrittenAttribute(
            tag, [&](std::string_view, std::string_view text, std::string_view name) {
                const std::string_view literal = LiteralOf(text);
                same = same && found < count && name == names[found]->qualified &&
                       literal.size() == reported.ReportedValue(static_cast<int>(found)).size() &&
                       (literal.empty() || literal.data() == valueStarts[found]);
                ++found;
            });
        if (!same || found != count || tail.empty())
            return false;
        FDoc.ImplyAttributes(element, {names.data(), count});
        if (Tells(FMain))
            FLayout.TagImplied(element, FDoc.RefTo(InText(tag)));
        return true;
    }

    // The record of a name the parser reports. Its parts come from the parser's dictionary, one
    // copy of each string for the whole parse: the outer parse's are looked up by address,
    // without building the qualified name again.
    const QName* NameOf(Origin origin, const xmlChar* local, const xmlChar* prefix,
                        const xmlChar* uri) {
        if (origin != Origin::Document)
            return FDoc.Name(QualifiedName(prefix, local), View(uri));
        // A few thousand names, each in the slot its addresses pick: a document of many
        // distinct names gains nothing from remembering them all.
        const std::uint64_t hash = HashOfAddresses(local, prefix, uri);
        ReportedName& slot = FNames[hash >> (64 - kNameSlotBits)];
        if (slot.name == nullptr || slot.local != local || slot.prefix != prefix || slot.uri != uri)
            slot = {local, prefix, uri, FDoc.Name(QualifiedName(prefix, local), View(uri))};
        return slot.name;
    }

    // Text ends at a tag or a reference; no '<' stands in a tag or a reference.
    TextRef TextFromFile(std::string_view value) {
        const std::size_t readSoFar = ReadSoFar();
        const std::string_view file = FStream.substr(0, readSoFar);
        const auto tag = LastLtBefore(readSoFar);
        if (readSoFar == 0 || tag == std::string_view::npos)
            return FDoc.Keep(value);
        std::string_view kept = FileBytesBefore(tag, value);
        if (kept.empty()) {
            const auto reference = file.substr(tag).rfind('&');
            if (reference != std::string_view::npos)
                kept = FileBytesBefore(tag + reference, value);
        }
        return FileOrCopy(kept, value);
    }

    // The last '<' before end in the stream. The parser reads on, so the search goes back only
    // to where the last one ended: text between many references is not searched again for each.
    std::size_t LastLtBefore(std::size_t end) {
        if (end < FLtSearchedTo) {
            FLtSearchedTo = 0;
            FLastLt = std::string_view::npos;
        }
        const auto found = FStream.substr(FLtSearchedTo, end - FLtSearchedTo).rfind('<');
        if (found != std::string_view::npos)
            FLastLt = FLtSearchedTo + found;
        FLtSearchedTo = end;
        return FLastLt;
    }

    TextRef LeafFromFile(NodeKind kind, std::string_view value) {
        const std::string_view end = kind == NodeKind::Comment ? "-->"
                                     : kind == NodeKind::CData ? "]]>"
                                                               : "?>";
        const std::size_t readSoFar = ReadSoFar();
        const std::string_view kept = readSoFar == 0 || value.empty()
                                          ? std::string_view()
                                          : FileBytesBefore(FStream.rfind(end, readSoFar), value);
        return FileOrCopy(kept, value);
    }

    struct ReportedName {
        const xmlChar* local = nullptr;
        const xmlChar* prefix = nullptr;
        const xmlChar* uri = nullptr;
        const QName* name = nullptr;
    };
    static constexpr unsigned kNameSlotBits = 12;

    DocumentState& FDoc;
    xmlParserCtxtPtr FOuter;
    // What the parser reads, and the window of it that stands for the document's text from
    // FTextStart on.
    std::string_view FStream;
    std::size_t FLtSearchedTo = 0;                    // see LastLtBefore
    std::size_t FLastLt = std::string_view::npos; // the last '<' before FLtSearchedTo
    std::size_t FWindowStart = 0;
    std::size_t FWindowEnd = 0;
    std::size_t FTextStart = 0;
    // In content left implied: so many elements deep, the implied element counted.
    std::size_t FImpliedDepth = 0;
    // Implied content is read again with all that stands before the root's children: a long
    // DTD there would make each reading cost as much.
    static constexpr std::size_t kMostTextBeforeImpliedContent = 64 * 1024;
    std::size_t FRootTagEnd = 0;
    std::vector<ReportedName> FNames = std::vector<ReportedName>(std::size_t{1} << kNameSlotBits);
    Scope FMain;
    std::unique_ptr<Scope> FReplay; // an entity's content being replayed, where it is kept
    LayoutFinder& FLayout;
    Mode FMode = Mode::ReadAgain;

    // The layout follows the parse: the whole document is built.
    bool Followed() const noexcept { return FMode != Mode::ReadAgain; }
};

} // namespace

void ReadChildrenAgain(DocumentState& doc, Node* element, const ReadProgress* progress) {
    const Node* root = doc.RootElement();
    Source source = ChildrenReadAgain(doc, root, element);
    // What is read: what stands before the root's content, the element, the root's end tag.
    const std::uint64_t toRead = source.bytes.size() + element->original.size +
                                 root->name->qualified.size() + 3;
    const ReadProgress reading = [progress, toRead](std::uint64_t done, std::uint64_t) {
        return (*progress)(std::min(done, toRead), toRead);
    };
    if (progress != nullptr && *progress)
        source.progress = &reading;
    // The parser's positions from the element's first byte on are the text's from the element
    // on: the builder sees the text lined up with them, and keeps nothing from before.
    const std::size_t windowStart = source.bytes.size();
    const std::size_t windowEnd = windowStart + element->original.size;
    const std::string_view stream(doc.file.text.data() + element->original.at - windowStart,
                                  windowEnd);
    Node* holder = doc.NewNode(NodeKind::Document);
    ParserPtr parser = NewParser();
    LayoutFinder layout(doc);
    TreeBuilder builder(doc, parser.get(), holder, stream, windowStart, windowEnd,
                        element->original.at, layout);
    xmlFreeDoc(RunParse(parser.get(), source, builder, "the document"));
    builder.Finish();
    // The holder holds what stands before the root, and the root's copy, which holds the
    // element's.
    Node* rootCopy = holder->first;
    while (rootCopy != nullptr && rootCopy->kind != NodeKind::Element)
        rootCopy = rootCopy->next;
    Node* copy = rootCopy != nullptr ? rootCopy->first : nullptr;
    if (copy == nullptr || copy->kind != NodeKind::Element)
        throw EXMLDocError("The content of \"" + std::string(element->name->qualified) +
                           "\" could not be read again from the file's text");
    element->childrenImplied = false;
    element->textImplied = copy->textImplied;
    layout.ContentMoved(copy, element);
    while (Node* child = copy->first) {
        DocumentState::Unlink(child);
        DocumentState::Append(element, child);
    }
    layout.PlaceContent(element);
}

namespace {

// Builds the tree of the bytes the document holds, in one of the builder's Whole modes.
void BuildTree(DocumentState& doc, const std::string& path, const ReadProgress& progress,
               TreeBuilder::Mode mode) {
    // Values found in the bytes refer to them; a file in another encoding has none (its values
    // are decoded), and its layout is then read in the decoded text.
    doc.file.UseBytes();
    ParserPtr parser = NewParser();
    LayoutFinder layout(doc);
    TreeBuilder builder(doc, parser.get(), mode, layout);
    Source source = Source::Document(doc.file.bytes, &progress);
    xmlDocPtr dtd =
        RunParse(parser.get(), source, builder, path, DeclarationLimits::Values::Checked, &doc);
    doc.dtd = dtd;
    builder.Finish();
    doc.file.inputEncoding = InputEncoding(*parser);
    const std::string& inputEncoding = doc.file.inputEncoding;
    doc.file.utf8Input = inputEncoding.empty();
    RequireFaithfulEncoding(doc, inputEncoding);
    if (!doc.file.utf8Input)
        DecodeText(doc, inputEncoding);
    if (dtd != nullptr) {
        doc.file.version = dtd->version != nullptr ? AsChars(dtd->version) : "1.0";
        doc.file.encoding = dtd->encoding != nullptr              ? AsChars(dtd->encoding)
                            : inputEncoding.starts_with("UTF-16") ? "UTF-16"
                                                                  : inputEncoding;
        doc.file.standalone = dtd->standalone;
    }
    KeepDoctype(doc, doc.file.utf8Input ? doc.file.bytes : doc.file.decoded);
    if (!doc.file.utf8Input)
        doc.file.UseDecoded();
    layout.Finish();
}

} // namespace

std::shared_ptr<DocumentState> LoadDocument(const std::string& path, const ReadProgress& progress,
                                            ChildContent content, const LockWaiting& waiting) {
    std::string bytes = ReadWholeFile(path, waiting);
    auto doc = std::make_shared<DocumentState>(bytes.size());
    doc->file.bytes = std::move(bytes);
    BuildTree(*doc, path, progress,
              content == ChildContent::Implied ? TreeBuilder::Mode::WholeLeavingImplied
                                               : TreeBuilder::Mode::Whole);
    if (!doc->layoutKnown && doc->hasImpliedChildren) {
        // Content is left implied where the layout says where it stands: without it, the
        // document is read again whole.
        auto whole = std::make_shared<DocumentState>(doc->file.bytes.size());
        whole->file.bytes = std::move(doc->file.bytes);
        doc.reset();
        BuildTree(*whole, path, progress, TreeBuilder::Mode::Whole);
        doc = std::move(whole);
    }
    // The root's children are the ones searched: indexed now, the first search costs one
    // lookup instead of a walk through them all.
    if (const Node* root = doc->RootElement())
        doc->IndexFor(root, true);
    return doc;
}

} // namespace xmldoc::detail
