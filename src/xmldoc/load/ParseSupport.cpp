/*
 * Feeds a document's bytes to libxml2 through a read callback and turns whatever ends the parse
 * into one exception. ReadAndCheck drives it: libxml2 pulls bytes from Source::Read, which counts
 * attributes on the way, while the SAX handlers of DeclarationLimits measure entity expansion and
 * default attributes and halt the parser through FirstError::StopParse. The static error and SAX
 * callbacks find their objects through CurrentOnThread, so those objects must be current on the
 * thread that parses. Once the parse returns, the causes recorded in Source are looked at before
 * the parser's own errors, because a failed read also shows up as one of those.
 */
#include "load/ParseSupport.h"

#include "load/SaxEvents.h"
#include "shared/FileIO.h"
#include "shared/Names.h"
#include "tree/Tree.h"
#include "xmldoc/Errors.h"

#include <cerrno>
#include <cstring>
#include <libxml/SAX2.h>
#include <libxml/catalog.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <mutex>
#include <unistd.h>

namespace xmldoc::detail {
namespace {

// Nothing outside the named file is ever read: every external entity or DTD is refused.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// Errors reach callers as exceptions; libxml2 must not print them as well.
void IgnoreGenericError(void*, const char*, ...) {}

// Walks back from the parser's position to the start of its line and quotes from there, 40 being
// the limit handed on for the quote. Gives an empty string when there is no input to look at.
std::string CurrentLine(xmlParserInputPtr input) {
    if (input == nullptr || input->base == nullptr || input->cur == nullptr)
        return {};
    const xmlChar* start = input->cur;
    // The position may stand on the line break that ends the offending line.
    if (start > input->base && (*start == '\n' || *start == 0) && start[-1] != '\n')
        --start;
    // A '\r' ends a line here as well, unlike in KeepBufferLine. The walk also stops at the
    // buffer's base, so a line whose start has left the buffer is quoted from the first byte still
    // held.
    while (start > input->base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const auto* end = input->end != nullptr ? input->end : start + xmlStrlen(start);
    const std::string_view rest(AsChars(start), static_cast<std::size_t>(end - start));
    return FirstCharactersOfLine(rest, 40);
}

// The line the parser stands in, as far as its buffer holds it, and its place in that line.
void KeepBufferLine(ParserFault& fault, xmlParserInputPtr input) {
    // Returning here leaves bufferLine empty and bufferStop at npos, which is how a fault says
    // that no place in the line is known.
    if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
        input->cur < input->base)
        return;
    const auto* end = input->end != nullptr ? input->end : input->cur + xmlStrlen(input->cur);
    const std::string_view buffer(AsChars(input->base),
                                  static_cast<std::size_t>(end - input->base));
    // Held within the buffer, so that the substr and subtractions below cannot run past its end.
    const auto cur = std::min(static_cast<std::size_t>(input->cur - input->base), buffer.size());
    // A line longer than this is quoted from part of the way.
    constexpr std::size_t kMostKept = 1 << 16;
    // Limits the search backwards: with cur at 100000 it starts at 34464, and a line feed before
    // that is not looked for.
    const std::size_t from = cur > kMostKept ? cur - kMostKept : 0;
    // The search runs in a view that begins at from, so both the position passed in and the one
    // returned are relative to it. With "<a>\n<b x>" and cur at 7, feed is 3, the line starts at 4
    // and bufferStop becomes 3.
    const auto feed = LastBefore(buffer.substr(from), '\n', cur - from);
    // Without a line feed the line's start is known only if the view begins at the very first byte
    // of the input, that is, nothing was cut off here and the parser has discarded nothing from
    // its buffer.
    const bool startKnown = feed != std::string_view::npos || (from == 0 && input->consumed == 0);
    const std::size_t start = feed != std::string_view::npos ? from + feed + 1 : from;
    const auto lineEnd = buffer.find('\n', cur);
    // When no line feed follows, lineEnd is npos, the largest value, and drops out of the minimum.
    // Together with the limit before the cursor this keeps at most 131072 bytes of a line.
    const std::size_t stop = std::min({lineEnd, buffer.size(), cur + kMostKept});
    fault.bufferLine.assign(buffer.substr(start, stop - start));
    fault.bufferStop = startKnown ? cur - start : std::string::npos;
}

// Copies every string out of the error, since libxml2 reuses its error record and frees the texts
// with it. Null strings become empty ones. Without a parser context the fault carries no buffer
// line.
ParserFault FaultOf(const xmlError& error, xmlParserCtxtPtr ctxt) {
    ParserFault fault;
    fault.code = error.code;
    fault.line = error.line;
    // For errors from its parser, libxml2 puts the column in int2.
    fault.column = error.int2;
    fault.int1 = error.int1;
    fault.str1 = error.str1 != nullptr ? error.str1 : "";
    fault.str2 = error.str2 != nullptr ? error.str2 : "";
    fault.str3 = error.str3 != nullptr ? error.str3 : "";
    fault.message = error.message != nullptr ? error.message : "Unknown parse error";
    while (!fault.message.empty() && (fault.message.back() == '\n' || fault.message.back() == '\r'))
        fault.message.pop_back();
    if (ctxt != nullptr)
        KeepBufferLine(fault, ctxt->input);
    return fault;
}

// Where the document's own parser stands.
ParserFault PlaceOf(xmlParserCtxtPtr ctxt) {
    ParserFault place;
    if (ctxt != nullptr && ctxt->input != nullptr) {
        place.line = ctxt->input->line;
        place.column = ctxt->input->col;
        KeepBufferLine(place, ctxt->input);
    }
    return place;
}

} // namespace

// Keeps the document as a whole beside the bytes to be read, because Count may have to go over its
// start again and the error messages quote from it.
Source Source::Document(std::string_view document, const ReadProgress* progress) {
    Source source;
    source.document = document;
    source.bytes = document;
    source.progress = progress;
    source.total = document.size();
    return source;
}

// Sets no bytes, so the first Read goes to the file. The size given here feeds the progress
// reports and the limits that DeclarationLimits derives from total.
Source Source::File(int fd, std::uint64_t size, const ReadProgress* progress) {
    Source source;
    source.fd = fd;
    source.progress = progress;
    source.total = size;
    return source;
}

// For bytes that are to be parsed once more: readAgain makes Read skip Count, and no progress is
// reported. The total is the size of the whole document, not of the first piece, so that limits
// derived from it match the document.
Source Source::PartsReadAgain(std::string_view first, std::function<std::string_view()> next,
                              std::uint64_t documentSize) {
    Source source;
    source.bytes = first;
    source.total = documentSize;
    source.readAgain = true;
    source.nextPiece = std::move(next);
    return source;
}

// Checks a piece before the parser gets it, and returns false to end the read. While screening
// holds, Screens alone judges the pieces; the first one it does not pass switches for good to
// Feed, which must then see the document from its beginning, so the earlier bytes are fed before
// this piece. Read adds to done only after this call, so done is exactly the length of those
// earlier bytes.
bool Source::Count(std::string_view read) {
    if (screening && attributes.Screens(read))
        return true;
    if (screening) {
        screening = false;
        // What was screened is read again, from memory or from the file's start.
        if (document) {
            if (!attributes.Feed(document->substr(0, static_cast<std::size_t>(done))))
                return false;
        } else {
            char again[1 << 16];
            // Takes the file from offset 0 in blocks of 65536 bytes: with done at 150000 the
            // requests are for 65536, 65536 and 18928. pread leaves the descriptor's own position
            // alone, so the reading ahead in Read goes on where it was.
            for (std::uint64_t at = 0; at < done;) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof again, done - at));
                const ssize_t got = ::pread(fd, again, want, static_cast<off_t>(at));
                if (got <= 0) {
                    // A result of 0 means that the file now ends before bytes that were already
                    // read from it. That sets no errno, so EIO stands in and readError does not
                    // stay 0.
                    readError = got < 0 ? errno : EIO;
                    return false;
                }
                if (!attributes.Feed(std::string_view(again, static_cast<std::size_t>(got))))
                    return false;
                at += static_cast<std::uint64_t>(got);
            }
        }
    }
    return attributes.Feed(read);
}

