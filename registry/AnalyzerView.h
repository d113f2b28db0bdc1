#pragma once

#include <QAbstractTableModel>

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
};

} // namespace ostrik
