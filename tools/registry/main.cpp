// ostrik-registry: makes a registry file, imports registered values from spreadsheet
// files, exports them, and adopts what a scan recorded.

#include "RegistryCommandLine.h"
#include "RegistryRun.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void writeTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace ostrik::registrytool;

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