// The callback libxml2 reads through: it returns the number of bytes copied, 0 at the end and -1
// to end the parse. taken is the place within the current piece, done the count over all pieces.
int Source::Read(void* context, char* buffer, int length) {
    auto& self = *static_cast<Source*>(context);
    // The next piece once this one is used up: from memory, or read from the file ahead of the
    // parser, which asks for a few thousand bytes at a time.
    while (self.taken == self.bytes.size()) {
        if (self.fd >= 0) {
            constexpr std::size_t kReadAhead = 1 << 18;
            // Allocated at the first read and kept for the later ones; the bytes are left unset,
            // as ReadSome writes them before they are used.
            if (self.ahead == nullptr)
                self.ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
            const long got = ReadSome(self.fd, self.ahead.get(), kReadAhead);
            if (got < 0) {
                self.readError = errno;
                return -1;
            }
            self.bytes = {self.ahead.get(), static_cast<std::size_t>(got)};
            self.taken = 0;
            // Needed at the end of the file, where the new piece is empty: the loop's condition
            // would still hold and the file would be read over and over. The empty piece gives a
            // count of 0 below.
            break;
        }
        if (!self.nextPiece)
            break;
        self.bytes = self.nextPiece();
        self.taken = 0;
        // An empty piece ends the sequence. Dropping the function keeps it from being called again
        // when libxml2 reads once more after the end.
        if (self.bytes.empty())
            self.nextPiece = nullptr;
    }
    const std::string_view left = self.bytes.substr(self.taken);
    const auto count = static_cast<long>(std::min(left.size(), static_cast<std::size_t>(length)));
    if (count > 0)
        std::memcpy(buffer, left.data(), static_cast<std::size_t>(count));
    self.taken += static_cast<std::size_t>(count);
    // Comes before done is advanced, because Count takes done as the length of what came before
    // this piece.
    if (!self.readAgain && !self.Count(std::string_view(buffer, static_cast<std::size_t>(count))))
        return -1;
    self.done += static_cast<std::uint64_t>(count);
    if (self.progress != nullptr && *self.progress && count > 0 &&
        !(*self.progress)(self.done, self.total)) {
        // A failed read ends the parse; the flag tells it from a real one.
        self.cancelled = true;
        return -1;
    }
    return static_cast<int>(count);
}

