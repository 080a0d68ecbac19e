#include "load/Parser.h"

#include "load/Layout.h"
#include "shared/FileIO.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/Namespaces.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <functional>
#include <iconv.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xmldoc::detail {
namespace {

// Whitespace stood here; the layout, found in the file's text as the parse goes on, places it.
constexpr TextRef kFormattingStoodHere{0, 1};

// The SAX callbacks receive the parser context, not the builder: the builder of this thread's
// parse is found here.
template <typename Handler> struct Current { static thread_local Handler* handler; };
template <typename Handler> thread_local Handler* Current<Handler>::handler = nullptr;

template <typename Handler> class MakeCurrent {
public:
    explicit MakeCurrent(Handler& handler) : FPrevious(Current<Handler>::handler) {
        Current<Handler>::handler = &handler;
    }
    MakeCurrent(const MakeCurrent&) = delete;
    MakeCurrent& operator=(const MakeCurrent&) = delete;
    ~MakeCurrent() { Current<Handler>::handler = FPrevious; }

private:
    Handler* FPrevious;
};

// Exceptions must not cross libxml2's C frames: the first one stops the parser and is raised
// again once the parse is over.
template <typename Handler, typename Body> void Guarded(void* ctx, Body body) {
    Handler* handler = Current<Handler>::handler;
    if (handler == nullptr || handler->failure)
        return;
    try {
        body(*handler);
    } catch (...) {
        handler->failure = std::current_exception();
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }
}

// The start tag the cursor stands in (from its '<' on), or nothing when it stands in none.
// No '<' can stand in an attribute value, so the last one before the cursor starts it.
std::string_view StartTagBeforeCursor(xmlParserCtxtPtr ctxt) {
    const xmlParserInputPtr input = ctxt->input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
        input->cur <= input->base)
        return {};
    const std::string_view before(AsChars(input->base),
                                  static_cast<std::size_t>(input->cur - input->base));
    const auto open = before.rfind('<');
    if (open == std::string_view::npos || open + 1 >= before.size() || before[open + 1] == '/' ||
        before[open + 1] == '!' || before[open + 1] == '?')
        return {};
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

// True when the parser reports, as a reference, one to an undeclared entity in an attribute
// value: it leaves the reference out of the value, and no node stands for it.
bool IsReferenceInStartTag(xmlParserCtxtPtr ctxt, const xmlChar* name) {
    return xmlGetDocEntity(ctxt->myDoc, name) == nullptr && !StartTagBeforeCursor(ctxt).empty();
}

// The values of the start tag the cursor stands in, as the loader keeps them when the tag
// refers to undeclared entities: made again from the tag as written, normalised as the parser
// does, with each reference kept as "&name;". Calls restore(name, raw) for each one written.
template <typename Restore>
void RestoreValues(xmlParserCtxtPtr ctxt, std::string_view element, Restore restore) {
    const TagParts parts = SplitStartTag(StartTagBeforeCursor(ctxt));
    for (const TagParts::Attribute& written : parts.attributes) {
        const std::string_view text = written.text;
        const auto open = text.find_first_of("\"'");
        std::string raw = RawValueOfLiteral(text.substr(open + 1, text.size() - open - 2));
        const QualifiedNameParts name = SplitQualifiedName(written.name);
        if (DeclaresTokenizedAttribute(ctxt->myDoc, element, name.prefix, name.local))
            raw = CollapseSpaces(raw);
        restore(written.name, raw);
    }
}

// An attribute's value as the parser reports it: from its start to its end, unterminated.
std::string_view ReportedValue(const xmlChar** attribute) {
    return {AsChars(attribute[3]), static_cast<std::size_t>(attribute[4] - attribute[3])};
}

// "prefix:local", or "local" where the parser reports no prefix.
std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    std::string qualified;
    if (prefix != nullptr)
        qualified.append(View(prefix)).append(":");
    return qualified.append(View(local));
}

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

// The document type declaration as written, found in the prolog of well-formed text.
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

// Keeps the document type declaration as text writes it as its node's value, unless kept
// before.
void KeepDoctype(DocumentState& doc, std::string_view text) {
    for (Node* node = doc.document->first; node != nullptr; node = node->next)
        if (node->kind == NodeKind::DocumentType && node->value.empty())
            node->value = doc.Keep(DoctypeDeclaration(text));
}

