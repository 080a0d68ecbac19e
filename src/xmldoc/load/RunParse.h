#pragma once

#include "load/DeclarationLimits.h"
#include "load/ParserSetup.h"
#include "load/SaxEvents.h"
#include "xmldoc/Errors.h"

#include <memory>
#include <string>

namespace xmldoc::detail {

// The one way a parse runs: libxml2 reads source with parser (from NewParser, which builder
// was made with) and hands its events to builder through SaxEvents, within the DTD's limits.
// A failure of the builder's own, which stopped the parse, is raised before what the parser
// then reports; else what went wrong is raised as ReadAndCheck does. The document libxml2
// built (only the DTD) is handed back. Values are checked against the entity budget at the
// open only (values); the open keeps what the references replayed in replaysInto.
template <typename Builder>
xmlDocPtr RunParse(xmlParserCtxtPtr parser, Source& source, Builder& builder,
                   const std::string& displayName,
                   DeclarationLimits::Values values = DeclarationLimits::Values::Unchecked,
                   DocumentState* replaysInto = nullptr) {
    SaxEvents<Builder> events(parser, builder);
    DeclarationLimits limits(parser, source, values);
    FirstError errors;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> dtd(nullptr, &xmlFreeDoc);
    try {
        dtd.reset(ReadAndCheck(parser, source, errors, displayName, kParseOptions));
    } catch (const EDOMParseError&) {
        events.RethrowFailure();
        throw;
    }
    events.RethrowFailure();
    if (replaysInto != nullptr)
        limits.KeepReplaysIn(*replaysInto);
    return dtd.release();
}

} // namespace xmldoc::detail
