/*
 * Sets up libxml2 once per process, makes parser contexts, and turns the outcome of a parse into a
 * document or an exception. NewParser runs the set-up before creating a context, so external
 * entities are already refused and error output is silenced. ReadAndCheck then attaches the error
 * collector, pulls the input through Source, and judges what both recorded once the parse has
 * returned.
 */
#include "load/ParserSetup.h"

#include "shared/FileIO.h"
#include "shared/Names.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <libxml/SAX2.h>
#include <libxml/catalog.h>
#include <libxml/parserInternals.h>
#include <mutex>

namespace xmldoc::detail {
namespace {

// Nothing outside the named file is ever read: every external entity or DTD is refused.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// Errors reach callers as exceptions; libxml2 must not print them as well.
void IgnoreGenericError(void*, const char*, ...) {}

} // namespace

void ParserDeleter::operator()(xmlParserCtxtPtr ctxt) const {
    // xmlFreeParserCtxt does not free myDoc, so a document still attached has to go first.
    if (ctxt->myDoc != nullptr)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
}

void InitializeParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
        xmlSetExternalEntityLoader(&RefuseExternalEntity);
        // This sets the default for threads yet to use libxml2; the next call covers the current
        // thread.
        xmlThrDefSetGenericErrorFunc(nullptr, &IgnoreGenericError);
        xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
    });
}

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

xmlDocPtr ReadAndCheck(xmlParserCtxtPtr parser, Source& source, FirstError& errors,
                       const std::string& displayName, int options) {
    errors.Watch(parser);
    xmlDocPtr doc =
        xmlCtxtReadIO(parser, &Source::Read, &Source::Close, &source, nullptr, nullptr, options);
    // Frees the document if a check below throws; on success release() hands it to the caller.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    // Cancellation, the attribute limit and read errors are tested before well-formedness, so
    // their own cause is reported rather than a syntax error.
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
    if (!parser->wellFormed || !parser->nsWellFormed || errors.StoppedForOwnReason())
        errors.Raise(source.document, InputEncoding(*parser));
    return owned.release();
}

} // namespace xmldoc::detail
