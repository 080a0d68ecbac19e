#pragma once

#include "tree/Tree.h"

#include <string>

namespace xmldoc::detail {

// Canonical XML 1.0 with comments of the document as it stands in memory, entity references
// expanded. Raises EOleException when a reference names an entity that was never declared.
std::string CanonicalForm(const DocumentState& doc);

} // namespace xmldoc::detail
