/*
 * Writes log lines to stderr through logLine(), which traceLine() calls unless the shared quiet
 * flag is set.
 */
#include "SimLog.h"

#include <QElapsedTimer>

#include <cstdio>

namespace ostrik::sim {

namespace {

bool quietLog = false;

} // namespace

void logLine(const QString& text)
{
    // The clock starts at the first logged line, which therefore reads about 0 ms.
    static QElapsedTimer sinceStart = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    std::fprintf(stderr, "ostrik-sim %6lld ms: %s\n", static_cast<long long>(sinceStart.elapsed()), qPrintable(text));
    std::fflush(stderr);
}

void traceLine(const QString& text)
{
    if (!quietLog)
        logLine(text);
}

void setQuietLog(bool quiet)
{
    quietLog = quiet;
}

QString hexText(const QByteArray& bytes, int limit)
{
    // With a limit of 64, 100 bytes become 64 hex pairs and " ... (100 bytes)".
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' '));
    if (bytes.size() > limit)
        text += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    return text;
}

} // namespace ostrik::sim
