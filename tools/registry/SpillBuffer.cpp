/*
 * Gathers bytes in memory and moves them to a temporary file whenever they reach the limit, so the
 * file holds the older bytes and memory the newest. Writing out replays the file first and then
 * the memory, which keeps the order. If the first spill fails, the buffer stays in memory for
 * good.
 */
#include "SpillBuffer.h"

#include "Failure.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ostrik::registrytool {

void SpillBuffer::append(QByteArrayView bytes)
{
    m_memory.append(bytes);
    if (m_memory.size() >= MemoryLimit && !m_memoryOnly)
        spill();
}

void SpillBuffer::spill()
{
    if (!m_file) {
        m_file.reset(std::tmpfile());
        if (m_file)
            std::setvbuf(m_file.get(), nullptr, _IONBF, 0); // a write failure shows at once
    }
    if (m_file && std::fwrite(m_memory.constData(), 1, size_t(m_memory.size()), m_file.get()) == size_t(m_memory.size())) {
        m_spilled += m_memory.size();
        m_memory.clear();
        return;
    }
    // After an earlier spill the file holds the only copy of those bytes, so going on in memory
    // would lose them. On a first spill memory still holds everything, and even a partly written
    // file can be dropped.
    if (m_spilled > 0)
        throw Failure(QStringLiteral("the report cannot be kept: its temporary file cannot be written (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // No temporary file to be had: the report is kept in memory.
    m_file.reset();
    m_memoryOnly = true;
}

void SpillBuffer::writeTo(const std::function<void(QByteArrayView)>& write) const
{
    if (m_file) {
        std::FILE* file = m_file.get();
        if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
            throw Failure(QStringLiteral("the report's temporary file cannot be read back"));
        std::array<char, 64 * 1024> chunk;
        qint64 left = m_spilled;
        while (left > 0) {
            const size_t read = std::fread(chunk.data(), 1, std::min<size_t>(chunk.size(), size_t(left)), file);
            if (read == 0)
                throw Failure(QStringLiteral("the report's temporary file cannot be read back"));
            write(QByteArrayView(chunk.data(), qsizetype(read)));
            left -= qint64(read);
        }
    }
    // Right after a spill this is an empty view, so `write` has to accept one.
    write(m_memory);
}

} // namespace ostrik::registrytool
