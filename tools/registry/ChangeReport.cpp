#include "ChangeReport.h"

#include "Csv.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QStringList>

namespace ostrik::registrytool {

namespace {

QString tableName(RegistryTable table)
{
    return table == RegistryTable::Converter ? QStringLiteral("converter") : QStringLiteral("analyzer");
}

QString actionName(RowAction action)
{
    switch (action) {
    case RowAction::Remove:
        return QStringLiteral("removed");
    case RowAction::Add:
        return QStringLiteral("added");
    case RowAction::Change:
        return QStringLiteral("changed");
    case RowAction::Unchanged:
        break;
    }
    return QStringLiteral("unchanged");
}

QString rowKey(const RowChange& row)
{
    return row.table == RegistryTable::Converter ? row.mac : QStringLiteral("%1 #%2").arg(row.mac).arg(row.modbusNo);
}

// A value in a table line: always quoted, never a raw control character.
QString quoted(const QString& text)
{
    return u'"' + scan::escapedForTerminal(text) + u'"';
}

QString tableReport(const ChangePlan& plan, const ReportSettings& settings)
{
    QString text;
    for (RegistryTable table : settings.tables) {
        const ChangeCounts counts = plan.counts(table);
        text += QStringLiteral("%1s: %2 added, %3 changed, %4 unchanged, %5 removed%6\n")
                    .arg(tableName(table))
                    .arg(counts.added)
                    .arg(counts.changed)
                    .arg(counts.unchanged)
                    .arg(counts.removed)
                    .arg(settings.dryRun ? QStringLiteral(" (dry run: nothing was changed)") : QString());
    }
    const bool shortened = settings.toTerminal && !settings.verbose;
    QMap<QPair<RegistryTable, RowAction>, int> shownOfKind;
    QMap<QPair<RegistryTable, RowAction>, int> leftOutOfKind;
    for (const RowChange& row : plan.rows) {
        if (row.action == RowAction::Unchanged)
            continue;
        if (shortened && shownOfKind[{row.table, row.action}]++ >= TerminalRowsOfEachKind) {
            ++leftOutOfKind[{row.table, row.action}];
            continue;
        }
        QStringList fields;
        for (const FieldChange& field : row.shownFields()) {
            switch (row.action) {
            case RowAction::Add:
                fields.append(QStringLiteral("%1 %2").arg(field.key, quoted(field.after)));
                break;
            case RowAction::Remove:
                fields.append(QStringLiteral("%1 %2").arg(field.key, quoted(field.before)));
                break;
            default:
                fields.append(QStringLiteral("%1 %2 -> %3").arg(field.key, quoted(field.before), quoted(field.after)));
            }
        }
        text += QStringLiteral("%1 %2 %3").arg(actionName(row.action), tableName(row.table), rowKey(row));
        if (!fields.isEmpty())
            text += QStringLiteral(": ") + fields.join(QLatin1String(", "));
        text += u'\n';
    }
    for (auto kind = leftOutOfKind.cbegin(); kind != leftOutOfKind.cend(); ++kind)
        text += QStringLiteral("... and %1 more %2 %3s (--verbose or --format csv|json lists every row)\n")
                    .arg(kind.value())
                    .arg(actionName(kind.key().second), tableName(kind.key().first));
    return text;
}

QString csvReport(const ChangePlan& plan, const ReportSettings& settings)
{
    const auto cell = [&](const QString& text) {
        const QString safe = spreadsheetSafe(text);
        return settings.toTerminal ? scan::escapedForTerminal(safe) : safe;
    };
    QString text = csvRecord({QStringLiteral("action"), QStringLiteral("table"), QStringLiteral("mac"),
                              QStringLiteral("modbus_no"), QStringLiteral("field"), QStringLiteral("old"),
                              QStringLiteral("new")});
    for (const RowChange& row : plan.rows) {
        if (row.action == RowAction::Unchanged)
            continue;
        const QStringList key{actionName(row.action), tableName(row.table), row.mac,
                              row.table == RegistryTable::Analyzer ? QString::number(row.modbusNo) : QString()};
        const QList<FieldChange> fields = row.shownFields();
        if (fields.isEmpty())
            text += csvRecord(key + QStringList{QString(), QString(), QString()});
        for (const FieldChange& field : fields)
            text += csvRecord(key + QStringList{field.key, cell(field.before), cell(field.after)});
    }
    return text;
}

QByteArray jsonReport(const ChangePlan& plan, const ReportSettings& settings)
{
    QJsonObject report;
    report.insert(QStringLiteral("dry_run"), settings.dryRun);
    for (RegistryTable table : settings.tables) {
        const ChangeCounts counts = plan.counts(table);
        report.insert(tableName(table) + u's', QJsonObject{{QStringLiteral("added"), counts.added},
                                                           {QStringLiteral("changed"), counts.changed},
                                                           {QStringLiteral("unchanged"), counts.unchanged},
                                                           {QStringLiteral("removed"), counts.removed}});
    }
    QJsonArray rows;
    for (const RowChange& row : plan.rows) {
        if (row.action == RowAction::Unchanged)
            continue;
        QJsonArray fields;
        for (const FieldChange& field : row.shownFields())
            fields.append(QJsonObject{{QStringLiteral("field"), field.key},
                                      {QStringLiteral("old"), field.before},
                                      {QStringLiteral("new"), field.after}});
        rows.append(QJsonObject{
            {QStringLiteral("action"), actionName(row.action)},
            {QStringLiteral("table"), tableName(row.table)},
            {QStringLiteral("mac"), row.mac},
            {QStringLiteral("modbus_no"), row.table == RegistryTable::Analyzer ? QJsonValue(row.modbusNo) : QJsonValue()},
            {QStringLiteral("fields"), fields},
        });
    }
    report.insert(QStringLiteral("rows"), rows);
    return safeJsonText(QJsonDocument(report));
}

} // namespace

QByteArray safeJsonText(const QJsonDocument& document)
{
    // Such characters can only stand inside the strings, where \uHHHH means them exactly.
    const QString text = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        if (c != u'\n' && scan::isUnsafeOnTerminal(pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode())) {
            for (qsizetype k = 0; k < units; ++k)
                safe += QStringLiteral("\\u%1").arg(text[i + k].unicode(), 4, 16, QLatin1Char('0'));
        } else {
            safe += text.sliced(i, units);
        }
        i += units - 1;
    }
    return safe.toUtf8();
}

QByteArray changeReport(const ChangePlan& plan, const ReportSettings& settings)
{
    switch (settings.format) {
    case ReportFormat::Table:
        return tableReport(plan, settings).toUtf8();
    case ReportFormat::Csv:
        return csvReport(plan, settings).toUtf8();
    case ReportFormat::Json:
    case ReportFormat::Xlsx: // an export's format only
        break;
    }
    return jsonReport(plan, settings);
}

} // namespace ostrik::registrytool
