#pragma once
#include <QString>
#include <functional>

namespace lumora {

// Free-text log lines, without levels, to stderr and to "Lumora.log" in the library folder.
// Never pass a password here. A line that would take the file past kRotationBytes first moves
// it to "Lumora.log.1" (the older ones to .2 and .3; the oldest is dropped), so the log never
// takes more than four times that on disk.
class Log {
public:
    static constexpr qint64 kRotationBytes = 5 * 1024 * 1024;
    static constexpr int kKeptFiles = 3;

    static void write(const QString &line);

    // Captures every line written while it lives (tests). Nested captures each see the lines.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;
        QStringList lines() const;
        bool contains(const QString &text) const;
        int count(const QString &text) const;

    private:
        int m_id;
    };
};

}

// Shorthand: LOG("Creating directory: %1", path)
template <typename... Args>
inline void LOG(const QString &format, Args &&...args)
{
    QString line = format;
    ((line = line.arg(std::forward<Args>(args))), ...);
    lumora::Log::write(line);
}
