#pragma once

#include "basicxml/BasicXML.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <chrono>

namespace tester {

// A window-modal progress dialog with a Cancel button for opening and saving files and copying
// nodes that take longer than a moment; the button is disabled while a file is rewritten in
// place or a copy is added to its target, which cannot be stopped. Loads, saves and copies run
// on the user-interface thread; while they report progress, events are processed so that the
// window repaints and Cancel and Escape reach the dialog. The dialog keeps user input from its
// parent, but whatever else arrives (timers, programmatic clicks or closes) runs, so the parent
// must refuse to start anything meanwhile.
class TProgressDisplay {
public:
    explicit TProgressDisplay(QWidget* parent) : FParent(parent) {}

    // An action begins: the dialog shows once it has lasted longer than the delay.
    void Start();
    // The action is over: the dialog goes, and reports until the next Start show nothing.
    void Finish();
    // True to go on; false once the user has cancelled, until the action is over.
    bool Report(basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total);
    // Whether the user cancelled the action under way.
    bool Cancelled() const noexcept { return FCancelled; }

    void SetDelay(std::chrono::milliseconds delay) { FDelay = delay; }
    // How many times a dialog was shown, and what it said last.
    int TimesShown() const noexcept { return FTimesShown; }
    const QString& LastText() const noexcept { return FLastText; }

private:
    QWidget* FParent;
    QPointer<QProgressDialog> FDialog;
    QPointer<QPushButton> FCancelButton;
    QElapsedTimer FSinceStart;
    QElapsedTimer FSinceRepaint;
    std::chrono::milliseconds FDelay{500};
    int FTimesShown = 0;
    QString FLastText;
    bool FCancelled = false;
};

} // namespace tester
