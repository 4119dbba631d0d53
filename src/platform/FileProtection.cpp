#include "platform/FileProtection.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cstdio>
#include <sys/xattr.h>

namespace lumora {

namespace {
constexpr const char *kBackupAttribute = "user.com.apple.MobileBackup";
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool FileProtection::writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool FileProtection::replaceUnsynced(const QString &path, const QByteArray &bytes)
{
    // QTemporaryFile creates its file owner-only (0600).
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    // rename(2) replaces an existing file in one step, so readers see the old or the new one.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

bool FileProtection::setOwnerOnly(const QString &path) { return QFile::setPermissions(path, kOwnerOnly); }

bool FileProtection::addSkipBackupAttribute(const QString &path)
{
    const char value = 1;
    return setxattr(QFile::encodeName(path).constData(), kBackupAttribute, &value, 1, 0) == 0;
}

bool FileProtection::hasSkipBackupAttribute(const QString &path)
{
    char value = 0;
    return getxattr(QFile::encodeName(path).constData(), kBackupAttribute, &value, 1) == 1 && value == 1;
}

bool FileProtection::makeExcludedFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return addSkipBackupAttribute(path);
}

}
