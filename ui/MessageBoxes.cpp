/*
 * Shows the program's modal boxes, after a look at one shared hook: with a recorder set, the texts
 * go to it and the call returns at once instead of waiting in exec(). Error texts get their final
 * period before that choice, so a recorder receives what a box would show.
 */
#include "MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <utility>

namespace ostrik {

namespace {

const QString kProgramTitle = QStringLiteral("Ostrik Device Manager");
const QString kApplicationErrorTitle = QStringLiteral("Application Error");
const QString kConfirmTitle = QStringLiteral("Confirm");
const QString kDeleteQuestion = QStringLiteral("Delete record?");

struct Hook
{
    MessageBoxHook::Recorder recorder;
    std::optional<bool> nextConfirmAnswer;
};

Hook& hook()
{
    static Hook instance;
    return instance;
}

void showError(const QString& caption, const QString& text, QWidget* parent)
{
    const QString shown = withFinalPeriod(text);
    if (hook().recorder) {
        hook().recorder(caption, shown);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, shown, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

QString withFinalPeriod(const QString& text)
{
    // Compares character codes, not kinds: "failed" and "code 5" gain a period, while "done.",
    // "done!" and a text ending in a space stay as they are.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void showStandardMessage(const QString& failureText, QWidget* parent)
{
    showError(kProgramTitle, failureText, parent);
}

void showApplicationError(const QString& text)
{
    showError(kApplicationErrorTitle, text, nullptr);
}

bool confirmDelete(QWidget* parent)
{
    if (hook().recorder) {
        hook().recorder(kConfirmTitle, kDeleteQuestion);
        const bool answer = hook().nextConfirmAnswer.value_or(false);
        hook().nextConfirmAnswer.reset();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, kConfirmTitle, kDeleteQuestion, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    // Escape and the close button count as a click on cancel, the escape button, so they end up
    // false here as well.
    return box.clickedButton() == ok;
}

namespace MessageBoxHook {

void setRecorder(Recorder recorder)
{
    hook().recorder = std::move(recorder);
}

void setNextConfirmAnswer(bool ok)
{
    hook().nextConfirmAnswer = ok;
}

void clear()
{
    hook() = Hook{};
}

} // namespace MessageBoxHook

} // namespace ostrik
