#pragma once

// Makes registry files for tests from the shipped schema. Tests that include this
// link SQLite::SQLite3.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sqlite3.h>

namespace ostrik::testing {

inline QString schemaPath()
{
    return qEnvironmentVariable("OSTRIK_SOURCE_DIR") + QStringLiteral("/registry/schema.sql");
}

// Runs sql on the file at path (created when missing); returns the engine's message on failure.
inline QString runSql(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(QFile::encodeName(path).constData(), &db);
    QString error;
    if (rc == SQLITE_OK) {
        char* message = nullptr;
        rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
    } else {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return error;
}

// A fresh "Data.db" in folder, made from the schema, then filled by the extra statements.
inline QString makeRegistryFile(const QString& folder, const QString& extraSql = {})
{
    QFile schema(schemaPath());
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("cannot read the schema at %s", qPrintable(schemaPath()));
    const QString path = QDir(folder).filePath(QStringLiteral("Data.db"));
    const QString error = runSql(path, QString::fromUtf8(schema.readAll()) + extraSql);
    if (!error.isEmpty())
        qFatal("cannot make the registry file: %s", qPrintable(error));
    return path;
}

} // namespace ostrik::testing
