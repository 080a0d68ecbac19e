#pragma once

#include <string>

namespace testsupport {

// Canonical XML (C14N 1.0, with comments, entity references expanded) of a file as a document
// loads it, whitespace between elements dropped, computed by libxml2's own tree: a second
// opinion on the document layer's tree, serialiser and canonical form, sharing none of them.
// Raises EDOMParseError for a file that does not load.
std::string CanonicalFormOfFile(const std::string& fileName);

} // namespace testsupport
