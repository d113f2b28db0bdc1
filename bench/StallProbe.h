#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <chrono>

// A repeating timer that records how late it fires: the event loop's worst stall, and
// how that stall was spent by the event loop's thread (from the system's scheduler
// statistics): running, waiting for a processor, and the rest, blocked (the disk, a lock).
class StallProbe
{
public:
    struct Split
    {
        double runningMs = 0;
        double waitingForProcessorMs = 0;
    };

    explicit StallProbe(std::chrono::milliseconds period)
        : m_periodMs(period.count())
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_worstMs = 0;
        m_worstEndMs = 0;
        m_worstSplit = {};
        m_lastSchedule = schedule();
        m_sinceLast.start();
        m_sinceStart.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 worstMs() const { return m_worstMs; }
    // When the worst stall ended, in ms since start(): where in the work it lies.
    qint64 worstEndMs() const { return m_worstEndMs; }
    qint64 periodMs() const { return m_periodMs; }
    // The worst stall's whole interval (period and lateness) as the thread spent it.
    Split worstSplit() const { return m_worstSplit; }

private:
    // Nanoseconds run and waited on a run queue, as /proc tells them for this thread.
    static Split schedule()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = file.readAll().split(' ');
        if (fields.size() < 2)
            return {};
        return {fields[0].toDouble() / 1e6, fields[1].toDouble() / 1e6};
    }

    void tick()
    {
        const qint64 late = m_sinceLast.restart() - m_periodMs;
        const Split now = schedule();
        if (late > m_worstMs) {
            m_worstMs = late;
            m_worstEndMs = m_sinceStart.elapsed();
            m_worstSplit = {now.runningMs - m_lastSchedule.runningMs,
                            now.waitingForProcessorMs - m_lastSchedule.waitingForProcessorMs};
        }
        m_lastSchedule = now;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    QElapsedTimer m_sinceStart;
    qint64 m_periodMs;
    qint64 m_worstMs = 0;
    qint64 m_worstEndMs = 0;
    Split m_worstSplit;
    Split m_lastSchedule;
};
