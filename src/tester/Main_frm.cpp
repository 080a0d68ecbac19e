#include "Main_frm.h"

#include "MessageBox.h"
#include "ui_Main_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <cstdio>
#include <optional>

// The window's icon lives in a static library, so its resources are registered by hand.
static void InitTesterResources() {
    Q_INIT_RESOURCE(tester);
}

namespace tester {
namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// The requested face where the machine has it, else sans-serif faces of close metrics.
QFont WindowFont() {
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"});
    font.setPixelSize(11);
    return font;
}

// Message boxes carry the application's title, made from the executable's name.
QString Title() {
    return QString::fromStdString(
        ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmMain>()),
      FActions(*this, [this](const std::string& line) { AppendToMemo(line); }) {
    InitTesterResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(462, 241);
    setFont(WindowFont());
    FitLabelsToTheirTexts();
    // Enter clicks a focused button, as Space does: outside a dialog, only auto-default ones do.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);
    FActions.SetProgress(
        [this](basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
            return FProgress.Report(phase, done, total);
        });
    connect(ui->btnCreate, &QPushButton::clicked, this, &TfrmMain::btnCreateClick);
    connect(ui->btnSaveToDisk, &QPushButton::clicked, this, &TfrmMain::btnSaveToDiskClick);
    connect(ui->btnRead, &QPushButton::clicked, this, &TfrmMain::btnReadClick);
    connect(ui->btnWrite, &QPushButton::clicked, this, &TfrmMain::btnWriteClick);
    connect(ui->btnCopy, &QPushButton::clicked, this, &TfrmMain::btnCopyClick);
    ShowState();
}

TfrmMain::~TfrmMain() {
    FormDestroy();
}

// The layout's label sizes fit its original face; where ours is wider, a label grows toward
// the left, keeping its right edge beside its box, so that no text is cut.
void TfrmMain::FitLabelsToTheirTexts() {
    for (QLabel* label : findChildren<QLabel*>()) {
        const QSize needed = label->sizeHint();
        QRect area = label->geometry();
        if (needed.width() > area.width())
            area.setLeft(area.right() + 1 - needed.width());
        if (needed.height() > area.height())
            area.adjust(0, -(needed.height() - area.height()) / 2, 0,
                        (needed.height() - area.height() + 1) / 2);
        label->setGeometry(area);
    }
}

std::string TfrmMain::FileName() const {
    return Text(ui->edtFileName);
}
std::string TfrmMain::NodeName() const {
    return Text(ui->edtNodeName);
}
std::string TfrmMain::AttribName() const {
    return Text(ui->edtAttribName);
}
std::string TfrmMain::Value() const {
    return Text(ui->edtValue);
}
std::string TfrmMain::TargetNodeName() const {
    return Text(ui->edtTargetNodeName);
}

template <typename Action> void TfrmMain::Run(Action action, std::function<void()> overwrite) {
    // Reached while busy only through events the progress dialog let through.
    if (FBusy)
        return;
    TOutcome outcome = WithProgress(action);
    if (outcome.changedOnDisk && overwrite) {
        // The question shows the refusal; no keeps the document as it is.
        if (!AskToOverwrite(*outcome.failure)) {
            ShowState();
            return;
        }
        outcome = WithProgress(overwrite);
    }
    if (outcome.failure)
        ShowFailure(*outcome.failure);
    ShowState();
}

template <typename Action> TfrmMain::TOutcome TfrmMain::WithProgress(Action action) {
    FBusy = true;
    // Busy from the first moment, before any dialog shows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FProgress.Start();
    TOutcome outcome;
    try {
        action();
    } catch (const basicxml::EAbort& error) {
        // Only the user's own cancel goes unreported; any other abort is a failure to show.
        if (FProgress.Cancelled())
            outcome.cancelled = true;
        else
            outcome.failure = error.what();
    } catch (const std::exception& error) {
        outcome.failure = error.what();
        outcome.changedOnDisk = ChangedOnDisk(error);
    }
    FProgress.Finish();
    QApplication::restoreOverrideCursor();
    FBusy = false;
    return outcome;
}

void TfrmMain::ShowFailure(const std::string& message) {
    TMessageBox::Critical(this, Title(), QString::fromStdString(DisplayMessage(message)));
}

bool TfrmMain::AskToOverwrite(const std::string& refusal) {
    return TMessageBox::Ask(this, Title(),
                            QString::fromStdString(DisplayMessage(refusal)) + "\n\n" +
                                tr("Save anyway and overwrite them?"));
}

void TfrmMain::ShowState() {
    ui->pnlActionOnNode->setVisible(FActions.NodePanelVisible());
    ui->btnSaveToDisk->setEnabled(FActions.SaveEnabled());
}

void TfrmMain::AppendToMemo(const std::string& line) {
    ui->Memo1->appendPlainText(QString::fromStdString(line));
}

void TfrmMain::btnCreateClick() {
    // Only the save of the document open before can be refused that way; once it is saved over,
    // letting go of it saves nothing more.
    Run([this] { FActions.Create(); },
        [this] {
            FActions.SaveOverwriting();
            FActions.Create();
        });
    // The file opened, but an interrupted save left its content elsewhere: the user decides.
    if (const std::string notice = FActions.TakeRecoveryNotice(); !notice.empty())
        TMessageBox::Warning(this, Title(), QString::fromStdString(notice));
}

void TfrmMain::btnSaveToDiskClick() {
    Run([this] { FActions.Save(); }, [this] { FActions.SaveOverwriting(); });
}

void TfrmMain::btnReadClick() {
    Run([this] { FActions.Read(); });
}

void TfrmMain::btnWriteClick() {
    Run([this] { FActions.Write(); });
}

void TfrmMain::btnCopyClick() {
    Run([this] { FActions.CopyNode(); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Closing now would let go of a half-loaded document, or of one being saved.
    if (FBusy) {
        event->ignore();
        return;
    }
    TOutcome outcome = WithProgress([this] { FActions.ReleaseFile(); });
    if (outcome.changedOnDisk && AskToOverwrite(*outcome.failure))
        outcome = WithProgress([this] {
            FActions.SaveOverwriting();
            FActions.ReleaseFile();
        });
    if (outcome.cancelled || outcome.failure) {
        // A cancelled save is no error to show, but the changes are still unsaved: closing
        // goes on only when the user says so, as after a failed save, or after declining to
        // overwrite another program's changes (that box showed the refusal).
        const QString name = QString::fromStdString(FActions.XMLFile()->FileName());
        QString question;
        if (outcome.failure) {
            if (!outcome.changedOnDisk)
                ShowFailure(*outcome.failure);
            question = tr("The changes to \"%1\" could not be saved. Close without saving them?")
                           .arg(name);
        } else {
            question = tr("Saving the changes to \"%1\" was cancelled. Close without saving them?")
                           .arg(name);
        }
        if (!TMessageBox::Ask(this, Title(), question)) {
            event->ignore();
            return;
        }
        FActions.DiscardFile();
    }
    event->accept();
}

void TfrmMain::FormDestroy() noexcept {
    // Reached without a close event only when the window is deleted directly: save what can be.
    try {
        FActions.ReleaseFile();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "basicxml-tester: %s\n", DisplayMessage(error.what()).c_str());
        FActions.DiscardFile();
    }
}

} // namespace tester
