/*
 * Both overloads drop datagrams from the tool's own addresses, then share one path that decodes
 * the reply and edits or appends the converter's row.
 */
#include "ScanReplies.h"

#include "Codecs.h"
#include "ConverterView.h"

namespace ostrik {

namespace {

bool recordReply(ConverterView& converters, const QString& senderText, QByteArrayView datagram)
{
    const std::optional<DiscoveryReply> reply = decodeDiscoveryReply(datagram);
    if (!reply)
        return false;

    // The last four values overwrite what a configuration read may have stored, so Survey does not
    // record an identical reply twice.
    ConverterValues actualValues{
        {ConverterColumn::IPAddressAct, senderText},
        {ConverterColumn::DeviceNameAct, reply->deviceName},
        {ConverterColumn::DHCPAct, QVariant()},
        {ConverterColumn::PortAct, QVariant()},
        {ConverterColumn::MODBUSParAct, QStringLiteral("")},
        {ConverterColumn::MODBUSDisc, QStringLiteral("")},
    };
    if (converters.lookUpByMac(reply->macText)) {
        converters.editAndStore(actualValues);
    } else {
        // Only a new row needs the MAC; a known one was found by it.
        actualValues.prepend({ConverterColumn::MacAddress, reply->macText});
        converters.appendAndStore(actualValues);
    }
    // Reached only when the store did not throw; Survey then takes currentId() as this converter's
    // row.
    return true;
}

} // namespace

bool recordDiscoveryReply(ConverterView& converters, const QString& senderText, QByteArrayView datagram,
                          const QString& localAddressText)
{
    // The listener hears the tool's own broadcast too.
    if (senderText == localAddressText)
        return false;
    return recordReply(converters, senderText, datagram);
}

bool recordDiscoveryReply(ConverterView& converters, const QString& senderText, QByteArrayView datagram,
                          const QStringList& ownAddressTexts)
{
    // Compared as exact text, so both sides must write an address the same way.
    if (ownAddressTexts.contains(senderText))
        return false;
    return recordReply(converters, senderText, datagram);
}

} // namespace ostrik
