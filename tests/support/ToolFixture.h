#pragma once

// Runs the whole tool in the test's process: a scratch working folder (with or without
// a registry file), the message boxes answered by the test, and the program's objects.
// Tests that include this link the ui library and SQLite::SQLite3.

#include "MessageBoxes.h"
#include "Program.h"
#include "RegistryFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace ostrik::testing {

struct ShownMessage
{
    QString caption;
    QString text;
};

class ToolFixture
{
public:
    enum class Registry { Fresh, Missing };

    explicit ToolFixture(Registry registry = Registry::Fresh, const QString& extraSql = {})
        : m_previousFolder(QDir::currentPath())
    {
        QDir::setCurrent(m_folder.path());
        if (registry == Registry::Fresh)
            registryPath = makeRegistryFile(m_folder.path(), extraSql);
        MessageBoxHook::setRecorder([this](const QString& caption, const QString& text) {
            messages.append({caption, text});
        });
    }

    ~ToolFixture()
    {
        program.reset();
        MessageBoxHook::clear();
        QDir::setCurrent(m_previousFolder);
    }

    ToolFixture(const ToolFixture&) = delete;
    ToolFixture& operator=(const ToolFixture&) = delete;

    int start()
    {
        program = std::make_unique<Program>();
        return program->start();
    }

    // Ends the tool as closing its window does; the registry file is free again.
    void stop() { program.reset(); }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const ShownMessage& message : messages)
            texts.append(message.text);
        return texts;
    }

    QString folder() const { return m_folder.path(); }

    QString registryPath;
    QList<ShownMessage> messages;
    std::unique_ptr<Program> program;

private:
    QTemporaryDir m_folder;
    QString m_previousFolder;
};

// True when this thread's network namespace is not the machine's own: only then may
// a test bind well-known ports, broadcast or bring interfaces up.
inline QByteArray networkNamespaceOf(const QByteArray& link)
{
    char target[64] = {};
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// The test is started by `unshare -n` or `ip netns exec`, which leave the process that
// started them (ctest, the test network script) in the namespace they came from.
inline bool inOwnNetworkNamespace()
{
    const QByteArray mine = networkNamespaceOf("/proc/thread-self/ns/net");
    const QByteArray starters = networkNamespaceOf("/proc/" + QByteArray::number(::getppid()) + "/ns/net");
    return !mine.isEmpty() && !starters.isEmpty() && mine != starters;
}

// In a namespace of the test's own (unshare -n), loopback starts down.
inline bool bringLoopbackUp()
{
    return inOwnNetworkNamespace()
        && QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                    QStringLiteral("lo"), QStringLiteral("up")}) == 0;
}

} // namespace ostrik::testing
