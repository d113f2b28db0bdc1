/*
 * Turns scan results into bytes for output in two stages. resultSheet and comparisonSheet build a
 * Sheet of columns and rows of QVariant cells, and renderSheet hands that sheet to the table, CSV
 * or JSON writer. The stages meet in the type a cell holds: an invalid QVariant means null, an Int
 * is a number, and lists and maps are laid out by each writer in its own way. Cells belong to
 * columns by position alone, so a builder must append both in the same order and under the same
 * conditions.
 */
#include "ScanOutput.h"

#include "Csv.h"
#include "TerminalText.h"

#include <algorithm>

namespace ostrik::scan {

namespace {

// An empty string still makes a valid cell, so JSON shows "" for it and null for nullCell;
// cellText gives an empty text for both.
QVariant textCell(const QString& value)
{
    return QVariant(value);
}

QVariant nullCell()
{
    return {};
}

// A port is a number in every output; one that is not known is null.
QVariant portCell(const QString& text)
{
    bool isNumber = false;
    // "4001" becomes the Int 4001. Text that does not parse as an int stays as text, and only an
    // empty one becomes null.
    const int port = text.toInt(&isNumber);
    if (isNumber)
        return port;
    return text.isEmpty() ? nullCell() : textCell(text);
}

// Null both when no configuration was read and when the read ended in any status but Connected.
// The pointer refers to the configuration held by `found`, so it must not outlive it.
const ConfigRead* connectedConfig(const ConverterFound& found)
{
    return found.config && found.config->status == ConfigStatus::Connected ? &*found.config : nullptr;
}

// How the read ended; for a converter in an address conflict, that conflict, whatever
// its own read gave (its values are still shown when its own reply came).
QVariant statusCell(const ConverterFound& found)
{
    if (!found.config)
        return nullCell();
    // conflictsNotNamed is tested too, because a conflict can be counted there while the list is
    // empty.
    return textCell(found.conflicts.isEmpty() && found.conflictsNotNamed == 0 ? statusText(found.config->status)
                                                                              : addressConflictText());
}

// `listSeparator` applies to string lists only; the items of a QVariantList are joined by spaces
// whatever is passed.
QString cellText(const QVariant& cell, const QString& listSeparator)
{
    if (!cell.isValid())
        return {};
    if (cell.metaType().id() == QMetaType::QStringList)
        return cell.toStringList().join(listSeparator);
    if (cell.metaType().id() == QMetaType::QVariantList) {
        // Numbers, or records such as an identification: separated by spaces.
        QStringList items;
        for (const QVariant& item : cell.toList()) {
            if (item.metaType().id() == QMetaType::QVariantMap) {
                const QVariantMap record = item.toMap();
                // Unit 1, vendor A, product B and revision C give "1:A/B/C"; a missing key leaves
                // its place empty. The four texts go into one arg() call, so a "%2" inside a
                // vendor's name is not itself replaced.
                items.append(QStringLiteral("%1:%2/%3/%4")
                                 .arg(record.value(QStringLiteral("unit")).toString(),
                                      record.value(QStringLiteral("vendor")).toString(),
                                      record.value(QStringLiteral("product")).toString(),
                                      record.value(QStringLiteral("revision")).toString()));
            } else {
                items.append(item.toString());
            }
        }
        return items.join(u' ');
    }
    return cell.toString();
}

// A text from the network (a device name) that a spreadsheet would take for a formula
// is written so that it reads as text; numbers stay numbers.
QString csvCellText(const QVariant& cell)
{
    if (!cell.isValid())
        return {};
    switch (cell.metaType().id()) {
    case QMetaType::Int:
        return cell.toString();
    // Each item is guarded before the join, so the later items are covered as well as the one that
    // starts the cell.
    case QMetaType::QStringList: {
        QStringList items;
        for (const QString& item : cell.toStringList())
            items.append(spreadsheetSafe(item));
        return items.join(u';');
    }
    case QMetaType::QVariantList: // MODBUS numbers, or identification records
        return spreadsheetSafe(cellText(cell, QStringLiteral(";")));
    default:
        return spreadsheetSafe(cell.toString());
    }
}

// Width is counted in terminal columns, not in characters. A text already wider than `width` comes
// back unchanged.
QString paddedTo(const QString& text, int width)
{
    return text + QString(std::max(0, width - displayWidth(text)), u' ');
}

// JSON string contents: what JSON requires escaped, and what a terminal would act on
// or hide, as \uHHHH (a code point beyond the BMP as its surrogate pair).
QString jsonString(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Each `continue` in this switch goes on with the for loop, past the code below; only
        // characters without a short escape reach `default`.
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // A high surrogate directly followed by a low one is taken as one code point of two units.
        // A lone surrogate is tested by its own value as a single unit.
        const bool pair = c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(c, value[i + 1]) : c.unicode();
        const qsizetype units = pair ? 2 : 1;
        if (isUnsafeOnTerminal(codePoint)) {
            for (qsizetype k = 0; k < units; ++k)
                out += QStringLiteral("\\u%1").arg(value[i + k].unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += value.sliced(i, units);
        }
        // The loop's own ++i steps over one unit; this adds the second one of a pair.
        i += units - 1;
    }
    out += u'"';
    return out;
}

QString jsonValue(const QVariant& cell);

// Calls itself for list items and record members, so nested values follow the same rules. A type
// without a case here is written as a quoted string: a cell holding a double would need its own
// case to come out as a number.
QString jsonValue(const QVariant& cell)
{
    if (!cell.isValid())
        return QStringLiteral("null");
    switch (cell.metaType().id()) {
    case QMetaType::Int:
        return QString::number(cell.toInt());
    case QMetaType::QStringList: {
        QStringList items;
        for (const QString& item : cell.toStringList())
            items.append(jsonString(item));
        return u'[' + items.join(u',') + u']';
    }
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& item : cell.toList())
            items.append(jsonValue(item));
        return u'[' + items.join(u',') + u']';
    }
    case QMetaType::QVariantMap: {
        // The keys of a record in the order the output documents them.
        const QVariantMap record = cell.toMap();
        QStringList members;
        // QVariantMap iterates its keys sorted, which would put "product" first, hence this fixed
        // list. A key not listed here is dropped, and a listed one the record lacks is left out.
        for (const char* key : {"unit", "vendor", "product", "revision"}) {
            if (record.contains(QLatin1String(key)))
                members.append(jsonString(QLatin1String(key)) + u':' + jsonValue(record.value(QLatin1String(key))));
        }
        return u'{' + members.join(u',') + u'}';
    }
    default:
        return jsonString(cell.toString());
    }
}

} // namespace

