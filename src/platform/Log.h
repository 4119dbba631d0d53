#pragma once
#include <QString>
#include <functional>

namespace lumora {

// Free-text log lines, without levels, to stderr and to "Lumora.log" in the library folder.
// Never pass a password here.
class Log {
public:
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
