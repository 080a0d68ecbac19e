#include "basicxml/BasicXML.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace basicxml {

void InitializeLibrary() {
    xmldoc::InitializeXMLLibrary();
}

TBasicXMLFile::TBasicXMLFile(const std::string& FileName, TProgress Progress)
    : FFileName(FileName), FDocument(std::make_unique<xmldoc::TXMLDocument>()) {
    FDocument->SetDOMVendor(xmldoc::GetDOMVendor(kDOMVendorDescription));
    FDocument->SetProgress(std::move(Progress));
    FDocument->LoadFromFile(FFileName);
    FDocument->SetActive(true);
}

TBasicXMLFile::~TBasicXMLFile() = default;

void TBasicXMLFile::CreateEmptyFile(const std::string& FileName) {
    static constexpr char kSkeleton[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n</root>\r\n";
    if (FileName.empty())
        throw EInOutError("Cannot write \"\": " + std::string(std::strerror(ENOENT)), ENOENT);
    // Never part of it: written whole beside, then put in place as a save puts its file.
    try {
        xmldoc::WriteWholeFile(FileName, std::string_view(kSkeleton, sizeof kSkeleton - 1));
    } catch (const xmldoc::EOleException& error) {
        // Said as the write it is to the user: "Cannot write ..." where a save says "Cannot save".
        std::string message = error.what();
        if (constexpr std::string_view save = "Cannot save "; message.starts_with(save))
            message.replace(0, save.size(), "Cannot write ");
        throw EInOutError(message, error.ErrorCode());
    }
}

xmldoc::TXMLDocument& TBasicXMLFile::ActiveDocument() const {
    if (!FDocument || !FDocument->Active())
        throw EXMLDocError("No active document");
    return *FDocument;
}

void TBasicXMLFile::Save() {
    ActiveDocument().SaveToFile(FFileName);
}

void TBasicXMLFile::SaveOverwriting() {
    ActiveDocument().SaveToFile(FFileName, xmldoc::TChangedFileAction::Overwrite);
}

IXMLNode TBasicXMLFile::RootNode() const {
    return ActiveDocument().DocumentElement();
}

void TBasicXMLFile::SetAutoSave(bool Enabled) {
    xmldoc::TXMLDocument& document = ActiveDocument();
    xmldoc::TXMLDocOptions options = document.Options();
    if (Enabled)
        options = static_cast<xmldoc::TXMLDocOptions>(options | xmldoc::doAutoSave);
    else
        options = static_cast<xmldoc::TXMLDocOptions>(options & ~xmldoc::doAutoSave);
    document.SetOptions(options);
}

bool TBasicXMLFile::AutoSave() const {
    return (ActiveDocument().Options() & xmldoc::doAutoSave) != 0;
}

IXMLNode TBasicXMLFile::FindRootChild(const std::string& Name) const {
    const IXMLNode root = RootNode();
    return root ? root.ChildNodes().FindNode(Name) : IXMLNode();
}

void TBasicXMLFile::CopyNodeTo(const std::string& TargetName, const IXMLNode& Source) {
    IXMLNode target = FindRootChild(TargetName);
    if (!target) {
        IXMLNode root = RootNode();
        if (!root)
            throw EXMLDocError("The document has no root element");
        target = root.AddChild(TargetName);
    }
    CopyNodeContent(Source, target, true, true);
}

void TBasicXMLFile::Release() {
    if (FDocument)
        FDocument->Close();
    FDocument.reset();
}

bool TBasicXMLFile::Released() const noexcept {
    return !FDocument;
}

std::string TBasicXMLFile::RecoveryCopy() const {
    return ActiveDocument().RecoveryCopy();
}

bool TBasicXMLFile::Modified() const {
    return ActiveDocument().Modified();
}

const xmldoc::TXMLDocument& TBasicXMLFile::Document() const {
    return ActiveDocument();
}

std::string NodePath(const IXMLNode& Node, char Separator) {
    if (!Node)
        return {};
    std::string path = Node.NodeName();
    for (IXMLNode parent = Node.ParentNode(); parent && parent.ParentNode();
         parent = parent.ParentNode())
        path = parent.NodeName() + Separator + path;
    return path;
}

bool ReadAttribute(const IXMLNode& Node, const std::string& AttrName, OleVariant& Value) {
    Value.reset();
    if (!Node || !Node.HasAttribute(AttrName))
        return false;
    Value = Node.GetAttribute(AttrName);
    return true;
}

void CopyNodeContent(const IXMLNode& Source, const IXMLNode& Target, bool Deep, bool ClearFirst) {
    // A node copied onto itself in place of its content would end as it is: nothing changes,
    // not even the layout that clearing it would lose.
    if (!Source || !Target || (ClearFirst && Source == Target))
        return;
    // The copies are taken before the target is cleared, so that a node copied below itself
    // keeps its content.
    const auto cloneAll = [Deep](const IXMLNodeList& list) {
        std::vector<IXMLNode> clones;
        const std::size_t count = list.Count();
        clones.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            clones.push_back(list.Get(i).CloneNode(Deep));
        return clones;
    };
    const std::vector<IXMLNode> children = cloneAll(Source.ChildNodes());
    const std::vector<IXMLNode> attributes = cloneAll(Source.AttributeNodes());
    if (ClearFirst) {
        Target.ChildNodes().Clear();
        Target.AttributeNodes().Clear();
    }
    IXMLNodeList targetChildren = Target.ChildNodes();
    for (const IXMLNode& child : children)
        targetChildren.Add(child);
    IXMLNodeList targetAttributes = Target.AttributeNodes();
    for (const IXMLNode& attribute : attributes)
        targetAttributes.Add(attribute);
}

} // namespace basicxml
