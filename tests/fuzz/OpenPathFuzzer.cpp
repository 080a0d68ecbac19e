// Arbitrary bytes through the library's open path: a parse error or a document; an unchanged
// document saves to the bytes it was read from, the check before the save takes them, and the
// saved file loads again with the same canonical form. Content the load leaves in the bytes is,
// once made, the tree a load that builds everything makes.
#include "FuzzSupport.h"
#include "TreeDescription.h"
#include "basicxml/BasicXML.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    basicxml::InitializeLibrary();
    const std::string path = fuzzsupport::WriteScratchFile("open.xml", data, size);
    std::unique_ptr<basicxml::TCustomXMLFile> file;
    try {
        file = std::make_unique<basicxml::TCustomXMLFile>(path);
    } catch (const basicxml::EDOMParseError&) {
        return 0;
    }
    if (testsupport::DescribeLoadedTree(path, true) != testsupport::DescribeLoadedTree(path, false))
        fuzzsupport::Finding("content made after the load differs from content built at once");
    const std::string unchanged = file->Document().SaveToString();
    if (unchanged != std::string(reinterpret_cast<const char*>(data), size))
        fuzzsupport::Finding("an unchanged document saved other bytes:\n" + unchanged);
    const std::string inMemory = fuzzsupport::Fingerprint(file->Document());
    try {
        file->Save();
    } catch (const basicxml::EOleException& error) {
        // The bytes it was read from hold what the document holds: the summaries disagree.
        fuzzsupport::Finding(std::string("an unchanged document's save was refused: ") +
                             error.what());
    }
    const std::string reloaded = fuzzsupport::FingerprintOfFile(path);
    if (reloaded != inMemory)
        fuzzsupport::Finding("saving changed the document:\n" + inMemory + "\n---\n" + reloaded);
    return 0;
}
