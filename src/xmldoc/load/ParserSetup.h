#pragma once

#include "load/FirstError.h"
#include "load/Source.h"

#include <libxml/parser.h>
#include <memory>
#include <string>

namespace xmldoc::detail {

// No validation, nothing loaded from outside, nothing repaired or rewritten; no limit on the
// size of a value, a text or a comment, nor on depth, that a real file could meet. What those
// limits protected is bounded here instead: entity expansion by DeclarationLimits.
inline constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                                     XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// libxml2's process-wide set-up, done once: no external entity or DTD is ever loaded, and no
// error is printed.
void InitializeParser();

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
