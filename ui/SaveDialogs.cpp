/*
 * Asks for a save path through a QFileDialog, or takes it from a replaceable function when one is
 * set. That function is shared by the whole process, so it stays in force until clear() or another
 * setAnswerer().
 */
#include "SaveDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include <utility>

namespace ostrik {

namespace {

SaveDialogHook::Answerer& answerer()
{
    static SaveDialogHook::Answerer instance;
    return instance;
}

} // namespace

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix)
{
    if (answerer())
        return answerer()(caption, proposedPath);
    // The proposal is split into folder and name, since the dialog takes them separately.
    const QFileInfo proposed(proposedPath);
    QFileDialog dialog(parent, caption, proposed.absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposed.fileName());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

namespace SaveDialogHook {

void setAnswerer(Answerer answer)
{
    answerer() = std::move(answer);
}

void clear()
{
    answerer() = nullptr;
}

} // namespace SaveDialogHook

} // namespace ostrik
