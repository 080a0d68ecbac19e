#pragma once

#include <cstdint>
#include <functional>
#include <libxml/parser.h>
#include <memory>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// No validation, nothing loaded from outside, nothing repaired or rewritten.
inline constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Returns false to cancel: the parse then raises EAbort.
using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Where the parser reads its bytes from: a file or memory, never through libxml2's URI layer.
struct Source {
    int fd = -1;
    std::string_view bytes;
    int readError = 0;
    bool cancelled = false;
    const ReadProgress* progress = nullptr;
    std::uint64_t total = 0;
    std::uint64_t done = 0;

    static int Read(void* context, char* buffer, int length);
    static int Close(void*) { return 0; }
};

// Keeps the first error the parser reports; later ones are usually its consequences. Validity
// errors (a document that is well-formed but breaks its DTD) do not stop loading, so the first
// error of any other kind is the one a failed parse reports. Installed for one scope.
class FirstError {
public:
    FirstError();
    FirstError(const FirstError&) = delete;
    FirstError& operator=(const FirstError&) = delete;
    ~FirstError();

    static void Collect(void*, xmlErrorPtr error);
    [[noreturn]] void Raise() const;

private:
    struct Report {
        bool found = false;
        std::string reason;
        int line = 0;
        std::string srcText;
    };
    Report FFirst;
    Report FFirstNotValidity;
    FirstError* FPrevious;
};

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const;
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

// A parser context whose errors go to errors; raises when none can be made.
ParserPtr NewParser();

// Runs the parse and raises what went wrong: EAbort when cancelled, EDOMParseError for a read
// error or a document that is not namespace-well-formed. The document libxml2 built (only the
// DTD, where the content callbacks build nothing) is handed back.
xmlDocPtr ReadAndCheck(xmlParserCtxtPtr parser, Source& source, const FirstError& errors,
                       const std::string& displayName, int options);

} // namespace xmldoc::detail