// Builds the tree from the parser's callbacks. When the document refers to an internal
// entity, libxml2 first replays the entity's content from a nested parser context, then
// reports the reference from the outer one: the replay becomes the entity's content, kept once
// per entity for reading through references, and the reference becomes a node.
class TreeBuilder {
public:
    // Builds the whole document from its bytes; where leaveContentImplied, the content of the
    // root's children stays in the bytes.
    TreeBuilder(DocumentState& doc, xmlParserCtxtPtr outer, bool leaveContentImplied,
                LayoutFinder& layout)
        : TreeBuilder(doc, outer, doc.document, doc.bytes, 0, doc.bytes.size(), 0) {
        FLeaveContentImplied = leaveContentImplied;
        FLayout = &layout;
    }
    // Builds, under root, the tree of a text made to read part of the document again (see
    // ChildrenReadAgain), whose stream holds what the parser reads at the positions from
    // windowStart to windowEnd: the document's text from textStart on.
    TreeBuilder(DocumentState& doc, xmlParserCtxtPtr outer, Node* root, std::string_view stream,
                std::size_t windowStart, std::size_t windowEnd, std::size_t textStart)
        : FDoc(doc), FOuter(outer), FStream(stream), FWindowStart(windowStart),
          FWindowEnd(windowEnd), FTextStart(textStart) {
        FMain.root = root;
        FMain.formatting = true;
    }

    void Finish() {
        Flush(FMain);
        FMain.pendingSpace = {};
    }

    std::exception_ptr failure;

