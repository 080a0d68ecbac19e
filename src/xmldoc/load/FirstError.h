#pragma once

#include "load/CurrentOnThread.h"
#include "load/ParseErrors.h"

#include <libxml/parser.h>
#include <optional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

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
        int column = 0;
    };
    Report FFirst;
    Report FFirstNotValidity;
    Refusal FRefused;
    xmlParserCtxtPtr FOuter = nullptr;
    CurrentOnThread<FirstError> FCurrent;
};

} // namespace xmldoc::detail
