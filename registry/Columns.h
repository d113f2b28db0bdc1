#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

// The registry's columns, named once. The rest of the tool names a column by these
// enumerations; a view resolves them to the positions of its file's columns when it
// opens. A file may hold more columns: the views carry those along untouched.
namespace ostrik {

// The columns of table `converter` that the tool uses.
enum class ConverterColumn {
    ID,
    MacAddress,
    DeviceNameReg,
    DeviceNameAct,
    IPAddressReg,
    IPAddressAct,
    DHCPAct,
    MODBUSParReg,
    MODBUSParAct,
    PortReg,
    PortAct,
    MODBUSDisc,
    Status,
};

// The analyzer view's columns: the analyzer's own, then the registered name of its
// converter that the view's join adds.
enum class AnalyzerColumn {
    ID,
    ConverterID,
    AnalyzerName,
    MODBUSNo,
    CTRFReg,
    CTRFAct,
    Description,
    DeviceNameReg,
};

template <typename Column>
struct ColumnNames;

template <>
struct ColumnNames<ConverterColumn>
{
    static constexpr std::array<const char*, 13> names{
        "ID",           "MacAddress",   "DeviceNameReg", "DeviceNameAct", "IPAddressReg", "IPAddressAct", "DHCPAct",
        "MODBUSParReg", "MODBUSParAct", "PortReg",       "PortAct",       "MODBUSDisc",   "Status",
    };
};

template <>
struct ColumnNames<AnalyzerColumn>
{
    static constexpr std::array<const char*, 8> names{
        "ID", "ConverterID", "AnalyzerName", "MODBUSNo", "CTRFReg", "CTRFAct", "Description", "DeviceNameReg",
    };
};

// The column's name in the file.
template <typename Column>
QString columnName(Column column)
{
    return QString::fromLatin1(ColumnNames<Column>::names[std::size_t(column)]);
}

// Where a column of that name sits among a result's column names; -1 when it is not
// there. SQLite's names are case-insensitive; an exact match wins, then the first.
int columnIndexIn(const QStringList& names, const QString& name);

// The positions of the named columns in one file's result, found once when a view opens.
template <typename Column>
class ColumnPositions
{
public:
    ColumnPositions() { m_positions.fill(-1); }

    explicit ColumnPositions(const QStringList& resultColumns)
    {
        for (std::size_t column = 0; column < m_positions.size(); ++column)
            m_positions[column] = columnIndexIn(resultColumns, columnName(Column(column)));
    }

    // -1 for a column the file lacks.
    int operator[](Column column) const { return m_positions[std::size_t(column)]; }

private:
    std::array<int, ColumnNames<Column>::names.size()> m_positions;
};

} // namespace ostrik
