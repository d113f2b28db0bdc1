#pragma once

#include <QByteArray>
#include <QStringView>

#include <string>

namespace ostrik {

// Appends the text's UTF-8 bytes. Most texts are ASCII alone and are copied as they are,
// without a byte array made on the way.
inline void appendUtf8(std::string& bytes, QStringView text)
{
    const std::size_t start = bytes.size();
    bytes.reserve(start + std::size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            bytes.resize(start);
            const QByteArray utf8 = text.toUtf8();
            bytes.append(utf8.constData(), std::size_t(utf8.size()));
            return;
        }
        bytes += char(c.unicode());
    }
}

} // namespace ostrik
