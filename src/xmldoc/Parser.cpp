#include "Parser.h"

#include "Arena.h"
#include "DocumentState.h"
#include "FileIO.h"
#include "Names.h"
#include "xmldoc/Errors.h"
#include "xmldoc/XMLDocument.h"

#include <cerrno>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

// No validation, nothing loaded from outside, nothing repaired or rewritten.
// COMPACT is safe because no text node's content is ever changed in place.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES |
                              XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Where the parser reads its bytes from: a file or memory, never through libxml2's URI layer.
struct Source {
    int fd = -1;
    std::string_view bytes;
    int readError = 0;
    bool cancelled = false;
    const ReadProgress* progress = nullptr;
    std::uint64_t total = 0;
    std::uint64_t done = 0;

    static int Read(void* context, char* buffer, int length) {
        auto& self = *static_cast<Source*>(context);
        if (self.fd < 0) {
            const auto count = std::min(self.bytes.size(), static_cast<std::size_t>(length));
            std::memcpy(buffer, self.bytes.data(), count);
            self.bytes.remove_prefix(count);
            return static_cast<int>(count);
        }
        const long count = ReadSome(self.fd, buffer, static_cast<std::size_t>(length));
        if (count < 0)
            self.readError = errno;
        else
            self.done += static_cast<std::uint64_t>(count);
        if (self.progress != nullptr && *self.progress && count > 0 &&
            !(*self.progress)(self.done, self.total)) {
            // A failed read ends the parse; the flag tells it from a real one.
            self.cancelled = true;
            return -1;
        }
        return static_cast<int>(count);
    }
    static int Close(void*) { return 0; }
};

// Keeps the first error the parser reports; later ones are usually its consequences. Validity
// errors (a document that is well-formed but breaks its DTD) do not stop loading, so the first
// error of any other kind is the one a failed parse reports.
struct FirstError {
    struct Report {
        bool found = false;
        std::string reason;
        int line = 0;
        std::string srcText;
    };
    Report first;
    Report firstNotValidity;

    // Entity content is parsed in nested contexts, so the collector is found per thread.
    static thread_local FirstError* current;

    static void Collect(void*, xmlErrorPtr error) {
        FirstError* self = current;
        if (self == nullptr || error->level < XML_ERR_ERROR)
            return;
        for (Report* report : {&self->first, &self->firstNotValidity}) {
            if (report->found ||
                (report == &self->firstNotValidity && error->domain == XML_FROM_VALID))
                continue;
            report->found = true;
            report->reason = error->message != nullptr ? error->message : "Unknown parse error";
            while (!report->reason.empty() &&
                   (report->reason.back() == '\n' || report->reason.back() == '\r'))
                report->reason.pop_back();
            report->line = error->line;
            if (auto* ctxt = static_cast<xmlParserCtxtPtr>(error->ctxt); ctxt != nullptr)
                report->srcText = CurrentLine(ctxt->input);
        }
    }

    [[noreturn]] void Raise() const {
        const Report& report = firstNotValidity.found ? firstNotValidity : first;
        if (!report.found)
            throw EDOMParseError("The document could not be parsed", 0, "");
        throw EDOMParseError(report.reason, report.line, report.srcText);
    }

