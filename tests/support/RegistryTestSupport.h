#pragma once

// Helpers shared by the registry tests: registry files, statement logs and a model
// mirror that replays the model's signals.

#include "ConverterView.h"
#include "Failure.h"
#include "Sqlite.h"
#include "data.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace ostrik::testing {

// The listed converter rows as SQL: each entry is "ID, MacAddress, IPAddressAct" values.
inline QString converterRows(const QStringList& rows)
{
    QString sql;
    for (const QString& row : rows)
        sql += QStringLiteral("insert into converter (ID, MacAddress, IPAddressAct) values (%1);\n").arg(row);
    return sql;
}

inline QList<QVariantList> queryConnection(SqliteDatabase& database, const QString& sql)
{
    SqliteStatement statement(database, sql);
    QList<QVariantList> rows;
    while (statement.step()) {
        QVariantList row;
        for (int column = 0; column < statement.columnCount(); ++column)
            row.append(statement.columnValue(column));
        rows.append(row);
    }
    return rows;
}

// A registry connected and with both views open. The reset is left out unless asked
// for, so that the rows keep the actual values the test put in.
struct Registry
{
    enum Start { WithoutReset, WithReset };

    explicit Registry(const QString& path, Start start = WithoutReset)
        : tdm(std::make_unique<TDM>())
    {
        tdm->connectTo(path);
        if (start == WithReset)
            tdm->runReset();
        tdm->openViews();
    }

    ConverterView& converters() { return tdm->converters(); }
    SqliteDatabase& database() { return tdm->database(); }

    // Rows of a query on the registry's own connection (the file is locked to it).
    QList<QVariantList> query(const QString& sql) { return queryConnection(database(), sql); }

    QVariant queryValue(const QString& sql)
    {
        const QList<QVariantList> rows = query(sql);
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }

    std::unique_ptr<TDM> tdm;
};

// Every statement the connection runs, as written and with its bound values.
class StatementLog
{
public:
    explicit StatementLog(SqliteDatabase& database)
        : m_handle(database.handle())
    {
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    ~StatementLog() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }

    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    QStringList texts;    // as prepared; trigger steps show as "-- TRIGGER ..." comments
    QStringList expanded; // with the bound values in place

    // The statements the tool sent itself, without the steps of triggers.
    QStringList sent() const
    {
        QStringList own;
        for (const QString& text : texts) {
            if (!text.startsWith(QLatin1String("--")))
                own.append(text);
        }
        return own;
    }

    void clear()
    {
        texts.clear();
        expanded.clear();
    }

private:
    static int record(unsigned, void* context, void* statement, void* text)
    {
        auto* log = static_cast<StatementLog*>(context);
        log->texts.append(QString::fromUtf8(static_cast<const char*>(text)));
        char* withValues = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        log->expanded.append(QString::fromUtf8(withValues));
        sqlite3_free(withValues);
        return 0;
    }

    sqlite3* m_handle;
};

// Replays a model's row signals on a copy of its cells; a signal that is missing or
// wrong leaves the copy different from what the model then shows.
class ModelMirror : public QObject
{
public:
    explicit ModelMirror(QAbstractItemModel& model)
        : m_model(model)
    {
        m_rows = readRows(0, model.rowCount() - 1);
        connect(&model, &QAbstractItemModel::modelReset, this,
                [this] { m_rows = readRows(0, m_model.rowCount() - 1); });
        connect(&model, &QAbstractItemModel::layoutChanged, this,
                [this] { m_rows = readRows(0, m_model.rowCount() - 1); });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            const QList<QVariantList> inserted = readRows(first, last);
            for (int i = 0; i < inserted.size(); ++i)
                m_rows.insert(first + i, inserted[i]);
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { m_rows.remove(first, last - first + 1); });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                    QList<QVariantList> moving = m_rows.mid(first, last - first + 1);
                    m_rows.remove(first, last - first + 1);
                    const int at = destination > first ? destination - int(moving.size()) : destination;
                    for (int i = 0; i < moving.size(); ++i)
                        m_rows.insert(at + i, moving[i]);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                        for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
                            m_rows[row][column] = m_model.data(m_model.index(row, column));
                    }
                });
    }

    bool matchesModel() const { return m_rows == readRows(0, m_model.rowCount() - 1); }

private:
    QList<QVariantList> readRows(int first, int last) const
    {
        QList<QVariantList> rows;
        for (int row = first; row <= last; ++row) {
            QVariantList cells;
            for (int column = 0; column < m_model.columnCount(); ++column)
                cells.append(m_model.data(m_model.index(row, column)));
            rows.append(cells);
        }
        return rows;
    }

    QAbstractItemModel& m_model;
    QList<QVariantList> m_rows;
};

// One column of the live rows in their current order; null shows as "<null>".
inline QStringList liveColumn(const ConverterView& view, ConverterColumn column)
{
    QStringList values;
    for (int row = 0; row < view.rowCount(); ++row) {
        const QVariant value = view.value(row, column);
        values.append(value.isValid() ? value.toString() : QStringLiteral("<null>"));
    }
    return values;
}

inline QString failureText(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Failure& failure) {
        return failure.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace ostrik::testing
