#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>

namespace ostrik {

class ConverterView;
class SqliteDatabase;

// The analyzers joined with their converter's registered name. Read once at open;
// in selected-converter mode it shows only the analyzers of the converter view's
// current row and follows that row (not while the converter view is frozen; it
// catches up once when it is unfrozen).
class AnalyzerView : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Mode { AllAnalyzers, SelectedConverter };

    explicit AnalyzerView(QObject* parent = nullptr);
    ~AnalyzerView() override;

    // Operations other than the plain queries and setMode throw Failure
    // ("AnalyzerView: the view is closed") while the view is not open.
    void open(SqliteDatabase& database, ConverterView& master);   // all-analyzers mode
    void close();
    bool isOpen() const;

    void setMode(Mode mode);
    Mode mode() const;

    int currentRow() const;             // displayed position, -1 when none shown
    void setCurrentRow(int row);
    void deleteCurrent();               // deletes the analyzer row itself from `analyzer`
    int columnIndex(const QString& column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void currentRowChanged();

private:
    void requireOpen() const;
    void followConverter();
    void showRows(Mode mode, qint64 converterId);
    QList<int> rowsToShow() const;

    SqliteDatabase* m_database = nullptr;
    QPointer<ConverterView> m_master;
    QMetaObject::Connection m_following;
    QStringList m_columnNames;
    int m_idColumn = -1;
    int m_converterIdColumn = -1;
    QList<QList<QVariant>> m_rows;   // every analyzer, in the order read
    QList<int> m_shown;              // positions in m_rows of the displayed rows
    int m_currentRow = -1;
    Mode m_mode = Mode::AllAnalyzers;
    qint64 m_converterId = -1;       // the converter row the view last followed
};

} // namespace ostrik
