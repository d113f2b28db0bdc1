#include "RegistryImport.h"

#include "Csv.h"
#include "Failure.h"
#include "MacText.h"
#include "RegisteredValues.h"
#include "Sqlite.h"
#include "Values.h"
#include "Workbook.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <span>

namespace ostrik {

using sheets::SheetPlace;
using sheets::SheetRecord;
using sheets::SheetTable;

namespace {

constexpr int LargestPort = 65535;
constexpr int LargestModbusNo = 247;

enum class Check { Mac, ModbusNo, Ip, Port, Serial, Text };

// A column an import takes: its plain key, the registry column it fills and the
// titles the window's CSV export gives it.
struct ImportColumn
{
    const char* key;
    const char* column; // empty for the key columns, which are not written as values
    Check check;
    std::array<const char*, 2> titles;
};

constexpr std::array<ImportColumn, 5> ConverterColumns{{
    {"mac", "", Check::Mac, {"Mac Address", nullptr}},
    {"ip", "IPAddressReg", Check::Ip, {"IP Addr.Reg.", nullptr}},
    {"name", "DeviceNameReg", Check::Text, {"Dev.Name Reg.", nullptr}},
    {"port", "PortReg", Check::Port, {"Port R.", nullptr}},
    {"serial", "MODBUSParReg", Check::Serial, {"Param.Reg.", nullptr}},
}};

// The converter grids' other columns: actual values and what the tool itself keeps.
constexpr std::array<const char*, 8> IgnoredConverterTitles{
    "ID", "DHCP", "Status", "Dev.Name Act.", "IP Addr.Act.", "Param.Act.", "Port A.", "Analyzer #",
};

constexpr std::array<ImportColumn, 5> AnalyzerColumns{{
    {"converter_mac", "", Check::Mac, {nullptr, nullptr}},
    {"modbus_no", "MODBUSNo", Check::ModbusNo, {"MODBUS#", nullptr}},
    {"name", "AnalyzerName", Check::Text, {"Analyzer", nullptr}},
    {"ctrf", "CTRFReg", Check::Text, {"CTRF R.", nullptr}},
    {"description", "Description", Check::Text, {"Description", nullptr}},
}};

// The analyzer grid's other columns: its converter's name, the actual CTRF, the status.
constexpr std::array<const char*, 4> IgnoredAnalyzerTitles{"ID", "Converter", "CTRF A.", "Status"};

// A column's name or key (one of the texts of the tables above) as a QString made
// once, so that the rows of a large import share one text rather than each making its own.
const QString& sharedText(const char* latin1)
{
    static const QHash<const char*, QString> texts = [] {
        QHash<const char*, QString> made;
        for (const auto* columns : {&ConverterColumns, &AnalyzerColumns}) {
            for (const ImportColumn& column : *columns) {
                made.insert(column.key, QString::fromLatin1(column.key));
                made.insert(column.column, QString::fromLatin1(column.column));
            }
        }
        return made;
    }();
    return texts.find(latin1).value();
}

bool matchesTitle(const QString& title, const ImportColumn& column)
{
    if (title.compare(QLatin1String(column.key), Qt::CaseInsensitive) == 0)
        return true;
    return std::any_of(column.titles.begin(), column.titles.end(), [&](const char* known) {
        return known && title.compare(QLatin1String(known), Qt::CaseInsensitive) == 0;
    });
}

// Where each of a table's columns sits in a file, read from its header.
struct ColumnMap
{
    QList<int> fieldOfColumn; // per ImportColumn: the field (from 0), or -1 when missing
    QStringList titles;       // the header as written
    int valueColumns = 0;     // the columns present that hold values rather than keys

    void countValueColumns(std::span<const ImportColumn> columns)
    {
        valueColumns = 0;
        for (std::size_t index = 0; index < columns.size(); ++index) {
            if (*columns[index].column && fieldOfColumn[qsizetype(index)] >= 0)
                ++valueColumns;
        }
    }
};

class ErrorList
{
public:
    ErrorList(QList<ImportError>& errors, QString file, QString sheet)
        : m_errors(errors)
        , m_file(std::move(file))
        , m_sheet(std::move(sheet))
    {
    }

