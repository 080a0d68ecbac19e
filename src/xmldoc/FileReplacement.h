#pragma once

#include "FileVersion.h"
#include "Tree.h"
#include "xmldoc/Progress.h"

#include <string>

namespace xmldoc::detail {

// Replaces the file with the serialised document, checked first to load again with the same
// content: elements, attributes, values and text. The old file stays whole on failure; raises
// EOleException, or EAbort when progress cancels. With expected, the file must still be that
// version just before it is replaced. Returns the version written.
FileVersion SaveToFile(const DocumentState& doc, const std::string& path,
                       const TProgress& progress = nullptr, const FileVersion* expected = nullptr);

} // namespace xmldoc::detail
