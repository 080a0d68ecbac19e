#include "load/DeclarationLimits.h"

#include "load/FirstError.h"
#include "load/SaxEvents.h"
#include "tree/Tree.h"

#include <algorithm>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

namespace xmldoc::detail {
namespace {

// The parser's work adding default attributes to start tags, in attribute comparisons: about a
// second at most in a document of tens of megabytes.
constexpr std::uint64_t kMinimumDefaultWork = 100'000'000;
constexpr std::uint64_t kDefaultWorkPerByte = 50;

} // namespace

DeclarationLimits::DeclarationLimits(xmlParserCtxtPtr parser, Source& source, Values values)
    : FParser(parser), FLimit(ExpansionLimit(source.total)), FPreviousDecl(parser->sax->entityDecl),
      FPreviousReference(parser->sax->reference), FPreviousGetEntity(parser->sax->getEntity),
      FPreviousAttributeDecl(parser->sax->attributeDecl), FChecksValues(values == Values::Checked),
      FCurrent(*this) {
    parser->sax->entityDecl = &DeclarationLimits::EntityDecl;
    parser->sax->reference = &DeclarationLimits::Reference;
    parser->sax->getEntity = &DeclarationLimits::GetEntity;
    parser->sax->attributeDecl = &DeclarationLimits::AttributeDecl;
    source.attributes.CountDefaults(&FDefaults,
                                    kMinimumDefaultWork + kDefaultWorkPerByte * source.total);
}

DeclarationLimits::~DeclarationLimits() {
    FParser->sax->entityDecl = FPreviousDecl;
    FParser->sax->reference = FPreviousReference;
    FParser->sax->getEntity = FPreviousGetEntity;
    FParser->sax->attributeDecl = FPreviousAttributeDecl;
    if (FWatchingElements) {
        FParser->sax->startElementNs = FPreviousStart;
        FParser->sax->endElementNs = FPreviousEnd;
    }
}

void DeclarationLimits::WatchElements() {
    if (!FChecksValues || std::exchange(FWatchingElements, true))
        return;
    FPreviousStart = FParser->sax->startElementNs;
    FPreviousEnd = FParser->sax->endElementNs;
    FParser->sax->startElementNs = &DeclarationLimits::StartElement;
    FParser->sax->endElementNs = &DeclarationLimits::EndElement;
}

void DeclarationLimits::StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                                     const xmlChar* uri, int nbNamespaces,
                                     const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                                     const xmlChar** attributes) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    if (self == nullptr)
        return;
    // Within an entity's text a value is part of that text, whose expansion was checked.
    if (ctx == self->FParser) {
        self->FOpen.emplace_back(prefix, localname);
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            const std::string_view value(AsChars(attribute[3]),
                                         static_cast<std::size_t>(attribute[4] - attribute[3]));
            // Each character expands to at most the largest entity: most values need no look.
            if (value.size() <= self->FLimit / std::max<std::uint64_t>(self->FLargest, 1) ||
                value.find('&') == std::string_view::npos)
                continue;
            if (const std::uint64_t size = self->ExpandedSize(value); size > self->FLimit) {
                self->StopPastLimit(self->FParser,
                                    "The value of attribute \"" +
                                        QualifiedName(attribute[1], attribute[0]) + "\" expands to",
                                    size);
                return;
            }
        }
    }
    if (self->FPreviousStart != nullptr)
        self->FPreviousStart(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                             nbDefaulted, attributes);
}

void DeclarationLimits::EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                                   const xmlChar* uri) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    if (self == nullptr)
        return;
    if (ctx == self->FParser && !self->FOpen.empty())
        self->FOpen.pop_back();
    if (self->FPreviousEnd != nullptr)
        self->FPreviousEnd(ctx, localname, prefix, uri);
}

void DeclarationLimits::EntityDecl(void* ctx, const xmlChar* name, int type,
                                   const xmlChar* publicId, const xmlChar* systemId,
                                   xmlChar* content) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    if (self != nullptr && content != nullptr) {
        // A parameter entity's text is already expanded; a general one's references are not.
        const std::string_view text = View(content);
        const std::uint64_t size =
            type == XML_INTERNAL_GENERAL_ENTITY ? self->ExpandedSize(text) : text.size();
        if (size > self->FLimit) {
            self->StopPastLimit(static_cast<xmlParserCtxtPtr>(ctx),
                                "The entity \"" + std::string(View(name)) + "\" expands to", size);
            return;
        }
        if (AttributeCounter::HoldsTagPastTheLimit(text)) {
            FirstError::StopParse(static_cast<xmlParserCtxtPtr>(ctx),
                                  "The entity \"" + std::string(View(name)) +
                                      "\" holds a start tag with more than " +
                                      std::to_string(kMaxAttributesPerTag) +
                                      " attributes, the most a start tag may have");
            return;
        }
        if (type == XML_INTERNAL_GENERAL_ENTITY) {
            self->FSizes.emplace(View(name), size);
            self->FLargest = std::max(self->FLargest, size);
            self->WatchElements();
        }
    }
    if (self != nullptr && self->FPreviousDecl != nullptr)
        self->FPreviousDecl(ctx, name, type, publicId, systemId, content);
}

