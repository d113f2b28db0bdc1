#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ostrik {

// The failure text as the operator reads it: a final "." is added when the text
// ends in a character whose code is above that of the period; empty stays empty.
QString withFinalPeriod(const QString& text);

// The standard message box for a failed command, timer or start-up step:
// error icon, one OK button, caption "Ostrik Device Manager".
void showStandardMessage(const QString& failureText, QWidget* parent = nullptr);

// The same box captioned "Application Error", for failures before the main
// window exists.
void showApplicationError(const QString& text);

// "Delete record?" titled "Confirm" with "OK" (the default) and "Cancel".
// True only for OK; Cancel, Escape and closing the box give false.
bool confirmDelete(QWidget* parent);

// Lets tests answer the boxes above without a person.
// While a recorder is set, no box is shown: each call hands its caption and text to
// the recorder instead, and confirmDelete() returns the answer given by
// setNextConfirmAnswer() (one answer per call, false when none was given).
// clear() removes the recorder and any pending answer.
namespace MessageBoxHook {
using Recorder = std::function<void(const QString& caption, const QString& text)>;
void setRecorder(Recorder recorder);
void setNextConfirmAnswer(bool ok);
void clear();
} // namespace MessageBoxHook

} // namespace ostrik
