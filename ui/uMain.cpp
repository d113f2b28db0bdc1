/*
 * Drives the main window: it builds the grids over the data module's two views, fills their menus
 * and turns clicks and keys into calls on ToolState and the views. The constructor sets up
 * widgets, models and commands; FormCreate() then connects to the data and opens the views. The
 * handlers here pass their work through runHandler(), with report() as the place for failure
 * texts. Scans, polls and searches are begun in ToolState, whose commandsEnabledChanged signal
 * switches the commands that start them. Commands on one converter take the row shown as
 * highlighted, which may differ from the view's current row.
 */
#include "uMain.h"
#include "ui_uMain.h"

#include "AnalyzerFindings.h"
#include "AnalyzerSearchChoices.h"
#include "AnalyzerView.h"
#include "ConverterView.h"
#include "Failure.h"
#include "FormStyle.h"
#include "GridActions.h"
#include "GridCursor.h"
#include "GridSetup.h"
#include "LocalAddresses.h"
#include "MessageBoxes.h"
#include "RegisterCommands.h"
#include "ParallelPollProgress.h"
#include "RegisteredDifferences.h"
#include "ToolState.h"
#include "ViewModel.h"
#include "data.h"
#include "uRegUpdate.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>

namespace ostrik {
namespace {

QVariant shownAnalyzerId(const AnalyzerView& analyzers, int row)
{
    return analyzers.value(row, AnalyzerColumn::ID);
}

} // namespace

TfMain::TfMain(TDM& dm, ToolState& toolState, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfMain>())
    , m_dm(dm)
    , m_toolState(toolState)
{
    ui->setupUi(this);
    applyFormFonts(this);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Fixes the size at what setupUi() and the fonts have left, so it must come after both.
    setFixedSize(size());
    // The list holds the machine's addresses only: a typed address is used, not added.
    ui->eHostIP->setInsertPolicy(QComboBox::NoInsert);
    m_toolState.openStartupListener();
    setUpGrids();
    addGridCommands();
    connectCommands();
}

TfMain::~TfMain() = default;

void TfMain::connectCommands()
{
    connect(ui->bScanCon, &QPushButton::clicked, this, &TfMain::bScanConClick);
    connect(ui->bGetConfig, &QPushButton::clicked, this, &TfMain::bGetConfigClick);
    connect(ui->bUpdateCon, &QPushButton::clicked, this, &TfMain::bUpdateConClick);
    connect(ui->rAll, &QRadioButton::clicked, this, &TfMain::rAllClick);
    // Both radio buttons share one handler, which reads the state of rAll instead of asking which
    // was clicked.
    connect(ui->rSelected, &QRadioButton::clicked, this, &TfMain::rAllClick);
    connect(&m_toolState, &ToolState::commandsEnabledChanged, this, [this](bool enabled) {
        ui->bScanCon->setEnabled(enabled);
        ui->bGetConfig->setEnabled(enabled);
    });
    connect(&m_toolState, &ToolState::failureToReport, this, &TfMain::report);
    // The listener's sender test compares with the list's text as it is now.
    connect(ui->eHostIP, &QComboBox::currentTextChanged, &m_toolState, &ToolState::setLocalAddressText);
    // The signal reports later changes only, so the text already in the box is handed over once
    // here.
    m_toolState.setLocalAddressText(ui->eHostIP->currentText());
}

// Builds two chains of models. Converter rows pass from the ViewModel through the register
// differences and then the analyzer numbers to DBGrid3 and DBGrid4, which share the last model.
// Analyzer rows pass through a proxy that adds an empty column and then the status model to
// DBGrid2. Each chain is owned by this window.
void TfMain::setUpGrids()
{
    auto* converters = new ViewModel(m_dm.converters(), this);
    // The innermost model is kept, because highlightedConverterId() asks it, not the proxies above
    // it, for the displayed key.
    m_converterModel = converters;
    auto* analyzers = new ViewModel(m_dm.analyzers(), this);
    auto* analyzersWithStatusColumn = new ExtraEmptyColumnProxy(this);
    analyzersWithStatusColumn->setSourceModel(analyzers);
    auto* analyzersWithStatus = new AnalyzerStatusModel(m_toolState.analyzerSearch(), this);
    analyzersWithStatus->setSourceModel(analyzersWithStatusColumn);
    auto* registeredDifferences = new RegisteredDifferenceModel(this);
    registeredDifferences->setSourceModel(converters);
    auto* converterCells = new AnalyzerNumbersModel(m_toolState.analyzerSearch(), m_dm.analyzers(), this);
    converterCells->setSourceModel(registeredDifferences);
    ui->DBGrid3->setModel(converterCells);
    ui->DBGrid4->setModel(converterCells);
    ui->DBGrid2->setModel(analyzersWithStatus);
    setUpGrid(ui->DBGrid3, dbGrid3Columns());
    setUpGrid(ui->DBGrid4, dbGrid4Columns());
    setUpGrid(ui->DBGrid2, dbGrid2Columns());
    for (QTableView* grid : {ui->DBGrid3, ui->DBGrid4, ui->DBGrid2}) {
        // The link is given the innermost ViewModel of the grid's chain, not the model set on the
        // grid.
        linkGridToView(grid, grid == ui->DBGrid2 ? *analyzers : *converters,
                       [this](const QString& text) { report(text); });
        // Brings the grid's key presses to eventFilter(), where Ctrl+Delete is caught.
        grid->installEventFilter(this);
    }
}

void TfMain::addGridCommands()
{
    // A relative file name is resolved against the current directory as it is at this moment, so a
    // later change of directory does not alter the path.
    const QString registryFile = QFileInfo(QString::fromLatin1(TDM::DatabaseFileName)).absoluteFilePath();
    for (QTableView* grid : {ui->DBGrid3, ui->DBGrid4, ui->DBGrid2})
        grid->setItemDelegate(new RegisteredDifferenceDelegate(grid));
    auto* findAnalyzers = new QAction(QStringLiteral("Find Analyzers"), this);
    findAnalyzers->setObjectName(QStringLiteral("actFindAnalyzers"));
    auto* findAnalyzersHere = new QAction(QStringLiteral("Find Analyzers on This Converter"), this);
    findAnalyzersHere->setObjectName(QStringLiteral("actFindAnalyzersHere"));
    for (QAction* command : {findAnalyzers, findAnalyzersHere})
        command->setEnabled(m_toolState.commandsEnabled());
    connect(findAnalyzers, &QAction::triggered, this, &TfMain::actFindAnalyzersClick);
    connect(findAnalyzersHere, &QAction::triggered, this, &TfMain::actFindAnalyzersHereClick);
    connect(&m_toolState, &ToolState::commandsEnabledChanged, this, [findAnalyzers, findAnalyzersHere](bool enabled) {
        findAnalyzers->setEnabled(enabled);
        findAnalyzersHere->setEnabled(enabled);
    });
    QList<GridActions*> converterActions;
    // Both converter grids get the same QAction objects, so enabling or disabling one shows in
    // both menus.
    for (QTableView* grid : {ui->DBGrid3, ui->DBGrid4}) {
        auto* actions = new GridActions(grid, QStringLiteral("converters.csv"), registryFile);
        actions->addCommand(findAnalyzers);
        actions->addCommand(findAnalyzersHere);
        converterActions.append(actions);
    }
    auto* analyzerActions = new GridActions(ui->DBGrid2, QStringLiteral("analyzers.csv"), registryFile);
    m_findAnalyzers = new FindAnalyzersDialog(m_toolState, this);
    // This finds the GridActions as children of the converter grids, so it must run after they are
    // created above. The order of these two calls is also the order of the blocks in the menu.
    addFastCommands();
    addRegisterCommands(converterActions[0], converterActions[1], analyzerActions);
}

// Completing the register: after the grids' own commands, in a block of their own.
void TfMain::addRegisterCommands(GridActions* converters3, GridActions* converters4, GridActions* analyzers)
{
    // The highlighted row is passed as a function, so a command can ask for it when it runs
    // instead of keeping the row of this moment.
    m_registerCommands = new RegisterCommands(m_dm, m_toolState, this, [this] { return highlightedConverterId(); });
    for (QAction* command : m_registerCommands->converterCommands()) {
        converters3->addCommand(command);
        converters4->addCommand(command);
    }
    for (QAction* command : m_registerCommands->analyzerCommands())
        analyzers->addCommand(command);
    m_registerCommands->editOnDoubleClick(ui->DBGrid2);
}

// The steps build on each other: the connection comes first, then the reset, and the views open
// last so that they read the data as the reset left it. A step that throws skips those after it,
// the address list included.
void TfMain::FormCreate()
{
    runHandler([this] {
        m_dm.connectTo();
        m_dm.runReset();
        m_dm.openViews();
        fillLocalAddressList();
    });
}

void TfMain::fillLocalAddressList()
{
    // Refilling the box changes its text, and those changes reach ToolState through the connection
    // made in connectCommands().
    ui->eHostIP->clear();
    ui->eHostIP->addItems(localIpv4Addresses());
    if (ui->eHostIP->count() > 0)
        ui->eHostIP->setCurrentIndex(0);
}

void TfMain::bScanConClick()
{
    runHandler([this] { m_toolState.beginScan(ui->eHostIP->currentText()); });
}

void TfMain::bGetConfigClick()
{
    runHandler([this] { m_toolState.beginPoll(); });
}

void TfMain::bUpdateConClick()
{
    runHandler([this] {
        // Without an update form the click does nothing.
        if (m_fRegUpdate)
            m_fRegUpdate->openForUpdate(m_dm.converters(), highlightedConverterId());
    });
}

void TfMain::rAllClick()
{
    runHandler([this] {
        m_dm.analyzers().setMode(ui->rAll->isChecked() ? AnalyzerView::Mode::AllAnalyzers
                                                       : AnalyzerView::Mode::SelectedConverter);
    });
}

void TfMain::actFindAnalyzersClick()
{
    runHandler([this] {
        // The search is begun before its window is shown, so a start that throws shows no window.
        // The empty converter id means that no single converter is named.
        m_toolState.beginAnalyzerSearch(std::nullopt, rememberedSearchSettings());
        m_findAnalyzers->showForSearch();
    });
}

void TfMain::actFindAnalyzersHereClick()
{
    runHandler([this] {
        // With no converter highlighted there is nothing to search, and the command ends silently.
        const std::optional<qint64> converterId = highlightedConverterId();
        if (!converterId)
            return;
        m_toolState.beginAnalyzerSearch(converterId, rememberedSearchSettings());
        m_findAnalyzers->showForSearch();
    });
}

// The numbers, wait and framing last chosen in "Find Analyzers...", else the defaults.
ProbeSettings TfMain::rememberedSearchSettings() const
{
    return AnalyzerSearchChoices::loadRemembered().settings().value_or(ProbeSettings());
}

// After the converter grids' own commands, a block of its own: the analyzer search with
// its choices asked first, and Get Config on many lanes.
void TfMain::addFastCommands()
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* chooseAndFind = new QAction(QStringLiteral("Find Analyzers..."), this);
    chooseAndFind->setObjectName(QStringLiteral("actFindAnalyzersChoose"));
    auto* getConfigParallel = new QAction(QStringLiteral("Get Config (Parallel)"), this);
    getConfigParallel->setObjectName(QStringLiteral("actGetConfigParallel"));
    for (QAction* command : {chooseAndFind, getConfigParallel}) {
        command->setEnabled(m_toolState.commandsEnabled());
        connect(&m_toolState, &ToolState::commandsEnabledChanged, command, &QAction::setEnabled);
    }
    connect(chooseAndFind, &QAction::triggered, this, &TfMain::actFindAnalyzersChooseClick);
    connect(getConfigParallel, &QAction::triggered, this, &TfMain::actGetConfigParallelClick);
    for (QTableView* grid : {ui->DBGrid3, ui->DBGrid4}) {
        // Looks up the menu object that addGridCommands() made as a child of the grid; a grid
        // without one is passed over.
        if (auto* actions = grid->findChild<GridActions*>()) {
            actions->addCommand(separator);
            actions->addCommand(chooseAndFind);
            actions->addCommand(getConfigParallel);
        }
    }
    m_searchChoices = new AnalyzerSearchDialog(this);
    m_parallelPollProgress = new ParallelPollProgress(m_toolState, this);
}

