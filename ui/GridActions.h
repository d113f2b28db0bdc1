#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QModelIndex;
class QPoint;
class QTableView;

namespace ostrik {

// What leaves a grid goes as the grid shows it: its shown columns in the order they
// stand on the screen (a column the operator moved stands where it was moved to),
// titled as on the screen, its rows in the grid's order (a frozen grid's picture, the
// analyzer grid's rows under the current filter), each value as its cell shows it.
QList<int> shownColumns(const QTableView* grid); // model columns, left to right
QStringList shownTitles(const QTableView* grid);
// A cell's text: numbers as the cell shows them (no digit grouping, the locale's
// decimal point), texts as they are, with their tabs and line breaks.
QString shownCellText(const QTableView* grid, const QModelIndex& index);
// The titles, then the given rows of the grid's model.
QList<QStringList> gridRecords(const QTableView* grid, const QList<int>& rows);
// The same for a CSV file: a text cell that a spreadsheet would take for a formula (a
// device name from the network such as "=1+1") is written as spreadsheetSafe() writes
// it; numbers and the titles stay as they are.
QList<QStringList> exportRecords(const QTableView* grid, const QList<int>& rows);
// The rows Copy takes: the selected ones in the grid's order, or the current row when
// nothing is selected; none when the grid has no current row.
QList<int> rowsToCopy(const QTableView* grid);

// Text as spreadsheets paste it: fields separated by tabs, every record ending in a
// line feed. A field that holds a tab, a line break or a double quote is put in
// double quotes with its quotes doubled (the way spreadsheets copy such cells), so
// that it pastes back into one cell as it was.
QString tabSeparatedText(const QList<QStringList>& records);

// Writes the whole file or nothing: the bytes go to a temporary file in the same
// folder, which then replaces the file. Throws Failure with the system's text.
void writeWholeFile(const QString& path, const QByteArray& bytes);

// Copy and CSV export for one grid: Ctrl+C (the platform's copy keys) copies the
// selected row with the titles to the clipboard; a right-click on the cells opens a
// menu with "Copy" and "Export to CSV...". Export asks for a file (starting in the
// folder of the last export of this run, or the working folder, with exportName
// proposed) and writes the whole grid as shown, as RFC 4180 CSV in UTF-8 with a
// header row. A failure is shown in the standard message box and leaves the file as
// it was. Export never writes to registryFile (the registry file, found by device and
// inode whatever path names it), and writes texts formula-safe (exportRecords).
// Lives as long as the grid.
class GridActions : public QObject
{
    Q_OBJECT

public:
    GridActions(QTableView* grid, QString exportName, QString registryFile);

    void copyRows();
    void exportToCsv();
    // Commands of the window shown in the grid's menu after Copy and Export.
    void addCommand(QAction* command) { m_commands.append(command); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(const QPoint& position);
    void updateEnabled();
    QString proposedExportPath() const;
    void refuseRegistryFile(const QString& path) const;

    QPointer<QTableView> m_grid;
    QString m_exportName;
    QString m_registryFile;
    QAction* m_copy;
    QAction* m_export;
    QList<QPointer<QAction>> m_commands;
};

} // namespace ostrik
