#include "ProgressDisplay.h"

#include <QCoreApplication>
#include <QPushButton>

namespace tester {
namespace {

QString Megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

QString Describe(basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    // A copy counts the source's children and attributes.
    const QString parts = QString::number(done) + " of " + QString::number(total) + " nodes";
    if (phase == basicxml::TProgressPhase::Copying)
        return "Copying the node: " + parts;
    if (phase == basicxml::TProgressPhase::Attaching)
        return "Adding the copy (this step cannot be cancelled): " + parts;
    const QString amount =
        total > 0 ? Megabytes(done) + " of " + Megabytes(total) : Megabytes(done);
    switch (phase) {
    case basicxml::TProgressPhase::Reading:
        return "Opening: " + amount;
    case basicxml::TProgressPhase::ReadingContent:
        return "Reading the node's content: " + amount;
    case basicxml::TProgressPhase::Writing:
        return "Saving: " + amount;
    case basicxml::TProgressPhase::Waiting:
        return "Waiting for another save of the file to finish";
    case basicxml::TProgressPhase::Rewriting:
        return "Writing the file in place (this step cannot be cancelled): " + amount;
    default:
        return "Checking the saved file: " + amount;
    }
}

} // namespace

void TProgressDisplay::Start() {
    FSinceStart.start();
    FSinceRepaint.invalidate();
    FCancelled = false;
}

void TProgressDisplay::Finish() {
    // Hidden now: until it is deleted, a shown dialog would still block the window.
    if (FDialog) {
        FDialog->hide();
        FDialog->deleteLater();
    }
    FDialog = nullptr;
    FSinceStart.invalidate();
    FCancelled = false;
}

bool TProgressDisplay::Report(basicxml::TProgressPhase phase, std::uint64_t done,
                              std::uint64_t total) {
    // Outside an action (the last save when the window is deleted) there is nothing to cancel.
    if (!FSinceStart.isValid())
        return true;
    if (FCancelled)
        return false;
    if (FSinceStart.elapsed() < FDelay.count())
        return true;
    // Repainting every few tens of milliseconds is enough to look alive and costs nothing.
    if (FSinceRepaint.isValid() && FSinceRepaint.elapsed() < 40 && (total == 0 || done < total))
        return true;
    FSinceRepaint.start();
    if (!FDialog) {
        FDialog = new QProgressDialog(FParent);
        FDialog->setWindowModality(Qt::WindowModal);
        FCancelButton = new QPushButton(QProgressDialog::tr("Cancel"));
        FDialog->setCancelButton(FCancelButton);
        // Escape rejects the dialog, which hides it without cancelling: make it cancel too.
        QObject::connect(FDialog, &QDialog::rejected, FDialog, &QProgressDialog::cancel);
        FDialog->setMinimumDuration(0);
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->setWindowTitle(FParent != nullptr ? FParent->windowTitle() : QString());
        FDialog->setMinimumWidth(320);
        FDialog->show();
        ++FTimesShown;
    }
    // Once the file itself is being rewritten, or the copies added, stopping would leave it
    // incomplete.
    const bool cancellable = phase != basicxml::TProgressPhase::Rewriting &&
                             phase != basicxml::TProgressPhase::Attaching;
    if (FCancelButton)
        FCancelButton->setEnabled(cancellable);
    FLastText = Describe(phase, done, total);
    FDialog->setLabelText(FLastText);
    if (total > 0) {
        FDialog->setRange(0, 1000);
        FDialog->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
    } else {
        FDialog->setRange(0, 0); // the size is not known: a busy bar
    }
    // User input too, for Cancel and Escape; the dialog's modality keeps it from the window.
    QCoreApplication::processEvents();
    if (FDialog && FDialog->wasCanceled()) {
        if (cancellable) {
            FCancelled = true;
        } else { // Escape: the dialog stays, and the cancel is forgotten
            FDialog->reset();
            FDialog->show();
        }
    }
    return !FCancelled;
}

} // namespace tester
