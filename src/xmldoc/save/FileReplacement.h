#pragma once

#include "shared/FileVersion.h"
#include "tree/Tree.h"
#include "xmldoc/Progress.h"

#include <functional>
#include <string>

namespace xmldoc::detail {

// Replaces the file with the serialised document, checked first to load again with the same
// content: elements, attributes, values and text. Replaced by a rename, or, for a file with
// several hard links or in a folder that takes no new file, rewritten in place from a recovery
// copy (RecoveryCopy.h). Raises EOleException, or EAbort when progress cancels (possible until
// the file is touched); the old file stays whole, or, after a write error while it is
// rewritten, the copy holds the new content and the error names it. Anything but a regular file
// is refused. A successful save removes the copies an interrupted one left. With expected, the file
// must still be that version just before it is replaced. Returns the version written.
FileVersion SaveToFile(const DocumentState& doc, const std::string& path,
                       const TProgress& progress = nullptr, const FileVersion* expected = nullptr);

// For tests of crashes: called with the name of each step a save in place reaches
// ("copy-writing" after each piece written to the recovery copy, "copy-written" once it is
// complete and checked, "copy-named" once it is named and flushed, "rewriting" after each piece
// written to the file, "rewritten" once the file holds the new bytes), so that a test can kill
// the process there. Empty, the default, does nothing. Set it only while no save runs.
using SaveStepHook = std::function<void(const char* step)>;
void SetSaveStepHook(SaveStepHook hook);

} // namespace xmldoc::detail
