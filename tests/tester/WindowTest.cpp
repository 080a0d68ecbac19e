// The real window on the offscreen platform: its controls, real clicks, boxes and closing.
#include "Main_frm.h"
#include "MessageBox.h"
#include "TempDir.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>

using tester::TfrmMain;
using tester::TMessageBox;
using testsupport::ReadFile;

// Qt Test runs the private slots as tests, calling init before and cleanup after each run, and
// feeds a test the rows of the slot of the same name ending in _data, if there is one. A click
// runs its action to the end before mouseClick returns, so whatever must happen during an action,
// or be answered in a box, has to be arranged before the click.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // qFatal ends the whole run, so callers may use the result without checking it. The search
    // goes through nested panels too, by object name and type.
    template <typename T> T* Find(const char* name) {
        T* widget = window->findChild<T*>(name);
        if (widget == nullptr)
            qFatal("no control %s", name);
        return widget;
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // Splitting an empty text gives a list of one empty string, so an empty memo is handled apart
    // and counts as no lines.
    QStringList MemoLines() {
        const QString text = Find<QPlainTextEdit>("Memo1")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Tests pass a full path, because the box starts with the bare name Test.xml, which would land
    // in the current folder rather than in the test's own.
    void CreateOn(const QString& path) {
        Find<QLineEdit>("edtFileName")->setText(path);
        Click("btnCreate");
    }

    // A document that takes the layer many progress reports to load and to save.
    static void WriteBigFile(const QString& path) {
        std::string bytes = "<root>";
        for (int i = 0; i < 50000; ++i)
            bytes += "<item n=\"" + std::to_string(i) + "\">some text</item>";
        testsupport::WriteFile(path.toStdString(), bytes + "</root>");
    }
    // Arranges for step to run, once, from inside the next action, as soon as its progress
    // dialog is up and says something starting with phase; sawDialog tells whether it ran.
    // The dialog processes events while it is up, so a zero timer fires there and nowhere else.
    void WhileTheDialogIsUp(const QString& phase, std::function<void(QProgressDialog&)> step) {
        sawDialog = false;
        // The timer keeps its own copy of step, but a step that captures a test's locals by
        // reference still refers to them, so the action it waits for must run before the test
        // returns.
        QTimer::singleShot(0, this, [this, phase, step] {
            for (QProgressDialog* dialog : window->findChildren<QProgressDialog*>()) {
                // A dialog that has done its work can stay a child of the window, hidden, until
                // its deferred deletion, so hidden ones are passed over.
                if (!dialog->isVisible())
                    continue;
                // The dialog is up but in another phase: a new zero timer looks again at the next
                // round of events. If no dialog is visible at all, nothing is arranged again and
                // sawDialog stays false, which the tests check.
                if (!window->Progress().LastText().startsWith(phase))
                    return WhileTheDialogIsUp(phase, step);
                sawDialog = true;
                step(*dialog);
                return;
            }
        });
    }
    // Cancels with the dialog's button or with Escape, and remembers the button's text.
    void CancelWith(const QString& how, const QString& phase = "") {
        // With the default empty phase startsWith is true for whatever the dialog says, so the
        // cancel comes at the first chance. The button's text is read before the cancel, while the
        // dialog is sure to be there.
        WhileTheDialogIsUp(phase, [this, how](QProgressDialog& dialog) {
            auto* button = dialog.findChild<QPushButton*>();
            cancelText = button != nullptr ? button->text() : QString();
            if (how == "button")
                QTest::mouseClick(button, Qt::LeftButton);
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
    }
    QString Bytes(const QString& path) {
        return QString::fromStdString(ReadFile(path.toStdString()));
    }
    // Opens the file, changes it in the window, then lets another program write it.
    void ChangedHereAndElsewhere() {
        // The change made by the Write click is still only in memory when the other text goes to
        // disk, so the next save finds a file that is not the one that was loaded.
        CreateOn(file);
        Click("btnWrite");
        testsupport::WriteFile(file.toStdString(), kTheirs.toStdString());
    }
    // The box that asked whether to overwrite the other program's changes to the file.
    void ExpectOverwriteQuestion(const TMessageBox::TShown& shown) {
        // A failed check here returns from this helper only; the test is marked as failed but goes
        // on in the caller.
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QVERIFY2(shown.text.contains("\"" + file + "\": another program changed it") &&
                     shown.text.contains("overwrite them?"),
                 qPrintable(shown.text));
    }

    // The file holds the window's Write, or the other program's bytes untouched.
    void ExpectOnDisk(bool ours) {
        // The second check compares the whole file: with ours false, not one byte of the other
        // program's text may have changed.
        QCOMPARE(Bytes(file).contains("Attrib1=\"New value\""), ours);
        QCOMPARE(Bytes(file) == kTheirs, !ours);
    }

    static void OverwriteAnswers(const char* yes, const char* no) {
        // addColumn and newRow fill the table of the test being prepared, so a _data slot can
        // leave its rows to this helper. The row names say in words what each answer leads to.
        QTest::addColumn<bool>("overwrite");
        QTest::newRow(yes) << true;
        QTest::newRow(no) << false;
    }

    inline static const QString kTheirs = "<root><theirs/></root>";

    std::unique_ptr<testsupport::TempDir> dir;
    std::unique_ptr<TfrmMain> window;
    QString file;
    bool sawDialog = false;
    QString cancelText;

private slots:
    void init() {
        basicxml::InitializeLibrary();
        dir = std::make_unique<testsupport::TempDir>();
        file = QString::fromStdString(dir->File("Test.xml"));
        window = std::make_unique<TfrmMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TMessageBox::TakeShown();
    }
    void cleanup() {
        // The window goes first: deleting it saves a changed document, and the file is in the
        // folder that goes next.
        window.reset();
        dir.reset();
        // Answers queued but not used, as after a test that failed early, would otherwise answer a
        // box in the next test.
        TMessageBox::ForgetAnswers();
    }

    void startsWithOnlyTheTopPanel() {
        QCOMPARE(window->windowTitle(), QString("Basic XML tester"));
        QVERIFY(Find<QFrame>("Panel1")->isVisible());
        QVERIFY(!Find<QFrame>("pnlActionOnNode")->isVisible());
        QCOMPARE(Find<QLabel>("Label1")->text(), QString("Open"));
        QCOMPARE(Find<QLineEdit>("edtFileName")->text(), QString("Test.xml"));
        QCOMPARE(Find<QPushButton>("btnCreate")->text(), QString("Create"));
        QVERIFY(!Find<QPushButton>("btnSaveToDisk")->isEnabled());
        QCOMPARE(Find<QPushButton>("btnSaveToDisk")->text(), QString("Save"));
    }

    void isFixedSizeWithoutMaximise() {
        QCOMPARE(window->size(), QSize(462, 241));
        QCOMPARE(window->minimumSize(), QSize(462, 241));
        QCOMPARE(window->maximumSize(), QSize(462, 241));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!window->windowIcon().isNull());
        QVERIFY(window->windowIcon().availableSizes().contains(QSize(32, 32)));
    }

    void controlsStandWhereTheLayoutPutsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        // Each rectangle is relative to the parent named beside it. edtNodeName at x 98 stands in
        // a panel at x 7, so it is 105 pixels from the window's left edge.
        QTest::newRow("Panel1") << "Panel1"
                                << "frmMain" << QRect(7, 7, 449, 33);
        QTest::newRow("edtFileName") << "edtFileName"
                                     << "Panel1" << QRect(46, 7, 176, 24);
        QTest::newRow("btnCreate") << "btnCreate"
                                   << "Panel1" << QRect(228, 7, 104, 20);
        QTest::newRow("btnSaveToDisk") << "btnSaveToDisk"
                                       << "Panel1" << QRect(338, 7, 105, 20);
        QTest::newRow("pnlActionOnNode") << "pnlActionOnNode"
                                         << "frmMain" << QRect(7, 46, 449, 189);
        QTest::newRow("Memo1") << "Memo1"
                               << "pnlActionOnNode" << QRect(7, 85, 436, 98);
        QTest::newRow("edtNodeName") << "edtNodeName"
                                     << "pnlActionOnNode" << QRect(98, 7, 124, 24);
        QTest::newRow("edtAttribName") << "edtAttribName"
                                       << "pnlActionOnNode" << QRect(98, 33, 124, 24);
        QTest::newRow("edtValue") << "edtValue"
                                  << "pnlActionOnNode" << QRect(98, 59, 124, 24);
        QTest::newRow("btnRead") << "btnRead"
                                 << "pnlActionOnNode" << QRect(228, 59, 52, 20);
        QTest::newRow("btnWrite") << "btnWrite"
                                  << "pnlActionOnNode" << QRect(286, 59, 53, 20);
        QTest::newRow("edtTargetNodeName") << "edtTargetNodeName"
                                           << "pnlActionOnNode" << QRect(390, 33, 53, 24);
        QTest::newRow("btnCopy") << "btnCopy"
                                 << "pnlActionOnNode" << QRect(351, 7, 92, 20);
    }
    void controlsStandWhereTheLayoutPutsThem() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QWidget* widget = Find<QWidget>(name.toLatin1().constData());
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
    }

    // Labels keep their right edge beside their box and show their whole text.
    void everyTextIsFullyVisible() {
        // The number is the x at which the label must end. Label1 ends at 39, seven pixels before
        // edtFileName at 46, and Label2 at 380, ten before edtTargetNodeName at 390.
        const std::vector<std::pair<const char*, int>> labels{
            {"Label1", 39}, {"Label3", 88}, {"Label4", 88}, {"Label5", 89}, {"Label2", 380}};
        for (const auto& [name, right] : labels) {
            auto* label = Find<QLabel>(name);
            QVERIFY2(label->alignment() & Qt::AlignRight, name);
            // QRect::right() is x + width - 1, the last column inside, so 1 is added: an end at 39
            // means column 38 is the last one.
            QCOMPARE(label->geometry().right() + 1, right);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
            QVERIFY2(label->fontMetrics().height() <= label->height(), name);
            // A label whose right edge is fixed grows to the left, so a long text could start
            // outside its panel.
            QVERIFY2(label->x() >= 0, name);
        }
        for (QPushButton* button : window->findChildren<QPushButton*>())
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                     qPrintable(button->objectName()));
    }

    void tabOrderFollowsTheLayout() {
        // A Create comes first because the node panel is hidden and Save is disabled until then,
        // and the loop passes over hidden and disabled controls.
        CreateOn(file);
        const QStringList expected{"edtFileName", "btnCreate",         "btnSaveToDisk", "Memo1",
                                   "edtNodeName", "edtAttribName",     "edtValue",      "btnRead",
                                   "btnWrite",    "edtTargetNodeName", "btnCopy"};
        QStringList order;
        QWidget* widget = Find<QLineEdit>("edtFileName");
        // The focus chain is a ring, so the walk ends where it began; with the test at the top,
        // the loop would end before its first step. The chain also holds widgets where Tab does
        // not stop, such as labels, and these are left out.
        do {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                widget->isVisible())
                order << widget->objectName();
            widget = widget->nextInFocusChain();
        } while (widget != Find<QLineEdit>("edtFileName"));
        QCOMPARE(order, expected);
    }

    void createShowsTheNodePanel() {
        CreateOn(file);
        QVERIFY(Find<QFrame>("pnlActionOnNode")->isVisible());
        QVERIFY(Find<QPushButton>("btnSaveToDisk")->isEnabled());
        QCOMPARE(Find<QLineEdit>("edtNodeName")->text(), QString("N1"));
        QCOMPARE(Find<QLineEdit>("edtAttribName")->text(), QString("Attrib1"));
        QCOMPARE(Find<QLineEdit>("edtValue")->text(), QString("New value"));
        QCOMPARE(Find<QLineEdit>("edtTargetNodeName")->text(), QString("NX"));
        QVERIFY(MemoLines().isEmpty());
        QCOMPARE(QString::fromStdString(ReadFile(file.toStdString())).size(), 57);
    }

    void nodeActionsWriteTheirLines() {
        CreateOn(file);
        // The new file has no N1, so the first Read finds nothing; after the Write the same Read
        // finds the value, and the copy has a source.
        Click("btnRead");
        Click("btnWrite");
        Click("btnRead");
        Click("btnCopy");
        Find<QLineEdit>("edtNodeName")->setText("Missing");
        Click("btnCopy");
        Find<QLineEdit>("edtNodeName")->setText("bad name");
        Click("btnWrite");
        // Six clicks give six lines in their order. The missing source and the bad name are told
        // in the memo as well, and not in a box.
        QCOMPARE(MemoLines(),
                 QStringList(
                     {"Noeud ou Attribut non existant dans ce fichier",
                      "Valeur Ecrite : root.N1[Attrib1] = New value", "New value",
                      QString::fromUtf8("Noeud \"root.N1\" copi\u00e9 dans le noeud : \"root.NX\""),
                      "Noeud source non existant dans ce fichier",
                      "Erreur: Utilisez des noms de noeud/attribue valide"}));
        QVERIFY(TMessageBox::TakeShown().empty());
    }

    void failuresShowACriticalBox() {
        // Queued before the click, since the box comes up inside it and with no answer would wait
        // for a user.
        TMessageBox::AnswerNextWith(QMessageBox::Ok);
        CreateOn(QString::fromStdString(dir->Path().string()));
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].caption, QString("window_tests"));
        QVERIFY2(shown[0].text.startsWith("Cannot write \"") &&
                     shown[0].text.endsWith("Is a directory."),
                 qPrintable(shown[0].text));
        QVERIFY(!Find<QFrame>("pnlActionOnNode")->isVisible());
        QVERIFY(window->isVisible());
    }

    void longLoadsAndSavesShowProgress() {
        WriteBigFile(file);
        // With no delay the dialog shows at the first report, so the test does not depend on how
        // fast the machine is.
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        CreateOn(file);
        QCOMPARE(window->Progress().TimesShown(), 1);
        QVERIFY2(window->Progress().LastText().startsWith("Opening: "),
                 qPrintable(window->Progress().LastText()));
        // The document is unchanged, yet Save writes it again, which brings the count of shown
        // dialogs to 2.
        Click("btnSaveToDisk");
        QCOMPARE(window->Progress().TimesShown(), 2);
        // Dialogs leave through deferred deletion, whose events wait for the event loop; sending
        // them now shows that no dialog is left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window->findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(Find<QFrame>("pnlActionOnNode")->isVisible());
    }

    // A root child N1 of many children, which takes Copy node many progress reports.
    static void WriteBigNode(const QString& path) {
        std::string bytes = "<root><N1 a=\"1\">";
        for (int i = 0; i < 20000; ++i)
            bytes += "<item n=\"" + std::to_string(i) + "\">some text</item>";
        testsupport::WriteFile(path.toStdString(), bytes + "</N1></root>");
    }

    // A long Copy node shows its progress under the busy cursor; Cancel while the source's
    // content is read or the copy is taken leaves the document as it was, and once the copy is
    // being added it cannot be cancelled.
    void aLongCopyShowsProgress_data() {
        QTest::addColumn<QString>("phase");
        QTest::newRow("cancel while reading the content") << "Reading the node's content: ";
        QTest::newRow("cancel while copying") << "Copying the node: ";
        QTest::newRow("escape while adding") << "Adding the copy";
    }
    void aLongCopyShowsProgress() {
        QFETCH(QString, phase);
        WriteBigNode(file);
        CreateOn(file);
        // Set once the file is open, because it is the copy and not the load that has to show its
        // dialog at once.
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        const bool adding = phase.startsWith("Adding");
        bool busyCursor = false;
        bool buttonEnabled = !adding;
        WhileTheDialogIsUp(phase, [&](QProgressDialog& dialog) {
            // The cursor has to be looked at here, while the copy runs; after the click it must be
            // back to normal, which the check for nullptr shows.
            busyCursor = QApplication::overrideCursor() != nullptr &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            auto* button = dialog.findChild<QPushButton*>();
            buttonEnabled = button != nullptr && button->isEnabled();
            // The button is disabled while the copy is added, so Escape is the way left to try a
            // cancel.
            if (adding)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(button, Qt::LeftButton);
        });
        Click("btnCopy");
        QVERIFY(sawDialog);
        QVERIFY(busyCursor);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(buttonEnabled, !adding);
        QVERIFY(TMessageBox::TakeShown().empty());
        // In the adding row the Escape went unheard: the document is changed, NX is there and one
        // line is logged. In the other rows nothing of the kind may be left.
        QCOMPARE(window->Actions().XMLFile()->Modified(), adding);
        QCOMPARE(bool(window->Actions().XMLFile()->FindRootChild("NX")), adding);
        QCOMPARE(MemoLines().size(), adding ? 1 : 0);
    }

    // A file with a second hard link is rewritten in place once its new content is safe in a
    // copy: that step shows progress, but neither the button nor Escape can cancel it.
    void rewritingAFileInPlaceCannotBeCancelled() {
        WriteBigFile(file);
        const std::string link = dir->File("link.xml");
        std::filesystem::create_hard_link(file.toStdString(), link);
        CreateOn(file);
        Click("btnWrite");
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        bool buttonEnabled = true;
        WhileTheDialogIsUp("Writing the file in place", [&](QProgressDialog& dialog) {
            auto* button = dialog.findChild<QPushButton*>();
            buttonEnabled = button == nullptr || button->isEnabled();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        Click("btnSaveToDisk");
        QVERIFY(sawDialog);
        QVERIFY(!buttonEnabled);
        QVERIFY(TMessageBox::TakeShown().empty());
        QVERIFY(Bytes(file).contains("Attrib1=\"New value\""));
        // Replacing the file with a new one would leave the link on the old content; equal content
        // under both names shows that the file itself was rewritten.
        QCOMPARE(ReadFile(link), ReadFile(file.toStdString()));
        QVERIFY(!window->Actions().XMLFile()->Modified());
    }

    // An interrupted save left a copy the file does not hold: Create opens the file and says
    // so in a box; the next save removes the copy.
    void aCopyOfAnInterruptedSaveIsToldAfterCreate() {
        testsupport::WriteFile(file.toStdString(), "<root/>");
        // The copy is looked for beside the file, under the file's own name with a dot before it
        // and the suffix after it.
        const std::string copy = dir->File(".Test.xml.basicxml-recovery");
        testsupport::WriteFile(copy, "<root><N1 Attrib1=\"saved\"/></root>");
        TMessageBox::AnswerNextWith(QMessageBox::Ok);
        CreateOn(file);
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].icon, QMessageBox::Warning);
        QVERIFY2(shown[0].text.contains("A save of \"" + file + "\" was interrupted") &&
                     shown[0].text.contains(QString::fromStdString(copy)) &&
                     shown[0].text.contains("removes the copy"),
                 qPrintable(shown[0].text));
        QVERIFY(Find<QFrame>("pnlActionOnNode")->isVisible());
        // Nothing has been changed since Create, and the save removes the copy all the same.
        Click("btnSaveToDisk");
        QVERIFY(!std::filesystem::exists(copy));
        QVERIFY(TMessageBox::TakeShown().empty());
    }

    // A cancelled load opens nothing and shows nothing; a changed document open before was
    // saved before the load began.
    void cancellingACreateOpensNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("changedBefore");
        QTest::newRow("button") << "button" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("after a change") << "button" << true;
    }
    void cancellingACreateOpensNothing() {
        QFETCH(QString, how);
        QFETCH(bool, changedBefore);
        const QString small = QString::fromStdString(dir->File("small.xml"));
        // Leaves a changed document open. The Create under test then saves small.xml before it
        // loads the big file, which is what the later check on small.xml relies on.
        if (changedBefore) {
            CreateOn(small);
            Click("btnWrite");
        }
        WriteBigFile(file);
        const QStringList memo = MemoLines();
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        // After a change, the dialog is up from its save on; it is the load that is cancelled.
        CancelWith(how, "Opening");
        CreateOn(file);
        QVERIFY(sawDialog);
        // In the last row small.xml was open before; it has been saved and closed by now, so no
        // file is open there either.
        QVERIFY(!window->Actions().FileOpen());
        QVERIFY(TMessageBox::TakeShown().empty());
        QCOMPARE(MemoLines(), memo);
        // With no file open, the panel and Save stay as they were, as after a failed Create.
        QCOMPARE(Find<QFrame>("pnlActionOnNode")->isVisible(), changedBefore);
        QCOMPARE(Find<QPushButton>("btnSaveToDisk")->isEnabled(), changedBefore);
        if (changedBefore)
            QVERIFY(Bytes(small).contains("Attrib1=\"New value\""));
        QCOMPARE(cancelText, QString("Cancel"));
        for (QProgressDialog* dialog : window->findChildren<QProgressDialog*>())
            QVERIFY(!dialog->isVisible());
    }

    void cancellingASaveKeepsTheFileAndTheChanges_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("escape") << "escape";
    }
    void cancellingASaveKeepsTheFileAndTheChanges() {
        QFETCH(QString, how);
        WriteBigFile(file);
        CreateOn(file);
        Click("btnWrite");
        const QString before = Bytes(file);
        const QStringList memo = MemoLines();
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        CancelWith(how);
        Click("btnSaveToDisk");
        QVERIFY(sawDialog);
        QCOMPARE(Bytes(file), before);
        QVERIFY(window->Actions().FileOpen());
        QVERIFY(window->Actions().XMLFile()->Modified());
        QVERIFY(TMessageBox::TakeShown().empty());
        QCOMPARE(MemoLines(), memo);
        QVERIFY(Find<QPushButton>("btnSaveToDisk")->isEnabled());
        // The cancel was for that save only: the window, deleted, still saves what changed.
        window.reset();
        // The cancelling step ran once and is used up, so the save made on deletion is not
        // cancelled.
        QVERIFY(Bytes(file).contains("Attrib1=\"New value\""));
    }

    // As when that save fails, the changed document stays open and the new file is not
    // opened; the user asked for it, so no box.
    void cancellingTheSaveBeforeACreateKeepsTheChangedDocumentOpen() {
        WriteBigFile(file);
        CreateOn(file);
        Click("btnWrite");
        const QString before = Bytes(file);
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        // The first dialog of this Create belongs to the save of the open document, which comes
        // before the load, so a cancel without a phase stops that save.
        CancelWith("button");
        CreateOn(QString::fromStdString(dir->File("other.xml")));
        QVERIFY(sawDialog);
        QVERIFY(TMessageBox::TakeShown().empty());
        QVERIFY(window->Actions().FileOpen());
        QCOMPARE(QString::fromStdString(window->Actions().XMLFile()->FileName()), file);
        QVERIFY(window->Actions().XMLFile()->Modified());
        QCOMPARE(Bytes(file), before);
        QVERIFY(!std::filesystem::exists(dir->File("other.xml")));
    }

    // A cancelled save on close shows no error, but the window closes only if the user agrees
    // to lose the changes.
    void cancellingTheSaveOnCloseAsks_data() {
        QTest::addColumn<bool>("closeAnyway");
        QTest::newRow("no: stays open") << false;
        QTest::newRow("yes: closes unsaved") << true;
    }
    void cancellingTheSaveOnCloseAsks() {
        QFETCH(bool, closeAnyway);
        WriteBigFile(file);
        CreateOn(file);
        Click("btnWrite");
        const QString before = Bytes(file);
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        // Both the Escape and the answer are arranged before close(), which runs the save, meets
        // the Escape and then asks. The answer is for that question, not for the dialog.
        CancelWith("escape");
        TMessageBox::AnswerNextWith(closeAnyway ? QMessageBox::Yes : QMessageBox::No);
        // close() returns false when the window refuses to close. Yes closes it without writing
        // the change: the bytes on disk are the same in both rows.
        QCOMPARE(window->close(), closeAnyway);
        QVERIFY(sawDialog);
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].icon, QMessageBox::Warning);
        QVERIFY2(shown[0].text.contains("cancelled") && shown[0].text.contains(file),
                 qPrintable(shown[0].text));
        QCOMPARE(Bytes(file), before);
        QCOMPARE(window->isVisible(), !closeAnyway);
        QCOMPARE(window->Actions().FileOpen(), !closeAnyway);
        if (!closeAnyway)
            QVERIFY(window->Actions().XMLFile()->Modified());
    }

    // The dialog lets events through; clicks and closes that arrive meanwhile start nothing,
    // and the action under way ends as if they had not come.
    void nothingElseStartsWhileTheDialogIsUp_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("trigger");
        for (const char* action : {"btnCreate", "btnSaveToDisk"})
            for (const char* trigger :
                 {"btnCreate", "btnSaveToDisk", "btnRead", "btnWrite", "btnCopy", "close"})
                QTest::addRow("%s during %s", trigger, action) << action << trigger;
    }
    void nothingElseStartsWhileTheDialogIsUp() {
        QFETCH(QString, action);
        QFETCH(QString, trigger);
        WriteBigFile(file);
        // The file is already open when btnCreate is clicked again below, so both actions work on
        // the same big unchanged document.
        CreateOn(file);
        TMessageBox::TakeShown();
        const QStringList memo = MemoLines();
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        // Answers, should a box come after all, so that the test fails instead of waiting.
        TMessageBox::AnswerNextWith(QMessageBox::Ok);
        TMessageBox::AnswerNextWith(QMessageBox::No);
        bool closed = false;
        bool stillUp = false;
        // An empty phase runs the trigger at the first dialog. stillUp is taken after it, inside
        // the action, and shows that the trigger neither hid nor cancelled the dialog.
        WhileTheDialogIsUp("", [&](QProgressDialog& dialog) {
            if (trigger == "close")
                closed = window->close();
            else
                Click(trigger.toLatin1().constData());
            stillUp = dialog.isVisible() && !dialog.wasCanceled();
        });
        Click(action.toLatin1().constData());
        QVERIFY(sawDialog);
        QVERIFY(!closed);
        QVERIFY(stillUp);
        QVERIFY(window->isVisible());
        QVERIFY(TMessageBox::TakeShown().empty());
        QCOMPARE(MemoLines(), memo);
        QVERIFY(window->Actions().FileOpen());
        QCOMPARE(QString::fromStdString(window->Actions().XMLFile()->FileName()), file);
        // A Write let through under the dialog would show here, and as a new line in the memo.
        QVERIFY(!window->Actions().XMLFile()->Modified());
        // Once it is over, the window works again.
        window->Progress().SetDelay(std::chrono::milliseconds(60000));
        // Write logs a line whether it works or not, so one more line shows that clicks get
        // through again.
        Click("btnWrite");
        QCOMPARE(MemoLines().size(), memo.size() + 1);
    }

    // Return and the keypad's Enter click the focused button, as Space does.
    void enterClicksTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void enterClicksTheFocusedButton() {
        QFETCH(int, key);
        const auto press = [this, key](const char* name) {
            auto* button = Find<QPushButton>(name);
            button->setFocus();
            QTest::keyClick(button, Qt::Key(key));
        };
        Find<QLineEdit>("edtFileName")->setText(file);
        press("btnCreate");
        QVERIFY(Find<QFrame>("pnlActionOnNode")->isVisible());
        press("btnWrite");
        press("btnRead");
        // Write was pressed before Read, so that there is a value to find. Two lines for two
        // presses also show that a key press clicks once and not twice.
        QCOMPARE(MemoLines(),
                 QStringList({"Valeur Ecrite : root.N1[Attrib1] = New value", "New value"}));
        press("btnSaveToDisk");
        QVERIFY(Bytes(file).contains("Attrib1=\"New value\""));
    }

    // In a shown box, Enter answers with the focused button; before any is focused, with the
    // default: OK, or for a question No, which lets go of nothing.
    void enterInABoxAnswersWithTheFocusedOrDefaultButton_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("expected");
        // tabs is how often Tab is pressed before Return. A question starts on No, and one Tab
        // moves on to Yes.
        QTest::newRow("critical") << false << 0 << int(QMessageBox::Ok);
        QTest::newRow("question") << true << 0 << int(QMessageBox::No);
        QTest::newRow("question, focus moved") << true << 1 << int(QMessageBox::Yes);
    }
    void enterInABoxAnswersWithTheFocusedOrDefaultButton() {
        QFETCH(bool, question);
        QFETCH(int, tabs);
        QFETCH(int, expected);
        int defaultAnswer = QMessageBox::NoButton;
        // Polls until the box is up, then types into whatever in it has the focus.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return QTimer::singleShot(10, this, answer);
            defaultAnswer = box->standardButton(box->defaultButton());
            // Looked up again for each key, because Tab moves the focus. The box itself takes the
            // key while nothing in it has the focus.
            const auto focused = [box] {
                return box->focusWidget() != nullptr ? box->focusWidget() : box;
            };
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(focused(), Qt::Key_Tab);
            QTest::keyClick(focused(), Qt::Key_Return);
        };
        // Started before the box, which runs its own event loop until it is answered and so holds
        // up the lines below; the keys have to come from a timer fired inside that loop. No answer
        // is queued here, so the box is really shown, and the locals the timer refers to live on
        // while it waits.
        QTimer::singleShot(0, this, answer);
        // Critical returns no answer, so for its row this stays Ok; what that row shows is that
        // Return closes the box and that OK is the default.
        int answered = QMessageBox::Ok;
        if (question)
            answered =
                TMessageBox::Ask(window.get(), "t", "Let go?") ? QMessageBox::Yes : QMessageBox::No;
        else
            TMessageBox::Critical(window.get(), "t", "Failed.");
        QCOMPARE(answered, expected);
        QCOMPARE(defaultAnswer, int(question ? QMessageBox::No : QMessageBox::Ok));
    }

    void quickActionsShowNoProgress() {
        // The delay is left as it is, so this also shows that a small file does not get as far as
        // a dialog.
        CreateOn(file);
        Click("btnWrite");
        Click("btnSaveToDisk");
        QCOMPARE(window->Progress().TimesShown(), 0);
    }

    void closingSavesUnsavedChanges() {
        CreateOn(file);
        Click("btnWrite");
        QVERIFY(window->close());
        QVERIFY(
            QString::fromStdString(ReadFile(file.toStdString())).contains("Attrib1=\"New value\""));
    }

    void aSaveRefusedForAnotherProgramsChangesAsks_data() {
        OverwriteAnswers("yes: overwrites them", "no: keeps them");
    }
    void aSaveRefusedForAnotherProgramsChangesAsks() {
        QFETCH(bool, overwrite);
        ChangedHereAndElsewhere();
        TMessageBox::AnswerNextWith(overwrite ? QMessageBox::Yes : QMessageBox::No);
        Click("btnSaveToDisk");
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        ExpectOverwriteQuestion(shown[0]);
        ExpectOnDisk(overwrite);
        QVERIFY(window->Actions().FileOpen());
        // After No the change stays in memory, so the user can still save it or answer otherwise
        // next time.
        QCOMPARE(window->Actions().XMLFile()->Modified(), !overwrite);
        QVERIFY(Find<QPushButton>("btnSaveToDisk")->isEnabled());
        // A window deleted without closing saves what it can, never over another's changes.
        window.reset();
        // In the no row the document is still changed when the window is deleted, and the other
        // text must survive that too.
        ExpectOnDisk(overwrite);
    }

    void aCreateWhoseSaveIsRefusedForAnotherProgramsChangesAsks_data() {
        OverwriteAnswers("yes: overwrites them and opens", "no: keeps them and the document");
    }
    void aCreateWhoseSaveIsRefusedForAnotherProgramsChangesAsks() {
        QFETCH(bool, overwrite);
        ChangedHereAndElsewhere();
        const QString other = QString::fromStdString(dir->File("other.xml"));
        TMessageBox::AnswerNextWith(overwrite ? QMessageBox::Yes : QMessageBox::No);
        // The save of the open document comes before the load. Yes overwrites and goes on to open
        // other.xml in the same click; No stops there, so other.xml is not even created.
        CreateOn(other);
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        ExpectOverwriteQuestion(shown[0]);
        ExpectOnDisk(overwrite);
        QVERIFY(window->Actions().FileOpen());
        QCOMPARE(QString::fromStdString(window->Actions().XMLFile()->FileName()),
                 overwrite ? other : file);
        QCOMPARE(window->Actions().XMLFile()->Modified(), !overwrite);
        QCOMPARE(std::filesystem::exists(other.toStdString()), overwrite);
    }

    // No keeps the document; the question whether to close without saving it follows.
    void closingWithASaveRefusedForAnotherProgramsChangesAsks_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("overwritten");
        // The answers stand in the order of the questions: first whether to overwrite, then, after
        // a No, whether to close without saving. The number of answers is also the number of boxes
        // expected.
        QTest::newRow("yes: overwrites and closes") << QList<int>{QMessageBox::Yes} << true << true;
        QTest::newRow("no, no: stays open")
            << QList<int>{QMessageBox::No, QMessageBox::No} << false << false;
        QTest::newRow("no, yes: closes, keeping theirs")
            << QList<int>{QMessageBox::No, QMessageBox::Yes} << true << false;
    }
    void closingWithASaveRefusedForAnotherProgramsChangesAsks() {
        QFETCH(QList<int>, answers);
        QFETCH(bool, closed);
        QFETCH(bool, overwritten);
        ChangedHereAndElsewhere();
        for (const int answer : answers)
            TMessageBox::AnswerNextWith(static_cast<QMessageBox::StandardButton>(answer));
        QCOMPARE(window->close(), closed);
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), static_cast<std::size_t>(answers.size()));
        ExpectOverwriteQuestion(shown[0]);
        if (shown.size() > 1) {
            QCOMPARE(shown[1].icon, QMessageBox::Warning);
            QVERIFY2(shown[1].text.contains("Close without saving") && shown[1].text.contains(file),
                     qPrintable(shown[1].text));
        }
        // In the last row the window closes and its own change is lost, but the other program's
        // text stays as it was.
        ExpectOnDisk(overwritten);
        QCOMPARE(window->isVisible(), !closed);
        QCOMPARE(window->Actions().FileOpen(), !closed);
        if (!closed)
            QVERIFY(window->Actions().XMLFile()->Modified());
    }

    void closingAsksWhenTheSaveFails() {
        std::filesystem::create_directory(dir->File("sub"));
        const QString inSub = QString::fromStdString(dir->File("sub/Test.xml"));
        CreateOn(inSub);
        Click("btnWrite");
        // With the folder gone the save cannot succeed. This failure gets a critical box first and
        // then the question, where a refusal over another program's changes goes straight to a
        // question.
        std::filesystem::remove_all(dir->File("sub"));
        Find<QLineEdit>("edtFileName")->setText("typed-since.xml");
        TMessageBox::AnswerNextWith(QMessageBox::Ok);
        TMessageBox::AnswerNextWith(QMessageBox::No);
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(window->Actions().FileOpen());
        const auto shown = TMessageBox::TakeShown();
        QCOMPARE(shown.size(), std::size_t{2});
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        // The question names the file that is open, not what the box says now.
        QVERIFY2(shown[1].text.contains(inSub), qPrintable(shown[1].text));
        // With the folder back the same close saves, and no answer is queued because no box is
        // expected.
        std::filesystem::create_directory(dir->File("sub"));
        QVERIFY(window->close());
        QVERIFY(QString::fromStdString(ReadFile(inSub.toStdString())).contains("New value"));
    }
};

// QTEST_MAIN writes the main function, which makes the application object and runs the tests. The
// class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to be
// included after it.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
