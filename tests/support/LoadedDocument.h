#pragma once

#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <memory>
#include <string>

namespace testsupport {

// A document loaded from bytes the test writes inline, through a file in a folder of its own.
// Standalone: `LoadedDocument loaded(bytes);`. As a fixture's member or base: nothing is loaded
// until Load(bytes), which may be called again to replace the document.
class LoadedDocument {
public:
    LoadedDocument() = default;
    explicit LoadedDocument(const std::string& bytes, const std::string& name = "doc.xml");
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;

    // Writes the bytes over the file at path, then loads it into doc.
    void Load(const std::string& bytes);
    // Writes the bytes over the file at path, then opens it with a file class that loads in its
    // constructor, such as the library's TCustomXMLFile.
    template <typename TFile> std::unique_ptr<TFile> Open(const std::string& bytes) {
        WriteFile(path, bytes);
        return std::make_unique<TFile>(path);
    }

    // Declared in this order so that the document closes before its folder goes.
    TempDir dir;
    std::string path = dir.File("doc.xml");
    xmldoc::TXMLDocument doc;
};

} // namespace testsupport
