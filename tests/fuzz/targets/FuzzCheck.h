#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run with abort(), which libFuzzer records as a crash
// together with the input that caused it.
#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", __FILE__, __LINE__, #condition,                \
                         QString(detail).toUtf8().constData());                                                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace ostrik::fuzz {

// The bytes libFuzzer hands over, without copying them.
inline QByteArrayView inputBytes(const uint8_t* data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Upper-case hex pairs of the bytes, joined by separator, worked out apart from
// the codecs so that they are checked against it.
inline QString upperHexPairs(QByteArrayView bytes, const QString& separator)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0x0F]);
    }
    return text;
}

// A device name field: Latin-1 up to the first zero byte.
inline QString expectedDeviceName(QByteArrayView field)
{
    QString name;
    for (const char byte : field) {
        if (byte == '\0')
            break;
        name += QChar(static_cast<unsigned char>(byte));
    }
    return name;
}

inline bool isMacText(const QString& text)
{
    if (text.size() != 17)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool separatorPlace = i % 3 == 2;
        const bool upperHex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (separatorPlace ? c != u'-' : !upperHex)
            return false;
    }
    return true;
}

inline bool isDeviceName(const QString& name)
{
    return name.size() <= 15 && !name.contains(QChar(u'\0'))
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

} // namespace ostrik::fuzz
