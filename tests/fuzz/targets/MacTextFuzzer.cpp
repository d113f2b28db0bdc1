// FormatMacText with any bytes, count and separator: the text is the hex pairs of
// the counted bytes joined by the separator; six bytes, count 0 and "-" give a MAC text.

#include "Codecs.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace ostrik;
using namespace ostrik::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int count = input.ConsumeIntegral<int>();
    const QString separator = QString::fromUtf8(input.ConsumeRandomLengthString(8));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArrayView bytes(rest.data(), qsizetype(rest.size()));

    const qsizetype used = count <= 0 ? bytes.size() : std::min<qsizetype>(count, bytes.size());
    const QString text = FormatMacText(bytes, count, separator);
    FUZZ_CHECK(text == upperHexPairs(bytes.first(used), separator),
               QStringLiteral("count %1, separator \"%2\": %3").arg(count).arg(separator, text));

    if (bytes.size() >= 6) {
        const QString mac = FormatMacText(bytes.first(6), 0, u"-");
        FUZZ_CHECK(isMacText(mac), mac);
    }
    return 0;
}