// Receives each structured error and keeps copies of at most two: the first of any kind, and the
// first that is not about validity. Warnings are passed over, and so is everything when no
// FirstError is current on the thread.
void FirstError::Collect(void*, xmlErrorPtr error) {
    FirstError* self = CurrentOnThread<FirstError>::Get();
    if (self == nullptr || error->level < XML_ERR_ERROR)
        return;
    // A validity error fills FFirst alone, so a later well-formedness error still finds its own
    // place free, and Raise prefers that one.
    for (Report* report : {&self->FFirst, &self->FFirstNotValidity}) {
        if (report->found ||
            (report == &self->FFirstNotValidity && error->domain == XML_FROM_VALID))
            continue;
        auto* ctxt = static_cast<xmlParserCtxtPtr>(error->ctxt);
        report->found = true;
        report->fault = FaultOf(*error, ctxt);
        // An entity's text is parsed by a context of its own, so a context other than the
        // document's means the error lies in replacement text. Its line and column then count
        // within that text, and the place of the reference is taken from the outer parser.
        report->inEntity = ctxt != nullptr && self->FOuter != nullptr && ctxt != self->FOuter;
        if (report->inEntity)
            report->outer = PlaceOf(self->FOuter);
    }
}

// Ends the parse for a reason of ours. The first reason stays if several are given, and Raise puts
// it before errors that libxml2 reported. The line is read before the parser is stopped, as
// stopping it discards its input.
void FirstError::StopParse(xmlParserCtxtPtr ctxt, const std::string& reason) {
    FirstError* self = CurrentOnThread<FirstError>::Get();
    if (self != nullptr && !self->FRefused.found) {
        self->FRefused = {true, reason, ctxt->input != nullptr ? ctxt->input->line : 0,
                          CurrentLine(ctxt->input)};
    }
    xmlStopParser(ctxt);
}

