/*
 * Prepares the parser on request and hands out one shared vendor object, raising for every
 * description other than its own.
 */
#include "load/ParserSetup.h"
#include "xmldoc/XMLDocument.h"

namespace xmldoc {

void InitializeXMLLibrary() {
    detail::InitializeParser();
}

const TDOMVendor& GetDOMVendor(const std::string& description) {
    static const TDOMVendor libxml2("libxml2");
    if (description == libxml2.Description())
        return libxml2;
    throw Exception("No matching DOM Vendor: \"" + description + "\"");
}

} // namespace xmldoc
