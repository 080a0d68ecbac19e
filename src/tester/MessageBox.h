#pragma once

#include <QMessageBox>
#include <QString>
#include <deque>
#include <vector>

namespace tester {

// Every modal box of the tester goes through here, so that tests can answer and read them
// without a box ever blocking.
class TMessageBox {
public:
    struct TShown {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
    };

    // A critical box with an OK button.
    static void Critical(QWidget* parent, const QString& caption, const QString& text);
    // A warning box with an OK button.
    static void Warning(QWidget* parent, const QString& caption, const QString& text);
    // A warning box with Yes and No, No the default button; true for Yes.
    static bool Ask(QWidget* parent, const QString& caption, const QString& text);

    // Tests: answer the next box with this button instead of showing it.
    static void AnswerNextWith(QMessageBox::StandardButton answer);
    // Tests: the boxes answered so far, which are then forgotten.
    static std::vector<TShown> TakeShown();
    // Tests: drops the answers no box has taken.
    static void ForgetAnswers() noexcept { FAnswers.clear(); }

private:
    static QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons);

    static std::deque<QMessageBox::StandardButton> FAnswers;
    static std::vector<TShown> FShown;
};

} // namespace tester
