#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

// A repeating timer that records how late it fires: the event loop's worst stall.
class StallProbe
{
public:
    explicit StallProbe(std::chrono::milliseconds period)
        : m_periodMs(period.count())
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 stallMs = m_sinceLast.restart() - m_periodMs;
            if (stallMs > m_worstMs) {
                m_worstMs = stallMs;
                m_worstEndMs = m_sinceStart.elapsed();
            }
        });
    }
    void start()
    {
        m_worstMs = 0;
        m_worstEndMs = 0;
        m_sinceLast.start();
        m_sinceStart.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 worstMs() const { return m_worstMs; }
    // When the worst stall ended, in ms since start(): where in the work it lies.
    qint64 worstEndMs() const { return m_worstEndMs; }
    qint64 periodMs() const { return m_periodMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    QElapsedTimer m_sinceStart;
    qint64 m_periodMs;
    qint64 m_worstMs = 0;
    qint64 m_worstEndMs = 0;
};