    static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                             int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            Scope* scope = self.ScopeFor(ctx);
            if (scope == nullptr)
                return;
            if (self.InImpliedContent(ctx)) {
                self.FReferenceInTag = false;
                ++self.FImpliedDepth;
                return;
            }
            DocumentState& doc = self.FDoc;
            if (scope == &self.FMain && scope->open.empty()) {
                self.FRootTagEnd = self.ReadSoFar();
                // The layout places it before the root's children are followed: all of it has
                // been read by the root's start tag.
                if (self.FLayout != nullptr && self.FileInput() != nullptr)
                    KeepDoctype(doc, doc.bytes);
            }
            Node* element = doc.NewNode(NodeKind::Element);
            element->name = self.NameOf(ctx, localname, prefix, uri);
            if (nbNamespaces == 0 &&
                self.ImplyAttributes(ctx, element, attributes, nbAttributes - nbDefaulted)) {
                self.Place(*scope, element);
                scope->open.push_back({element, scope->Preserve()});
                return;
            }
            doc.ReserveAttrs(element,
                             static_cast<std::uint32_t>(nbNamespaces + nbAttributes - nbDefaulted));
            for (int i = 0; i < nbNamespaces; ++i)
                doc.InsertAttr(element, NewDeclaration(doc, View(namespaces[2 * i]),
                                                       View(namespaces[2 * i + 1])));
            bool preserve = scope->Preserve();
            // The last attributes come from the DTD's defaults, not from the file.
            for (int i = 0; i < nbAttributes - nbDefaulted; ++i) {
                const xmlChar** attribute = attributes + 5 * i;
                const QName* name = self.NameOf(ctx, attribute[0], attribute[1], attribute[2]);
                const std::string_view raw = ReportedValue(attribute);
                Attr* attr = doc.NewAttr(
                    name, ctx == self.FOuter ? self.ValueFromFile(raw) : doc.Keep(raw), false);
                doc.InsertAttr(element, attr);
                if (name->qualified == "xml:space")
                    preserve = PreservesSpace(raw, preserve);
            }
            if (ctx == self.FOuter && self.FReferenceInTag) {
                self.FReferenceInTag = false;
                RestoreValues(static_cast<xmlParserCtxtPtr>(ctx), element->name->qualified,
                              [&](std::string_view name, const std::string& raw) {
                                  for (Attr* attr : element->AttributeRecords())
                                      if (!attr->declaration && attr->name->qualified == name)
                                          attr->raw = doc.Keep(raw);
                                  if (name == "xml:space")
                                      preserve = PreservesSpace(raw, scope->Preserve());
                              });
            }
            self.Place(*scope, element);
            scope->open.push_back({element, preserve});
        });
    }

    static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            Scope* scope = self.ScopeFor(ctx);
            if (scope == nullptr || scope->open.empty())
                return;
            if (ctx == self.FOuter && self.FImpliedDepth > 0 && --self.FImpliedDepth > 0)
                return;
            Node* element = scope->open.back().element;
            if (element->childrenImplied) {
                scope->text.clear();
            } else {
                self.Flush(*scope, element->first == nullptr);
                if (!element->textImplied)
                    element->closingSpace = scope->pendingSpace;
            }
            scope->pendingSpace = {};
            scope->open.pop_back();
            // A child of the root read whole is placed in the file's text while it is fresh.
            if (scope == &self.FMain && scope->open.size() == 1 && self.FLayout != nullptr &&
                self.FileInput() != nullptr)
                self.FLayout->Follow(element);
        });
    }

    static void Characters(void* ctx, const xmlChar* text, int length) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            if (Scope* scope = self.ScopeFor(ctx); scope != nullptr && !self.InImpliedText(ctx))
                scope->text.append(AsChars(text), static_cast<std::size_t>(length));
        });
    }

    static void CData(void* ctx, const xmlChar* text, int length) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            self.AddLeaf(ctx, NodeKind::CData, nullptr,
                         std::string_view(AsChars(text), static_cast<std::size_t>(length)));
        });
    }

    static void Comment(void* ctx, const xmlChar* text) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            // Comments in the DTD stay part of its bytes.
            if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset == 0)
                self.AddLeaf(ctx, NodeKind::Comment, nullptr, View(text));
        });
    }

    static void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset == 0)
                self.AddLeaf(ctx, NodeKind::ProcessingInstruction, target, View(data));
        });
    }

    static void Reference(void* ctx, const xmlChar* name) {
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            const auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
            // The parser reports an undeclared entity in an attribute value this way too, and
            // leaves it out of the value: the start tag puts it back.
            if (ctx == self.FOuter && !self.FReplay && IsReferenceInStartTag(ctxt, name)) {
                self.FReferenceInTag = true;
                return;
            }
            if (ctx == self.FOuter && self.FReplay) {
                // The replay that came before was this entity's content.
                self.Flush(*self.FReplay);
                if (!self.FReplay->skip)
                    self.FDoc.entityContent.emplace(self.FDoc.Intern(View(name)),
                                                    self.FReplay->root);
                self.FReplay.reset();
            }
            self.AddLeaf(ctx, NodeKind::EntityRef, name, {});
        });
    }

    static void InternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                               const xmlChar* systemId) {
        xmlSAX2InternalSubset(ctx, name, externalId, systemId);
        Guarded<TreeBuilder>(ctx, [&](TreeBuilder& self) {
            // A text that reads part of the document again has no node for its type.
            if (ctx != self.FOuter || self.FMain.root != self.FDoc.document)
                return;
            Node* doctype = self.FDoc.NewNode(NodeKind::DocumentType);
            doctype->name = self.FDoc.Name(View(name), "");
            self.Place(self.FMain, doctype);
        });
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
        // Set where formatting stood before the next node: the layout, found later in the file's
        // text, says what it was.
        TextRef pendingSpace;
        bool formatting = false; // whitespace-only text is formatting, not content
        bool skip = false;       // a replay of an entity whose content is already kept

        Node* Parent() const { return open.empty() ? root : open.back().element; }
        bool Preserve() const { return !open.empty() && open.back().preserve; }
    };

    // An event of the document's own that places a node: true where it falls in content left
    // implied, which it may begin. Content is left implied below the root's children, in a UTF-8
    // file read as it is, where positions in the parser's input are positions in the file.
    bool InImpliedContent(void* ctx) {
        if (ctx != FOuter)
            return false;
        if (FImpliedDepth > 0)
            return true;
        if (!FLeaveContentImplied || FMain.open.size() != 2 || FileInput() == nullptr ||
            FRootTagEnd > kMostTextBeforeImpliedContent)
            return false;
        FMain.open.back().element->childrenImplied = true;
        FDoc.hasImpliedChildren = true;
        // Text before the first node is part of the content too.
        FMain.text.clear();
        FMain.pendingSpace = {};
        FImpliedDepth = 1;
        return true;
    }
    bool InImpliedText(void* ctx) const { return ctx == FOuter && FImpliedDepth > 0; }

    // Where the events of this context go; null when they are not kept.
    Scope* ScopeFor(void* ctx) {
        if (ctx == FOuter) {
            if (FReplay) // a replay that ended without a reference: not the content of anything
                FReplay.reset();
            return &FMain;
        }
        if (!FReplay) {
            FReplay = std::make_unique<Scope>();
            const std::string_view entity = ReferenceBeforeCursor(FOuter);
            FReplay->skip = entity.empty() || FDoc.entityContent.contains(entity);
            if (!FReplay->skip)
                FReplay->root = FDoc.NewNode(NodeKind::Element);
        }
        return FReplay->skip ? nullptr : FReplay.get();
    }

    // The name of the entity reference the parser has just read.
    static std::string_view ReferenceBeforeCursor(xmlParserCtxtPtr ctxt) {
        const xmlParserInputPtr input = ctxt->input;
        if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
            input->cur <= input->base || input->cur[-1] != ';')
            return {};
        const std::string_view before(AsChars(input->base),
                                      static_cast<std::size_t>(input->cur - input->base - 1));
        const auto ampersand = before.rfind('&');
        return ampersand == std::string_view::npos ? std::string_view()
                                                   : before.substr(ampersand + 1);
    }

    // Text gathered since the last node becomes a node, or formatting of the next one. Text
    // that is all of an element's content (soleContent) and stands in the file's bytes as it
    // reads needs no node: until the layout places the element, closingSpace holds it.
    void Flush(Scope& scope, bool soleContent = false) {
        if (scope.text.empty())
            return;
        const bool whitespaceOnly = IsWhitespaceOnly(scope.text);
        if (scope.formatting && !scope.Preserve() && whitespaceOnly) {
            scope.pendingSpace = kFormattingStoodHere;
        } else {
            const TextRef value =
                &scope == &FMain ? TextFromFile(scope.text) : FDoc.Keep(scope.text);
            if (soleContent && !whitespaceOnly && StartsContent(value)) {
                scope.Parent()->textImplied = true;
                scope.Parent()->closingSpace = value;
                scope.text.clear();
                return;
            }
            Node* text = FDoc.NewNode(NodeKind::Text);
            text->value = value;
            text->leadingSpace = scope.pendingSpace;
            scope.pendingSpace = {};
            DocumentState::Append(scope.Parent(), text);
        }
        scope.text.clear();
    }

    // The bytes at value are all of an element's content: right after its start tag. A
    // carriage return before them is part of the content, which the parser read as a line end.
    bool StartsContent(TextRef value) const {
        return value.InFile() && value.at > 0 && FDoc.originalText[value.at - 1] == '>';
    }

    void Place(Scope& scope, Node* node) {
        Flush(scope);
        node->leadingSpace = scope.pendingSpace;
        scope.pendingSpace = {};
        DocumentState::Append(scope.Parent(), node);
    }

    void AddLeaf(void* ctx, NodeKind kind, const xmlChar* name, std::string_view value) {
        Scope* scope = ScopeFor(ctx);
        if (scope == nullptr || InImpliedContent(ctx))
            return;
        Node* node = FDoc.NewNode(kind);
        if (name != nullptr)
            node->name = FDoc.Name(View(name), "");
        node->value = scope == &FMain ? LeafFromFile(kind, value) : FDoc.Keep(value);
        Place(*scope, node);
    }

    // Most text and leaves stand in the file's bytes as the parser reports them: they are kept
    // as views of the bytes, not copied. The parser has just read the markup after the value:
    // where the bytes right before that markup equal the value, they are the value. Files in
    // another encoding than UTF-8 are left out, where finding the position costs too much.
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
        return FDoc.originalText.substr(FTextStart + (at - FWindowStart), inStream.size());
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
    bool ImplyAttributes(void* ctx, Node* element, const xmlChar** attributes, int reported) {
        constexpr std::size_t kMostImplied = 32;
        if (ctx != FOuter || reported <= 0 || FReferenceInTag || FileInput() == nullptr)
            return false;
        const auto count = static_cast<std::size_t>(reported);
        if (count > kMostImplied)
            return false;
        // Left unset, as each tag fills what it reads: setting them costs more than the rest.
        std::array<const QName*, kMostImplied> names;
        std::array<const char*, kMostImplied> valueStarts;
        for (std::size_t i = 0; i < count; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            if (attribute[1] != nullptr)
                return false;
            const std::string_view raw = ReportedValue(attribute);
            const std::string_view value = ValueInFile(raw);
            if (value.empty() != raw.empty())
                return false;
            valueStarts[i] = value.data();
            names[i] = NameOf(ctx, attribute[0], nullptr, attribute[2]);
        }
        const std::string_view tag = StartTagInFile();
        std::size_t found = 0;
        bool same = !InText(tag).empty();
        const std::string_view tail = ForEachWrittenAttribute(
            tag, [&](std::string_view, std::string_view text, std::string_view name) {
                const std::string_view literal = LiteralOf(text);
                same = same && found < count && name == names[found]->qualified &&
                       literal.size() == ReportedValue(attributes + 5 * found).size() &&
                       (literal.empty() || literal.data() == valueStarts[found]);
                ++found;
            });
        if (!same || found != count || tail.empty())
            return false;
        element->attrs = {FDoc.ShapeFor({names.data(), count}), 0};
        element->attrsImplied = true;
        // Until the layout finds the element's whole text, original holds the tag.
        element->original = FDoc.RefTo(InText(tag));
        element->startTagSize = element->original.size;
        return true;
    }

    // The record of a name the parser reports. Its parts come from the parser's dictionary, one
    // copy of each string for the whole parse: the outer parse's are looked up by address,
    // without building the qualified name again.
    const QName* NameOf(void* ctx, const xmlChar* local, const xmlChar* prefix,
                        const xmlChar* uri) {
        if (ctx != FOuter)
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
        const auto tag = file.rfind('<');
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
    std::size_t FWindowStart = 0;
    std::size_t FWindowEnd = 0;
    std::size_t FTextStart = 0;
    bool FLeaveContentImplied = false;
    // In content left implied: so many elements deep, the implied element counted.
    std::size_t FImpliedDepth = 0;
    // Implied content is read again with all that stands before the root's children: a long
    // DTD there would make each reading cost as much.
    static constexpr std::size_t kMostTextBeforeImpliedContent = 64 * 1024;
    std::size_t FRootTagEnd = 0;
    std::vector<ReportedName> FNames = std::vector<ReportedName>(std::size_t{1} << kNameSlotBits);
    Scope FMain;
    std::unique_ptr<Scope> FReplay;
    bool FReferenceInTag = false;
    LayoutFinder* FLayout = nullptr; // where the whole document is read
};

