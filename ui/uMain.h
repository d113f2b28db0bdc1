#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TfMain;
} // namespace Ui

namespace ostrik {

class AnalyzerSearchDialog;
class FindAnalyzersDialog;
class GridActions;
class RegisterCommands;
class ParallelPollProgress;
struct ProbeSettings;
class TDM;
class TfRegUpdate;
class ToolState;
class ViewModel;

// The main window: the registry's grids, the local address list and the Scan,
// Get Config and Update commands. Its handlers carry the names of the events they
// serve and hand the work to the tool state and the registry.
class TfMain : public QWidget
{
    Q_OBJECT

public:
    // Loads the window's contents and opens the datagram listener on its start-up
    // port; a listener that cannot be bound throws, and the tool must end.
    TfMain(TDM& dm, ToolState& toolState, QWidget* parent = nullptr);
    ~TfMain() override;

    void FormCreate(); // start-up: registry, views, local addresses
    void setRegisterDialog(TfRegUpdate* dialog) { m_fRegUpdate = dialog; }

    void bScanConClick();
    void bGetConfigClick();
    void bUpdateConClick();
    void rAllClick();
    // The converter grids' menu: the analyzers behind every converter, or behind the
    // highlighted one.
    void actFindAnalyzersClick();
    void actFindAnalyzersHereClick();
    // The same, after the numbers, wait and framing are chosen; and Get Config on many
    // lanes at the fast pace.
    void actFindAnalyzersChooseClick();
    void actGetConfigParallelClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectCommands();
    void setUpGrids();
    void addGridCommands(); // copy, export, find analyzers, the difference tint
    void addRegisterCommands(GridActions* converters3, GridActions* converters4, GridActions* analyzers);
    void addFastCommands();
    ProbeSettings rememberedSearchSettings() const;
    void fillLocalAddressList();
    void confirmAndDelete(QObject* grid);
    void deleteConverterOnConfirm();
    void deleteAnalyzerOnConfirm();
    std::optional<qint64> highlightedConverterId() const;
    // Runs one handler's work; a failure ends it and is shown in the standard box.
    void runHandler(const std::function<void()>& work);
    void report(const QString& text);

    std::unique_ptr<Ui::TfMain> ui;
    TDM& m_dm;
    ToolState& m_toolState;
    TfRegUpdate* m_fRegUpdate = nullptr;
    ViewModel* m_converterModel = nullptr; // shown by DBGrid3 and DBGrid4
    FindAnalyzersDialog* m_findAnalyzers = nullptr;
    RegisterCommands* m_registerCommands = nullptr;
    AnalyzerSearchDialog* m_searchChoices = nullptr;
    ParallelPollProgress* m_parallelPollProgress = nullptr;
};

} // namespace ostrik
