#pragma once

// Runs the whole tool in the test's process: a scratch working folder (with or without
// a registry file), the message boxes answered by the test, and the program's objects.
// Tests that include this link the app library and SQLite::SQLite3.

#include "Forms.h"
#include "MessageBoxes.h"
#include "OwnNamespace.h"
#include "Program.h"
#include "RegistryFile.h"
#include "ToolState.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

} // namespace ostrik::testing
