#pragma once

#include <QString>
#include <QStringView>

#include <cstdio>

// Texts from the network (and from the registry file) on their way to a terminal.
namespace ostrik::scan {

// Nothing a terminal would act on or hide is written raw: C0 and C1 control
// characters and DEL become \xHH ("\x1b"), format characters (such as the
// right-to-left override), line and paragraph separators, unassigned code points and
// halves of surrogate pairs become \uHHHH or \UHHHHHHHH, and a backslash becomes
// "\\" so that every escape reads back one way. Everything else is kept as it is.
QString escapedForTerminal(QStringView text);

// Whether escapedForTerminal() escapes this code point (a backslash aside).
bool isUnsafeOnTerminal(char32_t codePoint);

// Terminal columns the text takes: 0 for combining marks, 2 for East Asian wide and
// full-width characters, 1 for every other character.
int displayWidth(QStringView text);

// The text in UTF-8 on the stream, flushed at once.
void writeTo(FILE* stream, const QString& text);

} // namespace ostrik::scan
