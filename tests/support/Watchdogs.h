#pragma once
// What a hostile server must not take from the client: memory and the event loop.
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace lumora::test {

// Sizes of this process from /proc/self/status, in bytes (0 when unreadable).
inline qint64 procStatusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}
inline qint64 residentBytes() { return procStatusBytes("VmRSS"); }
inline qint64 peakResidentBytes() { return procStatusBytes("VmHWM"); }

// The peak resident size since it was made, over the resident size when it was made. The
// kernel's peak only grows, so this over-counts when the process shrank earlier, never under.
class MemoryWatch {
public:
    MemoryWatch() : m_start(residentBytes()) {}
    qint64 growth() const { return peakResidentBytes() - m_start; }

private:
    qint64 m_start;
};

// Ticks every 10 ms on the event loop and keeps the longest gap between two ticks: a fetch
// that blocks the loop shows as a long gap.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.restart();
            m_longestGap = std::max(m_longestGap, gap);
            ++m_ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }
    int ticks() const { return m_ticks; }
    qint64 longestGapMs() const { return std::max(m_longestGap, m_sinceTick.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};

}
