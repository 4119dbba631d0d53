#pragma once
#include <QByteArray>
#include <QString>

namespace lumora {

// The strongest protection a desktop offers for written files (owner-only mode), and the
// marks that exclude a folder from backup.
class FileProtection {
public:
    // Writes `bytes` to a temporary file beside `path`, owner-only, then renames it over.
    static bool writeAtomically(const QString &path, const QByteArray &bytes);
    // The same, owner-only and atomic, without waiting for the disk: for files that can be
    // made again (thumbnails), where a file lost in a crash costs a remake and the sync costs
    // more than writing the file.
    static bool replaceUnsynced(const QString &path, const QByteArray &bytes);
    static bool setOwnerOnly(const QString &path);
    // Sets "com.apple.MobileBackup" (in Linux's user namespace) to the one byte 1 and
    // "user.xdg.robots.backup" to "false"; a folder also gets a CACHEDIR.TAG file (a hard
    // link to a copy kept as "Library/Caches/CACHEDIR.TAG" or, where no link can be made, a
    // file of its own). False where the file system refuses extended attributes or the tag
    // cannot be written.
    static bool addSkipBackupAttribute(const QString &path);
    static bool hasSkipBackupAttribute(const QString &path);
    // Every mark addSkipBackupAttribute() sets, the tag file included for a folder.
    static bool isExcludedFromBackup(const QString &path);
    // Creates `path` (with its parents) when missing and marks it; true when it exists and
    // was marked.
    static bool makeExcludedFolder(const QString &path);
};

}