// libxml2's own SAX2 handlers keep the DTD (entity declarations); the content goes to the
// builder, a tree's or a summary's.
template <typename Builder> void UseBuilder(xmlSAXHandler& sax) {
    sax.startElementNs = &Builder::StartElement;
    sax.endElementNs = &Builder::EndElement;
    sax.characters = &Builder::Characters;
    sax.ignorableWhitespace = &Builder::Characters;
    sax.cdataBlock = &Builder::CData;
    sax.comment = &Builder::Comment;
    sax.processingInstruction = &Builder::ProcessingInstruction;
    sax.reference = &Builder::Reference;
    sax.internalSubset = &Builder::InternalSubset;
}

// The file's text in UTF-8, for finding what no callback reports.
// Some encoding names only the parser's own extra converters know: they lose text where a
// chunk of the file ends inside a character, and nothing here could write the file back.
void RequireFaithfulEncoding(const DocumentState& doc, const std::string& encoding) {
    if (encoding.empty() || encoding.starts_with("UTF-16"))
        return;
    const iconv_t converter = ::iconv_open(encoding.c_str(), "UTF-8");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
        ::iconv_close(converter);
        return;
    }
    throw EDOMParseError("The encoding \"" + encoding +
                             "\" is not one this program can read and write without changing "
                             "the text",
                         1, FirstCharactersOfLine(doc.bytes, 40));
}

