#include "Main_frm.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

int main(int argc, char** argv) {
    // The XML library is ready before any window exists.
    basicxml::InitializeLibrary();
    QApplication application(argc, argv);

    tester::TfrmMain frmMain;
    frmMain.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frmMain.size(),
                                            frmMain.screen()->availableGeometry()));
    frmMain.show();
    // Closing the window lets go of the open file, saving a changed document, before this returns.
    return QApplication::exec();
}
