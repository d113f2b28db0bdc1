#include "AnalyzerColumns.h"

#include <QVariantMap>

namespace ostrik::scan {

namespace {

QVariant numbersCell(const QList<int>& numbers)
{
    QVariantList cell;
    for (const int number : numbers)
        cell.append(number);
    return cell;
}

QVariant identitiesCell(const QList<Identity>& identities)
{
    QVariantList cell;
    for (const Identity& identity : identities) {
        cell.append(QVariantMap{{QStringLiteral("unit"), identity.unit},
                                {QStringLiteral("vendor"), identity.vendor},
                                {QStringLiteral("product"), identity.product},
                                {QStringLiteral("revision"), identity.revision}});
    }
    return cell;
}

int columnOf(const Sheet& sheet, const QString& key)
{
    for (int i = 0; i < sheet.columns.size(); ++i) {
        if (sheet.columns[i].key == key)
            return i;
    }
    return -1;
}

QList<int> within(const QList<int>& numbers, const QList<int>& asked)
{
    QList<int> kept;
    for (const int number : numbers) {
        if (asked.contains(number))
            kept.append(number);
    }
    return kept;
}

} // namespace

void appendAnalyzerColumns(Sheet& sheet, const QList<ConverterFound>& found, const AnalyzerResults& results,
                           bool identify)
{
    sheet.columns += {{"analyzers", "Analyzers"}, {"framing", "Framing"}, {"analyzer_status", "Analyzer status"}};
    if (identify)
        sheet.columns += {{"identification", "Identification"}};
    for (qsizetype r = 0; r < sheet.rows.size() && r < found.size(); ++r) {
        const auto result = results.constFind(found[r].mac);
        if (result == results.cend()) {
            sheet.rows[r] += {QVariant(), QVariant(), QVariant()};
            if (identify)
                sheet.rows[r].append(QVariant());
            continue;
        }
        sheet.rows[r] += {numbersCell(result->answered), result->framing, result->status};
        if (identify)
            sheet.rows[r].append(identitiesCell(result->identities));
    }
}

void appendAnalyzerComparison(Sheet& sheet, const QList<ComparisonLine>& lines, const AnalyzerResults& results,
                              const QHash<qint64, QList<int>>& registered)
{
    const int resultColumn = columnOf(sheet, QStringLiteral("result"));
    const int fieldsColumn = columnOf(sheet, QStringLiteral("fields"));
    sheet.columns += {{"analyzers_reg", "Analyzers Reg."}, {"analyzers_act", "Analyzers Act."}};
    for (qsizetype r = 0; r < sheet.rows.size() && r < lines.size(); ++r) {
        const ComparisonLine& line = lines[r];
        const std::optional<QList<int>> reg
            = line.entry ? std::optional(registered.value(line.entry->id)) : std::nullopt;
        const auto result = line.found ? results.constFind(line.mac) : results.cend();
        const bool probed = result != results.cend();
        sheet.rows[r] += {reg ? numbersCell(*reg) : QVariant(), probed ? numbersCell(result->answered) : QVariant()};
        if (!reg || !probed || resultColumn < 0 || fieldsColumn < 0)
            continue;
        // Only the numbers that were asked can differ: a registered number outside
        // --units, or one the probe never reached, says nothing.
        if (within(*reg, result->asked) == within(result->answered, result->asked))
            continue;
        if (line.verdict != Verdict::Matches && line.verdict != Verdict::Differs)
            continue;
        sheet.rows[r][resultColumn] = verdictText(Verdict::Differs);
        QStringList fields = sheet.rows[r][fieldsColumn].toStringList();
        fields.append(QStringLiteral("analyzers"));
        sheet.rows[r][fieldsColumn] = fields;
    }
}

} // namespace ostrik::scan
