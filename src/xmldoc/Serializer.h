#pragma once

#include "xmldoc/XMLDocument.h"

#include <libxml/tree.h>
#include <string>

namespace xmldoc::detail {

// The declaration (version, the document's encoding), a line break, then the nodes unindented.
// Without an encoding, in the document's own.
std::string SerializeToString(xmlDocPtr doc, const char* encoding = nullptr);

// Replaces the file with the serialised document, checked to load again first. The old file
// stays whole on failure; raises EOleException.
void SaveToFile(xmlDocPtr doc, const std::string& path, const TProgress& progress = nullptr);

// C14N 1.0 with comments; entity references are expanded as canonical XML requires.
std::string CanonicalForm(xmlDocPtr doc);
// The same for a file as this layer loads it, read independently of any document.
std::string CanonicalFormOfFile(const std::string& path);

} // namespace xmldoc::detail