Sheet resultSheet(const QList<ConverterFound>& found, bool withConfig)
{
    Sheet sheet;
    sheet.columns = {{"mac", "MAC"}, {"ip", "IP address"}, {"name", "Name"}};
    if (withConfig) {
        sheet.columns += {{"status", "Status"},
                          {"config_name", "Config name"},
                          {"dhcp", "DHCP"},
                          {"port", "Port"},
                          {"serial", "Serial"}};
    }
    sheet.columns.append(OutputColumn{"conflict", "Conflict"});
    for (const ConverterFound& converter : found) {
        QVariantList row{textCell(converter.mac), textCell(converter.ip), textCell(converter.deviceName)};
        if (withConfig) {
            row.append(statusCell(converter));
            // Both branches append four cells, so that "conflict" stays under its own column: with
            // the configuration a row has 3 + 5 + 1 = 9 cells, without it 4.
            if (const ConfigRead* config = connectedConfig(converter))
                row += {textCell(config->deviceName), config->dhcp, config->port, textCell(config->serialParams)};
            else
                row += {nullCell(), nullCell(), nullCell(), nullCell()};
        }
        row.append(conflictItems(converter));
        sheet.rows.append(row);
    }
    return sheet;
}

Sheet comparisonSheet(const QList<ComparisonLine>& lines, bool withConfig)
{
    Sheet sheet;
    sheet.columns = {{"result", "Result"},         {"mac", "MAC"},
                     {"fields", "Differs in"},     {"ip_reg", "IP Reg."},
                     {"ip_act", "IP Act."},        {"name_reg", "Name Reg."},
                     {"name_act", "Name Act."},    {"port_reg", "Port Reg."},
                     {"port_act", "Port Act."},    {"serial_reg", "Serial Reg."},
                     {"serial_act", "Serial Act."}};
    if (withConfig)
        sheet.columns.append(OutputColumn{"status", "Status"});
    sheet.columns.append(OutputColumn{"conflict", "Conflict"});

    for (const ComparisonLine& line : lines) {
        QStringList fields;
        for (ComparedField field : line.differing)
            fields.append(fieldKey(field));

        // Takes a pointer to member rather than a value, so that line.entry is read only after the
        // test that there is one.
        const auto registered = [&line](QString ConverterValues::*value) {
            return line.entry ? textCell(line.entry->registered.*value) : nullCell();
        };
        // The default values used when nothing was found never show: `seen` and `read` turn them
        // into null cells.
        const ConverterValues actual = line.found ? actualValues(*line.found) : ConverterValues{};
        const bool configRead = line.found && connectedConfig(*line.found);
        const auto seen = [&](const QString& value) { return line.found ? textCell(value) : nullCell(); };
        // Address and name are known as soon as a converter is found, but port and serial
        // parameters only after a connected configuration read, hence two helpers.
        const auto read = [&](const QString& value) { return configRead ? textCell(value) : nullCell(); };
        const auto registeredPort = [&] { return line.entry ? portCell(line.entry->registered.port) : nullCell(); };

        // These eleven cells match the eleven fixed columns above one for one; change both
        // together.
        QVariantList row{textCell(verdictText(line.verdict)),
                         textCell(line.mac),
                         fields,
                         registered(&ConverterValues::ip),
                         seen(actual.ip),
                         registered(&ConverterValues::deviceName),
                         seen(actual.deviceName),
                         registeredPort(),
                         configRead ? portCell(actual.port) : nullCell(),
                         registered(&ConverterValues::serialParams),
                         read(actual.serialParams)};
        if (withConfig)
            row.append(line.found ? statusCell(*line.found) : nullCell());
        // A line without a found converter gets an empty list, not null, so JSON has an array in
        // this column in either case.
        row.append(line.found ? QVariant(conflictItems(*line.found)) : QVariant(QStringList()));
        sheet.rows.append(row);
    }
    return sheet;
}

