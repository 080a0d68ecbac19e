/*
 * Puts each box's icon, text and buttons through one function, which either takes a queued answer
 * and records the box, or blocks on a real one. The queue and the record are static, so what one
 * caller leaves there meets the next.
 */
#include "MessageBox.h"

namespace tester {

std::deque<QMessageBox::StandardButton> TMessageBox::FAnswers;
std::vector<TMessageBox::TShown> TMessageBox::FShown;

void TMessageBox::Critical(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

void TMessageBox::Warning(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

// Anything but Yes counts as a refusal, a queued Ok included.
bool TMessageBox::Ask(QWidget* parent, const QString& caption, const QString& text) {
    return Show(parent, QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TMessageBox::AnswerNextWith(QMessageBox::StandardButton answer) {
    FAnswers.push_back(answer);
}

// The exchange leaves the record empty, so a second call in a row returns nothing.
std::vector<TMessageBox::TShown> TMessageBox::TakeShown() {
    return std::exchange(FShown, {});
}

QMessageBox::StandardButton TMessageBox::Show(QWidget* parent, QMessageBox::Icon icon,
                                              const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons buttons) {
    // Answers go out in queue order, one per box: after Yes and No are queued, the first Ask gives
    // true, the second false, and a third opens a real box, which is not recorded.
    if (!FAnswers.empty()) {
        FShown.push_back({icon, caption, text});
        const QMessageBox::StandardButton answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    // Enter answers with the focused button; unfocused, with the one that loses nothing: every
    // question asks whether to let go of changes.
    box.setDefaultButton(buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    // exec() runs its own event loop until the box closes and returns the standard button as an
    // int, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace tester
