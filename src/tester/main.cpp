#include "Main_frm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyle>
#include <cstdio>

namespace {

// The tester takes no option that changes what it does: only --help and --version.
void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "The Basic XML tester: create, read, write and copy attributes of one XML file's root\n"
        "children in a window. File names are relative to the folder it was started in.");
    parser.addHelpOption();
    parser.addVersionOption();
}

// Prints the help (with or without Qt's options) or the version and ends the program when one
// was asked for.
void AnswerInformation(QCommandLineParser& parser, const QCoreApplication& application) {
    if (parser.isSet("help") || parser.isSet("help-all") || parser.isSet("version"))
        parser.process(application);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName("basicxml-tester");
    QCoreApplication::setApplicationVersion(BASICXML_VERSION);
    {
        // --help and --version answer before any display is needed, so they work in any terminal.
        // Everything else waits for QApplication: only it knows Qt's own options (-platform,
        // -style, ...), which --help-all lists and which a command line may hold.
        const QCoreApplication information(argc, argv);
        QCommandLineParser parser;
        DescribeOptions(parser);
        if (parser.parse(QCoreApplication::arguments()) &&
            (parser.isSet("help") || parser.isSet("version")))
            parser.process(information);
    }

    // The XML library is ready before any window exists.
    basicxml::InitializeLibrary();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    DescribeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "basicxml-tester: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    AnswerInformation(parser, application);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "basicxml-tester: unexpected argument '%s'; it takes no file name\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    tester::TfrmMain frmMain;
    frmMain.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frmMain.size(),
                                            frmMain.screen()->availableGeometry()));
    frmMain.show();
    // Closing the window lets go of the open file, saving a changed document, before this returns.
    return QApplication::exec();
}
