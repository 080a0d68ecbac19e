#include "basicxml/BasicXML.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace basicxml {

namespace {

// Copies of a node's children and attributes, not yet in the document.
struct TContentCopy {
    std::vector<IXMLNode> children;
    std::vector<IXMLNode> attributes;
    std::size_t Count() const noexcept { return children.size() + attributes.size(); }
};

// Takes the copies, telling progress of each; raises EAbort when it cancels. Nothing in the
// document changes.
TContentCopy CopyContent(const IXMLNode& source, bool deep, const TProgress& progress) {
    TContentCopy copy;
    // A large root child's content is read first: it takes the copy's counting most of its time.
    source.ReadContent(progress);
    const IXMLNodeList children = source.ChildNodes();
    const IXMLNodeList attributes = source.AttributeNodes();
    const std::size_t childCount = children.Count();
    const std::size_t total = childCount + attributes.Count();
    const auto report = [&progress, total](std::size_t done) {
        if (progress && !progress(TProgressPhase::Copying, done, total))
            throw EAbort("The copy was cancelled");
    };
    report(0);
    copy.children.reserve(childCount);
    for (std::size_t i = 0; i < childCount; ++i) {
        copy.children.push_back(children.Get(i).CloneNode(deep));
        report(copy.Count());
    }
    copy.attributes.reserve(total - childCount);
    for (std::size_t i = 0; i < total - childCount; ++i) {
        copy.attributes.push_back(attributes.Get(i).CloneNode(deep));
        report(copy.Count());
    }
    return copy;
}

// Adds the copies to target (cleared first when clearFirst), children then attributes,
// telling progress of each; this cannot be cancelled.
void AttachContent(const TContentCopy& copy, const IXMLNode& target, bool clearFirst,
                   const TProgress& progress) {
    const std::size_t total = copy.Count();
    std::size_t done = 0;
    const auto report = [&] {
        if (progress)
            progress(TProgressPhase::Attaching, done, total);
    };
    report();
    if (clearFirst) {
        target.ChildNodes().Clear();
        target.AttributeNodes().Clear();
    }
    IXMLNodeList targetChildren = target.ChildNodes();
    for (const IXMLNode& child : copy.children) {
        targetChildren.Add(child);
        ++done;
        report();
    }
    IXMLNodeList targetAttributes = target.AttributeNodes();
    for (const IXMLNode& attribute : copy.attributes) {
        targetAttributes.Add(attribute);
        ++done;
        report();
    }
}

} // namespace

void InitializeLibrary() {
    xmldoc::InitializeXMLLibrary();
}

TBasicXMLFile::TBasicXMLFile(const std::string& FileName, TProgress Progress)
    : FFileName(FileName), FProgress(std::move(Progress)),
      FDocument(std::make_unique<xmldoc::TXMLDocument>()) {
    // Raises when the parser the document needs is not registered.
    xmldoc::GetDOMVendor(kDOMVendorDescription);
    FDocument->SetProgress(FProgress);
    FDocument->LoadFromFile(FFileName);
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
    if (target && target == Source)
        return;
    IXMLNode root = RootNode();
    if (!target && !root)
        throw EXMLDocError("The document has no root element");
    if (!Source) { // nothing to copy: the target alone is added
        if (!target)
            root.AddChild(TargetName);
        return;
    }
    // Taken before the target is added, so that a cancel meanwhile leaves the document as it was.
    const TContentCopy copy = CopyContent(Source, true, FProgress);
    Source.RequireRoomForCopies(copy.children, target ? target : root);
    if (!target)
        target = root.AddChild(TargetName);
    AttachContent(copy, target, true, FProgress);
}

// Close comes before the reset: if it throws, the pointer still holds the document and Release can
// be called again.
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
    // Stops at the ancestor without a parent, the document node, so its name stays out. For b in a
    // in root with '.', path grows from "b" to "a.b" to "root.a.b".
    for (IXMLNode parent = Node.ParentNode(); parent && parent.ParentNode();
         parent = parent.ParentNode())
        path = parent.NodeName() + Separator + path;
    return path;
}

bool ReadAttribute(const IXMLNode& Node, const std::string& AttrName, OleVariant& Value) {
    // Emptied first, so that a caller reusing Value never sees an earlier result after a false
    // return.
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
    const TContentCopy copy = CopyContent(Source, Deep, nullptr);
    Source.RequireRoomForCopies(copy.children, Target);
    AttachContent(copy, Target, ClearFirst, nullptr);
}

} // namespace basicxml