    void add(const SheetPlace& place, int field, const QStringList& titles, const QString& text)
    {
        const QString title = field > 0 && field <= titles.size() ? titles[field - 1].trimmed() : QString();
        if (place.inWorkbook() || place.row == 0) {
            m_errors.append({m_file, place.row, field, title, text, m_sheet});
            return;
        }
        const bool plainLine = place.row == place.firstLine && place.lastLine == place.firstLine;
        m_errors.append({m_file, place.firstLine, field, title, text, m_sheet, plainLine ? 0 : place.row,
                         plainLine ? 0 : place.lastLine});
    }

private:
    QList<ImportError>& m_errors;
    QString m_file;
    QString m_sheet;
};

// A fault of the whole file (its encoding, a workbook that cannot be read) is its
// only error: nothing else of it is read.
bool hasFileFault(const SheetTable& table, ErrorList& errors)
{
    for (const sheets::SheetFault& fault : table.faults) {
        if (fault.place.row == 0) {
            errors.add({}, 0, {}, fault.text);
            return true;
        }
    }
    return false;
}

std::optional<ColumnMap> readHeader(const SheetTable& table, std::span<const ImportColumn> columns,
                                    std::span<const char* const> ignoredTitles, ErrorList& errors)
{
    ColumnMap map{QList<int>(qsizetype(columns.size()), -1), table.header};
    if (table.headerPlace.row == 0) {
        errors.add({}, 0, {},
                   table.isWorkbook() ? QStringLiteral("the sheet %1 holds no header row (it is empty)").arg(table.sheet)
                                      : QStringLiteral("the file holds no header line"));
        return std::nullopt;
    }
    bool good = true;
    for (qsizetype field = 0; field < table.header.size(); ++field) {
        const QString title = table.header[field].trimmed();
        const auto known = std::find_if(columns.begin(), columns.end(),
                                        [&](const ImportColumn& column) { return matchesTitle(title, column); });
        if (known != columns.end()) {
            int& place = map.fieldOfColumn[known - columns.begin()];
            if (place != -1) {
                errors.add(table.headerPlace, int(field) + 1, map.titles,
                           QStringLiteral("the column %1 is also column %2").arg(QLatin1String(known->key)).arg(place + 1));
                good = false;
            }
            place = int(field);
            continue;
        }
        const bool ignored = std::any_of(ignoredTitles.begin(), ignoredTitles.end(), [&](const char* ignoredTitle) {
            return title.compare(QLatin1String(ignoredTitle), Qt::CaseInsensitive) == 0;
        });
        if (!ignored) {
            errors.add(table.headerPlace, int(field) + 1, map.titles,
                       QStringLiteral("unknown column \"%1\"").arg(title));
            good = false;
        }
    }
    if (map.fieldOfColumn[0] == -1) {
        errors.add(table.headerPlace, 0, {}, QStringLiteral("the file has no %1 column").arg(QLatin1String(columns[0].key)));
        good = false;
    }
    if (columns.size() > 1 && columns[1].check == Check::ModbusNo && map.fieldOfColumn[1] == -1) {
        errors.add(table.headerPlace, 0, {}, QStringLiteral("the file has no %1 column").arg(QLatin1String(columns[1].key)));
        good = false;
    }
    map.countValueColumns(columns);
    return good ? std::optional(map) : std::nullopt;
}

// The records whose number of fields matches the header; the others are errors.
QList<const SheetRecord*> wellFormedRecords(const SheetTable& table, ErrorList& errors)
{
    for (const sheets::SheetFault& fault : table.faults)
        errors.add(fault.place, fault.field, table.header, fault.text);
    QList<const SheetRecord*> records;
    for (const SheetRecord& record : table.records) {
        if (record.fields.size() != table.header.size()) {
            errors.add(record.place, 0, {},
                       QStringLiteral("%1 fields where the header has %2").arg(record.fields.size()).arg(table.header.size()));
            continue;
        }
        records.append(&record);
    }
    return records;
}

bool isWholeNumber(QStringView text)
{
    return !text.isEmpty() && text.size() <= 9
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The cell's text as the import takes it: a formula's protecting apostrophe taken off,
// and, for values that are not free text, blanks around it too.
QString cellText(const SheetRecord& record, int field, Check check)
{
    const QString& cell = record.fields[field];
    const QString text = cell.startsWith(u'\'') ? fromSpreadsheetSafe(cell) : cell;
    return check == Check::Text ? text : text.trimmed();
}

// Why the text is no value of its kind; empty when it is one. An empty text is a value
// (it empties the registered value).
QString valueFault(const QString& text, Check check)
{
    if (text.isEmpty())
        return {};
    switch (check) {
    case Check::Ip:
        return isDottedIpv4(text) ? QString() : QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(text);
    case Check::Port:
        return isWholeNumber(text) && text.toInt() >= 1 && text.toInt() <= LargestPort
            ? QString()
            : QStringLiteral("the TCP port \"%1\" is not a whole number from 1 to 65535").arg(text);
    case Check::Serial:
        return parseSerialParams(text) ? QString()
                                       : QStringLiteral("\"%1\" is not a serial parameter text such as 9600,8,N,1").arg(text);
    case Check::Mac:
    case Check::ModbusNo:
    case Check::Text:
        break;
    }
    return {};
}

// Why a text cannot be stored whole; empty when it can. The registry's texts hold at
// most MaxTextLength UTF-16 units: a longer text is refused, never cut.
QString lengthFault(const QString& text)
{
    if (text.size() <= MaxTextLength)
        return {};
    const qsizetype characters
        = text.size() - std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
    if (characters == text.size())
        return QStringLiteral("the text is %1 characters long; a registry text holds at most %2").arg(characters).arg(MaxTextLength);
    return QStringLiteral("the text is %1 characters long (%2 UTF-16 code units); a registry text holds at most %3 "
                          "UTF-16 code units")
        .arg(characters)
        .arg(text.size())
        .arg(MaxTextLength);
}

// A registry row's registered values, in the order of its table's columns (a list
// rather than a table of its own per row: a registry of 60,000 rows is read whole).
struct RegistryRow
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

// What the registry holds now, read once: converters by MAC text, analyzers by their
// converter's row and their MODBUS number, and how the columns store values.
struct RegistrySnapshot
{
    QHash<QString, RegistryRow> converters;                  // by MAC in normal form
    QHash<QPair<qint64, int>, RegistryRow> analyzers;        // by (ConverterID, MODBUSNo)
    QHash<qint64, QList<QPair<int, qint64>>> analyzersOf;    // ConverterID -> (MODBUSNo, ID), in ID order
    QHash<QString, ColumnAffinity> affinities;               // by registry column
    QStringList converterColumns;                            // the registered values read, by name
    QStringList analyzerColumns;
};

QString selectList(std::span<const ImportColumn> columns)
{
    QStringList names;
    for (const ImportColumn& column : columns) {
        if (*column.column)
            names.append(QLatin1String(column.column));
    }
    return names.join(QLatin1String(", "));
}

void readConverters(SqliteDatabase& database, RegistrySnapshot& snapshot)
{
    SqliteStatement statement(database,
                              QStringLiteral("select ID, MacAddress, %1 from converter order by ID").arg(selectList(ConverterColumns)));
    for (int column = 2; column < statement.columnCount(); ++column) {
        snapshot.affinities.insert(statement.columnName(column), affinityOfDeclaredType(statement.columnDeclaredType(column)));
        snapshot.converterColumns.append(statement.columnName(column));
    }
    while (statement.step()) {
        RegistryRow row{statement.columnValue(0).toLongLong(), &snapshot.converterColumns, {}};
        const QString stored = shownText(statement.columnValue(1));
        row.values.reserve(statement.columnCount() - 2);
        for (int column = 2; column < statement.columnCount(); ++column)
            row.values.append(statement.columnValue(column));
        // The first row of a MAC is the one the window's look-up finds.
        const QString mac = normalMacText(stored).value_or(stored);
        if (!snapshot.converters.contains(mac))
            snapshot.converters.insert(mac, row);
    }
}

void readAnalyzers(SqliteDatabase& database, RegistrySnapshot& snapshot)
{
    SqliteStatement statement(
        database, QStringLiteral("select ID, ConverterID, %1 from analyzer order by ID").arg(selectList(AnalyzerColumns)));
    for (int column = 2; column < statement.columnCount(); ++column) {
        snapshot.affinities.insert(statement.columnName(column), affinityOfDeclaredType(statement.columnDeclaredType(column)));
        snapshot.analyzerColumns.append(statement.columnName(column));
    }
    while (statement.step()) {
        RegistryRow row{statement.columnValue(0).toLongLong(), &snapshot.analyzerColumns, {}};
        const qint64 converterId = statement.columnValue(1).toLongLong();
        row.values.reserve(statement.columnCount() - 2);
        for (int column = 2; column < statement.columnCount(); ++column)
            row.values.append(statement.columnValue(column));
        const QVariant number = row.value(u"MODBUSNo");
        if (!holdsInteger(number))
            continue; // no MODBUS number an import could name
        const QPair<qint64, int> key{converterId, int(number.toLongLong())};
        snapshot.analyzersOf[converterId].append({key.second, row.id});
        if (!snapshot.analyzers.contains(key))
            snapshot.analyzers.insert(key, row);
    }
}

// The value a cell stores in its column, as the register dialog would store it.
QVariant storedValue(const QString& text, const QString& column, const RegistrySnapshot& snapshot)
{
    const ColumnAffinity affinity = snapshot.affinities.value(column, ColumnAffinity::Text);
    // Most texts are stored as they are: none of the cuts applies to them.
    const bool storedAsItIs = affinity != ColumnAffinity::Integer && !text.isEmpty() && text.size() <= MaxTextLength
        && text.back().unicode() > 32 && !text.contains(QChar(u'\0'));
    return storedAsItIs ? QVariant(text) : prepareForStore(text, affinity, column).boundValue;
}

// The values of a row's value columns: what is written and what the report shows.
// `existing` is null for a row to add. False when a cell holds no value of its kind.
bool planValues(const SheetRecord& record, const ColumnMap& map, std::span<const ImportColumn> columns,
                const RegistryRow* existing, const RegistrySnapshot& snapshot, ErrorList& errors, RowChange& row)
{
    bool good = true;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const ImportColumn& column = columns[index];
        const int field = map.fieldOfColumn[qsizetype(index)];
        if (field < 0 || column.check == Check::Mac || column.check == Check::ModbusNo)
            continue;
        const QString& columnName = sharedText(column.column);
        const QString text = cellText(record, field, column.check);
        const QString before = existing ? shownText(existing->value(columnName)) : QString();
        // A value the registry already holds is taken as it is, even one that no
        // check would pass, so that an exported file always imports unchanged.
        if (existing && text == before)
            continue;
        if (const QString fault = lengthFault(text).isEmpty() ? valueFault(text, column.check) : lengthFault(text);
            !fault.isEmpty()) {
            errors.add(record.place, field + 1, map.titles, fault);
            good = false;
            continue;
        }
        const QVariant value = storedValue(text, columnName, snapshot);
        const QString after = shownText(value);
        if (existing && after == before)
            continue;
        if (existing)
            row.fields.append({sharedText(column.key), before, after});
        row.writes.append({columnName, value});
    }
    return good;
}

// An analyzer's key: its converter's MAC address (in normal form, 48 bits) and its number.
quint64 analyzerKey(const QString& mac, int modbusNo)
{
    quint64 key = 0;
    for (QChar c : mac) {
        if (c != u'-')
            key = key << 4 | quint64(c >= u'A' ? c.unicode() - u'A' + 10 : c.unicode() - u'0');
    }
    return key << 8 | quint64(modbusNo);
}

std::optional<QString> macOfRecord(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
{
    const int field = map.fieldOfColumn[0];
    const QString text = cellText(record, field, Check::Mac);
    if (const std::optional<QString> mac = normalMacText(text))
        return mac;
    errors.add(record.place, field + 1, map.titles,
               text.isEmpty() ? QStringLiteral("the MAC address is empty")
                              : QStringLiteral("\"%1\" is not a MAC address such as 00-1A-2B-3C-4D-5E").arg(text));
    return std::nullopt;
}

std::optional<int> modbusNoOfRecord(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
{
    const int field = map.fieldOfColumn[1];
    const QString text = cellText(record, field, Check::ModbusNo);
    if (isWholeNumber(text) && text.toInt() >= 1 && text.toInt() <= LargestModbusNo)
        return text.toInt();
    errors.add(record.place, field + 1, map.titles,
               QStringLiteral("the MODBUS number \"%1\" is not a whole number from 1 to 247").arg(text));
    return std::nullopt;
}

class ImportPlanner
{
public:
    ImportPlanner(SqliteDatabase& database, const ImportRequest& request)
        : m_request(request)
    {
        readConverters(database, m_snapshot);
        readAnalyzers(database, m_snapshot);
    }

    ImportPlan plan()
    {
        if (m_request.converters)
            planConverters(*m_request.converters);
        if (m_request.analyzers)
            planAnalyzers(*m_request.analyzers);
        ImportPlan plan;
        plan.errors = m_errors;
        if (m_errors.isEmpty()) {
            plan.changes.rows = std::move(m_removals);
            plan.changes.rows.reserve(plan.changes.rows.size() + m_converterRows.size() + m_analyzerRows.size());
            std::move(m_converterRows.begin(), m_converterRows.end(), std::back_inserter(plan.changes.rows));
            std::move(m_analyzerRows.begin(), m_analyzerRows.end(), std::back_inserter(plan.changes.rows));
        }
        return plan;
    }

private:
    void planConverters(const ImportFile& file)
    {
        const SheetTable table = sheets::readSheetTable(file.bytes, {file.sheet, QStringLiteral("converters")});
        ErrorList errors(m_errors, file.name, table.sheet);
        if (hasFileFault(table, errors))
            return;
        const std::optional<ColumnMap> map = readHeader(table, ConverterColumns, IgnoredConverterTitles, errors);
        if (!map)
            return;
        QHash<QString, const SheetRecord*> lineOfMac;
        const QList<const SheetRecord*> records = wellFormedRecords(table, errors);
        m_converterRows.reserve(records.size());
        lineOfMac.reserve(records.size());
        for (const SheetRecord* record : records) {
            const std::optional<QString> mac = macOfRecord(*record, *map, errors);
            if (mac) {
                if (const auto earlier = lineOfMac.constFind(*mac); earlier != lineOfMac.constEnd())
                    errors.add(record->place, map->fieldOfColumn[0] + 1, map->titles,
                               QStringLiteral("the MAC address %1 is also on %2").arg(*mac, (*earlier)->place.text()));
            }
            if (!mac || lineOfMac.contains(*mac)) {
                checkValuesOnly(*record, *map, ConverterColumns, errors);
                continue;
            }
            lineOfMac.insert(*mac, record);
            m_macsInFile.insert(*mac);
            const auto existing = m_snapshot.converters.constFind(*mac);
            const bool known = existing != m_snapshot.converters.constEnd();
            RowChange row;
            row.writes.reserve(map->valueColumns);
            row.table = RegistryTable::Converter;
            row.mac = *mac;
            row.rowId = known ? existing->id : 0;
            if (!planValues(*record, *map, ConverterColumns, known ? &*existing : nullptr, m_snapshot, errors, row))
                continue;
            row.action = !known ? RowAction::Add : row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
            m_converterRows.append(std::move(row));
        }
    }

    void planAnalyzers(const ImportFile& file)
    {
        const SheetTable table = sheets::readSheetTable(file.bytes, {file.sheet, QStringLiteral("analyzers")});
        ErrorList errors(m_errors, file.name, table.sheet);
        if (hasFileFault(table, errors))
            return;
        const std::optional<ColumnMap> map = readHeader(table, AnalyzerColumns, IgnoredAnalyzerTitles, errors);
        if (!map)
            return;
        QHash<quint64, const SheetRecord*> lineOfAnalyzer; // by analyzerKey()
        QList<QString> convertersNamed; // in the order the file first names them
        QSet<QString> convertersSeen;
        const QList<const SheetRecord*> records = wellFormedRecords(table, errors);
        m_analyzerRows.reserve(records.size());
        lineOfAnalyzer.reserve(records.size());
        for (const SheetRecord* record : records) {
            const std::optional<QString> mac = macOfRecord(*record, *map, errors);
            const std::optional<int> number = modbusNoOfRecord(*record, *map, errors);
            if (!mac || !number)
                continue; // the other values are free text
            const quint64 key = analyzerKey(*mac, *number);
            if (const auto earlier = lineOfAnalyzer.constFind(key); earlier != lineOfAnalyzer.constEnd()) {
                errors.add(record->place, map->fieldOfColumn[1] + 1, map->titles,
                           QStringLiteral("the analyzer %1 #%2 is also on %3").arg(*mac).arg(*number).arg((*earlier)->place.text()));
                continue;
            }
            lineOfAnalyzer.insert(key, record);
            const auto converter = m_snapshot.converters.constFind(*mac);
            const bool converterKnown = converter != m_snapshot.converters.constEnd();
            if (!converterKnown && !m_macsInFile.contains(*mac)) {
                errors.add(record->place, map->fieldOfColumn[0] + 1, map->titles, missingConverterText(*mac));
                continue;
            }
            if (!convertersSeen.contains(*mac)) {
                convertersSeen.insert(*mac);
                convertersNamed.append(*mac);
            }
            const RegistryRow* existing = nullptr;
            if (converterKnown) {
                const auto found = m_snapshot.analyzers.constFind({converter->id, *number});
                if (found != m_snapshot.analyzers.constEnd())
                    existing = &*found;
            }
            RowChange row;
            row.writes.reserve(map->valueColumns); // MODBUSNo among them
            row.table = RegistryTable::Analyzer;
            row.mac = *mac;
            row.modbusNo = *number;
            row.rowId = existing ? existing->id : 0;
            row.converterId = converterKnown ? converter->id : 0;
            if (!existing)
                row.writes.append({sharedText(AnalyzerColumns[1].column), *number});
            if (!planValues(*record, *map, AnalyzerColumns, existing, m_snapshot, errors, row))
                continue;
            row.action = !existing ? RowAction::Add : row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
            m_analyzerRows.append(std::move(row));
        }
        if (m_request.removeMissing)
            planRemovals(convertersNamed, lineOfAnalyzer);
    }

    // The checks of a row that is not imported (its key is wrong), so that its other
    // errors are told too.
    void checkValuesOnly(const SheetRecord& record, const ColumnMap& map, std::span<const ImportColumn> columns,
                         ErrorList& errors)
    {
        RowChange ignored;
        planValues(record, map, columns, nullptr, m_snapshot, errors, ignored);
    }

    QString missingConverterText(const QString& mac) const
    {
        if (m_request.converters)
            return QStringLiteral("the converter %1 is neither in %2 nor in the registry").arg(mac, m_request.converters->name);
        return QStringLiteral("the converter %1 is not in the registry").arg(mac);
    }

    void planRemovals(const QList<QString>& convertersNamed, const QHash<quint64, const SheetRecord*>& listed)
    {
        for (const QString& mac : convertersNamed) {
            const auto converter = m_snapshot.converters.constFind(mac);
            if (converter == m_snapshot.converters.constEnd())
                continue;
            for (const auto& [number, id] : m_snapshot.analyzersOf.value(converter->id)) {
                if (listed.contains(analyzerKey(mac, number)))
                    continue;
                RowChange row;
                row.action = RowAction::Remove;
                row.table = RegistryTable::Analyzer;
                row.mac = mac;
                row.modbusNo = number;
                row.rowId = id;
                row.converterId = converter->id;
                const RegistryRow& removed = m_snapshot.analyzers.value({converter->id, number});
                if (removed.id == id) {
                    for (const ImportColumn& column : std::span(AnalyzerColumns).subspan(2)) {
                        const QString before = shownText(removed.value(QString::fromLatin1(column.column)));
                        if (!before.isEmpty())
                            row.fields.append({QLatin1String(column.key), before, QString()});
                    }
                }
                m_removals.append(std::move(row));
            }
        }
    }

    const ImportRequest& m_request;
    RegistrySnapshot m_snapshot;
    QList<ImportError> m_errors;
    QSet<QString> m_macsInFile;
    QList<RowChange> m_removals;
    QList<RowChange> m_converterRows;
    QList<RowChange> m_analyzerRows;
};

} // namespace

QString ImportError::message() const
{
    const QString where = sheet.isEmpty() ? file : QStringLiteral("%1, sheet %2").arg(file, sheet);
    if (line == 0)
        return QStringLiteral("%1: %2").arg(where, text);
    QString place = !sheet.isEmpty() ? QStringLiteral("row %1").arg(line)
        : row == 0                   ? QStringLiteral("line %1").arg(line)
                                     : SheetPlace{row, line, lastLine == 0 ? line : lastLine}.text();
    if (column > 0) {
        place += !sheet.isEmpty() ? QStringLiteral(", column %1").arg(sheets::columnLetters(column))
                                  : QStringLiteral(", column %1").arg(column);
        if (!columnTitle.isEmpty())
            place += QStringLiteral(" (%1)").arg(columnTitle);
    }
    return QStringLiteral("%1%2 %3: %4").arg(where, sheet.isEmpty() ? QString() : QStringLiteral(","), place, text);
}

ImportFile importFileAt(const QString& path, const QString& sheet)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {path, file.readAll(), sheet};
}

bool isDottedIpv4(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](QStringView part) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        if (!std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return false;
        return part.toInt() <= 255;
    });
}

ImportPlan planImport(SqliteDatabase& database, const ImportRequest& request)
{
    return ImportPlanner(database, request).plan();
}

} // namespace ostrik
