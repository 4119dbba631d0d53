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

QString logPath() { return Paths::home() + QStringLiteral("/Library/Lumora.log"); }

// The file's size as this process wrote it: asking the file system on every line costs
// more than writing the line.
qint64 logSize = 0;

// The log file stays open between lines; it is reopened when LUMORA_HOME changes (the
// variable is compared, not the path made from it: building the path was a sixth of a line).
QFile &logFile()
{
    static QFile file;
    static QByteArray openedFor;
    const QByteArray home = qgetenv("LUMORA_HOME");
    if (home != openedFor || !file.isOpen()) {
        openedFor = home;
        file.close();
        Paths::libraryDir();
        file.setFileName(logPath());
        if (file.open(QIODevice::Append | QIODevice::Unbuffered))
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        logSize = file.isOpen() ? file.size() : 0;
    }
    return file;
}

// Lumora.log becomes Lumora.log.1, .1 becomes .2 and so on; the oldest is dropped.
void rotate(QFile &file)
{
    const QString path = file.fileName();
    file.close();
    QFile::remove(path + QLatin1Char('.') + QString::number(Log::kKeptFiles));
    for (int n = Log::kKeptFiles - 1; n >= 1; --n)
        QFile::rename(path + QLatin1Char('.') + QString::number(n), path + QLatin1Char('.') + QString::number(n + 1));
    QFile::rename(path, path + QStringLiteral(".1"));
}
}

void Log::write(const QString &line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    // stderr keeps each line whole by itself; only the file and the captures need the lock.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    QMutexLocker lock(&mutex());
    for (auto &lines : captures())
        lines << line;
    QFile *file = &logFile();
    if (file->isOpen() && logSize > 0 && logSize + bytes.size() > kRotationBytes) {
        rotate(*file);
        file = &logFile();
    }
    if (file->isOpen() && file->write(bytes) > 0)
        logSize += bytes.size();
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