// Throws on every path. The order is a refusal of ours, then bytes that could not be decoded, then
// the first fault, with one that is not about validity preferred. Without bytes, as for a document
// read from a file, the description has to rely on the parser's buffer line.
void FirstError::Raise(std::optional<std::string_view> bytes, const std::string& encoding) const {
    if (FRefused.found)
        throw EDOMParseError(FRefused.reason, FRefused.line, FRefused.srcText);
    const Report& report = FFirstNotValidity.found ? FFirstNotValidity : FFirst;
    if (!report.found)
        throw EDOMParseError("The document could not be parsed", 0, "");
    // The place in the document itself, not in an entity's text, because decoding failures are
    // located in the document's bytes.
    const ParserFault& stop = report.inEntity ? report.outer : report.fault;
    std::optional<std::string_view> text;
    // Declared outside the branch because text may view its string until the exception has been
    // built.
    DecodedText decoded;
    // An empty encoding means that the parser's input had no converter, so the bytes are used as
    // they stand.
    if (bytes && encoding.empty()) {
        text = WithoutByteOrderMark(*bytes);
    } else if (bytes) {
        // Bytes that are no text in the encoding end the parser's input without a word.
        decoded = DecodeForErrors(*bytes, encoding);
        if (const auto undecodable =
                DescribeUndecodable(*bytes, decoded, encoding, stop.line, stop.column))
            throw EDOMParseError(undecodable->reason, undecodable->line, undecodable->srcText);
        text = decoded.text;
    }
    const PlacedReason placed = report.inEntity
                                    ? DescribeFaultInEntity(report.fault, report.outer, text)
                                    : DescribeFault(report.fault, text);
    throw EDOMParseError(placed.reason, placed.line, placed.srcText);
}

namespace {

// The parser's work adding default attributes to start tags, in attribute comparisons: about a
// second at most in a document of tens of megabytes.
constexpr std::uint64_t kMinimumDefaultWork = 100'000'000;
// The allowance grows with the document: for 10,000,000 bytes it is 100,000,000 + 50 * 10,000,000
// = 600,000,000 comparisons.
constexpr std::uint64_t kDefaultWorkPerByte = 50;

} // namespace

// Puts its handlers in front of those already on the parser, which they call in turn, so the other
// handlers must be installed before this. source.total must be set by now, as both limits come
// from it. The source's counter keeps a pointer to FDefaults, so this object has to live until the
// source has been read.
DeclarationLimits::DeclarationLimits(xmlParserCtxtPtr parser, Source& source)
    : FParser(parser), FLimit(ExpansionLimit(source.total)), FPreviousDecl(parser->sax->entityDecl),
      FPreviousReference(parser->sax->reference), FPreviousGetEntity(parser->sax->getEntity),
      FPreviousAttributeDecl(parser->sax->attributeDecl), FCurrent(*this) {
    parser->sax->entityDecl = &DeclarationLimits::EntityDecl;
    parser->sax->reference = &DeclarationLimits::Reference;
    parser->sax->getEntity = &DeclarationLimits::GetEntity;
    parser->sax->attributeDecl = &DeclarationLimits::AttributeDecl;
    source.attributes.CountDefaults(&FDefaults,
                                    kMinimumDefaultWork + kDefaultWorkPerByte * source.total);
}

