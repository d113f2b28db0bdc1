#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace ostrik {

// The forms are laid out for Tahoma, with font sizes as pixel heights at 96 dpi.
// Designer forms can only carry point sizes, so the fonts are set here instead.

// "Tahoma" when the system has it or Wine's copy could be loaded; otherwise the
// fonts fall back to the system's sans face at the same pixel height.
QString formFontFamily();

// A font of the forms' face with the given pixel height.
QFont formFont(int pixelSize, bool bold = false, bool italic = false);

// Sets the fonts of a form right after its setupUi(): the window font and the
// exceptions to it (bold buttons, titles, header labels ...). The form is known by
// its object name (TfMain, TfRegUpdate, TfAnalyzerReg); others get nothing.
// Labels whose caption would not fit their fixed width in the face at hand are
// condensed just enough to show the whole caption.
void applyFormFonts(QWidget* form);

} // namespace ostrik
