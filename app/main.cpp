/*
 * Starts the tool and enters the event loop only if that succeeded.
 */
#include "Program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrik Device Manager"));

    // Declared after the application, so its windows are destroyed first, as Qt requires.
    ostrik::Program program;
    if (const int exitCode = program.start())
        return exitCode;
    return QApplication::exec();
}
