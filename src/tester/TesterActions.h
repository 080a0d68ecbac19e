#pragma once

#include "basicxml/BasicXML.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tester {

// Where the actions read their texts: at the moment each is needed, as typed.
class ITesterInputs {
public:
    virtual ~ITesterInputs() = default;
    virtual std::string FileName() const = 0;
    virtual std::string NodeName() const = 0;
    virtual std::string AttribName() const = 0;
    virtual std::string Value() const = 0;
    virtual std::string TargetNodeName() const = 0;
};

// Texts held in fields, for callers without a window: the runner, tests and fuzzing.
struct TTextInputs : ITesterInputs {
    std::string fileName, nodeName, attribName, value, targetNodeName;
    std::string FileName() const override { return fileName; }
    std::string NodeName() const override { return nodeName; }
    std::string AttribName() const override { return attribName; }
    std::string Value() const override { return value; }
    std::string TargetNodeName() const override { return targetNodeName; }
};

// The log lines the node actions write.
inline constexpr const char* kMissingNodeOrAttribute =
    "Noeud ou Attribut non existant dans ce fichier";
inline constexpr const char* kWriteFailed = "Erreur: Utilisez des noms de noeud/attribue valide";
inline constexpr const char* kMissingSource = "Noeud source non existant dans ce fichier";
inline constexpr const char* kNoFileOpen = "No file is open";

// The five actions of the tester and the state they move: the open file, whether the node
// panel shows and whether Save is enabled. Failures outside Write propagate as exceptions,
// for the caller to show; Write turns every failure into its log line.
class TTesterActions {
public:
    using TLog = std::function<void(const std::string& line)>;

    TTesterActions(const ITesterInputs& inputs, TLog log);
    TTesterActions(const TTesterActions&) = delete;
    TTesterActions& operator=(const TTesterActions&) = delete;
    ~TTesterActions();

    // Lets go of the open file (saving a changed one; if that fails, it stays open and this
    // raises), writes the skeleton when no file of that name exists, and opens the file with
    // automatic saving on. Where an interrupted save left a recovery copy the file does not
    // hold, TakeRecoveryNotice says so once.
    void Create();
    void Save();
    // Saves over the changes another program made to the file since it was opened or saved.
    void SaveOverwriting();
    // Logs the attribute's value, or the missing-node-or-attribute line. Returns false when it
    // found nothing.
    bool Read();
    // Sets the attribute, adding the node under the root when missing; logs the written value,
    // or the error line for any failure. Returns false when it logged the error line.
    bool Write();
    // Copies the node's content into the target node; logs both paths, or the missing-source line
    // and returns false.
    bool CopyNode();

    // Lets go of the open file as closing the window does: a changed document is saved first.
    // Raises, keeping the file open, when that save fails.
    void ReleaseFile();
    // Lets go of the open file without saving it.
    void DiscardFile() noexcept;

    // Hears of the bytes read and written while files are opened and saved.
    void SetProgress(basicxml::TProgress progress) { FProgress = std::move(progress); }

    // What the user must hear of the file Create opened: a recovery copy left by an interrupted
    // save; empty when there is none, or once taken.
    std::string TakeRecoveryNotice() noexcept { return std::exchange(FRecoveryNotice, {}); }

    bool FileOpen() const noexcept { return FXMLFile != nullptr; }
    bool NodePanelVisible() const noexcept { return FNodePanelVisible; }
    bool SaveEnabled() const noexcept { return FSaveEnabled; }
    const basicxml::TCustomXMLFile* XMLFile() const noexcept { return FXMLFile.get(); }

private:
    basicxml::TCustomXMLFile& OpenFile() const;

    const ITesterInputs& FInputs;
    TLog FLog;
    std::unique_ptr<basicxml::TCustomXMLFile> FXMLFile;
    basicxml::TProgress FProgress;
    bool FNodePanelVisible = false;
    bool FSaveEnabled = false;
    std::string FRecoveryNotice;
};

// True for a save refused because another program changed the file since it was opened or
// saved: the one failure that SaveOverwriting gets past.
bool ChangedOnDisk(const std::exception& error);

// The words for a file that opened while a recovery copy of an interrupted save of it stands
// apart from it.
std::string RecoveryNotice(const std::string& fileName, const std::string& copy);

// The copy action's log line.
std::string CopyLine(const std::string& sourcePath, const std::string& targetPath);

// An error message as the user sees it: a full stop is added when its last character sorts
// after ".".
std::string DisplayMessage(const std::string& message);

// The application's title: the executable's name without its folder, cut at the first ".",
// with every character after the first in lower case.
std::string ApplicationTitle(const std::string& executablePath);

} // namespace tester
