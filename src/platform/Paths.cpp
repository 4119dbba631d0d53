/*
 * Works out where the application's folders lie from environment variables, falling back to the
 * XDG data folder and to the executable's folder. home() takes LUMORA_HOME, else
 * $XDG_DATA_HOME/Lumora, else ~/.local/share/Lumora. libraryDir() and documentsDir() build on it
 * and call ensured() every time, so the folders are created on demand. resourcesDir() works the
 * same way with LUMORA_RESOURCES.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumora {

namespace {
QString ensured(const QString &path)
{
    // mkpath also creates missing parents and succeeds when the folder already exists; its result
    // is not checked, so the path is returned either way.
    QDir().mkpath(path);
    return path;
}
}

QString Paths::home()
{
    const QString env = qEnvironmentVariable("LUMORA_HOME");
    if (!env.isEmpty())
        return env;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Lumora");
}

QString Paths::libraryDir() { return ensured(home() + QStringLiteral("/Library")); }

QString Paths::documentsDir() { return ensured(home() + QStringLiteral("/Documents")); }

QString Paths::resourcesDir()
{
    const QString env = qEnvironmentVariable("LUMORA_RESOURCES");
    if (!env.isEmpty())
        return env;
    return resourcesDirFor(QCoreApplication::applicationDirPath());
}

QString Paths::resourcesDirFor(const QString &programDir)
{
    // A build tree keeps them beside the programs; an installation in <prefix>/share/lumora
    // beside <prefix>/bin, wherever the prefix is.
    const QString beside = programDir + QStringLiteral("/resources");
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(programDir + QStringLiteral("/../share/lumora"));
}

QString Paths::resource(const QString &name) { return resourcesDir() + QLatin1Char('/') + name; }

bool Paths::isPlainComponent(const QString &id)
{
    // For example, "study1" passes, while "", ".", "..", "a/b", "a\b" and any name holding a NUL
    // character are refused.
    return !id.isEmpty() && id != QStringLiteral(".") && id != QStringLiteral("..")
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'))
        && !id.contains(QChar(0));
}

}
