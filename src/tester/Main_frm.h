#pragma once

#include "ProgressDisplay.h"
#include "TesterActions.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TfrmMain;
}

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QFrame;

namespace tester {

// The tester's only window. Its controls come from Main_frm.ui; the actions behind its
// buttons live in TTesterActions, which knows no widgets.
class TfrmMain : public QWidget, private ITesterInputs {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    const TTesterActions& Actions() const noexcept { return FActions; }
    TProgressDisplay& Progress() noexcept { return FProgress; }

private slots:
    void btnCreateClick();
    void btnSaveToDiskClick();
    void btnReadClick();
    void btnWriteClick();
    void btnCopyClick();

protected:
    // Lets go of the open file before the window goes; a failed or cancelled save asks first.
    // Refused while a load or save is under way.
    void closeEvent(QCloseEvent* event) override;

private:
    std::string FileName() const override;
    std::string NodeName() const override;
    std::string AttribName() const override;
    std::string Value() const override;
    std::string TargetNodeName() const override;

    // How an action run with the progress display ended: done, cancelled by the user, or
    // failed with a message, perhaps a save refused because another program changed the file.
    struct TOutcome {
        bool cancelled = false;
        std::optional<std::string> failure;
        bool changedOnDisk = false;
    };

    // Runs one action, showing any failure in a critical box, then shows the new state. Where
    // the action's save was refused because another program changed the file, asks instead
    // whether to overwrite those changes, and runs overwrite on yes. Does nothing while another
    // action is under way.
    template <typename Action> void Run(Action action, std::function<void()> overwrite = {});
    // Runs it with the progress display and the busy cursor, the window busy meanwhile.
    template <typename Action> TOutcome WithProgress(Action action);
    void ShowFailure(const std::string& message);
    // Shows the refusal and asks whether to save over the other program's changes.
    bool AskToOverwrite(const std::string& refusal);
    void ShowState();
    void AppendToMemo(const std::string& line);
    void FormDestroy() noexcept;
    void FitLabelsToTheirTexts();

    std::unique_ptr<Ui::TfrmMain> ui;
    TProgressDisplay FProgress{this};
    TTesterActions FActions;
    // An action is under way: the progress dialog processes events, and nothing else may start.
    bool FBusy = false;
};

} // namespace tester