// The file's text in UTF-8, decoded from encoding. Bytes at the end that are no text in it,
// which the parser passed over once the document was complete, are kept apart as they were.
void DecodeText(DocumentState& doc, const std::string& encoding) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr)
        return;
    // A UTF-8 byte-order mark before a declaration of another encoding: the parser passed it
    // over, and it is no text of that encoding.
    std::string_view bytes = doc.bytes;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    xmlBufferPtr in = xmlBufferCreateStatic(const_cast<char*>(bytes.data()), bytes.size());
    xmlBufferPtr out = xmlBufferCreate();
    if (in != nullptr && out != nullptr && xmlCharEncInFunc(handler, out, in) >= -2) {
        doc.utf8Text.assign(AsChars(xmlBufferContent(out)),
                            static_cast<std::size_t>(xmlBufferLength(out)));
        doc.undecodedTail =
            bytes.substr(bytes.size() - static_cast<std::size_t>(std::max(0, xmlBufferLength(in))));
    }
    xmlBufferFree(out);
    xmlBufferFree(in);
    xmlCharEncCloseFunc(handler);
}

// Sums up a saved file as the loader would read it: what libxml2 replays of an entity's content
// at each reference is not the document's, the reference that follows is.
class SummaryBuilder {
public:
    // Sums up into summary what stands below the first levelsLeftOut open elements: all of it,
    // or, with 2, the content of the root's children in a text that reads them again
    // (ChildrenReadAgain); onContentStart is called where each child's content starts.
    SummaryBuilder(xmlParserCtxtPtr outer, ContentSummary& into, int levelsLeftOut = 0,
                   std::function<void()> onContentStart = nullptr)
        : summary(into), FOuter(outer), FLevelsLeftOut(levelsLeftOut),
          FOnContentStart(std::move(onContentStart)) {}
    std::exception_ptr failure;
    ContentSummary& summary;

