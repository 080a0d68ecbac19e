#pragma once

#include "shared/FileIO.h"
#include "tree/Tree.h"

#include <string>

namespace xmldoc::detail {

// Reading the file (DocumentState::file, tree/FileText.h): its bytes whole, then, for a file in
// another encoding than UTF-8, the text they encode.

// The whole file, read into memory: the parser reads it from there, so that what was parsed is
// what a save writes back, whatever happens to the file meanwhile. Raises EDOMParseError where
// it cannot be opened or read, EAbort where waiting stops the wait for a save of it.
std::string ReadWholeFile(const std::string& path, const LockWaiting& waiting = nullptr);

// Some encoding names only the parser's own extra converters know: they lose text where a
// chunk of the file ends inside a character, and nothing here could write the file back. Raises
// EDOMParseError for such an encoding ("" is UTF-8).
void RequireFaithfulEncoding(const DocumentState& doc, const std::string& encoding);

// The file's text in UTF-8 (doc.file.decoded), decoded from encoding, for finding what no callback
// reports. Bytes at the end that are no text in it, which the parser passed over once the
// document was complete, are kept apart as they were (doc.file.undecodedTail).
void DecodeText(DocumentState& doc, const std::string& encoding);

} // namespace xmldoc::detail
