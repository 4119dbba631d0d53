/*
 * Paths are built by plain concatenation under home(). writeFile creates the missing folders
 * first. settle() posts a queued marker and waits until it runs.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace lumora::test {

QString home() { return qEnvironmentVariable("LUMORA_HOME"); }

QString inHome(const QString &relativePath) { return home() + QLatin1Char('/') + relativePath; }

QString writeFile(const QString &relativePath, const QByteArray &bytes)
{
    const QString path = home() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A file that cannot be opened is left unwritten; the path is returned either way.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

bool settle(int timeoutMs)
{
    bool through = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&through] { through = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&through] { return through; }, timeoutMs);
}

}
