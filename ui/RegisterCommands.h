#pragma once

#include "RegistryChanges.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QAction;
class QTableView;
class QWidget;

namespace ostrik {

class TDM;
class ToolState;

// The commands that complete the register in the window: analyzer rows added and
// edited by hand, what the analyzer search and the configuration read found made the
// register, and the register imported from and exported to spreadsheet files. Each
// change is reviewed first where it may touch many rows, written in one transaction
// through the window's own connection, and shown in the grids at once; a refused write
// leaves the file and the grids as they were. The commands are disabled while a scan,
// a configuration read or an analyzer search runs.
class RegisterCommands : public QObject
{
    Q_OBJECT

public:
    using HighlightedConverter = std::function<std::optional<qint64>()>;

    RegisterCommands(TDM& dm, ToolState& toolState, QWidget* window, HighlightedConverter highlighted);

    // For the converter grids' menu, after their own commands (a separator first).
    QList<QAction*> converterCommands() const { return m_converterCommands; }
    // For the analyzer grid's menu, its only commands.
    QList<QAction*> analyzerCommands() const { return m_analyzerCommands; }
    // A double-click on an analyzer row edits it.
    void editOnDoubleClick(QTableView* analyzerGrid);

    void addAnalyzer();
    void editAnalyzer(); // the analyzer view's current row
    void registerFoundAnalyzers();
    void registerAllFoundAnalyzers();
    void registerFoundValues();
    void importRegister();
    void exportRegister();

private:
    QAction* command(const QString& objectName, const QString& text, void (RegisterCommands::*handler)());
    void setEnabled(bool enabled);
    void openAnalyzerEntry(const struct AnalyzerEntry& entry);
    void reviewAnalyzerAdoption(std::optional<qint64> onlyConverter);
    // Shows the plan for review; true when the operator chose to apply it.
    bool reviewed(const QString& title, const ChangePlan& plan, const QList<RegistryTable>& tables);
    // Writes the plan and reads the views again, beside the event loop.
    void apply(const ChangePlan& plan);
    QHash<qint64, QString> converterNames() const;
    void run(const std::function<void()>& work);

    TDM& m_dm;
    ToolState& m_toolState;
    QWidget* m_window;
    HighlightedConverter m_highlighted;
    QList<QAction*> m_converterCommands;
    QList<QAction*> m_analyzerCommands;
    QList<QAction*> m_all;
};

} // namespace ostrik
