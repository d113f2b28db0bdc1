/*
 * Keeps every analyzer row in memory and derives from them the list that is shown, either all rows
 * or those of one converter. m_shown maps each shown position to a position in m_allRows, and
 * m_rows receives the values found there, so the three have to change together. open() reads the
 * file and subscribes to the converter view. After that, setMode() and followConverter() filter
 * the held rows again through showRows(), while reload() reads the file first and swaps the result
 * in.
 */
#include "AnalyzerView.h"

#include <algorithm>

#include "ConverterView.h"
#include "Failure.h"

namespace ostrik {

AnalyzerView::AnalyzerView(QObject* parent)
    : RegistryView(QStringLiteral("AnalyzerView"), QStringLiteral("analyzer"),
                   QStringLiteral("select analyzer.*, converter.DeviceNameReg from analyzer LEFT join converter on "
                                  "analyzer.ConverterID=converter.ID"),
                   parent)
{
}

AnalyzerView::~AnalyzerView() = default;

void AnalyzerView::open(SqliteDatabase& database, ConverterView& master)
{
    // The read comes before any signal or change of state, so if it throws, the view stays as it
    // was.
    TableStore::Contents contents = m_store.read(database);
    emit aboutToBeReset();
    // Without this, opening twice would leave the view following the earlier connection as well.
    disconnect(m_following);
    m_store.open(database, contents);
    m_master = &master;
    // The analyzer's own columns come first, so the names find them rather than the join's.
    m_columns = ColumnPositions<AnalyzerColumn>(contents.columnNames);
    m_allRows = std::move(contents.rows);
    m_mode = Mode::AllAnalyzers;
    m_converterId = master.currentId();
    // rowsToShow() works from m_columns, m_mode and m_converterId, so all three are set before
    // this call.
    m_shown = rowsToShow(m_allRows);
    m_rows.assign(shownValues(m_allRows, m_shown));
    emit wasReset();
    m_following = connect(&master, &ConverterView::currentRowChanged, this, &AnalyzerView::followConverter);
    emit currentRowChanged();
}

void AnalyzerView::close()
{
    emit aboutToBeReset();
    disconnect(m_following);
    m_store.close();
    m_master = nullptr;
    m_columns = {};
    m_allRows.clear();
    m_shown.clear();
    m_rows.clear();
    m_mode = Mode::AllAnalyzers;
    m_converterId = -1;
    emit wasReset();
    emit currentRowChanged();
}

void AnalyzerView::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    // A closed view only notes the mode; open() sets it back to all analyzers.
    if (!isOpen()) {
        m_mode = mode;
        return;
    }
    // While the converter view is frozen, the converter it last announced still counts.
    const bool masterSettled = m_master && !m_master->isFrozen();
    showRows(mode, masterSettled ? m_master->currentId() : m_converterId);
}

QVariant AnalyzerView::value(int row, AnalyzerColumn column) const
{
    return valueAt(row, m_columns[column]);
}

void AnalyzerView::deleteCurrent()
{
    requireOpen();
    const int position = requireCurrentRow();
    const int idColumn = m_columns[AnalyzerColumn::ID];
    if (idColumn < 0)
        throw Failure(QStringLiteral("AnalyzerView: the analyzer table has no column ID"));
    // The row has one position among those shown and another among all those read. Both are needed
    // below, and the file's row is removed first so that a failure there leaves the lists alone.
    const int readPosition = m_shown[position];
    m_store.remove(idColumn, m_allRows[readPosition][idColumn]);

    m_allRows.removeAt(readPosition);
    m_shown.removeAt(position);
    // Positions behind the removed row move up by one. With m_shown {1, 4, 6} and position 1
    // deleted, readPosition is 4, {1, 6} remains and becomes {1, 5}.
    for (int& shown : m_shown) {
        if (shown > readPosition)
            --shown;
    }
    m_rows.remove(position);
    emit currentRowChanged();
}

void AnalyzerView::reload()
{
    requireOpen();
    PreparedRows rows = prepareReload();
    reload(rows);
}

RegistryView::PreparedRows AnalyzerView::prepareReload() const
{
    PreparedRows prepared;
    prepared.all = m_store.read(database()).rows;
    // The mode and converter in force now choose the rows, and the view itself is unchanged until
    // the result is passed to reload().
    prepared.shownPositions = rowsToShow(prepared.all);
    prepared.shown = orderedLikeShown(shownValues(prepared.all, prepared.shownPositions));
    return prepared;
}

void AnalyzerView::reload(PreparedRows& rows)
{
    requireOpen();
    // Swapping rather than copying leaves the former rows in the argument, so passing it in again
    // would put them back.
    m_allRows.swap(rows.all);
    m_shown.swap(rows.shownPositions);
    exchangeRows(*rows.shown);
}

// The converter view announces its current row; it stays silent while frozen.
void AnalyzerView::followConverter()
{
    if (!m_master)
        return;
    const qint64 converterId = m_master->currentId();
    if (converterId == m_converterId)
        return;
    // With all analyzers shown, the list does not depend on the converter, so the ID is only noted
    // and no reset is sent.
    if (m_mode == Mode::SelectedConverter)
        showRows(m_mode, converterId);
    else
        m_converterId = converterId;
}

void AnalyzerView::showRows(Mode mode, qint64 converterId)
{
    emit aboutToBeReset();
    m_mode = mode;
    m_converterId = converterId;
    m_shown = rowsToShow(m_allRows);
    m_rows.assign(shownValues(m_allRows, m_shown));
    emit wasReset();
    emit currentRowChanged();
}

QList<int> AnalyzerView::rowsToShow(const QList<RowSet::Values>& rows) const
{
    QList<int> shown;
    if (m_mode == Mode::AllAnalyzers) {
        shown.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i)
            shown.append(i);
        return shown;
    }
    // Every shown row holds the same ConverterID, so the order by ConverterID is the order read.
    const int converterIdColumn = m_columns[AnalyzerColumn::ConverterID];
    // No current converter (-1) or no ConverterID column gives an empty list, and the index below
    // is never negative.
    if (m_converterId < 0 || converterIdColumn < 0)
        return shown;
    const QVariant converterId(m_converterId);
    for (int i = 0; i < rows.size(); ++i) {
        if (sameValue(rows[i][converterIdColumn], converterId))
            shown.append(i);
    }
    return shown;
}

QList<RowSet::Values> AnalyzerView::shownValues(const QList<RowSet::Values>& rows, const QList<int>& shown)
{
    QList<RowSet::Values> values;
    values.reserve(shown.size());
    for (const int position : shown)
        values.append(rows[position]);
    return values;
}

QList<int> AnalyzerView::registeredNumbers(qint64 converterId) const
{
    const int converterIdColumn = m_columns[AnalyzerColumn::ConverterID];
    const int numberColumn = m_columns[AnalyzerColumn::MODBUSNo];
    QList<int> numbers;
    if (converterIdColumn < 0 || numberColumn < 0)
        return numbers;
    for (const RowSet::Values& row : m_allRows) {
        if (!sameValue(row[converterIdColumn], converterId))
            continue;
        bool ok = false;
        // Base 10 is fixed, so " 12 " gives 12 and "010" gives 10, while "7.5" and empty text fail
        // and are skipped. Duplicates are kept.
        const int number = row[numberColumn].toString().trimmed().toInt(&ok, 10);
        if (ok)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace ostrik