    static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                             int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
        Guarded<SummaryBuilder>(ctx, [&](SummaryBuilder& self) {
            if (ctx != self.FOuter)
                return;
            if (self.FOpen++ < self.FLevelsLeftOut) {
                self.FReferenceInTag = false;
                if (self.FOpen == self.FLevelsLeftOut && self.FOnContentStart)
                    self.FOnContentStart();
                return;
            }
            ContentSummary& saved = self.summary;
            saved.StartElement(AsChars(prefix), AsChars(localname), AsChars(uri));
            for (int i = 0; i < nbNamespaces; ++i) {
                const char* declared = AsChars(namespaces[2 * i]);
                saved.Declaration(declared == nullptr ? "" : "xmlns",
                                  declared == nullptr ? "xmlns" : declared,
                                  View(namespaces[2 * i + 1]));
            }
            // As the loader keeps them where the tag refers to undeclared entities.
            std::vector<std::pair<std::string, std::string>> restored;
            if (self.FReferenceInTag) {
                self.FReferenceInTag = false;
                RestoreValues(self.FOuter, QualifiedName(prefix, localname),
                              [&](std::string_view name, const std::string& raw) {
                                  restored.emplace_back(name, raw);
                              });
            }
            // The defaults from the DTD come last; the tree holds none of them.
            for (int i = 0; i < nbAttributes - nbDefaulted; ++i) {
                const xmlChar** attribute = attributes + 5 * i;
                std::string_view raw = ReportedValue(attribute);
                if (!restored.empty()) {
                    const std::string name = QualifiedName(attribute[1], attribute[0]);
                    for (const auto& [written, value] : restored)
                        if (written == name)
                            raw = value;
                }
                saved.Attribute(AsChars(attribute[1]), AsChars(attribute[0]), AsChars(attribute[2]),
                                raw, self.FOuter->myDoc);
            }
        });
    }

    static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        Guarded<SummaryBuilder>(ctx, [&](SummaryBuilder& self) {
            if (ctx == self.FOuter && --self.FOpen >= self.FLevelsLeftOut)
                self.summary.EndElement();
        });
    }

    static void Characters(void* ctx, const xmlChar* text, int length) {
        Of(ctx, [&](ContentSummary& saved, xmlParserCtxtPtr) {
            saved.Characters({AsChars(text), static_cast<std::size_t>(length)});
        });
    }

    static void CData(void* ctx, const xmlChar* text, int length) {
        Of(ctx, [&](ContentSummary& saved, xmlParserCtxtPtr) {
            saved.Leaf(NodeKind::CData, {}, {AsChars(text), static_cast<std::size_t>(length)});
        });
    }

    static void Comment(void* ctx, const xmlChar* text) {
        Of(ctx, [&](ContentSummary& saved, xmlParserCtxtPtr outer) {
            if (outer->inSubset == 0)
                saved.Leaf(NodeKind::Comment, {}, View(text));
        });
    }

    static void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        Of(ctx, [&](ContentSummary& saved, xmlParserCtxtPtr outer) {
            if (outer->inSubset == 0)
                saved.Leaf(NodeKind::ProcessingInstruction, View(target), View(data));
        });
    }

    static void Reference(void* ctx, const xmlChar* name) {
        Guarded<SummaryBuilder>(ctx, [&](SummaryBuilder& self) {
            if (ctx != self.FOuter)
                return;
            if (IsReferenceInStartTag(self.FOuter, name))
                self.FReferenceInTag = true;
            else if (self.FOpen >= self.FLevelsLeftOut)
                self.summary.Leaf(NodeKind::EntityRef, View(name), {});
        });
    }

    static void InternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                               const xmlChar* systemId) {
        xmlSAX2InternalSubset(ctx, name, externalId, systemId);
        Of(ctx, [&](ContentSummary& saved, xmlParserCtxtPtr) {
            saved.Leaf(NodeKind::DocumentType, View(name), {});
        });
    }

private:
    // Runs body for the document's own events, not for an entity's replayed content nor for
    // what stands outside the elements summed up.
    template <typename Body> static void Of(void* ctx, Body body) {
        Guarded<SummaryBuilder>(ctx, [&](SummaryBuilder& self) {
            if (ctx == self.FOuter && self.FOpen >= self.FLevelsLeftOut)
                body(self.summary, self.FOuter);
        });
    }

    xmlParserCtxtPtr FOuter;
    bool FReferenceInTag = false;
    int FLevelsLeftOut;
    std::function<void()> FOnContentStart;
    int FOpen = 0; // elements open
};

