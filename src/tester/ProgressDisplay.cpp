#include "ProgressDisplay.h"

#include <QCoreApplication>

namespace tester {
namespace {

QString Megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

QString Describe(basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    const QString amount =
        total > 0 ? Megabytes(done) + " of " + Megabytes(total) : Megabytes(done);
    switch (phase) {
    case basicxml::TProgressPhase::Reading:
        return "Opening: " + amount;
    case basicxml::TProgressPhase::Writing:
        return "Saving: " + amount;
    default:
        return "Checking the saved file: " + amount;
    }
}

} // namespace

void TProgressDisplay::Start() {
    FSinceStart.start();
    FSinceRepaint.invalidate();
}

void TProgressDisplay::Finish() {
    if (FDialog)
        FDialog->deleteLater();
    FDialog = nullptr;
}

bool TProgressDisplay::Report(basicxml::TProgressPhase phase, std::uint64_t done,
                              std::uint64_t total) {
    if (!FSinceStart.isValid() || FSinceStart.elapsed() < FDelay.count())
        return true;
    // Repainting every few tens of milliseconds is enough to look alive and costs nothing.
    if (FSinceRepaint.isValid() && FSinceRepaint.elapsed() < 40 && (total == 0 || done < total))
        return true;
    FSinceRepaint.start();
    if (!FDialog) {
        FDialog = new QProgressDialog(FParent);
        FDialog->setWindowModality(Qt::WindowModal);
        FDialog->setCancelButton(nullptr);
        FDialog->setMinimumDuration(0);
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->setWindowTitle(FParent != nullptr ? FParent->windowTitle() : QString());
        FDialog->setMinimumWidth(320);
        FDialog->show();
        ++FTimesShown;
    }
    FLastText = Describe(phase, done, total);
    FDialog->setLabelText(FLastText);
    if (total > 0) {
        FDialog->setRange(0, 1000);
        FDialog->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
    } else {
        FDialog->setRange(0, 0); // the size is not known: a busy bar
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

} // namespace tester
