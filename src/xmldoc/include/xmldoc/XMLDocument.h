#pragma once

#include "xmldoc/Errors.h"
#include "xmldoc/Export.h"
#include "xmldoc/Progress.h"
#include "xmldoc/XMLNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xmldoc {

namespace detail {
struct DocumentState;
struct FileVersion;
}

// The document's options, one bit each; doAutoSave is bit 0x20.
enum TXMLDocOption : std::uint8_t {
    doNodeAutoCreate = 0x01,
    doNodeAutoIndent = 0x02,
    doAttrNull = 0x04,
    doAutoPrefix = 0x08,
    doNamespaceDecl = 0x10,
    doAutoSave = 0x20,
};
using TXMLDocOptions = std::uint8_t;

// A DOM implementation, registered under a description.
class BASICXML_EXPORT TDOMVendor {
public:
    explicit TDOMVendor(std::string description) : FDescription(std::move(description)) {}
    const std::string& Description() const noexcept { return FDescription; }

private:
    std::string FDescription;
};

// The vendor registered under exactly this description (case-sensitive); raises Exception
// "No matching DOM Vendor: \"...\"" when there is none. Only "libxml2" is registered.
BASICXML_EXPORT const TDOMVendor& GetDOMVendor(const std::string& description);

// Process-wide set-up of the XML parser; safe to call any number of times.
BASICXML_EXPORT void InitializeXMLLibrary();

// Gives the file exactly bytes, whole or not at all: a missing file is never made over one that
// appeared meanwhile (EOleException with EEXIST), an existing one is replaced as SaveToFile
// replaces it. Raises EXMLDocError on a blank name, EOleException on failure, the file then as it
// was (doc/saving.md, "Create").
BASICXML_EXPORT void WriteWholeFile(const std::string& fileName, std::string_view bytes);

// What a save does when another program changed the file since the document read or last
// wrote it.
enum class TChangedFileAction { Refuse, Overwrite };

// One XML document, loaded from and saved to files.
class BASICXML_EXPORT TXMLDocument {
public:
    TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;
    // Never throws: an automatic save that fails here is only reported on stderr; call Close()
    // first to see the error.
    ~TXMLDocument();

    TXMLDocOptions Options() const noexcept { return FOptions; }
    void SetOptions(TXMLDocOptions options) noexcept { FOptions = options; }
    void SetProgress(TProgress progress) { FProgress = std::move(progress); }

    const std::string& FileName() const noexcept { return FFileName; }
    bool Active() const noexcept;
    // Activating an inactive document loads FileName (EXMLDocError when it is blank).
    void SetActive(bool active);
    bool Modified() const;

    // Parses the whole file; the document becomes active and clean. Raises EXMLDocError on a
    // blank name, EDOMParseError on a file that cannot be read or parsed and EAbort when the
    // progress callback cancels, leaving the document as it was.
    void LoadFromFile(const std::string& fileName);
    // Replaces the file's content with the whole document, never leaving half a file, and clears
    // the modified state. Raises EOleException on failure (DOM_E_CHANGED_ON_DISK for a file
    // another program changed since it was read or written here, unless ifChanged says
    // Overwrite) and EAbort on a cancel; the old file then stays and the document stays
    // modified. How the file is replaced or rewritten in place: doc/saving.md.
    void SaveToFile(const std::string& fileName,
                    TChangedFileAction ifChanged = TChangedFileAction::Refuse);
    // The recovery copy an interrupted save of the file left and the file does not hold, or
    // empty. Opening never restores it; the next successful save removes it (doc/saving.md,
    // "Files a rename cannot replace").
    const std::string& RecoveryCopy() const noexcept { return FRecoveryCopy; }
    // The serialised document, as SaveToFile would write it.
    std::string SaveToString() const;
    // Canonical XML (C14N 1.0, with comments) of the document as it stands in memory.
    std::string CanonicalForm() const;

    // The document node, parent of the root element.
    IXMLNode Node() const;
    // The last element among the top-level nodes, or null.
    IXMLNode DocumentElement() const;

    // Lets go of the document: with doAutoSave on, a modified document loaded from a file is
    // saved first, as SaveToFile(FileName()) saves. A failed save raises and leaves the document
    // open and unchanged.
    void Close();

private:
    void RequireActive() const;

    std::shared_ptr<detail::DocumentState> FState;
    std::string FFileName;
    // The file as the document last read or wrote it, for telling whether another program
    // changed it before a save writes over it.
    std::unique_ptr<detail::FileVersion> FOnDisk;
    TXMLDocOptions FOptions;
    TProgress FProgress;
    std::string FRecoveryCopy;
};

} // namespace xmldoc
