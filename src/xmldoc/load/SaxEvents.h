#pragma once

#include "load/CurrentOnThread.h"
#include "shared/Text.h"
#include "tree/Tree.h"

#include <exception>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmldoc::detail {

// Where an event comes from: the document's own text, or an entity's content, which libxml2
// replays from a nested parser context before it reports the reference to the entity.
enum class Origin { Document, EntityContent };

// "prefix:local", or "local" where the parser reports no prefix.
std::string QualifiedName(const xmlChar* prefix, const xmlChar* local);

// Attribute values of a start tag made again from the tag as written: (name as written, raw
// value) in the tag's order, namespace declarations left out.
using RestoredValues = std::vector<std::pair<std::string, std::string>>;

// A start tag as the loader reads it. Names and values are views into the parser's buffers,
// never copies: a value's address tells where it stands in the file.
struct StartTag {
    struct Declaration {
        const xmlChar* prefix; // null for the default namespace
        const xmlChar* uri;
    };
    struct Attribute {
        const xmlChar* local;
        const xmlChar* prefix;  // null for none
        const xmlChar* uri;     // null for none
        std::string_view value; // raw, references unexpanded
    };

    const xmlChar* local;
    const xmlChar* prefix; // null for none
    const xmlChar* uri;    // null for none
    int declarationCount;
    // The attributes written in the tag. The parser reports the DTD's defaults after them: no
    // part of the document, they are left out.
    int attributeCount;
    const xmlChar** declarations; // as the parser reports them: prefix, URI
    const xmlChar** attributes;   // as the parser reports them: five pointers each
    // Where the tag refers to undeclared entities, its values as the loader keeps them (see
    // SaxEvents::Reference); null otherwise.
    const RestoredValues* restored;

    Declaration DeclarationAt(int i) const {
        return {declarations[2 * i], declarations[2 * i + 1]};
    }
    // The value as the parser reports it: from its start to its end, unterminated.
    std::string_view ReportedValue(int i) const {
        const xmlChar** attribute = attributes + 5 * i;
        return {AsChars(attribute[3]), static_cast<std::size_t>(attribute[4] - attribute[3])};
    }
    Attribute AttributeAt(int i) const {
        const xmlChar** attribute = attributes + 5 * i;
        return {attribute[0], attribute[1], attribute[2],
                restored == nullptr ? ReportedValue(i) : RestoredValue(i)};
    }

private:
    std::string_view RestoredValue(int i) const;
};

// Where the parser's cursor stands, counted in its input from the start.
std::uint64_t CursorOffset(xmlParserCtxtPtr ctxt);
// The start tag the cursor stands in (from its '<' on), or nothing when it stands in none.
// notBefore: a cursor offset known to be in content, before which the tag cannot start.
std::string_view StartTagBeforeCursor(xmlParserCtxtPtr ctxt, std::uint64_t notBefore = 0);
// The name of the entity reference the parser has just read.
std::string_view ReferenceBeforeCursor(xmlParserCtxtPtr ctxt);
// True when the parser reports, as a reference, one to an undeclared entity in an attribute
// value: it leaves the reference out of the value, and no node stands for it. inContentAt: the
// cursor at the last reference found in content, which bounds the search for a tag's start and
// moves to this one where it is in content too.
bool IsReferenceInStartTag(xmlParserCtxtPtr ctxt, const xmlChar* name,
                           std::uint64_t& inContentAt);
// The values of the start tag the cursor stands in, as the loader keeps them when the tag
// refers to undeclared entities: made again from the tag as written, normalised as the parser
// does, with each reference kept as "&name;".
void RestoreValues(xmlParserCtxtPtr ctxt, std::string_view element, RestoredValues& values);

