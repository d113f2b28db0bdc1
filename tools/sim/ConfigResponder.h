#pragma once

#include "SimSettings.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace ostrik::sim {

// Serves the configuration port; every accepted connection gets a session
// that behaves as the chosen TCP mode says.
class ConfigResponder : public QObject
{
    Q_OBJECT

public:
    explicit ConfigResponder(const SimSettings& settings, QObject* parent = nullptr);

    // In the refuse and silent modes nothing listens, and this succeeds at once.
    bool listen();

private:
    void acceptConnections();

    const SimSettings& m_settings;
    QTcpServer m_server;
};

// One accepted connection; deletes itself when the connection is gone.
class ConfigSession : public QObject
{
    Q_OBJECT

public:
    ConfigSession(const SimSettings& settings, QTcpSocket* socket, QObject* parent = nullptr);

private:
    void readRequests();
    void serve();
    void sendSplit(const QByteArray& reply, int firstByte);
    void write(const QByteArray& bytes, const QString& what);
    void closeGracefully();
    void reset();
    void finish(const QString& why);
    QByteArray reply() const;

    const SimSettings& m_settings;
    QTcpSocket* m_socket;
    QString m_peer;
    QByteArray m_received;
    bool m_finished = false;
    bool m_closing = false; // a FIN sent; nothing more is written
};

} // namespace ostrik::sim
