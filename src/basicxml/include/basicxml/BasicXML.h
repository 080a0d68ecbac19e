#pragma once

#include "xmldoc/Errors.h"
#include "xmldoc/Export.h"
#include "xmldoc/Progress.h"
#include "xmldoc/XMLDocument.h"
#include "xmldoc/XMLNode.h"

#include <memory>
#include <string>

namespace basicxml {

using xmldoc::DOM_E_CHANGED_ON_DISK;
using xmldoc::EAbort;
using xmldoc::ECodedError;
using xmldoc::EDOMParseError;
using xmldoc::EInOutError;
using xmldoc::EOleException;
using xmldoc::Exception;
using xmldoc::EXMLDocError;
using xmldoc::IXMLNode;
using xmldoc::IXMLNodeList;
using xmldoc::OleVariant;
using xmldoc::QuotedFileName;
using xmldoc::TProgress;
using xmldoc::TProgressPhase;

// The description of the DOM implementation every file object asks for.
inline constexpr const char* kDOMVendorDescription = "libxml2";

// Sets up the XML parser for the whole process. Every document does it itself; calling it
// first, any number of times, only does it early.
BASICXML_EXPORT void InitializeLibrary();

// One XML document bound to one file for the object's whole life.
class BASICXML_EXPORT TBasicXMLFile {
public:
    // Loads the file. Raises EXMLDocError on a blank name and EDOMParseError on a missing,
    // unreadable or malformed file; no object is made then. Progress, when given, hears of the
    // bytes read now, of the bytes written by every later save and of the nodes CopyNodeTo
    // copies.
    explicit TBasicXMLFile(const std::string& FileName, TProgress Progress = nullptr);
    TBasicXMLFile(const TBasicXMLFile&) = delete;
    TBasicXMLFile& operator=(const TBasicXMLFile&) = delete;
    // Never throws: an automatic save that fails here is only reported on stderr; call Release()
    // first to see the error.
    virtual ~TBasicXMLFile();

    // Gives the file the skeleton: the declaration, <root> and </root> on three lines, whole or
    // not at all (doc/saving.md, "Create"). Raises EInOutError when the file cannot be written;
    // it is then as it was.
    static void CreateEmptyFile(const std::string& FileName);

    // Writes the document to its file, changed or not; the document is clean afterwards.
    // Raises EOleException, keeping the document modified and the old file whole; also when
    // another program changed the file's bytes since it was opened or saved here (ErrorCode()
    // DOM_E_CHANGED_ON_DISK). A file deleted meanwhile is written again.
    void Save();
    // Save that writes over the changes another program made to the file.
    void SaveOverwriting();
    // The root element, or null when the document has none.
    IXMLNode RootNode() const;
    // Switches automatic saving on release; no other option changes.
    void SetAutoSave(bool Enabled);

    // The first child of the root element with this name (qualified or local), or null.
    IXMLNode FindRootChild(const std::string& Name) const;
    // Replaces the content of the root child TargetName (appended when missing) with deep
    // copies of Source's children and attributes; copying a node onto itself changes nothing.
    // Progress hears of the source's content read from the file's bytes (ReadingContent, where
    // it stays there), of each copy (Copying), then of each addition (Attaching); a cancel
    // while reading or copying raises EAbort and leaves the document as it was.
    void CopyNodeTo(const std::string& TargetName, const IXMLNode& Source);

    // Lets go of the document, saving a changed one first when automatic saving is on, as Save
    // does. A failed save raises and leaves the object open and usable. Later calls do nothing.
    void Release();
    bool Released() const noexcept;

    const std::string& FileName() const noexcept { return FFileName; }
    // The recovery copy an interrupted save of the file left and the file does not hold, or
    // empty (xmldoc::TXMLDocument::RecoveryCopy): the next successful Save removes it.
    std::string RecoveryCopy() const;
    bool Modified() const;
    bool AutoSave() const;
    // The underlying document, for callers that need more than this class offers.
    const xmldoc::TXMLDocument& Document() const;

private:
    xmldoc::TXMLDocument& ActiveDocument() const;

    std::string FFileName;
    TProgress FProgress;
    std::unique_ptr<xmldoc::TXMLDocument> FDocument;
};

// The tester always creates this class; it adds nothing.
class BASICXML_EXPORT TCustomXMLFile : public TBasicXMLFile {
public:
    using TBasicXMLFile::TBasicXMLFile;
};

// The names of the node's ancestors below the document node and its own, joined by Separator;
// "" for the null node.
BASICXML_EXPORT std::string NodePath(const IXMLNode& Node, char Separator);

// Value gets the attribute's value and the result is true when Node carries AttrName; for a
// null node or a missing attribute, Value is emptied and the result is false.
BASICXML_EXPORT bool ReadAttribute(const IXMLNode& Node, const std::string& AttrName,
                                   OleVariant& Value);

// Copies Source's children, then its attributes, into Target (clearing Target first when
// ClearFirst). Does nothing when either node is null, or when it would clear a node to copy it
// onto itself.
BASICXML_EXPORT void CopyNodeContent(const IXMLNode& Source, const IXMLNode& Target, bool Deep,
                                     bool ClearFirst);

} // namespace basicxml
