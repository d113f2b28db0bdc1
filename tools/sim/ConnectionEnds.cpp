/*
 * Ends a TCP connection in one of two ways, working on the socket's descriptor where a half-close
 * or a linger option is needed.
 */
#include "ConnectionEnds.h"

#include <QTcpSocket>

#include <sys/socket.h>

namespace ostrik::sim {

namespace {

void shutDownSending(QTcpSocket& socket)
{
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
}

} // namespace

void closeGracefully(QTcpSocket& socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    // The caller's reader is detached, so later input reaches only the draining lambda.
    QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&socket] { socket.readAll(); });
    socket.readAll();
    socket.flush();
    if (socket.bytesToWrite() == 0) {
        shutDownSending(socket);
        return;
    }
    // The FIN has to wait until Qt's write buffer is empty, as nothing can be sent after it.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [&socket] {
        if (socket.bytesToWrite() == 0)
            shutDownSending(socket);
    });
}

void resetConnection(QTcpSocket& socket)
{
    // A zero linger time makes close() send a reset instead of a FIN.
    const linger noLinger{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    socket.abort();
}

} // namespace ostrik::sim
