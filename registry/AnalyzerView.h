#pragma once

#include "Columns.h"
#include "RegistryView.h"

#include <QList>
#include <QPointer>
#include <QVariant>

namespace ostrik {

class ConverterView;
class SqliteDatabase;

// The analyzers joined with their converter's registered name. Read once at open;
// in selected-converter mode it holds only the analyzers of the converter view's
// current row and follows that row (not while the converter view is frozen; it
// catches up once when it is unfrozen). Its rows are the rows shown.
//
// Operations other than the plain queries and setMode throw Failure
// ("AnalyzerView: the view is closed") while the view is not open.
class AnalyzerView : public RegistryView
{
    Q_OBJECT

public:
    enum class Mode { AllAnalyzers, SelectedConverter };

    explicit AnalyzerView(QObject* parent = nullptr);
    ~AnalyzerView() override;

    void open(SqliteDatabase& database, ConverterView& master); // all-analyzers mode
    void close();

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }

    QVariant value(int row, AnalyzerColumn column) const; // invalid where there is none
    // The MODBUSNo of every analyzer of that converter, shown or not, ascending; a
    // number that is no whole number is left out.
    QList<int> registeredNumbers(qint64 converterId) const;
    void deleteCurrent();                                 // deletes the analyzer row itself from `analyzer`
    // Reads every analyzer again from the file, after changes written past the view (an
    // import, rows registered at once): the mode, the converter followed and, where it
    // is still there, the current row stay.
    void reload();
    PreparedRows prepareReload() const;
    void reload(PreparedRows& rows); // `rows` then holds the rows held before

    int keyColumn() const override { return m_columns[AnalyzerColumn::ID]; }

private:
    void followConverter();
    void showRows(Mode mode, qint64 converterId);
    // Positions in `rows` (every analyzer read) of those the view shows in its mode.
    QList<int> rowsToShow(const QList<RowSet::Values>& rows) const;
    static QList<RowSet::Values> shownValues(const QList<RowSet::Values>& rows, const QList<int>& shown);

    QPointer<ConverterView> m_master;
    QMetaObject::Connection m_following;
    ColumnPositions<AnalyzerColumn> m_columns;
    QList<RowSet::Values> m_allRows; // every analyzer, in the order read
    QList<int> m_shown;              // positions in m_allRows of the rows shown
    Mode m_mode = Mode::AllAnalyzers;
    qint64 m_converterId = -1; // the converter row the view last followed
};

} // namespace ostrik
