#include "uMain.h"
#include "ui_uMain.h"

#include "AnalyzerView.h"
#include "Codecs.h"
#include "ConverterView.h"
#include "Failure.h"
#include "FormStyle.h"
#include "GridCursor.h"
#include "GridSetup.h"
#include "MessageBoxes.h"
#include "ScanReplies.h"
#include "data.h"
#include "ViewModel.h"
#include "uRegUpdate.h"

#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QNetworkInterface>

namespace ostrik {
namespace {

bool isPreferred(const QNetworkAddressEntry& entry)
{
    return !entry.isLifetimeKnown() || !entry.preferredLifetime().hasExpired();
}

// The machine's IPv4 unicast addresses as dotted text, in the order the system
// lists its interfaces and their addresses; loopback, interfaces that are down and
// deprecated addresses are left out.
QStringList localIpv4Addresses()
{
    QStringList addresses;
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        const auto flags = adapter.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : adapter.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && isPreferred(entry))
                addresses.append(entry.ip().toString());
        }
    }
    return addresses;
}

QVariant shownAnalyzerId(const AnalyzerView& analyzers, int row)
{
    return analyzers.value(row, AnalyzerColumn::ID);
}

} // namespace

TfMain::TfMain(TDM& dm, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfMain>())
    , m_dm(dm)
    , m_toolState(dm.converters())
    , m_poll(dm.converters())
{
    ui->setupUi(this);
    applyFormFonts(this);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    connect(&m_udpServer, &DatagramListener::datagramReceived, this, &TfMain::UDPServerUDPRead);
    m_udpServer.openStartup();
    setUpGrids();
    connectCommands();
}

TfMain::~TfMain() = default;

void TfMain::connectCommands()
{
    connect(ui->bScanCon, &QPushButton::clicked, this, &TfMain::bScanConClick);
    connect(ui->bGetConfig, &QPushButton::clicked, this, &TfMain::bGetConfigClick);
    connect(ui->bUpdateCon, &QPushButton::clicked, this, &TfMain::bUpdateConClick);
    connect(ui->rAll, &QRadioButton::clicked, this, &TfMain::rAllClick);
    connect(ui->rSelected, &QRadioButton::clicked, this, &TfMain::rAllClick);
    connect(&m_toolState.tWait, &QTimer::timeout, this, &TfMain::tWaitTimer);
    connect(&m_toolState.tGetConfig, &QTimer::timeout, this, &TfMain::tGetConfigTimer);
    connect(&m_toolState, &ToolState::commandsEnabledChanged, this, [this](bool enabled) {
        ui->bScanCon->setEnabled(enabled);
        ui->bGetConfig->setEnabled(enabled);
    });
    connect(&m_poll, &ConfigPoll::pendingTickDue, this, &TfMain::tGetConfigTimer);
    connect(&m_poll, &ConfigPoll::failed, this, [this](const QString& text) { showStandardMessage(text, this); });
}

void TfMain::setUpGrids()
{
    auto* converters = new ViewModel(m_dm.converters(), this);
    auto* analyzers = new ViewModel(m_dm.analyzers(), this);
    auto* analyzersWithStatus = new ExtraEmptyColumnProxy(this);
    analyzersWithStatus->setSourceModel(analyzers);
    ui->DBGrid3->setModel(converters);
    ui->DBGrid4->setModel(converters);
    ui->DBGrid2->setModel(analyzersWithStatus);
    setUpGrid(ui->DBGrid3, dbGrid3Columns());
    setUpGrid(ui->DBGrid4, dbGrid4Columns());
    setUpGrid(ui->DBGrid2, dbGrid2Columns());
    for (QTableView* grid : {ui->DBGrid3, ui->DBGrid4, ui->DBGrid2}) {
        linkGridToView(grid, grid == ui->DBGrid2 ? *analyzers : *converters);
        grid->installEventFilter(this);
    }
}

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
    ui->eHostIP->clear();
    ui->eHostIP->addItems(localIpv4Addresses());
    if (ui->eHostIP->count() > 0)
        ui->eHostIP->setCurrentIndex(0);
}

void TfMain::bScanConClick()
{
    runHandler([this] {
        m_toolState.enterScanning();
        const QByteArray request = DiscoveryRequest();
        m_udpServer.rebindForScan(ui->eHostIP->currentText(), DiscoveryPort);
        m_udpServer.sendBroadcast(request, DiscoveryPort);
    });
}

void TfMain::tWaitTimer()
{
    runHandler([this] { m_toolState.leaveScanning(); });
}

void TfMain::bGetConfigClick()
{
    runHandler([this] { m_toolState.enterPolling([this] { m_poll.fixPollList(); }); });
}

void TfMain::tGetConfigTimer()
{
    runHandler([this] {
        if (m_toolState.state() != ToolState::State::Polling)
            return;
        // One converter at a time: a tick that comes while an exchange runs waits for its end.
        if (m_poll.isExchangeRunning()) {
            m_poll.keepPendingTick();
            return;
        }
        if (m_poll.isDone()) {
            m_toolState.leavePolling();
            return;
        }
        m_poll.pollNext();
    });
}

void TfMain::UDPServerUDPRead(const QString& senderText, const QByteArray& datagram)
{
    // Whatever goes wrong with one datagram is dropped without a word.
    ostrik::runHandler([&] { recordDiscoveryReply(m_dm.converters(), senderText, datagram, ui->eHostIP->currentText()); },
                       dropFailure);
}

void TfMain::bUpdateConClick()
{
    runHandler([this] {
        if (m_fRegUpdate)
            m_fRegUpdate->openForUpdate(m_dm.converters());
    });
}

void TfMain::rAllClick()
{
    runHandler([this] {
        m_dm.analyzers().setMode(ui->rAll->isChecked() ? AnalyzerView::Mode::AllAnalyzers
                                                       : AnalyzerView::Mode::SelectedConverter);
    });
}

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            confirmAndDelete(watched);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfMain::confirmAndDelete(QObject* grid)
{
    runHandler([this, grid] {
        if (grid == ui->DBGrid2)
            deleteAnalyzerOnConfirm();
        else
            deleteConverterOnConfirm();
    });
}

// The question is modal, but scan replies and poll ticks are still handled while it is
// open and may move the current row: what goes is the row the operator was asked about.
void TfMain::deleteConverterOnConfirm()
{
    ConverterView& converters = m_dm.converters();
    if (!converters.isOpen() || converters.currentRow() < 0)
        return;
    const qint64 askedId = converters.currentId();
    if (!confirmDelete(this))
        return;
    const int position = converters.positionOfId(askedId);
    if (position < 0)
        return;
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
    const QVariant askedId = shownAnalyzerId(analyzers, analyzers.currentRow());
    if (!confirmDelete(this))
        return;
    for (int row = 0; row < analyzers.rowCount(); ++row) {
        if (shownAnalyzerId(analyzers, row) == askedId) {
            analyzers.setCurrentRow(row);
            analyzers.deleteCurrent();
            return;
        }
    }
}

void TfMain::runHandler(const std::function<void()>& work)
{
    ostrik::runHandler(work, [this](const QString& text) { showStandardMessage(text, this); });
}

} // namespace ostrik
