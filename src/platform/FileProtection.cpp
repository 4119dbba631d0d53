#include "platform/FileProtection.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace lumora {

namespace {
constexpr const char *kBackupAttribute = "user.com.apple.MobileBackup";
// The attribute and the tag file Linux backup tools honour (Déjà Dup, borg, restic, tar).
constexpr const char *kRobotsAttribute = "user.xdg.robots.backup";
constexpr char kRobotsValue[] = "false";
constexpr char kCacheTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n"
                             "# This folder holds copies Lumora can fetch again; backups skip it.\n"
                             "# See https://bford.info/cachedir/\n";
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The copy of the tag that new folders link to, in the library's caches.
QByteArray cacheTagCopy() { return QFile::encodeName(Paths::home() + QStringLiteral("/Library/Caches/CACHEDIR.TAG")); }

// Links `tag` to the kept copy, making or mending the copy first. False when no link was
// made: the tag exists, the path is not a folder, or the file system refuses.
bool linkCacheTag(const QByteArray &tag)
{
    const QByteArray copy = cacheTagCopy();
    struct stat st {};
    if (::stat(copy.constData(), &st) != 0 || st.st_size != qint64(sizeof kCacheTag - 1)) {
        const QString name = QFile::decodeName(copy);
        if (!QDir().mkpath(QFileInfo(name).absolutePath()) || !FileProtection::replaceUnsynced(name, kCacheTag))
            return false;
    }
    return ::link(copy.constData(), tag.constData()) == 0;
}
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
    const QByteArray name = QFile::encodeName(path);
    const char value = 1;
    if (setxattr(name.constData(), kBackupAttribute, &value, 1, 0) != 0)
        return false;
    if (setxattr(name.constData(), kRobotsAttribute, kRobotsValue, sizeof kRobotsValue - 1, 0) != 0)
        return false;
    // The tag is the same few bytes every time and can be written again: it is not worth a
    // sync to disk. A new folder gets a hard link to one kept copy, which costs a directory
    // entry where a file of its own costs an inode and a write (one per ingested record);
    // where no link can be made, the tag is written in place. A tag cut short by a crash is
    // replaced the next time the folder is marked.
    const QString tag = path + QStringLiteral("/CACHEDIR.TAG");
    const QByteArray tagName = QFile::encodeName(tag);
    const QByteArray content(kCacheTag);
    if (linkCacheTag(tagName))
        return true;
    const int fd = ::open(tagName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENOTDIR)
            return true;  // a file: the attributes are all it takes
        return errno == EEXIST && (QFileInfo(tag).size() == content.size() || replaceUnsynced(tag, content));
    }
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

bool FileProtection::hasSkipBackupAttribute(const QString &path)
{
    char value = 0;
    return getxattr(QFile::encodeName(path).constData(), kBackupAttribute, &value, 1) == 1 && value == 1;
}

bool FileProtection::isExcludedFromBackup(const QString &path)
{
    if (!hasSkipBackupAttribute(path))
        return false;
    char robots[sizeof kRobotsValue] = {};
    const ssize_t n = getxattr(QFile::encodeName(path).constData(), kRobotsAttribute, robots, sizeof robots);
    if (n != ssize_t(sizeof kRobotsValue - 1) || QByteArray(robots, n) != kRobotsValue)
        return false;
    if (!QFileInfo(path).isDir())
        return true;
    QFile tag(path + QStringLiteral("/CACHEDIR.TAG"));
    return tag.open(QIODevice::ReadOnly) && tag.read(43) == QByteArray(kCacheTag, 43);
}

bool FileProtection::makeExcludedFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return addSkipBackupAttribute(path);
}

}
