#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ostrik {

// Asks where to save a file the tool writes, starting in the folder of proposedPath
// with its name filled in. The chosen name gets defaultSuffix when it has none, and
// a file that exists is replaced only after the operator agreed to. Returns the
// chosen path; empty when the operator cancels.
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix);

// Lets tests answer the save dialog without a person, as MessageBoxHook answers the
// message boxes. While an answerer is set, no dialog is shown: askSaveFileName()
// returns what the answerer returns for its caption and proposed path (empty for
// Cancel). clear() removes the answerer.
namespace SaveDialogHook {
using Answerer = std::function<QString(const QString& caption, const QString& proposedPath)>;
void setAnswerer(Answerer answerer);
void clear();
} // namespace SaveDialogHook

} // namespace ostrik
