/*
 * Prepares the process for the harnesses and gives them shared helpers. setUp points LUMORA_HOME
 * at a private temporary folder and creates a headless core application once. scratchFile writes
 * each input into that same folder, and fail and check stop the run on a broken invariant. The
 * folder is a function static, so every call to home() gets the one directory for the whole run.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace lumora::fuzz {

namespace {

QTemporaryDir &home()
{
    // Created on first use: QTemporaryDir replaces the XXXXXX with a unique part and removes the
    // folder when the static is destroyed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lumora-fuzz-XXXXXX"));
    return dir;
}

}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("LUMORA_HOME", QFile::encodeName(home().path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lumora-fuzz";
    static char *argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals are gone before function statics are.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

QString scratchFile(const uint8_t *data, size_t size, const QString &suffix)
{
    const QString path = home().filePath(QStringLiteral("input") + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write the scratch file");
    // An empty input skips the write but still leaves a truncated, zero-length file, so a reader
    // never sees the previous input.
    if (size && file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        fail("cannot write the scratch file");
    return path;
}

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}