void TfMain::actFindAnalyzersChooseClick()
{
    runHandler([this] {
        // The choices are loaded afresh at each opening, so whatever was left in the dialog by a
        // cancelled visit is replaced.
        m_searchChoices->showChoices(AnalyzerSearchChoices::loadRemembered());
        if (m_searchChoices->exec() != QDialog::Accepted)
            return;
        const std::optional<ProbeSettings> settings = m_searchChoices->choices().settings();
        // Choices that do not yield valid settings start no search, even though the dialog was
        // accepted.
        if (!settings)
            return;
        m_toolState.beginAnalyzerSearch(std::nullopt, *settings);
        m_findAnalyzers->showForSearch();
    });
}

void TfMain::actGetConfigParallelClick()
{
    runHandler([this] {
        m_toolState.beginParallelPoll();
        m_parallelPollProgress->showForPoll();
    });
}

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The Delete key of the numeric keypad counts too.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
            confirmAndDelete(watched);
            // Returning true keeps the key press from the grid, whether or not the operator then
            // agrees to delete.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfMain::confirmAndDelete(QObject* grid)
{
    runHandler([this, grid] {
        // The filter is installed on three grids, so whatever is not DBGrid2 is one of the two
        // converter grids.
        if (grid == ui->DBGrid2)
            deleteAnalyzerOnConfirm();
        else
            deleteConverterOnConfirm();
    });
}

