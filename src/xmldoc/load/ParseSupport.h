#pragma once

#include "load/AttributeLimit.h"
#include "load/ParseErrors.h"

#include <cstdint>
#include <functional>
#include <libxml/parser.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace xmldoc::detail {

// No validation, nothing loaded from outside, nothing repaired or rewritten; no limit on the
// size of a value, a text or a comment, nor on depth, that a real file could meet. What those
// limits protected is bounded here instead: entity expansion by DeclarationLimits.
inline constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                                     XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// libxml2's process-wide set-up, done once: no external entity or DTD is ever loaded, and no
// error is printed.
void InitializeParser();

// The object of type T that this thread's parse works with. libxml2's callbacks receive a parser
// context, not our objects, and an entity's content is parsed in nested contexts: the object is
// found here. Installed for one scope, where the object stays put; the one installed before
// comes back after.
template <typename T> class CurrentOnThread {
public:
    explicit CurrentOnThread(T& object) noexcept : FPrevious(current) { current = &object; }
    CurrentOnThread(const CurrentOnThread&) = delete;
    CurrentOnThread& operator=(const CurrentOnThread&) = delete;
    ~CurrentOnThread() { current = FPrevious; }

    static T* Get() noexcept { return current; }

private:
    static thread_local T* current;
    T* FPrevious;
};
template <typename T> thread_local T* CurrentOnThread<T>::current = nullptr;

// Returns false to cancel: the parse then raises EAbort.
using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Where the parser reads its bytes from: a file or memory, never through libxml2's URI layer.
// Made by one of the named constructors.
struct Source {
    // The whole document, in memory in one piece.
    static Source Document(std::string_view document, const ReadProgress* progress = nullptr);
    // A file of size bytes, read from its start.
    static Source File(int fd, std::uint64_t size, const ReadProgress* progress);
    // Parts of a document that loaded, read again: first, then each piece next gives until it
    // gives none; their start tags were counted then. documentSize, the whole document's, sets
    // what entities may expand to.
    static Source PartsReadAgain(std::string_view first, std::function<std::string_view()> next,
                                 std::uint64_t documentSize);

    int fd = -1;
    // The whole document where it is in memory in one piece (Document): faults are placed and
    // quoted in it. Nothing for a file or parts read again.
    std::optional<std::string_view> document;
    // What is being handed to the parser: the whole document, the piece at hand, or what was
    // read ahead from the file.
    std::string_view bytes;
    int readError = 0;
    bool cancelled = false;
    const ReadProgress* progress = nullptr;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    // A start tag past the attribute limit stops the reading before the parser has it whole.
    AttributeCounter attributes = {};
    bool screening = true; // see AttributeCounter::Screens
    // Where bytes come in pieces: the next one, empty at the end.
    std::function<std::string_view()> nextPiece = nullptr;
    std::size_t taken = 0; // of bytes
    // Parts of a file that loaded, read again: their start tags were counted then.
    bool readAgain = false;
    std::unique_ptr<char[]> ahead = nullptr; // where bytes are read from the file

    static int Read(void* context, char* buffer, int length);
    // Feeds the attribute counter what was read, after what it screened before; false past the
    // limit.
    bool Count(std::string_view read);
    static int Close(void*) { return 0; }
};

// Keeps the first error the parser reports; later ones are usually its consequences. Validity
// errors (a document that is well-formed but breaks its DTD) do not stop loading, so the first
// error of any other kind is the one a failed parse reports. Installed for one scope.
class FirstError {
public:
    FirstError() : FCurrent(*this) {}
    FirstError(const FirstError&) = delete;
    FirstError& operator=(const FirstError&) = delete;

    static void Collect(void*, xmlErrorPtr error);
    // Stops the parse with a reason of our own, which outranks what the parser reports.
    static void StopParse(xmlParserCtxtPtr ctxt, const std::string& reason);
    bool StoppedForOwnReason() const noexcept { return FRefused.found; }
    // The parser of the document: errors from another come from an entity's replacement text.
    void Watch(xmlParserCtxtPtr outer) noexcept { FOuter = outer; }
    // Raises the reason in words. bytes: the whole document where it is at hand, for placing
    // the fault; encoding: the one the parser decoded it from, "" for UTF-8.
    [[noreturn]] void Raise(std::optional<std::string_view> bytes,
                            const std::string& encoding) const;

private:
    struct Report {
        bool found = false;
        ParserFault fault;
        bool inEntity = false;
        ParserFault outer; // where the document's parser stood, for a fault in an entity
    };
    struct Refusal {
        bool found = false;
        std::string reason;
        int line = 0;
        std::string srcText;
    };
    Report FFirst;
    Report FFirstNotValidity;
    Refusal FRefused;
    xmlParserCtxtPtr FOuter = nullptr;
    CurrentOnThread<FirstError> FCurrent;
};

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
    DeclarationLimits(xmlParserCtxtPtr parser, Source& source);
    DeclarationLimits(const DeclarationLimits&) = delete;
    DeclarationLimits& operator=(const DeclarationLimits&) = delete;
    ~DeclarationLimits();

    std::uint64_t Limit() const noexcept { return FLimit; }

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
    bool FWatchingElements = false;
    CurrentOnThread<DeclarationLimits> FCurrent;
};

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const;
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

// A parser context whose errors go to errors; raises when none can be made.
ParserPtr NewParser();

// Runs the parse (see RunParse, which is what callers use) and raises what went wrong: EAbort when
// cancelled, EDOMParseError for a read error or a document that is not namespace-well-formed. The
// document libxml2 built (only the DTD, where the content callbacks build nothing) is handed back.
xmlDocPtr ReadAndCheck(xmlParserCtxtPtr parser, Source& source, FirstError& errors,
                       const std::string& displayName, int options);

// The encoding the parser decoded its input from, "" for UTF-8.
std::string InputEncoding(const xmlParserCtxt& parser);

} // namespace xmldoc::detail
