#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdio>
#include <functional>
#include <memory>

namespace ostrik::registrytool {

// Bytes kept in memory up to a limit and in an unnamed temporary file beyond it (one the
// system removes however the program ends), so that a report of any length is kept in
// little memory until it may be written. Without a temporary file they stay in memory.
class SpillBuffer
{
public:
    static constexpr qsizetype MemoryLimit = 512 * 1024;

    void append(QByteArrayView bytes);
    bool isEmpty() const { return m_spilled == 0 && m_memory.isEmpty(); }
    // Hands the bytes on in order, in pieces. Throws Failure when the file cannot be read back.
    void writeTo(const std::function<void(QByteArrayView)>& write) const;

private:
    struct Closer
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void spill();

    QByteArray m_memory;
    std::unique_ptr<std::FILE, Closer> m_file;
    qint64 m_spilled = 0;
    bool m_memoryOnly = false; // no temporary file could be made
};

} // namespace ostrik::registrytool
