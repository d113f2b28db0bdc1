// Any datagram handed to the discovery-reply decoder: it never fails, decodes exactly
// the 25-byte ones, and gives a name and a MAC text of the stated forms.

#include "Codecs.h"
#include "FuzzCheck.h"

using namespace ostrik;
using namespace ostrik::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView datagram = inputBytes(data, size);
    const std::optional<DiscoveryReply> reply = decodeDiscoveryReply(datagram);

    FUZZ_CHECK(reply.has_value() == (size == 25), QStringLiteral("length %1").arg(size));
    if (!reply)
        return 0;

    FUZZ_CHECK(isDeviceName(reply->deviceName), reply->deviceName);
    FUZZ_CHECK(reply->deviceName == expectedDeviceName(datagram.first(15)), reply->deviceName);
    FUZZ_CHECK(isMacText(reply->macText), reply->macText);
    FUZZ_CHECK(reply->macText == upperHexPairs(datagram.sliced(15, 6), QStringLiteral("-")), reply->macText);
    return 0;
}
