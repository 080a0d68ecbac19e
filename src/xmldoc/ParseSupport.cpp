/*
 * Runs a libxml2 parse over a file or memory and turns its failures into exceptions. A caller
 * needs a live FirstError on the same thread, a context from NewParser, and then ReadAndCheck.
 * During the parse libxml2 pulls bytes through Source::Read and reports errors to
 * FirstError::Collect. Exceptions are raised only after libxml2 has returned, from what Source and
 * FirstError have recorded.
 */
#include "ParseSupport.h"

#include "FileIO.h"
#include "Names.h"
#include "Tree.h"
#include "xmldoc/Errors.h"
#include "xmldoc/XMLDocument.h"

#include <cerrno>
#include <cstring>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace xmldoc::detail {
namespace {

// Entity content is parsed in nested contexts, so the collector is found per thread.
thread_local FirstError* currentErrors = nullptr;

// Gives the start of the line where the parser stands, at most 40 characters. It can look back
// only as far as the input buffer reaches.
std::string CurrentLine(xmlParserInputPtr input) {
    if (input == nullptr || input->base == nullptr || input->cur == nullptr)
        return {};
    const xmlChar* start = input->cur;
    // The position may stand on the line break that ends the offending line.
    if (start > input->base && (*start == '\n' || *start == 0) && start[-1] != '\n')
        --start;
    while (start > input->base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const auto* end = input->end != nullptr ? input->end : start + xmlStrlen(start);
    const std::string_view rest(AsChars(start), static_cast<std::size_t>(end - start));
    return FirstCharactersOfLine(rest, 40);
}

} // namespace

// Returns the number of bytes delivered, 0 at the end and -1 to stop the parse. Reading from
// memory uses up the view, so a Source serves one parse.
int Source::Read(void* context, char* buffer, int length) {
    auto& self = *static_cast<Source*>(context);
    long count = 0;
    if (self.fd < 0) {
        count = static_cast<long>(std::min(self.bytes.size(), static_cast<std::size_t>(length)));
        std::memcpy(buffer, self.bytes.data(), static_cast<std::size_t>(count));
        self.bytes.remove_prefix(static_cast<std::size_t>(count));
    } else {
        count = ReadSome(self.fd, buffer, static_cast<std::size_t>(length));
        if (count < 0) {
            // errno is saved at once, since later calls may overwrite it before ReadAndCheck
            // builds the message.
            self.readError = errno;
            return -1;
        }
    }
    // The count is updated before progress is called, so done includes the bytes just read. The
    // end of the input triggers no call.
    self.done += static_cast<std::uint64_t>(count);
    if (self.progress != nullptr && *self.progress && count > 0 &&
        !(*self.progress)(self.done, self.total)) {
        // A failed read ends the parse; the flag tells it from a real one.
        self.cancelled = true;
        return -1;
    }
    return static_cast<int>(count);
}

// Collectors nest: each one remembers the previous and its destructor puts that back, so they must
// be destroyed in reverse order on the thread that made them.
FirstError::FirstError() : FPrevious(currentErrors) {
    currentErrors = this;
}

FirstError::~FirstError() {
    currentErrors = FPrevious;
}

void FirstError::Collect(void*, xmlErrorPtr error) {
    FirstError* self = currentErrors;
    if (self == nullptr || error->level < XML_ERR_ERROR)
        return;
    for (Report* report : {&self->FFirst, &self->FFirstNotValidity}) {
        if (report->found ||
            (report == &self->FFirstNotValidity && error->domain == XML_FROM_VALID))
            continue;
        report->found = true;
        report->reason = error->message != nullptr ? error->message : "Unknown parse error";
        while (!report->reason.empty() &&
               (report->reason.back() == '\n' || report->reason.back() == '\r'))
            report->reason.pop_back();
        report->line = error->line;
        // The source line has to be copied now, while the parser still stands at the error.
        if (auto* ctxt = static_cast<xmlParserCtxtPtr>(error->ctxt); ctxt != nullptr)
            report->srcText = CurrentLine(ctxt->input);
    }
}

void FirstError::Raise() const {
    const Report& report = FFirstNotValidity.found ? FFirstNotValidity : FFirst;
    if (!report.found)
        throw EDOMParseError("The document could not be parsed", 0, "");
    throw EDOMParseError(report.reason, report.line, report.srcText);
}

// xmlFreeParserCtxt does not free the document, so one left behind in the context is freed here
// first.
void ParserDeleter::operator()(xmlParserCtxtPtr ctxt) const {
    if (ctxt->myDoc != nullptr)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
}

ParserPtr NewParser() {
    InitializeXMLLibrary();
    ParserPtr parser(xmlNewParserCtxt());
    if (!parser)
        throw EDOMParseError("Out of memory", 0, "");
    // Without a live FirstError on the thread, Collect drops what it is given.
    parser->sax->serror = &FirstError::Collect;
    return parser;
}

xmlDocPtr ReadAndCheck(xmlParserCtxtPtr parser, Source& source, const FirstError& errors,
                       const std::string& displayName, int options) {
    xmlDocPtr doc =
        xmlCtxtReadIO(parser, &Source::Read, &Source::Close, &source, nullptr, nullptr, options);
    // Holds the document so that each throw below frees it; release then passes ownership to the
    // caller.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    // Cancelling and read errors are tested before well-formedness, because both cut the input
    // short and would otherwise be reported as a syntax error.
    if (source.cancelled)
        throw EAbort("Reading \"" + displayName + "\" was cancelled");
    if (source.readError != 0)
        throw EDOMParseError(
            "Cannot read \"" + displayName + "\": " + SystemMessage(source.readError), 0, "");
    // Validity errors do not clear these flags, so a document that only breaks its DTD still
    // loads.
    if (!parser->wellFormed || !parser->nsWellFormed)
        errors.Raise();
    return owned.release();
}

} // namespace xmldoc::detail
