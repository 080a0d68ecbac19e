/*
 * Puts the bytes through a real file on each load, because the document loads by path.
 */
#include "LoadedDocument.h"

namespace testsupport {

LoadedDocument::LoadedDocument(const std::string& bytes, const std::string& name)
    : path(dir.File(name)) {
    Load(bytes);
}

void LoadedDocument::Load(const std::string& bytes) {
    WriteFile(path, bytes);
    doc.LoadFromFile(path);
}

} // namespace testsupport
