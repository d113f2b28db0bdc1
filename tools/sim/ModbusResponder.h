#pragma once

#include "ModbusFrames.h"
#include "SimSettings.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace ostrik::sim {

// Serves MODBUS on the TCP port the converter's configuration reply reports, as the
// analyzers on its serial line would answer through it: MBAP framing (a gateway) or
// RTU frames passed through (a transparent converter), replies delayed as the serial
// line delays them, and the faults the settings ask for.
class ModbusResponder : public QObject
{
    Q_OBJECT

public:
    explicit ModbusResponder(const SimSettings& settings, QObject* parent = nullptr);

    bool listen();

private:
    void acceptConnections();

    const SimSettings& m_settings;
    QTcpServer m_server;
    int m_open = 0; // sessions open now, for the one-connection converters
};

// One connection's requests, one at a time as the serial line takes them.
class ModbusSession : public QObject
{
    Q_OBJECT

public:
    ModbusSession(const SimSettings& settings, QTcpSocket* socket, QObject* parent = nullptr);

private:
    void readRequests();
    RequestScan scanRequest(QByteArrayView bytes) const;
    qsizetype nextRequestStart() const;
    void answer(quint16 transactionId, quint8 unit, const QByteArray& requestFrame, bool identification);
    void send(const QByteArray& bytes);

    const SimSettings& m_settings;
    QTcpSocket* m_socket;
    QString m_peer;
    QByteArray m_received;
    bool m_closing = false;     // closed or reset on request; nothing more is read or written
    QHash<int, int> m_busyLeft; // per number: busy replies still to give on this connection
};

} // namespace ostrik::sim
