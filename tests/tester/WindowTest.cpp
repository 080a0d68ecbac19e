// The real window on the offscreen platform: its controls, real clicks, boxes and closing.
#include "Main_frm.h"
#include "MessageBox.h"
#include "TempDir.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

using tester::TfrmMain;
using tester::TMessageBox;
using testsupport::ReadFile;

class WindowTest : public QObject {
    Q_OBJECT

private:
    template <typename T> T* Find(const char* name) {
        T* widget = window->findChild<T*>(name);
        if (widget == nullptr)
            qFatal("no control %s", name);
        return widget;
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    QStringList MemoLines() {
        const QString text = Find<QPlainTextEdit>("Memo1")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    void CreateOn(const QString& path) {
        Find<QLineEdit>("edtFileName")->setText(path);
        Click("btnCreate");
    }

    std::unique_ptr<testsupport::TempDir> dir;
    std::unique_ptr<TfrmMain> window;
    QString file;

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
        window.reset();
        dir.reset();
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
        const std::vector<std::pair<const char*, int>> labels{
            {"Label1", 39}, {"Label3", 88}, {"Label4", 88}, {"Label5", 89}, {"Label2", 380}};
        for (const auto& [name, right] : labels) {
            auto* label = Find<QLabel>(name);
            QVERIFY2(label->alignment() & Qt::AlignRight, name);
            QCOMPARE(label->geometry().right() + 1, right);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
            QVERIFY2(label->fontMetrics().height() <= label->height(), name);
            QVERIFY2(label->x() >= 0, name);
        }
        for (QPushButton* button : window->findChildren<QPushButton*>())
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                     qPrintable(button->objectName()));
    }

    void tabOrderFollowsTheLayout() {
        CreateOn(file);
        const QStringList expected{"edtFileName", "btnCreate",         "btnSaveToDisk", "Memo1",
                                   "edtNodeName", "edtAttribName",     "edtValue",      "btnRead",
                                   "btnWrite",    "edtTargetNodeName", "btnCopy"};
        QStringList order;
        QWidget* widget = Find<QLineEdit>("edtFileName");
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
        Click("btnRead");
        Click("btnWrite");
        Click("btnRead");
        Click("btnCopy");
        Find<QLineEdit>("edtNodeName")->setText("Missing");
        Click("btnCopy");
        Find<QLineEdit>("edtNodeName")->setText("bad name");
        Click("btnWrite");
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
        std::string bytes = "<root>";
        for (int i = 0; i < 50000; ++i)
            bytes += "<item n=\"" + std::to_string(i) + "\">some text</item>";
        testsupport::WriteFile(file.toStdString(), bytes + "</root>");
        window->Progress().SetDelay(std::chrono::milliseconds(0));
        CreateOn(file);
        QCOMPARE(window->Progress().TimesShown(), 1);
        QVERIFY2(window->Progress().LastText().startsWith("Opening: "),
                 qPrintable(window->Progress().LastText()));
        Click("btnSaveToDisk");
        QCOMPARE(window->Progress().TimesShown(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window->findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(Find<QFrame>("pnlActionOnNode")->isVisible());
    }

    void quickActionsShowNoProgress() {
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

    void closingAsksWhenTheSaveFails() {
        std::filesystem::create_directory(dir->File("sub"));
        const QString inSub = QString::fromStdString(dir->File("sub/Test.xml"));
        CreateOn(inSub);
        Click("btnWrite");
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
        std::filesystem::create_directory(dir->File("sub"));
        QVERIFY(window->close());
        QVERIFY(QString::fromStdString(ReadFile(inSub.toStdString())).contains("New value"));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
