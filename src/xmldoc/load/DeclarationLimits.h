#pragma once

#include "load/CurrentOnThread.h"
#include "load/Source.h"

#include <cstdint>
#include <libxml/parser.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace xmldoc::detail {

struct DocumentState;

// Bounds what the DTD's declarations can make the parser do in a document of a given size.
// Entities: each one's expansion as it is declared (before anything can expand it, a default
// attribute value included), and all the replays of entity content that references in the
// content ask for, as the parser's own check does not under XML_PARSE_HUGE. Start tags: an
// entity whose text holds one past the attribute limit, and an element given more default
// attributes than the limit. Past a bound the parse stops with a message in words. Installed
// on a parser's handler for one scope.
class DeclarationLimits {
public:
    // The source's attribute counter is told of the defaults the DTD declares.
    // At the open, values are checked too (they are expanded only when read, and each within
    // the limit reads whole), and a refusal of text names its element. A parse that reads the
    // document again (its content, or a save's check) costs less per element without.
    enum class Values { Checked, Unchecked };
    DeclarationLimits(xmlParserCtxtPtr parser, Source& source, Values values = Values::Unchecked);
    DeclarationLimits(const DeclarationLimits&) = delete;
    DeclarationLimits& operator=(const DeclarationLimits&) = delete;
    ~DeclarationLimits();

    std::uint64_t Limit() const noexcept { return FLimit; }
    // After the open's parse: what each entity expands to and what the content's references
    // replayed in all go to the document, for the edits that add references.
    void KeepReplaysIn(DocumentState& doc);

private:
    static void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                           const xmlChar* systemId, xmlChar* content);
    static void Reference(void* ctx, const xmlChar* name);
    static xmlEntityPtr GetEntity(void* ctx, const xmlChar* name);
    static void AttributeDecl(void* ctx, const xmlChar* element, const xmlChar* fullname, int type,
                              int def, const xmlChar* defaultValue, xmlEnumerationPtr tree);
    // Installed once the DTD declares an entity that can expand: the document's open elements,
    // which a refusal names, and its values, each checked against the limit.
    static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                             int nbAttributes, int nbDefaulted, const xmlChar** attributes);
    static void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* uri);
    void WatchElements();
    // The characters an entity's replacement text expands to, its references followed; also a
    // value as the parser hands it over, whose references it leaves as written.
    std::uint64_t ExpandedSize(std::string_view content) const;
    // what: the sentence up to the characters it expands to, expanded.
    void StopPastLimit(xmlParserCtxtPtr ctxt, const std::string& what, std::uint64_t expanded);

    xmlParserCtxtPtr FParser;
    std::uint64_t FLimit;
    std::uint64_t FReplayed = 0;
    std::unordered_map<std::string, std::uint64_t> FSizes;
    std::uint64_t FLargest = 0; // of FSizes
    // Entities of plain characters whose content the document's own references replayed once.
    std::unordered_set<std::string> FReplayedPlainText;
    std::unordered_map<std::string, std::uint32_t> FDefaults; // by element name
    // The document's open elements, prefix and local name, from the parser's dictionary.
    std::vector<std::pair<const xmlChar*, const xmlChar*>> FOpen;
    entityDeclSAXFunc FPreviousDecl;
    referenceSAXFunc FPreviousReference;
    getEntitySAXFunc FPreviousGetEntity;
    attributeDeclSAXFunc FPreviousAttributeDecl;
    startElementNsSAX2Func FPreviousStart = nullptr; // once elements are watched
    endElementNsSAX2Func FPreviousEnd = nullptr;
    bool FChecksValues;
    bool FWatchingElements = false;
    CurrentOnThread<DeclarationLimits> FCurrent;
};

} // namespace xmldoc::detail
