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

// Gives the file exactly bytes, which make a whole document, never leaving part of them: a
// missing file gets them in a new file beside it, put in place once complete and never over a
// file that appeared meanwhile (EOleException with EEXIST then); an existing one is replaced as
// TXMLDocument::SaveToFile replaces it, whatever it held. Raises EXMLDocError on a blank name,
// EOleException on failure; the file is then as it was.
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
    // Best effort: an automatic save that fails here is lost silently; call Close() to see it.
    ~TXMLDocument();

    TXMLDocOptions Options() const noexcept { return FOptions; }
    void SetOptions(TXMLDocOptions options) noexcept { FOptions = options; }
    const TDOMVendor* DOMVendor() const noexcept { return FVendor; }
    void SetProgress(TProgress progress) { FProgress = std::move(progress); }
    void SetDOMVendor(const TDOMVendor& vendor) noexcept { FVendor = &vendor; }

    const std::string& FileName() const noexcept { return FFileName; }
    bool Active() const noexcept;
    // Activating an inactive document loads FileName (EXMLDocError when it is blank).
    void SetActive(bool active);
    bool Modified() const;

    // Parses the whole file; the document becomes active and clean. Raises EXMLDocError on a
    // blank name, EDOMParseError on a file that cannot be read or parsed and EAbort when the
    // progress callback cancels, leaving the document as it was.
    void LoadFromFile(const std::string& fileName);
    // Replaces the file's content with the whole document, never leaving half a file; clears
    // the modified state. The file is replaced by a rename; a file with several hard links, or
    // one in a folder where the user may not create files, is rewritten in place instead (a
    // rename would part its names, or cannot be made there), after its whole new content went
    // into a recovery copy: in the file's folder under a hidden name (".NAME.basicxml-recovery")
    // where that folder takes new files, else in $XDG_STATE_HOME/basicxml (by default
    // ~/.local/state/basicxml). The copy belongs to the user who saved, readable by no one else,
    // and goes once the file holds the new bytes; a crash meanwhile leaves it for the next open
    // (RecoveryCopy). A write error while the file is rewritten raises an error that says the
    // file may be incomplete and names the copy. Anything but a regular file (a pipe, a device)
    // is refused. Raises EOleException on failure and EAbort when the progress callback
    // cancels; either way the old file stays and the document stays modified. Saved under
    // FileName, a file whose bytes another program changed since the document read or last wrote
    // it is refused (EOleException with DOM_E_CHANGED_ON_DISK) unless ifChanged says Overwrite; a
    // file deleted meanwhile is written again.
    void SaveToFile(const std::string& fileName,
                    TChangedFileAction ifChanged = TChangedFileAction::Refuse);
    // A recovery copy an interrupted save of the file left, when the file opened but does not
    // hold the copy's bytes (the file may be the old content or a mix of old and new); empty
    // otherwise. Opening never restores it: the user decides, and the next successful save of
    // the file removes it. A copy the file holds is removed at the open; a file that does not
    // load raises an error naming the copy.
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
    const TDOMVendor* FVendor = nullptr;
    TProgress FProgress;
    std::string FRecoveryCopy;
};

} // namespace xmldoc