    static std::string CurrentLine(xmlParserInputPtr input) {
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
};

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const {
        if (ctxt->myDoc != nullptr)
            xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

thread_local FirstError* FirstError::current = nullptr;

struct CollectErrors {
    explicit CollectErrors(FirstError& errors) : previous(FirstError::current) {
        FirstError::current = &errors;
    }
    CollectErrors(const CollectErrors&) = delete;
    CollectErrors& operator=(const CollectErrors&) = delete;
    ~CollectErrors() { FirstError::current = previous; }
    FirstError* previous;
};

// The SAX callbacks that build content are switched off when only well-formedness matters;
// the DTD is still read, so entity declarations are known.
void StopBuildingContent(xmlSAXHandler& sax) {
    sax.startElementNs = nullptr;
    sax.endElementNs = nullptr;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
}

// A document without an encoding declaration (UTF-16 found from its byte-order mark) is saved
// back in the encoding it was read in.
void RememberDetectedEncoding(const xmlParserCtxt& parser, xmlDoc& doc) {
    if (doc.encoding != nullptr || parser.input == nullptr || parser.input->buf == nullptr ||
        parser.input->buf->encoder == nullptr || parser.input->buf->encoder->name == nullptr)
        return;
    const std::string_view name = parser.input->buf->encoder->name;
    doc.encoding = xmlStrdup(AsXmlChars(name.starts_with("UTF-16") ? "UTF-16" : std::string(name)));
}

xmlDocPtr Parse(Source& source, const std::string& displayName, bool buildTree, int extraOptions) {
    InitializeXMLLibrary();
    ParserPtr parser(xmlNewParserCtxt());
    if (!parser)
        throw EDOMParseError("Out of memory", 0, "");
    FirstError firstError;
    const CollectErrors collecting(firstError);
    parser->sax->serror = &FirstError::Collect;
    if (!buildTree)
        StopBuildingContent(*parser->sax);

    xmlDocPtr doc = xmlCtxtReadIO(parser.get(), &Source::Read, &Source::Close, &source, nullptr,
                                  nullptr, kParseOptions | extraOptions);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    if (source.cancelled)
        throw EAbort("Reading \"" + displayName + "\" was cancelled");
    if (source.readError != 0)
        throw EDOMParseError(
            "Cannot read \"" + displayName + "\": " + SystemMessage(source.readError), 0, "");
    if (!parser->wellFormed || !parser->nsWellFormed || (buildTree && doc == nullptr))
        firstError.Raise();
    if (!buildTree)
        return nullptr;
    RememberDetectedEncoding(*parser, *doc);
    return owned.release();
}

bool IsWhitespaceOnly(const xmlChar* text) {
    for (; text != nullptr && *text != 0; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// 1 for xml:space="preserve", 0 for "default", -1 when the element does not say.
int SpaceSetting(xmlNodePtr element) {
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr || !xmlStrEqual(attr->name, AsXmlChars("space")) ||
            !xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE))
            continue;
        xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
        const int setting = xmlStrEqual(value, AsXmlChars("preserve"))  ? 1
                            : xmlStrEqual(value, AsXmlChars("default")) ? 0
                                                                        : -1;
        xmlFree(value);
        return setting;
    }
    return -1;
}

// Whitespace between elements is formatting, not content, except where xml:space keeps it.
void DropWhitespaceText(xmlDocPtr doc) {
    struct Frame {
        xmlNodePtr element;
        bool preserve;
    };
    std::vector<Frame> pending;
    for (xmlNodePtr node = doc->children; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            pending.push_back({node, false});
    while (!pending.empty()) {
        const Frame frame = pending.back();
        pending.pop_back();
        const int setting = SpaceSetting(frame.element);
        const bool preserve = setting < 0 ? frame.preserve : setting == 1;
        for (xmlNodePtr child = frame.element->children; child != nullptr;) {
            xmlNodePtr next = child->next;
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back({child, preserve});
            } else if (!preserve && child->type == XML_TEXT_NODE &&
                       IsWhitespaceOnly(child->content)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }
}

} // namespace

xmlDocPtr ParseFile(const std::string& path, std::unique_ptr<TreeArena>* arena,
                    const ReadProgress& progress) {
    FileHandle file;
    if (const int error = OpenForReading(path, file); error != 0)
        throw EDOMParseError("Cannot open \"" + path + "\": " + SystemMessage(error), 0, "");
    struct stat info {};
    const auto size =
        ::fstat(file.Get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::unique_ptr<TreeArena> memory;
    if (arena != nullptr && ArenasEnabled())
        memory = std::make_unique<TreeArena>(size);
    Source source{file.Get(), {}, 0, false, &progress, size};
    xmlDocPtr doc = nullptr;
    {
        const CurrentArena scope(memory.get());
        doc = Parse(source, path, true, 0);
        DropWhitespaceText(doc);
        // The last error's copy would otherwise point into the arena.
        xmlResetLastError();
    }
    if (arena != nullptr)
        *arena = std::move(memory);
    return doc;
}

xmlDocPtr ParseBytesExpanded(std::string_view bytes) {
    Source source{-1, bytes, 0};
    return Parse(source, "memory", true, XML_PARSE_NOENT);
}

void CheckParsesFromStart(int fd, const std::string& displayName, const ReadProgress& progress) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        throw EDOMParseError("Cannot read \"" + displayName + "\": " + SystemMessage(errno), 0, "");
    Source source{fd, {}, 0, false, &progress, static_cast<std::uint64_t>(size)};
    Parse(source, displayName, false, 0);
}

void CheckParses(std::string_view bytes) {
    Source source{-1, bytes, 0};
    Parse(source, "memory", false, 0);
}

} // namespace xmldoc::detail