// What goes is the converter the operator sees highlighted and was asked about: while
// the grids are frozen every look-up of a scan or poll moves the view's current row
// to rows the grid does not show, and replies and ticks are still handled while the
// question is open.
void TfMain::deleteConverterOnConfirm()
{
    ConverterView& converters = m_dm.converters();
    const std::optional<qint64> askedId = highlightedConverterId();
    if (!converters.isOpen() || !askedId)
        return;
    if (!confirmDelete(this))
        return;
    // The position is looked up after the answer, from the id taken before the question, because
    // rows may have moved meanwhile. A negative result means the converter has gone, and nothing
    // is deleted.
    const int position = converters.positionOfId(*askedId);
    if (position < 0)
        return;
    // deleteCurrent() acts on the view's current row, so that row must be set to the asked
    // converter directly before it.
    converters.setCurrentRow(position);
    converters.deleteCurrent();
}

// In selected-converter mode the analyzer grid follows the converter view while the
// question is open; an analyzer that is no longer shown is not deleted.
void TfMain::deleteAnalyzerOnConfirm()
{
    AnalyzerView& analyzers = m_dm.analyzers();
    if (!analyzers.isOpen() || analyzers.currentRow() < 0)
        return;
    // The id is remembered instead of the row number, which may belong to another analyzer by the
    // time the question is answered.
    const QVariant askedId = shownAnalyzerId(analyzers, analyzers.currentRow());
    if (!confirmDelete(this))
        return;
    // Searches the rows shown now for that id and deletes the first match; if none is left, the
    // loop ends without a change.
    for (int row = 0; row < analyzers.rowCount(); ++row) {
        if (shownAnalyzerId(analyzers, row) == askedId) {
            analyzers.setCurrentRow(row);
            analyzers.deleteCurrent();
            return;
        }
    }
}

// Empty when the model is not yet set or has no displayed row; callers must treat that as no
// converter chosen.
std::optional<qint64> TfMain::highlightedConverterId() const
{
    const QVariant key = m_converterModel ? m_converterModel->displayedCurrentKey() : QVariant();
    if (!key.isValid())
        return std::nullopt;
    return key.toLongLong();
}

void TfMain::runHandler(const std::function<void()>& work)
{
    // The qualified name is needed: inside the class, runHandler alone would mean this member, not
    // the free function.
    ostrik::runHandler(work, [this](const QString& text) { report(text); });
}

void TfMain::report(const QString& text)
{
    showStandardMessage(text, this);
}

} // namespace ostrik