QByteArray tableText(const Sheet& sheet)
{
    QList<QStringList> lines;
    QStringList header;
    for (const OutputColumn& column : sheet.columns)
        header.append(column.title);
    // The header is measured with the rows, so a title longer than its values sets the column's
    // width.
    lines.append(header);
    for (const QVariantList& row : sheet.rows) {
        QStringList cells;
        // Escaping comes before measuring, since it can change how wide a text is.
        for (const QVariant& cell : row)
            cells.append(escapedForTerminal(cellText(cell, QStringLiteral(", "))));
        lines.append(cells);
    }

    // One width for each column; a row with more cells than there are columns would index past the
    // end.
    QList<int> widths(sheet.columns.size(), 0);
    for (const QStringList& line : lines) {
        for (qsizetype i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(line[i]));
    }

    QString out;
    for (const QStringList& line : lines) {
        QString text;
        // The last cell is not padded. If it is empty, the two blanks after the cell before it
        // would remain, and the loop below removes them.
        for (qsizetype i = 0; i < line.size(); ++i)
            text += i + 1 < line.size() ? paddedTo(line[i], widths[i]) + QLatin1String("  ") : line[i];
        // No blanks at the end of a line, whatever the last column holds.
        while (text.endsWith(u' '))
            text.chop(1);
        out += text + u'\n';
    }
    return out.toUtf8();
}

QByteArray csvText(const Sheet& sheet, bool toTerminal)
{
    QList<QStringList> records;
    QStringList header;
    // CSV and JSON use the column's key, the table its title, so rewording a title leaves these
    // two formats unchanged.
    for (const OutputColumn& column : sheet.columns)
        header.append(column.key);
    records.append(header);
    for (const QVariantList& row : sheet.rows) {
        QStringList fields;
        for (const QVariant& cell : row) {
            const QString field = csvCellText(cell);
            // Escaped only for a terminal; otherwise the field keeps its characters as csvCellText
            // gave them.
            fields.append(toTerminal ? escapedForTerminal(field) : field);
        }
        records.append(fields);
    }
    return csvDocument(records);
}

QByteArray jsonText(const Sheet& sheet)
{
    // Without this an empty sheet would come out as "[" and "]" on two lines.
    if (sheet.rows.isEmpty())
        return QByteArrayLiteral("[]\n");
    QString out = QStringLiteral("[\n");
    for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
        QStringList members;
        // value(i) gives an invalid QVariant past the end of a short row, which is written as
        // null.
        for (qsizetype i = 0; i < sheet.columns.size(); ++i)
            members.append(jsonString(sheet.columns[i].key) + u':' + jsonValue(sheet.rows[r].value(i)));
        out += QLatin1String("  {") + members.join(u',') + u'}';
        out += r + 1 < sheet.rows.size() ? QLatin1String(",\n") : QLatin1String("\n");
    }
    out += QLatin1String("]\n");
    return out.toUtf8();
}

// `toTerminal` matters to CSV alone, because the table and JSON writers escape whatever the
// destination. A new format needs a case here: falling out of the switch is undefined behaviour.
QByteArray renderSheet(const Sheet& sheet, OutputFormat format, bool toTerminal)
{
    switch (format) {
    case OutputFormat::Table:
        return tableText(sheet);
    case OutputFormat::Csv:
        return csvText(sheet, toTerminal);
    case OutputFormat::Json:
        return jsonText(sheet);
    }
    Q_UNREACHABLE();
}

} // namespace ostrik::scan
