/*
 * Carries out the tester's actions on one open XML file, taking names and values from FInputs at
 * the moment of use and reporting through FLog. Create must come first: the other actions reach
 * the file through OpenFile, which raises while none is open. Read, Write and CopyNode look nodes
 * up among the root's children and return false when they log a failure line. ReleaseFile and
 * DiscardFile both end with no file held, the first keeping changes and the second dropping them.
 */
#include "TesterActions.h"

#include <sys/stat.h>

namespace tester {

using basicxml::IXMLNode;

namespace {

// A folder, or anything else that is not a file, does not count as an existing file.
bool FileExists(const std::string& name) {
    struct stat info {};
    // A failed stat, whatever its cause, counts as no file, and Create then writes the skeleton.
    return ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

// Holds inputs by reference, so the caller must keep that object alive as long as this one.
TTesterActions::TTesterActions(const ITesterInputs& inputs, TLog log)
    : FInputs(inputs), FLog(std::move(log)) {}

TTesterActions::~TTesterActions() = default;

basicxml::TCustomXMLFile& TTesterActions::OpenFile() const {
    if (!FXMLFile)
        throw basicxml::Exception(kNoFileOpen);
    return *FXMLFile;
}

void TTesterActions::Create() {
    // Runs first because it can raise: the old file, its notice and both flags are then still as
    // they were.
    ReleaseFile();
    FRecoveryNotice.clear();
    if (!FileExists(FInputs.FileName()))
        basicxml::TBasicXMLFile::CreateEmptyFile(FInputs.FileName());
    FXMLFile = std::make_unique<basicxml::TCustomXMLFile>(FInputs.FileName(), FProgress);
    FXMLFile->SetAutoSave(true);
    if (const std::string copy = FXMLFile->RecoveryCopy(); !copy.empty())
        FRecoveryNotice = RecoveryNotice(FInputs.FileName(), copy);
    FNodePanelVisible = true;
    FSaveEnabled = true;
}

void TTesterActions::Save() {
    OpenFile().Save();
}

void TTesterActions::SaveOverwriting() {
    OpenFile().SaveOverwriting();
}

bool TTesterActions::Read() {
    basicxml::TCustomXMLFile& file = OpenFile();
    basicxml::OleVariant value;
    if (!basicxml::ReadAttribute(file.FindRootChild(FInputs.NodeName()), FInputs.AttribName(),
                                 value)) {
        FLog(kMissingNodeOrAttribute);
        return false;
    }
    FLog(*value);
    return true;
}

bool TTesterActions::Write() {
    try {
        // Inside the try, so that having no file open also ends in the fixed error line instead of
        // an exception.
        basicxml::TCustomXMLFile& file = OpenFile();
        IXMLNode node = file.FindRootChild(FInputs.NodeName());
        if (!node)
            node = file.RootNode().AddChild(FInputs.NodeName());
        node.SetAttribute(FInputs.AttribName(), FInputs.Value());
        const std::string path = basicxml::NodePath(node, '.');
        FLog("Valeur Ecrite : " + path + "[" + FInputs.AttribName() + "] = " + FInputs.Value());
        return true;
    } catch (const std::exception&) {
        // The user sees one fixed line, whatever went wrong.
        FLog(kWriteFailed);
        return false;
    }
}

bool TTesterActions::CopyNode() {
    basicxml::TCustomXMLFile& file = OpenFile();
    const IXMLNode source = file.FindRootChild(FInputs.NodeName());
    if (!source) {
        FLog(kMissingSource);
        return false;
    }
    // Taken before the copy changes the tree.
    const std::string sourcePath = basicxml::NodePath(source, '.');
    file.CopyNodeTo(FInputs.TargetNodeName(), source);
    const IXMLNode target = file.FindRootChild(FInputs.TargetNodeName());
    FLog(CopyLine(sourcePath, basicxml::NodePath(target, '.')));
    return true;
}

void TTesterActions::ReleaseFile() {
    if (!FXMLFile)
        return;
    FXMLFile->Release();
    // Reached only when Release did not raise, which is what keeps the file open after a failed
    // save.
    FXMLFile.reset();
}

void TTesterActions::DiscardFile() noexcept {
    if (!FXMLFile)
        return;
    // Create turned automatic saving on; it goes off before the object is destroyed, unless the
    // file was already released.
    if (!FXMLFile->Released())
        FXMLFile->SetAutoSave(false);
    FXMLFile.reset();
}

bool ChangedOnDisk(const std::exception& error) {
    // The pointer form of the cast gives null for other exception types, so they answer false.
    const auto* refusal = dynamic_cast<const basicxml::EOleException*>(&error);
    return refusal != nullptr && refusal->ErrorCode() == basicxml::DOM_E_CHANGED_ON_DISK;
}

std::string RecoveryNotice(const std::string& fileName, const std::string& copy) {
    return "A save of " + basicxml::QuotedFileName(fileName) +
           " was interrupted: the recovery copy " + basicxml::QuotedFileName(copy) +
           " holds the whole content it was saving, and the file opened may hold the old "
           "content or a mix of old and new. Nothing was restored: compare the two and keep what "
           "you need. The next successful save of the file replaces its content and removes the "
           "copy.";
}

std::string CopyLine(const std::string& sourcePath, const std::string& targetPath) {
    return "Noeud \"" + sourcePath + "\" copi\u00e9 dans le noeud : \"" + targetPath + "\"";
}

std::string DisplayMessage(const std::string& message) {
    // "Disk full" gains a full stop, while "Stop!" and "Done." stay. The cast makes the bytes of
    // accented UTF-8 letters sort above "." even where char is signed.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string ApplicationTitle(const std::string& executablePath) {
    // Without a "/", rfind gives npos, and adding 1 wraps to 0, keeping the whole name.
    // "/opt/MyTool.bin" becomes "Mytool".
    std::string title = executablePath.substr(executablePath.rfind('/') + 1);
    title = title.substr(0, title.find('.'));
    for (std::size_t i = 1; i < title.size(); ++i)
        if (title[i] >= 'A' && title[i] <= 'Z')
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
    return title;
}

} // namespace tester
