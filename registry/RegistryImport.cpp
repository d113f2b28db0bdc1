#include "RegistryImport.h"

#include "CellText.h"
#include "Csv.h"
#include "Failure.h"
#include "MacText.h"
#include "RegisteredValues.h"
#include "RegistryKeys.h"
#include "Sqlite.h"
#include "Values.h"
#include "Workbook.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

namespace ostrik {

using sheets::SheetPlace;
using sheets::SheetRecord;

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

// A value quoted in an error: at most QuotedLength characters of it, so that a long
// value gives a short line.
constexpr qsizetype QuotedLength = 80;

QString quoted(const QString& text)
{
    if (text.size() <= QuotedLength)
        return u'"' + text + u'"';
    qsizetype end = QuotedLength;
    if (text[end - 1].isHighSurrogate())
        --end;
    return u'"' + text.left(end) + QStringLiteral("\u2026\" (%1 characters)").arg(text.size());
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
    QList<int> untitled;      // the fields (from 0) without a title: they must be empty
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

// The errors of one file, added to the import's list. A fault of the whole file takes
// back the file's errors found before it and stands alone.
class ErrorList
{
public:
    ErrorList(QList<ImportError>& errors, QString file)
        : m_errors(errors)
        , m_file(std::move(file))
        , m_first(errors.size())
    {
    }

    void setSheet(const QString& sheet) { m_sheet = sheet; }
    const QString& sheet() const { return m_sheet; }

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

    void addFileFault(const QString& text)
    {
        m_errors.resize(m_first);
        m_sheet.clear(); // the fault is the file's, whichever sheet was being read
        add({}, 0, {}, text);
    }

private:
    QList<ImportError>& m_errors;
    QString m_file;
    QString m_sheet;
    qsizetype m_first;
};

std::optional<ColumnMap> readHeader(const SheetPlace& headerPlace, const QStringList& header,
                                    std::span<const ImportColumn> columns, std::span<const char* const> ignoredTitles,
                                    ErrorList& errors)
{
    ColumnMap map{QList<int>(qsizetype(columns.size()), -1), header, {}};
    bool good = true;
    for (qsizetype field = 0; field < header.size(); ++field) {
        const QString title = header[field].trimmed();
        if (title.isEmpty()) {
            map.untitled.append(int(field)); // an empty column a spreadsheet saved along
            continue;
        }
        const auto known = std::find_if(columns.begin(), columns.end(),
                                        [&](const ImportColumn& column) { return matchesTitle(title, column); });
        if (known != columns.end()) {
            int& place = map.fieldOfColumn[known - columns.begin()];
            if (place != -1) {
                errors.add(headerPlace, int(field) + 1, map.titles,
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
            errors.add(headerPlace, int(field) + 1, map.titles, QStringLiteral("unknown column %1").arg(quoted(title)));
            good = false;
        }
    }
    if (map.fieldOfColumn[0] == -1) {
        errors.add(headerPlace, 0, {}, QStringLiteral("the file has no %1 column").arg(QLatin1String(columns[0].key)));
        good = false;
    }
    if (columns.size() > 1 && columns[1].check == Check::ModbusNo && map.fieldOfColumn[1] == -1) {
        errors.add(headerPlace, 0, {}, QStringLiteral("the file has no %1 column").arg(QLatin1String(columns[1].key)));
        good = false;
    }
    map.countValueColumns(columns);
    return good ? std::optional(map) : std::nullopt;
}

// One file's rows as they are read: its header mapped to the import's columns, then
// each well-formed record handed to `take` and dropped. Nothing of a file whose header
// is wrong is checked further.
class FileRows : public sheets::SheetRowSink
{
public:
    using Take = std::function<void(const SheetRecord&, const ColumnMap&, ErrorList&)>;

    FileRows(QList<ImportError>& errors, const QString& file, std::span<const ImportColumn> columns,
             std::span<const char* const> ignoredTitles, Take take)
        : m_errors(errors, file)
        , m_columns(columns)
        , m_ignoredTitles(ignoredTitles)
        , m_take(std::move(take))
    {
    }

    void sheetChosen(const QString& sheet) override { m_errors.setSheet(sheet); }

    void header(const SheetPlace& place, QStringList titles) override
    {
        m_headerRead = true;
        m_map = readHeader(place, titles, m_columns, m_ignoredTitles, m_errors);
    }

    void record(SheetRecord record) override
    {
        if (!m_map || m_fileFault)
            return;
        if (record.fields.size() != m_map->titles.size()) {
            m_errors.add(record.place, 0, {},
                         QStringLiteral("%1 fields where the header has %2").arg(record.fields.size()).arg(m_map->titles.size()));
            return;
        }
        bool good = true;
        for (const int field : std::as_const(m_map->untitled)) {
            if (!record.fields[field].isEmpty()) {
                m_errors.add(record.place, field + 1, {},
                             QStringLiteral("the cell holds a value, but its column has no title"));
                good = false;
            }
        }
        if (good)
            m_take(record, *m_map, m_errors);
    }

    void fault(sheets::SheetFault fault) override
    {
        if (fault.place.row == 0) {
            m_fileFault = true;
            m_errors.addFileFault(fault.text);
        } else if (!m_headerRead) { // in the header, or in the rows above it
            m_faultBeforeHeader = true;
            m_errors.add(fault.place, fault.field, {}, fault.text);
        } else if (m_map && !m_fileFault) {
            m_errors.add(fault.place, fault.field, m_map->titles, fault.text);
        }
    }

    // After the last row: a file without a header is an error of its own.
    void finish()
    {
        if (m_headerRead || m_fileFault || m_faultBeforeHeader)
            return;
        m_errors.add({}, 0, {},
                     !m_errors.sheet().isEmpty()
                         ? QStringLiteral("the sheet %1 holds no header row (it is empty)").arg(m_errors.sheet())
                         : QStringLiteral("the file holds no header line"));
    }

private:
    ErrorList m_errors;
    std::span<const ImportColumn> m_columns;
    std::span<const char* const> m_ignoredTitles;
    Take m_take;
    std::optional<ColumnMap> m_map;
    bool m_headerRead = false;
    bool m_fileFault = false;
    bool m_faultBeforeHeader = false;
};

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
        return isDottedIpv4(text) ? QString() : QStringLiteral("%1 is not a dotted IPv4 address").arg(quoted(text));
    case Check::Port:
        return isWholeNumber(text) && text.toInt() >= 1 && text.toInt() <= LargestPort
            ? QString()
            : QStringLiteral("the TCP port %1 is not a whole number from 1 to 65535").arg(quoted(text));
    case Check::Serial:
        return parseSerialParams(text)
            ? QString()
            : QStringLiteral("%1 is not a serial parameter text such as 9600,8,N,1").arg(quoted(text));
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

// Why a text cannot be stored as it is written; empty when it can. A character no
// spreadsheet file can hold (XML cannot) is refused rather than dropped: control
// characters other than tab and line breaks, U+FFFE, U+FFFF, half of a surrogate pair.
QString characterFault(const QString& text)
{
    const qsizetype at = sheets::firstUnwritableCharacter(text);
    if (at < 0)
        return {};
    return QStringLiteral("the text holds the character U+%1 (character %2), which the registry does not take: "
                          "control characters other than tab and line breaks, U+FFFE, U+FFFF and half of a "
                          "surrogate pair cannot be kept in a spreadsheet file")
        .arg(QString::number(uint(text[at].unicode()), 16).toUpper().rightJustified(4, u'0'))
        .arg(at + 1);
}

QStringList valueColumns(std::span<const ImportColumn> columns)
{
    QStringList names;
    for (const ImportColumn& column : columns) {
        if (*column.column)
            names.append(QLatin1String(column.column));
    }
    return names;
}

// The value a cell stores in its column, as the register dialog would store it.
QVariant storedValue(const QString& text, const QString& column, const RegistryKeys& keys)
{
    const ColumnAffinity affinity = keys.affinity(column);
    // A text is stored exactly as the file writes it, blanks at its end included: its
    // length and characters were checked, so nothing of it is ever cut. (The register
    // dialog leaves blanks at the end off what is typed; a file is not typed.)
    const bool storedAsItIs = affinity != ColumnAffinity::Integer && !text.isEmpty();
    return storedAsItIs ? QVariant(text) : prepareForStore(text, affinity, column).boundValue;
}

// The values of a row's value columns: what is written and what the report shows.
// `existing` is null for a row to add. False when a cell holds no value of its kind.
bool planValues(const SheetRecord& record, const ColumnMap& map, std::span<const ImportColumn> columns,
                const RegisteredRow* existing, const RegistryKeys& keys, ErrorList& errors, RowChange& row)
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
        QString fault = lengthFault(text);
        if (fault.isEmpty())
            fault = characterFault(text);
        if (fault.isEmpty())
            fault = valueFault(text, column.check);
        if (!fault.isEmpty()) {
            errors.add(record.place, field + 1, map.titles, fault);
            good = false;
            continue;
        }
        const QVariant value = storedValue(text, columnName, keys);
        if (existing) {
            const QString after = shownText(value);
            if (after == before)
                continue;
            row.fields.append({sharedText(column.key), before, after});
        }
        row.writes.append({columnName, value});
    }
    return good;
}

// An analyzer's key: its converter's MAC address (in normal form, 48 bits) and its number.
quint64 analyzerKey(const QString& mac, int modbusNo)
{
    return macNumber(mac) << 8 | quint64(modbusNo);
}

std::optional<QString> macOfRecord(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
{
    const int field = map.fieldOfColumn[0];
    const QString text = cellText(record, field, Check::Mac);
    if (const std::optional<QString> mac = normalMacText(text))
        return mac;
    errors.add(record.place, field + 1, map.titles,
               text.isEmpty() ? QStringLiteral("the MAC address is empty")
                              : QStringLiteral("%1 is not a MAC address such as 00-1A-2B-3C-4D-5E").arg(quoted(text)));
    return std::nullopt;
}

std::optional<int> modbusNoOfRecord(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
{
    const int field = map.fieldOfColumn[1];
    const QString text = cellText(record, field, Check::ModbusNo);
    if (const int number = isWholeNumber(text) ? text.toInt() : 0; number >= 1 && number <= LargestModbusNo)
        return number;
    errors.add(record.place, field + 1, map.titles,
               QStringLiteral("the MODBUS number %1 is not a whole number from 1 to 247").arg(quoted(text)));
    return std::nullopt;
}

// Keeps every row of an import: the window's review shows them all before anything is
// written. Removals come first, as the plan lists them.
class PlanCollector : public ImportRowSink
{
public:
    void row(RowChange row) override
    {
        (row.action == RowAction::Remove ? m_removals : m_rows).append(std::move(row));
    }

    ChangePlan take()
    {
        ChangePlan plan;
        plan.rows = std::move(m_removals);
        plan.rows.reserve(plan.rows.size() + m_rows.size());
        std::move(m_rows.begin(), m_rows.end(), std::back_inserter(plan.rows));
        return plan;
    }

private:
    QList<RowChange> m_removals;
    QList<RowChange> m_rows;
};

// Checks the files as they are read, row by row, handing each sound row on at once
// until the first error; after it the rows are only checked, so that every error is told.
class ImportPlanner
{
public:
    ImportPlanner(SqliteDatabase& database, const ImportRequest& request, ImportRowSink& sink)
        : m_request(request)
        , m_sink(sink)
        , m_keys(database, valueColumns(ConverterColumns), valueColumns(AnalyzerColumns))
    {
    }

    QList<ImportError> run()
    {
        // Both files are read ahead from the start: a workbook's XML is read on threads of
        // its own while the rows before are checked and written.
        QList<sheets::SheetFile> files;
        if (m_request.converters)
            files.append({m_request.converters->bytes, {m_request.converters->sheet, QStringLiteral("converters")}});
        if (m_request.analyzers)
            files.append({m_request.analyzers->bytes, {m_request.analyzers->sheet, QStringLiteral("analyzers")}});
        sheets::SheetReadAhead reading(files);
        qsizetype file = 0;
        if (m_request.converters)
            readFile(reading, file++, m_request.converters->name, ConverterColumns, IgnoredConverterTitles,
                     [this](const SheetRecord& record, const ColumnMap& map, ErrorList& errors) {
                         takeConverter(record, map, errors);
                     });
        if (m_request.analyzers) {
            readFile(reading, file++, m_request.analyzers->name, AnalyzerColumns, IgnoredAnalyzerTitles,
                     [this](const SheetRecord& record, const ColumnMap& map, ErrorList& errors) {
                         takeAnalyzer(record, map, errors);
                     });
            if (m_request.removeMissing)
                planRemovals();
        }
        return m_errors;
    }

private:
    void readFile(sheets::SheetReadAhead& reading, qsizetype file, const QString& name,
                  std::span<const ImportColumn> columns, std::span<const char* const> ignoredTitles, FileRows::Take take)
    {
        FileRows rows(m_errors, name, columns, ignoredTitles, std::move(take));
        reading.readRows(file, rows);
        rows.finish();
    }

    void hand(RowChange&& row)
    {
        if (m_errors.isEmpty())
            m_sink.row(std::move(row));
    }

    void takeConverter(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
    {
        const std::optional<QString> mac = macOfRecord(record, map, errors);
        const quint64 number = mac ? macNumber(*mac) : 0;
        if (mac) {
            if (const auto earlier = m_lineOfMac.constFind(number); earlier != m_lineOfMac.constEnd()) {
                errors.add(record.place, map.fieldOfColumn[0] + 1, map.titles,
                           QStringLiteral("the MAC address %1 is also on %2").arg(*mac, earlier->text()));
                checkValuesOnly(record, map, ConverterColumns, errors);
                return;
            }
        }
        if (!mac) {
            checkValuesOnly(record, map, ConverterColumns, errors);
            return;
        }
        m_lineOfMac.insert(number, record.place);
        const std::optional<qint64> id = m_keys.converterId(number);
        const std::optional<RegisteredRow> existing
            = id ? std::optional(m_keys.row(RegistryTable::Converter, *id)) : std::nullopt;
        RowChange row;
        row.writes.reserve(map.valueColumns);
        row.table = RegistryTable::Converter;
        row.mac = *mac;
        row.rowId = id.value_or(0);
        if (!planValues(record, map, ConverterColumns, existing ? &*existing : nullptr, m_keys, errors, row))
            return;
        row.action = !existing ? RowAction::Add : row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
        hand(std::move(row));
    }

    void takeAnalyzer(const SheetRecord& record, const ColumnMap& map, ErrorList& errors)
    {
        const std::optional<QString> mac = macOfRecord(record, map, errors);
        const std::optional<int> number = modbusNoOfRecord(record, map, errors);
        if (!mac || !number)
            return; // the other values are free text
        const quint64 key = analyzerKey(*mac, *number);
        if (const auto earlier = m_lineOfAnalyzer.constFind(key); earlier != m_lineOfAnalyzer.constEnd()) {
            errors.add(record.place, map.fieldOfColumn[1] + 1, map.titles,
                       QStringLiteral("the analyzer %1 #%2 is also on %3").arg(*mac).arg(*number).arg(earlier->text()));
            return;
        }
        m_lineOfAnalyzer.insert(key, record.place);
        const quint64 macKey = key >> 8;
        const std::optional<qint64> converterId = m_keys.converterId(macKey);
        if (!converterId && !m_lineOfMac.contains(macKey)) {
            errors.add(record.place, map.fieldOfColumn[0] + 1, map.titles, missingConverterText(*mac));
            return;
        }
        if (!m_convertersSeen.contains(macKey)) {
            m_convertersSeen.insert(macKey);
            m_convertersNamed.append(*mac);
        }
        const std::optional<qint64> id = converterId ? m_keys.analyzerId(*converterId, *number) : std::nullopt;
        const std::optional<RegisteredRow> existing = id ? std::optional(m_keys.row(RegistryTable::Analyzer, *id)) : std::nullopt;
        RowChange row;
        row.writes.reserve(map.valueColumns); // MODBUSNo among them
        row.table = RegistryTable::Analyzer;
        row.mac = *mac;
        row.modbusNo = *number;
        row.rowId = id.value_or(0);
        row.converterId = converterId.value_or(0);
        if (!existing)
            row.writes.append({sharedText(AnalyzerColumns[1].column), *number});
        if (!planValues(record, map, AnalyzerColumns, existing ? &*existing : nullptr, m_keys, errors, row))
            return;
        row.action = !existing ? RowAction::Add : row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
        hand(std::move(row));
    }

    // The checks of a row that is not imported (its key is wrong), so that its other
    // errors are told too.
    void checkValuesOnly(const SheetRecord& record, const ColumnMap& map, std::span<const ImportColumn> columns,
                         ErrorList& errors)
    {
        RowChange ignored;
        planValues(record, map, columns, nullptr, m_keys, errors, ignored);
    }

    QString missingConverterText(const QString& mac) const
    {
        if (m_request.converters)
            return QStringLiteral("the converter %1 is neither in %2 nor in the registry").arg(mac, m_request.converters->name);
        return QStringLiteral("the converter %1 is not in the registry").arg(mac);
    }

    // The analyzers of the converters the file names that it does not list.
    void planRemovals()
    {
        for (const QString& mac : std::as_const(m_convertersNamed)) {
            const std::optional<qint64> converterId = m_keys.converterId(macNumber(mac));
            if (!converterId)
                continue;
            for (const auto& [number, id] : m_keys.analyzersOf(*converterId)) {
                if (!m_lineOfAnalyzer.contains(analyzerKey(mac, number)))
                    hand(removal(mac, *converterId, number, id));
            }
        }
    }

    RowChange removal(const QString& mac, qint64 converterId, int number, qint64 id)
    {
        RowChange row;
        row.action = RowAction::Remove;
        row.table = RegistryTable::Analyzer;
        row.mac = mac;
        row.modbusNo = number;
        row.rowId = id;
        row.converterId = converterId;
        // A second row of the same number shows no values: an import names only the first.
        if (m_keys.analyzerId(converterId, number) == id) {
            const RegisteredRow removed = m_keys.row(RegistryTable::Analyzer, id);
            for (const ImportColumn& column : std::span(AnalyzerColumns).subspan(2)) {
                const QString before = shownText(removed.value(QString::fromLatin1(column.column)));
                if (!before.isEmpty())
                    row.fields.append({QLatin1String(column.key), before, QString()});
            }
        }
        return row;
    }

    const ImportRequest& m_request;
    ImportRowSink& m_sink;
    RegistryKeys m_keys;
    QList<ImportError> m_errors;
    QHash<quint64, SheetPlace> m_lineOfMac;      // by macNumber()
    QHash<quint64, SheetPlace> m_lineOfAnalyzer; // by analyzerKey()
    QList<QString> m_convertersNamed;            // in the order the analyzer file first names them
    QSet<quint64> m_convertersSeen;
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
    int parts = 0;
    for (qsizetype start = 0; start <= text.size(); ++parts) {
        qsizetype end = text.indexOf(u'.', start);
        if (end < 0)
            end = text.size();
        const QStringView part = text.sliced(start, end - start);
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        if (!std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return false;
        if (part.toInt() > 255)
            return false;
        start = end + 1;
    }
    return parts == 4;
}

QList<ImportError> streamImport(SqliteDatabase& database, const ImportRequest& request, ImportRowSink& sink)
{
    return ImportPlanner(database, request, sink).run();
}

ImportPlan planImport(SqliteDatabase& database, const ImportRequest& request)
{
    PlanCollector collector;
    ImportPlan plan;
    plan.errors = streamImport(database, request, collector);
    if (plan.errors.isEmpty())
        plan.changes = collector.take();
    return plan;
}

} // namespace ostrik
