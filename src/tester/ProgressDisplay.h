#pragma once

#include "basicxml/BasicXML.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <chrono>

namespace tester {

// A progress dialog for opening and saving files that take longer than a moment. Loads and
// saves run on the user-interface thread; while they report progress, the window is repainted
// (user input waits until the action is done).
class TProgressDisplay {
public:
    explicit TProgressDisplay(QWidget* parent) : FParent(parent) {}

    // An action begins: the dialog shows once it has lasted longer than the delay.
    void Start();
    // The action is over: the dialog goes.
    void Finish();
    // True to go on.
    bool Report(basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total);

    void SetDelay(std::chrono::milliseconds delay) { FDelay = delay; }
    // How many times a dialog was shown, and what it said last.
    int TimesShown() const noexcept { return FTimesShown; }
    const QString& LastText() const noexcept { return FLastText; }

private:
    QWidget* FParent;
    QPointer<QProgressDialog> FDialog;
    QElapsedTimer FSinceStart;
    QElapsedTimer FSinceRepaint;
    std::chrono::milliseconds FDelay{500};
    int FTimesShown = 0;
    QString FLastText;
};

} // namespace tester
