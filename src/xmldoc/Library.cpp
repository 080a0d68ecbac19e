#include "xmldoc/XMLDocument.h"

#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <mutex>

namespace xmldoc {
namespace {

// Nothing outside the named file is ever read: every external entity or DTD is refused.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// Errors reach callers as exceptions; libxml2 must not print them as well.
void IgnoreGenericError(void*, const char*, ...) {}

} // namespace

void InitializeXMLLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
        xmlSetExternalEntityLoader(&RefuseExternalEntity);
        xmlThrDefSetGenericErrorFunc(nullptr, &IgnoreGenericError);
        xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
    });
}

const TDOMVendor& GetDOMVendor(const std::string& description) {
    static const TDOMVendor libxml2("libxml2");
    if (description == libxml2.Description())
        return libxml2;
    throw Exception("No matching DOM Vendor: \"" + description + "\"");
}

} // namespace xmldoc