// Puts the saved handlers back, so the parser must still exist. A handler installed after the
// constructor ran is overwritten here.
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

// Hooks the element handlers when the first internal general entity is accepted, so documents
// without one go without the extra call per element. The flag makes later calls do nothing;
// otherwise StartElement would be saved as its own predecessor and call itself without end.
void DeclarationLimits::WatchElements() {
    if (std::exchange(FWatchingElements, true))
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
        // Keeps pointers and not copies: the names lie in the parser's dictionary, which outlives
        // the open element.
        self->FOpen.emplace_back(prefix, localname);
        for (int i = 0; i < nbAttributes; ++i) {
            // libxml2 passes five pointers for each attribute: local name, prefix, namespace URI,
            // start of the value and its end. The value has no terminating zero, hence the length
            // from the last two.
            const xmlChar** attribute = attributes + 5 * i;
            const std::string_view value(AsChars(attribute[3]),
                                         static_cast<std::size_t>(attribute[4] - attribute[3]));
            if (value.find('&') == std::string_view::npos)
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

// Works out what the entity would expand to without expanding it. As FSizes holds full sizes,
// nesting is followed step by step: if a has 10 characters, b as "&a;&a;" comes to 20 and c as
// "&b;&b;" to 40. A refused entity is not passed on to the previous handler.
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
            // emplace keeps the size already stored when a name is declared twice, in line with
            // XML, where the first declaration counts.
            self->FSizes.emplace(View(name), size);
            self->WatchElements();
        }
    }
    if (self != nullptr && self->FPreviousDecl != nullptr)
        self->FPreviousDecl(ctx, name, type, publicId, systemId, content);
}

// Adds up expansions over the whole document, not per element: three references to an entity of
// 1000 characters bring FReplayed to 3000. The check comes before the previous handler is called,
// so a reference that passes the limit is not handed on.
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
                const auto [prefix, local] = self->FOpen.empty()
                                                 ? std::pair<const xmlChar*, const xmlChar*>()
                                                 : self->FOpen.back();
                self->StopPastLimit(self->FParser,
                                    "The text of element <" +
                                        (local != nullptr ? QualifiedName(prefix, local) : "") +
                                        "> takes the document's entity references to",
                                    self->FReplayed);
                return;
            }
        }
    }
    if (self->FPreviousReference != nullptr)
        self->FPreviousReference(ctx, name);
    if (ctx != self->FParser)
        return;
    // Noted only after the reference has been handed on, since GetEntity may shorten the work only
    // for text replayed at least once. Text with '<' or '&' is left out, as it holds markup or
    // further references.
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
    // The node's address serves as the mark. When the name is asked for from within another
    // entity's text, the mark is taken off again, so that this parser goes through the text
    // itself.
    if (ctx == self->FParser && self->FReplayedPlainText.contains(std::string(View(name))))
        entity->children = entity->last = &parsedContent;
    else if (entity->children == &parsedContent)
        entity->children = entity->last = nullptr;
    return entity;
}

// Counts the declarations with a default for each element, a repeated attribute included; exactly
// kMaxAttributesPerTag pass and the next one stops the parse. The handler owns the enumeration
// tree, so each path that does not hand it on frees it.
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

// Adds one for each plain byte and the stored size for each known entity. With a at 10, "x&a;y"
// gives 1 + 10 + 1 = 12, and "&lt;" gives 1. An '&' with no ';' after it counts as a plain
// character.
std::uint64_t DeclarationLimits::ExpandedSize(std::string_view content) const {
    std::uint64_t size = 0;
    std::size_t end = 0; // the first ';' from the last '&' on, looked for once past the last
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Searches again only when the last ';' found lies behind. Once none is left, end stays
        // npos, so a text full of '&' without a ';' is not scanned to its end for each of them.
        if (content[i] == '&' && end != std::string_view::npos && (end < i || content[end] != ';'))
            end = content.find(';', i);
        if (content[i] != '&' || end == std::string_view::npos) {
            ++size;
            continue;
        }
        const auto found = FSizes.find(std::string(content.substr(i + 1, end - i - 1)));
        size += found != FSizes.end() ? found->second : 1; // predefined, or not declared yet
        // Stands on the ';', which the loop's increment then steps over.
        i = end;
    }
    return size;
}

