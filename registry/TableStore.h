#pragma once

#include "Values.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace ostrik {

class SqliteDatabase;
class SqliteStatement;

// One view's rows in the registry file: reads them all, and stores single-row edits,
// inserts and deletes the moment they are made. Values follow the rules of Values.h
// for the declared type of their column. Failures are thrown as Failure with the
// engine's message.
class TableStore
{
public:
    // `owner` names the view in the store's own messages; `table` is the table written
    // to; `select` the view's query (for a single table, also read back by rowid).
    TableStore(QString owner, QString table, QString select);

    // What the query gives: its columns, their declared types' affinities and every
    // row, texts as the registry holds them.
    struct Contents
    {
        QStringList columnNames;
        QList<ColumnAffinity> affinities;
        QList<QList<QVariant>> rows;
    };

    // Runs the query; changes nothing of the store yet.
    Contents read(SqliteDatabase& database) const;
    // From now on stores into that connection, for the columns read.
    void open(SqliteDatabase& database, const Contents& contents);
    void close();
    bool isOpen() const { return m_database != nullptr; }
    SqliteDatabase& database() const { return *m_database; } // only while open

    const QStringList& columnNames() const { return m_columnNames; }

    // A value given for a column, resolved before anything is sent: what the row holds
    // and what is bound. Throws Failure for a text that an integer column cannot take.
    StoredValue prepare(int column, const QVariant& value) const;

    // UPDATE of the given columns of the row whose key column holds `key`; the statement
    // of each set of columns is prepared once.
    void update(const QList<int>& columns, const QList<QVariant>& bound, int keyColumn, const QVariant& key);
    // INSERT of the given columns (none: the table's defaults); returns the new rowid.
    qint64 insert(const QList<int>& columns, const QList<QVariant>& bound);
    // The stored row of that rowid, as the query gives it.
    QList<QVariant> readBack(qint64 rowId);
    // DELETE of the row whose key column holds `key`.
    void remove(int keyColumn, const QVariant& key);

private:
    class TextPool;
    QList<QVariant> rowFrom(const SqliteStatement& statement, TextPool* texts = nullptr) const;

    QString m_owner;
    QString m_table;
    QString m_select;
    SqliteDatabase* m_database = nullptr;
    QStringList m_columnNames;
    QList<ColumnAffinity> m_affinities;
    // Each set of columns' statement, prepared once; owned by the connection.
    QHash<QList<int>, SqliteStatement*> m_updates;
    QHash<QList<int>, SqliteStatement*> m_inserts;
    SqliteStatement* m_readBack = nullptr;
};

} // namespace ostrik
