#pragma once

#include "RegistryChanges.h"
#include "Values.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// The keys of the registry's rows, read once and kept compactly: converters by their MAC
// address, analyzers by their converter's row and their MODBUS number. A row's
// registered values are read by its ID when an import needs them, so that a registry
// of many thousand rows is never held whole.
namespace ostrik {

class SqliteDatabase;
class SqliteStatement;

// A MAC address in normal form ("00-1A-2B-3C-4D-5E") as a 48-bit number.
quint64 macNumber(QStringView normalMac);

// A row's registered values, by the names of its table's value columns.
struct RegisteredRow
{
    qint64 id = 0;
    const QStringList* columns = nullptr; // the names of `values`, shared by the table's rows
    QVariantList values;

    QVariant value(QStringView column) const
    {
        const qsizetype index = columns ? columns->indexOf(column) : -1;
        return index >= 0 ? values[index] : QVariant();
    }
};

class RegistryKeys
{
public:
    // Reads the keys; `converterColumns` and `analyzerColumns` name the registered values
    // row() reads. Throws Failure with the engine's message.
    RegistryKeys(SqliteDatabase& database, QStringList converterColumns, QStringList analyzerColumns);

    // The first converter row (by ID) of the MAC address.
    std::optional<qint64> converterId(quint64 mac) const;
    // The first analyzer row (by ID) of the converter's row and MODBUS number.
    std::optional<qint64> analyzerId(qint64 converterId, int modbusNo) const;
    // The analyzers of a converter row that have a MODBUS number: (MODBUSNo, ID), by ID.
    QList<QPair<int, qint64>> analyzersOf(qint64 converterId) const;

    // The registered values of a row as the file holds them now.
    RegisteredRow row(RegistryTable table, qint64 id);
    // How a value column stores values.
    ColumnAffinity affinity(const QString& column) const { return m_affinities.value(column, ColumnAffinity::Text); }

private:
    struct ConverterKey
    {
        quint64 mac;
        qint64 id;
    };
    struct AnalyzerKey
    {
        qint64 converterId;
        qint64 id;
        int modbusNo;
    };

    void readConverterKeys();
    void readAnalyzerKeys();
    void readAffinities(const QString& table, const QStringList& columns);

    SqliteDatabase& m_database;
    QStringList m_converterColumns;
    QStringList m_analyzerColumns;
    SqliteStatement* m_converterSelect = nullptr; // kept by the connection's statement cache
    SqliteStatement* m_analyzerSelect = nullptr;
    std::vector<ConverterKey> m_converters; // by MAC, then ID
    std::vector<AnalyzerKey> m_analyzers;   // by converter row, then ID
    QHash<QString, ColumnAffinity> m_affinities;
};

} // namespace ostrik
