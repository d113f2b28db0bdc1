#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace ostrik {

class ConverterView;

// Records one datagram heard by the listener as a discovery reply: a converter seen
// for the first time gets a row, a known one (same MAC text) has its actual values
// refreshed. Datagrams from the chosen local address or of any length but 25 bytes
// are ignored (false). A store the registry refuses throws.
bool recordDiscoveryReply(ConverterView& converters, const QString& senderText, QByteArrayView datagram,
                          const QString& localAddressText);

// The same for a tool that sends from several local addresses: a datagram from any of
// them is its own.
bool recordDiscoveryReply(ConverterView& converters, const QString& senderText, QByteArrayView datagram,
                          const QStringList& ownAddressTexts);

} // namespace ostrik
