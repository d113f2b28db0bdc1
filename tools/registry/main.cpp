// ostrik-registry: makes a registry file, imports registered values from spreadsheet
// files, exports them, and adopts what a scan recorded.

#include "RegistryCommandLine.h"
#include "RegistryRun.h"
#include "TerminalText.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    using namespace ostrik::registrytool;
    using ostrik::scan::writeTo;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrik-registry"));

    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        writeTo(stdout, commandLine.text);
        return ExitRan;
    case CommandLine::Action::BadUsage:
        writeTo(stderr, QStringLiteral("ostrik-registry: %1\n").arg(commandLine.text));
        return ExitBadUsage;
    case CommandLine::Action::Run:
        break;
    }
    return runCommand(commandLine.command);
}