void DeclarationLimits::Reference(void* ctx, const xmlChar* name) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    if (self == nullptr)
        return;
    // A reference in the content replays the entity's expansion; references within it are
    // counted in that expansion.
    if (ctx == self->FParser) {
        if (const auto found = self->FSizes.find(std::string(View(name)));
            found != self->FSizes.end()) {
            self->FReplayed += found->second;
            if (self->FReplayed > self->FLimit) {
                const std::string element =
                    self->FOpen.empty()
                        ? std::string("an element")
                        : "element <" +
                              QualifiedName(self->FOpen.back().first, self->FOpen.back().second) +
                              ">";
                self->StopPastLimit(self->FParser,
                                    "The text of " + element +
                                        " takes the document's entity references to",
                                    self->FReplayed);
                return;
            }
        }
    }
    if (self->FPreviousReference != nullptr)
        self->FPreviousReference(ctx, name);
    if (ctx != self->FParser)
        return;
    if (const xmlEntityPtr entity = xmlGetDocEntity(self->FParser->myDoc, name);
        entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY &&
        entity->content != nullptr &&
        View(entity->content).find_first_of("<&") == std::string_view::npos)
        self->FReplayedPlainText.emplace(View(name));
}

xmlEntityPtr DeclarationLimits::GetEntity(void* ctx, const xmlChar* name) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    getEntitySAXFunc previous = self != nullptr ? self->FPreviousGetEntity : nullptr;
    const xmlEntityPtr entity =
        previous != nullptr ? previous(ctx, name) : xmlSAX2GetEntity(ctx, name);
    if (self == nullptr || entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
        return entity;
    // Building no tree, libxml2 parses an entity's text again at every reference after the
    // first, each time with a parser of its own, to replay it. Where the text is plain
    // characters that the document's own references replayed once, a node standing for the
    // content ends that: the parser then reports the reference alone. It neither reads nor
    // frees that node (the entity does not own it). A reference within another entity's text
    // is replayed as ever, its characters part of that text's replay.
    static xmlNode parsedContent{};
    if (ctx == self->FParser && self->FReplayedPlainText.contains(std::string(View(name))))
        entity->children = entity->last = &parsedContent;
    else if (entity->children == &parsedContent)
        entity->children = entity->last = nullptr;
    return entity;
}

void DeclarationLimits::AttributeDecl(void* ctx, const xmlChar* element, const xmlChar* fullname,
                                      int type, int def, const xmlChar* defaultValue,
                                      xmlEnumerationPtr tree) {
    DeclarationLimits* self = CurrentOnThread<DeclarationLimits>::Get();
    // Defaults are added to every start tag of the element, which the parser then checks
    // against its own attributes.
    if (self != nullptr && defaultValue != nullptr && element != nullptr &&
        ++self->FDefaults[std::string(View(element))] > kMaxAttributesPerTag) {
        if (tree != nullptr)
            xmlFreeEnumeration(tree);
        FirstError::StopParse(static_cast<xmlParserCtxtPtr>(ctx),
                              "The DTD gives element \"" + std::string(View(element)) +
                                  "\" more than " + std::to_string(kMaxAttributesPerTag) +
                                  " default attributes, the most a start tag may have");
        return;
    }
    if (self != nullptr && self->FPreviousAttributeDecl != nullptr)
        self->FPreviousAttributeDecl(ctx, element, fullname, type, def, defaultValue, tree);
    else if (tree != nullptr)
        xmlFreeEnumeration(tree);
}

std::uint64_t DeclarationLimits::ExpandedSize(std::string_view content) const {
    std::uint64_t size = 0;
    std::size_t end = 0; // the first ';' from the last '&' on, looked for once past the last
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '&' && end != std::string_view::npos && (end < i || content[end] != ';'))
            end = content.find(';', i);
        if (content[i] != '&' || end == std::string_view::npos) {
            ++size;
            continue;
        }
        const auto found = FSizes.find(std::string(content.substr(i + 1, end - i - 1)));
        size += found != FSizes.end() ? found->second : 1; // predefined, or not declared yet
        i = end;
    }
    return size;
}

void DeclarationLimits::StopPastLimit(xmlParserCtxtPtr ctxt, const std::string& what,
                                      std::uint64_t expanded) {
    FirstError::StopParse(ctxt, PastExpansionLimit(what, expanded, FLimit));
}

void DeclarationLimits::KeepReplaysIn(DocumentState& doc) {
    doc.entityExpansions = std::move(FSizes);
    doc.entityReplay = FReplayed;
}

} // namespace xmldoc::detail