void SummarizeInto(ContentSummary& summary, Source& source, const std::string& displayName,
                   int levelsLeftOut = 0, std::function<void()> onContentStart = nullptr) {
    ParserPtr parser = NewParser();
    // libxml2's own SAX2 handlers keep the DTD, which values expand through.
    UseBuilder<SummaryBuilder>(*parser->sax);
    SummaryBuilder builder(parser.get(), summary, levelsLeftOut, std::move(onContentStart));
    const MakeCurrent current(builder);
    const DeclarationLimits limits(parser.get(), source);
    FirstError errors;
    xmlFreeDoc(ReadAndCheck(parser.get(), source, errors, displayName, kParseOptions));
    if (builder.failure)
        std::rethrow_exception(builder.failure);
}

// The document's text up to the end of the root's start tag: the declarations of entities and
// namespaces that the root's content is read with.
std::string_view BeforeRootContent(const DocumentState& doc, const Node* root) {
    const std::string_view rootTag = doc.StartTag(root);
    return doc.originalText.substr(
        0, static_cast<std::size_t>(rootTag.data() + rootTag.size() - doc.originalText.data()));
}

// Children of the root, as next gives them, to be read again as the loader read them: the text
// before the root's content, each child as the file wrote it, then the root's end tag, handed
// to the parser piece by piece. Their start tags kept to the attribute limit when the file
// loaded; entities keep to the whole file's budget.
Source ChildrenReadAgain(const DocumentState& doc, const Node* root,
                         std::function<const Node*()> next) {
    Source source{-1, BeforeRootContent(doc, root), 0, false, nullptr, doc.bytes.size()};
    source.readAgain = true;
    source.nextPiece = [&doc, next = std::move(next),
                        rootEnd = "</" + std::string(root->name->qualified) + ">",
                        ended = false]() mutable -> std::string_view {
        if (const Node* child = next())
            return doc.Text(child->original);
        if (ended)
            return {};
        ended = true;
        return rootEnd;
    };
    return source;
}

ContentSummary Summarize(Source& source, const std::string& displayName,
                         std::uint64_t expansionBudget) {
    ContentSummary summary(expansionBudget);
    SummarizeInto(summary, source, displayName);
    summary.Finish();
    return summary;
}

// Reads the children of an element whose content the loader left implied.
void MakeImpliedChildren(DocumentState& doc, Node* element) {
    const Node* root = doc.RootElement();
    bool given = false;
    Source source = ChildrenReadAgain(doc, root, [&given, element]() -> const Node* {
        return std::exchange(given, true) ? nullptr : element;
    });
    // The parser's positions from the element's first byte on are the text's from the element
    // on: the builder sees the text lined up with them, and keeps nothing from before.
    const std::size_t windowStart = source.bytes.size();
    const std::size_t windowEnd = windowStart + element->original.size;
    const std::string_view stream(doc.originalText.data() + element->original.at - windowStart,
                                  windowEnd);
    Node* holder = doc.NewNode(NodeKind::Document);
    ParserPtr parser = NewParser();
    UseBuilder<TreeBuilder>(*parser->sax);
    TreeBuilder builder(doc, parser.get(), holder, stream, windowStart, windowEnd,
                        element->original.at);
    {
        const MakeCurrent current(builder);
        const DeclarationLimits limits(parser.get(), source);
        FirstError errors;
        xmlFreeDoc(ReadAndCheck(parser.get(), source, errors, "the document", kParseOptions));
    }
    if (builder.failure)
        std::rethrow_exception(builder.failure);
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
    element->closingSpace = copy->closingSpace;
    while (Node* child = copy->first) {
        DocumentState::Unlink(child);
        DocumentState::Append(element, child);
    }
    FindLayoutOfContent(doc, element);
}

