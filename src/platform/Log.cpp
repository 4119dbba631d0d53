#include "platform/Log.h"

#include "platform/Paths.h"

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <cstdio>

namespace lumora {

namespace {
QMutex &mutex()
{
    static QMutex m;
    return m;
}
QMap<int, QStringList> &captures()
{
    static QMap<int, QStringList> c;
    return c;
}
int nextId = 0;

// The log file stays open between lines; it is reopened when LUMORA_HOME changes.
QFile &logFile()
{
    static QFile file;
    const QString path = Paths::home() + QStringLiteral("/Library/Lumora.log");
    if (file.fileName() != path || !file.isOpen()) {
        file.close();
        Paths::libraryDir();
        file.setFileName(path);
        if (file.open(QIODevice::Append | QIODevice::Unbuffered))
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return file;
}
}

void Log::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&mutex());
    std::fprintf(stderr, "%s\n", bytes.constData());
    for (auto &lines : captures())
        lines << line;
    QFile &file = logFile();
    if (file.isOpen())
        file.write(bytes + '\n');
}

Log::Capture::Capture()
{
    QMutexLocker lock(&mutex());
    m_id = nextId++;
    captures().insert(m_id, {});
}

Log::Capture::~Capture()
{
    QMutexLocker lock(&mutex());
    captures().remove(m_id);
}

QStringList Log::Capture::lines() const
{
    QMutexLocker lock(&mutex());
    return captures().value(m_id);
}

bool Log::Capture::contains(const QString &text) const { return count(text) > 0; }

int Log::Capture::count(const QString &text) const
{
    int n = 0;
    for (const QString &l : lines())
        if (l.contains(text))
            ++n;
    return n;
}

}
