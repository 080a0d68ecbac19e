/*
 * Gives fuzz targets files to work on and strings by which to compare documents. A saved file is
 * loaded into a fresh document and fingerprinted like one in memory, so equal strings mean the
 * round trip held. Scratch file errors and failed reloads end the process through Finding.
 */
#include "FuzzSupport.h"

#include "xmldoc/XMLDocument.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzzsupport {

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "basicxml-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            Finding("cannot create a scratch folder");
        return pattern;
    }();
    // Constructed after folder and so destroyed before it, which keeps the path valid while the
    // destructor reads it. Finding aborts, which skips static destructors, so the folder then
    // stays on disk.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup;
    return folder;
}

std::string Fingerprint(const xmldoc::TXMLDocument& document) {
    try {
        return document.CanonicalForm();
    } catch (const xmldoc::EOleException&) {
        try {
            return "serialised:" + document.SaveToString();
        } catch (const xmldoc::EOleException& error) {
            // An encoding a changed document cannot be written in: its saves say so too.
            return std::string("unwritable:") + error.what();
        }
    }
}

std::string FingerprintOfFile(const std::string& path) {
    xmldoc::TXMLDocument document;
    try {
        document.LoadFromFile(path);
    } catch (const std::exception& error) {
        Finding(std::string("a saved document does not load again: ") + error.what());
    }
    return Fingerprint(document);
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Checked after close, because buffered bytes may fail to reach the disk only when they are
    // flushed.
    if (!out)
        Finding("cannot write " + path);
    return path;
}

} // namespace fuzzsupport