// Builds the tree of the bytes the document holds; where leaveContentImplied, the content of
// the root's children stays in them.
void BuildTree(DocumentState& doc, const std::string& path, const ReadProgress& progress,
               bool leaveContentImplied) {
    // Values found in the bytes refer to them; a file in another encoding has none (its values
    // are decoded), and its layout is then read in the decoded text.
    doc.originalText = doc.bytes;
    ParserPtr parser = NewParser();
    UseBuilder<TreeBuilder>(*parser->sax);
    LayoutFinder layout(doc);
    TreeBuilder builder(doc, parser.get(), leaveContentImplied, layout);
    const MakeCurrent current(builder);
    Source source{-1, doc.bytes, 0, false, &progress, doc.bytes.size()};
    const DeclarationLimits limits(parser.get(), source);
    FirstError errors;
    xmlDocPtr dtd = nullptr;
    try {
        dtd = ReadAndCheck(parser.get(), source, errors, path, kParseOptions);
    } catch (const EDOMParseError&) {
        if (builder.failure) // the parse was stopped for it
            std::rethrow_exception(builder.failure);
        throw;
    }
    doc.dtd = dtd;
    if (builder.failure)
        std::rethrow_exception(builder.failure);
    builder.Finish();
    doc.inputEncoding = InputEncoding(*parser);
    const std::string& inputEncoding = doc.inputEncoding;
    doc.utf8Input = inputEncoding.empty();
    RequireFaithfulEncoding(doc, inputEncoding);
    if (!doc.utf8Input)
        DecodeText(doc, inputEncoding);
    if (dtd != nullptr) {
        doc.version = dtd->version != nullptr ? AsChars(dtd->version) : "1.0";
        doc.encoding = dtd->encoding != nullptr              ? AsChars(dtd->encoding)
                       : inputEncoding.starts_with("UTF-16") ? "UTF-16"
                                                             : inputEncoding;
        doc.standalone = dtd->standalone;
    }
    KeepDoctype(doc, doc.utf8Input ? doc.bytes : doc.utf8Text);
    layout.Finish();
    doc.makeImpliedChildren = &MakeImpliedChildren;
}

} // namespace

std::shared_ptr<DocumentState> LoadDocument(const std::string& path, const ReadProgress& progress,
                                            ChildContent content) {
    FileHandle file;
    if (const int error = OpenForReading(path, file); error != 0)
        throw EDOMParseError("Cannot open \"" + path + "\": " + SystemMessage(error), 0, "");
    struct stat info {};
    const auto size =
        ::fstat(file.Get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    auto doc = std::make_shared<DocumentState>(size);
    // The bytes are kept, and the parser reads them from memory: what was parsed is what a
    // save writes back, whatever happens to the file meanwhile.
    doc->bytes.reserve(static_cast<std::size_t>(size));
    for (char buffer[1 << 16];;) {
        const long count = ReadSome(file.Get(), buffer, sizeof buffer);
        if (count < 0)
            throw EDOMParseError("Cannot read \"" + path + "\": " + SystemMessage(errno), 0, "");
        if (count == 0)
            break;
        doc->bytes.append(buffer, static_cast<std::size_t>(count));
    }
    file.Close();

    BuildTree(*doc, path, progress, content == ChildContent::Implied);
    if (!doc->layoutKnown && doc->hasImpliedChildren) {
        // Content is left implied where the layout says where it stands: without it, the
        // document is read again whole.
        auto whole = std::make_shared<DocumentState>(size);
        whole->bytes = std::move(doc->bytes);
        doc.reset();
        BuildTree(*whole, path, progress, false);
        doc = std::move(whole);
    }
    // The root's children are the ones searched: indexed now, the first search costs one
    // lookup instead of a walk through them all.
    if (const Node* root = doc->RootElement())
        doc->IndexFor(root, true);
    return doc;
}

ContentSummary SummarizeDocument(const DocumentState& doc) {
    ContentSummary summary(ExpansionLimit(doc.bytes.size()));
    TreeSummary tree(doc, summary);
    const Node* root = doc.RootElement();
    if (!doc.hasImpliedChildren || root == nullptr) {
        tree.NextImplied();
        return summary;
    }
    // The content left implied, read again in one parse; the walk through the tree stops at
    // each such child for its content.
    const Node* next = root->first;
    Source source = ChildrenReadAgain(doc, root, [&next]() -> const Node* {
        while (next != nullptr && !next->childrenImplied)
            next = next->next;
        return next != nullptr ? std::exchange(next, next->next) : nullptr;
    });
    const auto lost = [] {
        return EXMLDocError("The content that the document reads from the file's text could not "
                            "be read again");
    };
    SummarizeInto(summary, source, "the document", 2, [&tree, &lost] {
        if (tree.NextImplied() == nullptr)
            throw lost();
    });
    // The parse's names went with its dictionary.
    summary.ForgetNames();
    if (tree.NextImplied() != nullptr)
        throw lost();
    return summary;
}

ContentSummary SummarizeSavedFromStart(int fd, const std::string& displayName,
                                       std::uint64_t expansionBudget,
                                       const ReadProgress& progress) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        throw EDOMParseError("Cannot read \"" + displayName + "\": " + SystemMessage(errno), 0, "");
    Source source{fd, {}, 0, false, &progress, static_cast<std::uint64_t>(size)};
    return Summarize(source, displayName, expansionBudget);
}

ContentSummary SummarizeSaved(std::string_view bytes, std::uint64_t expansionBudget) {
    Source source{-1, bytes, 0, false, nullptr, bytes.size()};
    return Summarize(source, "memory", expansionBudget);
}

} // namespace xmldoc::detail