// expanded must be greater than FLimit, as the difference is unsigned. With a limit of 1000 and
// 1200 expanded, the message speaks of 200 more.
void DeclarationLimits::StopPastLimit(xmlParserCtxtPtr ctxt, const std::string& what,
                                      std::uint64_t expanded) {
    FirstError::StopParse(ctxt, what + " " + std::to_string(expanded) + " characters, " +
                                    std::to_string(expanded - FLimit) + " more than the " +
                                    std::to_string(FLimit) +
                                    " characters a document of this size may expand to: write the "
                                    "text out, or nest fewer entity references");
}

// xmlFreeParserCtxt does not free the document a context still holds, so one left by an
// interrupted parse is freed first.
void ParserDeleter::operator()(xmlParserCtxtPtr ctxt) const {
    if (ctxt->myDoc != nullptr)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
}

// These settings reach beyond one parser: the entity loader and catalog defaults apply to every
// use of libxml2 in the process. The error function is set twice, as the default for threads still
// to come and for the calling thread.
void InitializeParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
        xmlSetExternalEntityLoader(&RefuseExternalEntity);
        xmlThrDefSetGenericErrorFunc(nullptr, &IgnoreGenericError);
        xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
    });
}

// Errors go to Collect from the start, but are kept only while a FirstError is current on the
// thread.
ParserPtr NewParser() {
    InitializeParser();
    ParserPtr parser(xmlNewParserCtxt());
    if (!parser)
        throw EDOMParseError("Out of memory", 0, "");
    parser->sax->serror = &FirstError::Collect;
    return parser;
}

std::string InputEncoding(const xmlParserCtxt& parser) {
    if (parser.input == nullptr || parser.input->buf == nullptr ||
        parser.input->buf->encoder == nullptr || parser.input->buf->encoder->name == nullptr)
        return {};
    return parser.input->buf->encoder->name;
}

// Runs the parse and returns the document, which the caller then owns, or throws. Cancelling, the
// attribute limit and a failed read all reach libxml2 as -1 from Source::Read, so they are tested
// before its own verdict, which would blame the document.
xmlDocPtr ReadAndCheck(xmlParserCtxtPtr parser, Source& source, FirstError& errors,
                       const std::string& displayName, int options) {
    errors.Watch(parser);
    xmlDocPtr doc =
        xmlCtxtReadIO(parser, &Source::Read, &Source::Close, &source, nullptr, nullptr, options);
    // Frees the document when one of the checks below throws.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    if (source.cancelled)
        throw EAbort("Reading " + QuotedName(displayName) + " was cancelled");
    if (source.attributes.Exceeded()) {
        // Quoted from the document where it is in memory.
        std::string_view line = source.document.value_or(std::string_view());
        for (std::uint64_t at = 1; at < source.attributes.Line() && !line.empty(); ++at)
            line.remove_prefix(std::min(line.size(), line.find('\n') + 1));
        throw EDOMParseError(
            source.attributes.Message(source.document.value_or(std::string_view())),
            static_cast<int>(source.attributes.Line()), FirstCharactersOfLine(line, 40));
    }
    if (source.readError != 0)
        throw EDOMParseError("Cannot read " + QuotedName(displayName) + ": " +
                                 SystemMessage(source.readError),
                             0, "");
    // A stop of ours is asked for separately, as halting the parser does not in itself mark the
    // document as not well-formed. Validity errors alone do not lead here, since they leave both
    // flags set.
    if (!parser->wellFormed || !parser->nsWellFormed || errors.StoppedForOwnReason())
        errors.Raise(source.document, InputEncoding(*parser));
    return owned.release();
}

} // namespace xmldoc::detail
