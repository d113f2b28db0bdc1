#pragma once

#include "ConfigPoll.h"
#include "DatagramListener.h"
#include "ToolState.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfMain;
}

namespace ostrik {

class TDM;
class TfRegUpdate;

// The main window: the registry's grids, the local address list and the Scan,
// Get Config and Update commands. Its handlers carry the names of the events they serve.
class TfMain : public QWidget
{
    Q_OBJECT

public:
    // Loads the window's contents and opens the datagram listener on its start-up
    // port; a listener that cannot be bound throws, and the tool must end.
    explicit TfMain(TDM& dm, QWidget* parent = nullptr);
    ~TfMain() override;

    void FormCreate();              // start-up: registry, views, local addresses
    void setRegisterDialog(TfRegUpdate* dialog) { m_fRegUpdate = dialog; }

    void bScanConClick();
    void bGetConfigClick();
    void bUpdateConClick();
    void rAllClick();
    void tWaitTimer();
    void tGetConfigTimer();
    void UDPServerUDPRead(const QString& senderText, const QByteArray& datagram);

    ToolState& toolState() { return m_toolState; }
    DatagramListener& UDPServer() { return m_udpServer; }
    ConfigPoll& poll() { return m_poll; }
    Ui::TfMain& form() { return *ui; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectCommands();
    void setUpGrids();
    void fillLocalAddressList();
    void confirmAndDelete(QObject* grid);
    void deleteConverterOnConfirm();
    void deleteAnalyzerOnConfirm();
    // Runs one handler's work; a failure ends it and is shown in the standard box.
    void runHandler(const std::function<void()>& work);

    std::unique_ptr<Ui::TfMain> ui;
    TDM& m_dm;
    DatagramListener m_udpServer;
    ToolState m_toolState;
    ConfigPoll m_poll;
    TfRegUpdate* m_fRegUpdate = nullptr;
};

} // namespace ostrik
