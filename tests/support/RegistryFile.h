#pragma once

// Registry files for tests: copies of the fresh registry file that the build makes with
// ostrik-registry init (OSTRIK_FRESH_REGISTRY). Tests that
// include this link SQLite::SQLite3.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <sqlite3.h>

namespace ostrik::testing {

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

// The rows a query gives, each as its column values (null as an invalid QVariant).
inline QList<QVariantList> queryRows(const QString& path, const QString& sql)
{
    QList<QVariantList> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        qFatal("cannot query the registry file: %s", sqlite3_errmsg(db));
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QVariantList row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            case SQLITE_INTEGER:
                row.append(qint64(sqlite3_column_int64(statement, column)));
                break;
            default:
                row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                             sqlite3_column_bytes(statement, column)));
            }
        }
        rows.append(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Every converter and analyzer row, a line each, for comparing a file before and after.
inline QString registryDump(const QString& path)
{
    QStringList lines;
    for (const QString& sql : {QStringLiteral("select * from converter order by ID"),
                               QStringLiteral("select * from analyzer order by ID")}) {
        for (const QVariantList& row : queryRows(path, sql)) {
            QStringList cells;
            for (const QVariant& cell : row)
                cells.append(cell.isValid() ? cell.toString() : QStringLiteral("<null>"));
            lines.append(cells.join(u'|'));
        }
    }
    return lines.join(u'\n');
}

// A fresh "Data.db" in folder, then filled by the extra statements.
inline QString makeRegistryFile(const QString& folder, const QString& extraSql = {})
{
    const QString fresh = qEnvironmentVariable("OSTRIK_FRESH_REGISTRY");
    const QString path = QDir(folder).filePath(QStringLiteral("Data.db"));
    if (fresh.isEmpty() || !QFile::copy(fresh, path))
        qFatal("cannot copy the fresh registry file \"%s\" (OSTRIK_FRESH_REGISTRY)", qPrintable(fresh));
    const QString error = extraSql.isEmpty() ? QString() : runSql(path, extraSql);
    if (!error.isEmpty())
        qFatal("cannot make the registry file: %s", qPrintable(error));
    return path;
}

} // namespace ostrik::testing
