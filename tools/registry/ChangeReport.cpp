/*
 * Turns row changes into one report text (table, CSV or JSON) without keeping the rows. Each row
 * given to add() is counted, then rendered at once into one of two buffers, removed rows apart
 * from the others. writeTo() makes the head from the counts reached so far and hands on head,
 * removed rows, other rows and tail, so it belongs after the last add() and
 * noteIncompleteSearches(). The JSON is joined from pieces of text: the head's open array, the
 * rows' indent, the separators and the tail have to fit one another.
 */
#include "ChangeReport.h"

#include "Csv.h"
#include "RegisteredValues.h"
#include "RegistryExport.h"
#include "TerminalText.h"
#include "Utf8Bytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <algorithm>
#include <string>

namespace ostrik::registrytool {

namespace {

// A character a terminal shows as it is, which needs no escape.
bool isTerminalPlain(QChar c)
{
    // A backslash counts as not plain although a terminal shows it, so a text that holds one goes
    // to the escaper instead of being copied. So does a text with a letter outside ASCII.
    return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\';
}

// The text with whatever a terminal would act on escaped; most texts hold nothing of
// the kind and are taken as they are.
QString terminalSafe(const QString& text)
{
    const bool plain = std::all_of(text.cbegin(), text.cend(), isTerminalPlain);
    return plain ? text : scan::escapedForTerminal(text);
}

const char* actionWord(RowAction action)
{
    switch (action) {
    case RowAction::Remove:
        return "removed";
    case RowAction::Add:
        return "added";
    case RowAction::Change:
        return "changed";
    case RowAction::Unchanged:
        break;
    }
    return "unchanged";
}

QString actionName(RowAction action)
{
    return QString::fromLatin1(actionWord(action));
}

// The text as UTF-8 with whatever a terminal would act on escaped; most texts are plain
// ASCII and are copied as they are, without a QString made on the way.
void appendTerminalSafe(std::string& line, QStringView text)
{
    // Where this text begins in the line. When a character in the middle turns out not to be
    // plain, the part already copied is cut off again and the escaper gets the whole text, so
    // nothing stands twice.
    const std::size_t start = line.size();
    for (QChar c : text) {
        if (!isTerminalPlain(c)) {
            line.resize(start);
            appendUtf8(line, scan::escapedForTerminal(text));
            return;
        }
        // One UTF-16 unit is one UTF-8 byte here, since isTerminalPlain() lets only values below
        // 0x7F through.
        line += char(c.unicode());
    }
}

// A value in a table line: always quoted, never a raw control character.
void appendQuoted(std::string& line, QStringView text)
{
    line += '"';
    appendTerminalSafe(line, text);
    line += '"';
}

// An added row's values as shownFields() tells them, straight from what it writes: most
// rows of a large import are added ones.
void appendAddedValues(std::string& line, const RowChange& row, ColumnKeys& keys)
{
    bool first = true;
    for (const auto& [column, value] : row.writes) {
        const QString& key = keys.keyOf(row.table, column);
        // A column without a plain key is not told, nor is an empty value below. A row with
        // nothing else to tell ends after its mac or number, without a colon.
        if (key.isEmpty())
            continue;
        // The cast reads the QString inside the variant and is valid only because the type was
        // checked first; a value of another type goes through shownText().
        const QString text = value.metaType().id() == QMetaType::QString
            ? *static_cast<const QString*>(value.constData())
            : shownText(value);
        if (text.isEmpty())
            continue;
        line += first ? ": " : ", ";
        first = false;
        appendUtf8(line, key);
        line += ' ';
        appendQuoted(line, text);
    }
}

// "added converter 00-1A-2B-3C-4D-5E: ip "10.0.0.5", ..." (a line for every row of a
// large import: made as UTF-8 in one buffer that is used again for the next line).
void appendTableLine(std::string& line, const RowChange& row, ColumnKeys& keys)
{
    line += actionWord(row.action);
    line += row.table == RegistryTable::Converter ? " converter " : " analyzer ";
    appendUtf8(line, row.mac);
    // The mac alone does not tell one analyzer of a converter from another, so the number follows:
    // "added analyzer 00-1A-2B-3C-4D-5E #7".
    if (row.table == RegistryTable::Analyzer) {
        line += " #";
        line += std::to_string(row.modbusNo);
    }
    if (row.action == RowAction::Add) {
        appendAddedValues(line, row, keys);
    } else {
        const QList<FieldChange> fields = row.shownFields();
        for (qsizetype index = 0; index < fields.size(); ++index) {
            const FieldChange& field = fields[index];
            line += index == 0 ? ": " : ", ";
            appendUtf8(line, field.key);
            line += ' ';
            appendQuoted(line, field.before);
            // A removed row has no new value to show: its field ends as name "a", where a changed
            // one reads name "a" -> "b".
            if (row.action == RowAction::Remove)
                continue;
            line += " -> ";
            appendQuoted(line, field.after);
        }
    }
    line += '\n';
}

QString csvLines(const RowChange& row, bool toTerminal)
{
    // The spreadsheet form is made first and the terminal escaping goes over its result, so
    // whatever the first step puts in is escaped too. A file gets the first step only.
    const auto cell = [&](const QString& text) {
        const QString safe = spreadsheetSafe(text);
        return toTerminal ? terminalSafe(safe) : safe;
    };
    // The four cells that every record of the row repeats. A converter gets an empty number
    // instead of a missing one, so the seven columns of the head in writeTo() stay aligned.
    const QStringList key{actionName(row.action), tableName(row.table), row.mac,
                          row.table == RegistryTable::Analyzer ? QString::number(row.modbusNo) : QString()};
    const QList<FieldChange> fields = row.shownFields();
    QString text;
    // A row without shown fields still gets one record, with three empty cells; otherwise it would
    // be in no line at all. A row with three fields gives three records.
    if (fields.isEmpty())
        text += csvRecord(key + QStringList{QString(), QString(), QString()});
    for (const FieldChange& field : fields)
        text += csvRecord(key + QStringList{field.key, cell(field.before), cell(field.after)});
    return text;
}

QJsonObject jsonRow(const RowChange& row)
{
    QJsonArray fields;
    for (const FieldChange& field : row.shownFields())
        fields.append(QJsonObject{{QStringLiteral("field"), field.key},
                                  {QStringLiteral("old"), field.before},
                                  {QStringLiteral("new"), field.after}});
    // "modbus_no" is null for a converter, not absent, so all row objects have the same keys.
    return QJsonObject{
        {QStringLiteral("action"), actionName(row.action)},
        {QStringLiteral("table"), tableName(row.table)},
        {QStringLiteral("mac"), row.mac},
        {QStringLiteral("modbus_no"), row.table == RegistryTable::Analyzer ? QJsonValue(row.modbusNo) : QJsonValue()},
        {QStringLiteral("fields"), fields},
    };
}

// A document's text as an element of the report's "rows": every line indented twice.
QByteArray indentedAsRow(const QByteArray& text)
{
    // The rows are elements of an array inside the report object, two levels of four spaces deep.
    // The reserve adds those eight for each line: three lines need 24 bytes more.
    QByteArray indented;
    indented.reserve(text.size() + text.count('\n') * 8);
    for (const QByteArray& line : text.trimmed().split('\n'))
        indented += "        " + line + '\n';
    // Without its last newline the row can be followed directly by ",\n" or by the tail, which
    // brings its own.
    indented.chop(1);
    return indented;
}

QJsonObject jsonCounts(const ChangeCounts& counts)
{
    return QJsonObject{{QStringLiteral("added"), counts.added},
                       {QStringLiteral("changed"), counts.changed},
                       {QStringLiteral("unchanged"), counts.unchanged},
                       {QStringLiteral("removed"), counts.removed}};
}

} // namespace

const QString& ColumnKeys::keyOf(RegistryTable table, const QString& column)
{
    // Address and size are compared, not the characters. An equal text stored elsewhere is
    // therefore a miss, which costs a lookup and another entry but gives the same key.
    for (const Known& known : m_known) {
        if (known.table == table && known.column.constData() == column.constData()
            && known.column.size() == column.size())
            return known.key;
    }
    // At 16 entries the one added first goes, however often it was used. The reference returned
    // may dangle after the next call, so a caller has to be done with the key by then.
    if (m_known.size() == 16)
        m_known.removeFirst();
    m_known.append({table, column, keyOfColumn(table, column)}); // the copy keeps the data alive
    return m_known.constLast().key;
}

ChangeReportWriter::ChangeReportWriter(ReportSettings settings)
    : m_settings(std::move(settings))
{
}

ChangeCounts& ChangeReportWriter::countsOf(RegistryTable table)
{
    return table == RegistryTable::Converter ? m_converters : m_analyzers;
}

void ChangeReportWriter::add(const RowChange& row)
{
    // Counted before either early return, so the head's numbers include unchanged rows and those
    // left out of the list.
    countsOf(row.table).count(row.action);
    if (row.action == RowAction::Unchanged)
        return; // only counted
    const bool shortened = m_settings.format == ReportFormat::Table && m_settings.toTerminal && !m_settings.verbose;
    const Kind kind{row.table, row.action};
    // The old count is compared: rows one to ten see 0 to 9 and are listed, the eleventh sees 10.
    // Of 13 added converters, 3 are left out. When nothing is shortened, neither map is touched
    // and tail() has no kind to tell.
    if (shortened && m_listedOfKind[kind]++ >= TerminalRowsOfEachKind) {
        ++m_leftOutOfKind[kind];
        return;
    }
    SpillBuffer& rows = row.action == RowAction::Remove ? m_removedRows : m_otherRows;
    if (m_settings.format == ReportFormat::Table) {
        m_line.clear();
        appendTableLine(m_line, row, m_columnKeys);
        rows.append(QByteArrayView(m_line.data(), qsizetype(m_line.size())));
        return;
    }
    // The separator goes before a row, never after it, so each buffer holds a list without a
    // trailing comma. writeTo() puts in the one between the two buffers.
    if (m_settings.format == ReportFormat::Json && !rows.isEmpty())
        rows.append(",\n");
    rows.append(rowText(row));
}

void ChangeReportWriter::noteIncompleteSearches(const QList<IncompleteSearch>& searches)
{
    // Even an empty list sets the optional, and jsonHead() writes the key whenever it is set.
    m_searches = searches;
}

QByteArray ChangeReportWriter::rowText(const RowChange& row) const
{
    if (m_settings.format == ReportFormat::Csv)
        return csvLines(row, m_settings.toTerminal).toUtf8();
    return indentedAsRow(safeJsonText(QJsonDocument(jsonRow(row))));
}

QByteArray ChangeReportWriter::tableHead() const
{
    QString text;
    for (RegistryTable table : m_settings.tables) {
        const ChangeCounts& counts = table == RegistryTable::Converter ? m_converters : m_analyzers;
        text += QStringLiteral("%1s: %2 added, %3 changed, %4 unchanged, %5 removed%6\n")
                    .arg(tableName(table))
                    .arg(counts.added)
                    .arg(counts.changed)
                    .arg(counts.unchanged)
                    .arg(counts.removed)
                    .arg(m_settings.dryRun ? QStringLiteral(" (dry run: nothing was changed)") : QString());
    }
    if (m_searches && !m_searches->isEmpty()) {
        const bool shortened = m_settings.toTerminal && !m_settings.verbose;
        // The newline is added after the escaping, because isTerminalPlain() would not take it for
        // plain.
        text += terminalSafe(
                    incompleteSearchesText(*m_searches, shortened ? TerminalRowsOfEachKind : int(m_searches->size())))
            + u'\n';
    }
    return text.toUtf8();
}

// QJsonDocument's indented text of the report, put together from its parts so that
// the rows need not be kept as objects: the counts first, "rows" last in the key order.
QByteArray ChangeReportWriter::jsonHead() const
{
    QJsonObject report;
    report.insert(QStringLiteral("dry_run"), m_settings.dryRun);
    for (RegistryTable table : m_settings.tables)
        report.insert(tableName(table) + u's',
                      jsonCounts(table == RegistryTable::Converter ? m_converters : m_analyzers));
    if (m_searches) {
        QJsonArray searches;
        for (const IncompleteSearch& search : *m_searches)
            searches.append(
                QJsonObject{{QStringLiteral("mac"), search.mac}, {QStringLiteral("search"), search.cutShort}});
        report.insert(QStringLiteral("incomplete_searches"), searches);
    }
    QByteArray text = safeJsonText(QJsonDocument(report));
    // The closing brace is cut off to go on inside the object: "...false\n}\n" becomes "...false".
    // The comma added next needs a member before it, and "dry_run" is there in every report.
    text.chop(3); // "\n}\n"
    return text + ",\n    \"rows\": [\n";
}

QByteArray ChangeReportWriter::tail() const
{
    switch (m_settings.format) {
    case ReportFormat::Table: {
        QString text;
        for (auto kind = m_leftOutOfKind.cbegin(); kind != m_leftOutOfKind.cend(); ++kind)
            text += QStringLiteral("... and %1 more %2 %3s (--verbose or --format csv|json lists every row)\n")
                        .arg(kind.value())
                        .arg(actionName(kind.key().second), tableName(kind.key().first));
        return text.toUtf8();
    }
    case ReportFormat::Csv:
        return {};
    case ReportFormat::Json:
    case ReportFormat::Xlsx:
        break;
    }
    // The last row ends without a newline, so the tail starts with one. Without rows the head has
    // already ended its line after the bracket.
    return m_removedRows.isEmpty() && m_otherRows.isEmpty() ? QByteArray("    ]\n}\n") : QByteArray("\n    ]\n}\n");
}

void ChangeReportWriter::writeTo(const std::function<void(QByteArrayView)>& write) const
{
    switch (m_settings.format) {
    case ReportFormat::Table:
        write(tableHead());
        break;
    case ReportFormat::Csv:
        write(csvRecord({QStringLiteral("action"), QStringLiteral("table"), QStringLiteral("mac"),
                         QStringLiteral("modbus_no"), QStringLiteral("field"), QStringLiteral("old"),
                         QStringLiteral("new")})
                  .toUtf8());
        break;
    case ReportFormat::Json:
    case ReportFormat::Xlsx:
        write(jsonHead());
        break;
    }
    m_removedRows.writeTo(write);
    // Needed only when both buffers hold rows; with one of them empty, a comma here would make the
    // JSON invalid.
    if (m_settings.format == ReportFormat::Json && !m_removedRows.isEmpty() && !m_otherRows.isEmpty())
        write(",\n");
    m_otherRows.writeTo(write);
    write(tail());
}

QByteArray safeJsonText(const QJsonDocument& document)
{
    // Such characters can only stand inside the strings, where \uHHHH means them exactly.
    const QString text = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    QString safe;
    safe.reserve(text.size());
    qsizetype plainFrom = 0; // the characters since here are copied as they are, in one piece
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            continue;
        // A surrogate pair is judged as the one character it stands for; its halves say nothing
        // about it.
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        // The newlines are the layout made by toJson() and have to stay; one inside a string is
        // already written as \n there.
        if (c != u'\n' && scan::isUnsafeOnTerminal(pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode())) {
            safe += QStringView(text).sliced(plainFrom, i - plainFrom);
            for (qsizetype k = 0; k < units; ++k)
                safe += QStringLiteral("\\u%1").arg(text[i + k].unicode(), 4, 16, QLatin1Char('0'));
            plainFrom = i + units;
        }
        // The loop itself steps over one unit, so only the second half of a pair is added here.
        i += units - 1;
    }
    safe += QStringView(text).sliced(plainFrom);
    return safe.toUtf8();
}

QByteArray changeReport(const ChangePlan& plan, const ReportSettings& settings, bool adoptsFoundAnalyzers)
{
    ChangeReportWriter report(settings);
    for (const RowChange& row : plan.rows)
        report.add(row);
    // Without this call the searches stay unset, and the JSON has no "incomplete_searches" key at
    // all.
    if (adoptsFoundAnalyzers)
        report.noteIncompleteSearches(plan.incompleteSearches);
    QByteArray text;
    report.writeTo([&](QByteArrayView piece) { text += piece; });
    return text;
}

} // namespace ostrik::registrytool
