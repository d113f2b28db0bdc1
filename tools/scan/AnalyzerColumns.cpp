/*
 * Widens a finished result or comparison sheet with what the analyzer search found. Rows are
 * matched to converters or comparison lines by index, and those to search results by MAC text, so
 * the sheet must still be in the order of the list passed with it. Small helpers turn each result
 * into cells, where null means that the search tells nothing and an empty list that it found
 * nothing. The comparison also rewrites the verdict and field cells already in the row.
 */
#include "AnalyzerColumns.h"

#include "UnitList.h"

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

// Searches by key, not by heading; -1 when the sheet has no such column, which callers must check
// before indexing a row.
int columnOf(const Sheet& sheet, const QString& key)
{
    for (int i = 0; i < sheet.columns.size(); ++i) {
        if (sheet.columns[i].key == key)
            return i;
    }
    return -1;
}

// Keeps the order and any duplicates of `numbers`; the order of `asked` plays no part.
QList<int> within(const QList<int>& numbers, const QList<int>& asked)
{
    QList<int> kept;
    for (const int number : numbers) {
        if (asked.contains(number))
            kept.append(number);
    }
    return kept;
}

// Null where nothing was asked or every number answers: the search tells nothing there.
QVariant answeredCell(const AnalyzersFound& found)
{
    if (found.asked.isEmpty() || found.notSearched)
        return QVariant();
    return numbersCell(found.answered);
}

QVariant framingCell(const AnalyzersFound& found)
{
    return found.framing.isEmpty() ? QVariant() : QVariant(found.framing);
}

// Null only when nothing was asked and there is nothing to list. Numbers asked with none noted
// give an empty list, and noted numbers are shown even if `asked` is empty.
QVariant notedCell(const AnalyzersFound& found, const QList<int>& numbers)
{
    return found.asked.isEmpty() && numbers.isEmpty() ? QVariant() : numbersCell(numbers);
}

// The comparison's verdict on a converter whose search tells nothing about its analyzers.
std::optional<QString> untellingVerdict(const AnalyzersFound& found)
{
    // Tested first, so a result with both flags set reads as incomplete.
    if (found.incomplete)
        return incompleteVerdictText();
    if (found.notSearched)
        return notSearchedVerdictText();
    return std::nullopt;
}

} // namespace

QString incompleteVerdictText()
{
    return QStringLiteral("incomplete");
}

QString notSearchedVerdictText()
{
    return QStringLiteral("not searched");
}

void appendAnalyzerColumns(Sheet& sheet, const QList<ConverterFound>& found, const AnalyzerResults& results,
                           bool identify)
{
    sheet.columns += {{"analyzers", "Analyzers"},
                      {"framing", "Framing"},
                      {"analyzer_status", "Analyzer status"},
                      {"late", "Late"},
                      {"busy", "Busy"}};
    if (identify)
        sheet.columns += {{"identification", "Identification"}};
    for (qsizetype r = 0; r < sheet.rows.size() && r < found.size(); ++r) {
        const auto result = results.constFind(found[r].mac);
        // A converter without a result still gets a null for each new column, so that its row
        // stays as wide as the header.
        if (result == results.cend()) {
            sheet.rows[r] += {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()};
            if (identify)
                sheet.rows[r].append(QVariant());
            continue;
        }
        sheet.rows[r] += {answeredCell(*result), framingCell(*result), result->status, notedCell(*result, result->late),
                          notedCell(*result, result->busy)};
        if (identify)
            sheet.rows[r].append(identitiesCell(result->identities));
    }
}

void appendAnalyzerComparison(Sheet& sheet, const QList<ComparisonLine>& lines, const AnalyzerResults& results,
                              const QHash<qint64, QList<int>>& registered)
{
    const int resultColumn = columnOf(sheet, QStringLiteral("result"));
    const int fieldsColumn = columnOf(sheet, QStringLiteral("fields"));
    sheet.columns += {{"analyzers_reg", "Analyzers Reg."},
                      {"analyzers_act", "Analyzers Act."},
                      {"analyzer_status", "Analyzer status"},
                      {"not_asked", "Not asked"}};
    for (qsizetype r = 0; r < sheet.rows.size() && r < lines.size(); ++r) {
        const ComparisonLine& line = lines[r];
        // No registry entry gives no list and a null cell; an entry without analyzer rows gives an
        // empty list, which is compared like any other.
        const std::optional<QList<int>> reg
            = line.entry ? std::optional(registered.value(line.entry->id)) : std::nullopt;
        const auto result = line.found ? results.constFind(line.mac) : results.cend();
        const bool probed = result != results.cend();
        // Appended before any `continue` below, so every row handled here gets all four cells.
        sheet.rows[r] += {reg ? numbersCell(*reg) : QVariant(), probed ? answeredCell(*result) : QVariant(),
                          probed ? QVariant(result->status) : QVariant(),
                          probed && result->incomplete ? QVariant(unitRangesText(result->notAsked)) : QVariant()};
        if (!probed || resultColumn < 0)
            continue;
        // Only a cell that reads as a match is replaced; other verdicts stay. This comes before
        // the comparison of numbers, which may still turn the row into one that differs.
        if (const auto verdict = untellingVerdict(*result);
            verdict && sheet.rows[r][resultColumn].toString() == verdictText(Verdict::Matches)) {
            sheet.rows[r][resultColumn] = *verdict;
        }
        if (!reg || fieldsColumn < 0 || result->notSearched)
            continue;
        // Only the numbers that were asked can differ: a registered number outside
        // --units, or one the probe never reached, says nothing.
        if (within(*reg, result->asked) == within(result->answered, result->asked))
            continue;
        // Tests the line's own verdict, not the cell, which may already read "incomplete". A line
        // that differs in other fields passes too and gains one more field.
        if (line.verdict != Verdict::Matches && line.verdict != Verdict::Differs)
            continue;
        sheet.rows[r][resultColumn] = verdictText(Verdict::Differs);
        // The cell yields a copy of its list, so the extended list has to be stored back.
        QStringList fields = sheet.rows[r][fieldsColumn].toStringList();
        fields.append(QStringLiteral("analyzers"));
        sheet.rows[r][fieldsColumn] = fields;
    }
}

} // namespace ostrik::scan