// libxml2's SAX2 callbacks, read the one way the loader reads a document, for every builder:
// the tree's (TreeBuilder) and the save check's (SummaryBuilder). What libxml2 reports raw is
// decided here once: the document's own events against an entity's replayed content; comments
// and processing instructions inside the DTD, which are no content; a reference to an
// undeclared entity inside a start tag, which is the tag's; the DTD's default attributes, left
// out; exceptions, which must not cross libxml2's C frames. The builder is called plainly, with
// views into the parser's buffers, no copy and no allocation per event:
//   void StartElement(Origin, const StartTag&);
//   void EndElement(Origin);
//   void Characters(Origin, std::string_view text); // in as many pieces as the parser gives
//   void Leaf(Origin, NodeKind, const xmlChar* name, std::string_view value); // CDATA, comment,
//                                                     // processing instruction, entity reference
//   void DocumentType(const xmlChar* name);
// Where Builder::kKeepsEntityContent, the events of an entity's replayed content come too, as
// Origin::EntityContent, framed by
//   bool EntityContentStarts(std::string_view entity); // false: the replay is not wanted
//   void EntityContentEnds(const xmlChar* reference);  // null where no reference ended it
// Otherwise they are dropped: the reference that follows them is the document's.
// Installs itself on the parser's handler and as this thread's current events for its scope;
// libxml2's own SAX2 handlers keep the rest (the DTD, which values expand through).
template <typename Builder> class SaxEvents {
public:
    SaxEvents(xmlParserCtxtPtr outer, Builder& builder)
        : FOuter(outer), FBuilder(builder), FCurrent(*this) {
        xmlSAXHandler& sax = *outer->sax;
        sax.startElementNs = &StartElement;
        sax.endElementNs = &EndElement;
        sax.characters = &Characters;
        sax.ignorableWhitespace = &Characters;
        sax.cdataBlock = &CData;
        sax.comment = &Comment;
        sax.processingInstruction = &ProcessingInstruction;
        sax.reference = &Reference;
        sax.internalSubset = &InternalSubset;
    }
    SaxEvents(const SaxEvents&) = delete;
    SaxEvents& operator=(const SaxEvents&) = delete;

    // The first exception a builder raised stopped the parser: raised again once the parse is
    // over.
    std::exception_ptr failure;
    void RethrowFailure() const {
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    enum class Replay { None, Kept, Dropped };

    template <typename Body> static void Guarded(void* ctx, Body body) {
        SaxEvents* self = CurrentOnThread<SaxEvents>::Get();
        if (self == nullptr || self->failure)
            return;
        try {
            body(*self);
        } catch (...) {
            self->failure = std::current_exception();
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        }
    }

    // Where an event of ctx comes from; false where it goes to no builder.
    bool Route(void* ctx, Origin& origin) {
        if (ctx == FOuter) {
            // A replay that ended without a reference: not the content of anything.
            EndReplay(nullptr);
            origin = Origin::Document;
            return true;
        }
        if constexpr (!Builder::kKeepsEntityContent) {
            return false;
        } else {
            if (FReplay == Replay::None)
                FReplay = FBuilder.EntityContentStarts(ReferenceBeforeCursor(FOuter))
                              ? Replay::Kept
                              : Replay::Dropped;
            origin = Origin::EntityContent;
            return FReplay == Replay::Kept;
        }
    }

    void EndReplay(const xmlChar* reference) {
        if constexpr (Builder::kKeepsEntityContent) {
            if (FReplay == Replay::Kept)
                FBuilder.EntityContentEnds(reference);
            FReplay = Replay::None;
        }
    }

    static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                             int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
        Guarded(ctx, [&](SaxEvents& self) {
            Origin origin;
            if (!self.Route(ctx, origin))
                return;
            StartTag tag{localname,  prefix,     uri,    nbNamespaces, nbAttributes - nbDefaulted,
                         namespaces, attributes, nullptr};
            if (origin == Origin::Document && self.FReferenceInTag) {
                self.FReferenceInTag = false;
                self.FRestored.clear();
                RestoreValues(self.FOuter, QualifiedName(prefix, localname), self.FRestored);
                tag.restored = &self.FRestored;
            }
            self.FBuilder.StartElement(origin, tag);
        });
    }

    static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        Guarded(ctx, [&](SaxEvents& self) {
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.EndElement(origin);
        });
    }

    static void Characters(void* ctx, const xmlChar* text, int length) {
        Guarded(ctx, [&](SaxEvents& self) {
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.Characters(
                    origin, std::string_view(AsChars(text), static_cast<std::size_t>(length)));
        });
    }

    static void CData(void* ctx, const xmlChar* text, int length) {
        Guarded(ctx, [&](SaxEvents& self) {
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.Leaf(
                    origin, NodeKind::CData, nullptr,
                    std::string_view(AsChars(text), static_cast<std::size_t>(length)));
        });
    }

    static void Comment(void* ctx, const xmlChar* text) {
        Guarded(ctx, [&](SaxEvents& self) {
            // Comments in the DTD stay part of its bytes.
            if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset != 0)
                return;
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.Leaf(origin, NodeKind::Comment, nullptr, View(text));
        });
    }

    static void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        Guarded(ctx, [&](SaxEvents& self) {
            if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset != 0)
                return;
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.Leaf(origin, NodeKind::ProcessingInstruction, target, View(data));
        });
    }

    static void Reference(void* ctx, const xmlChar* name) {
        Guarded(ctx, [&](SaxEvents& self) {
            if (ctx == self.FOuter) {
                // The parser reports an undeclared entity in an attribute value this way too,
                // and leaves it out of the value: the start tag puts it back. Such an entity
                // has no content to replay. Until the tag is reported, every reference is in
                // it: the tag is not looked for again.
                if (self.FReferenceInTag ||
                    IsReferenceInStartTag(self.FOuter, name, self.FReferenceInContentAt)) {
                    self.FReferenceInTag = true;
                    return;
                }
                // The replay that came before was this entity's content.
                self.EndReplay(name);
            }
            if (Origin origin; self.Route(ctx, origin))
                self.FBuilder.Leaf(origin, NodeKind::EntityRef, name, {});
        });
    }

    static void InternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                               const xmlChar* systemId) {
        xmlSAX2InternalSubset(ctx, name, externalId, systemId);
        Guarded(ctx, [&](SaxEvents& self) {
            if (ctx == self.FOuter)
                self.FBuilder.DocumentType(name);
        });
    }

    xmlParserCtxtPtr FOuter;
    Builder& FBuilder;
    Replay FReplay = Replay::None;
    // An undeclared entity was referred to in the start tag being read.
    bool FReferenceInTag = false;
    std::uint64_t FReferenceInContentAt = 0; // see IsReferenceInStartTag
    RestoredValues FRestored;
    CurrentOnThread<SaxEvents> FCurrent;
};

} // namespace xmldoc::detail
