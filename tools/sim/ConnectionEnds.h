#pragma once

class QTcpSocket;

namespace ostrik::sim {

// Ends the connection as a device that closes it does: what was written goes out, then a
// FIN; what the peer still sends is read and dropped until it closes too. Closing with
// bytes unread would make the kernel answer with a reset, and the peer would see a
// reset or a close depending on which came first.
void closeGracefully(QTcpSocket& socket);

// Ends the connection with a reset (RST) at once.
void resetConnection(QTcpSocket& socket);

} // namespace ostrik::sim
