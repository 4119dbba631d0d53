/*
 * Reads zip archives through minizip, either every file entry at once or one entry found by name.
 * Both entry points open the archive, hand it to a ZipCloser so it is closed on every return, and
 * read entry bytes through readCurrent, which can stop at a byte limit. Any failure along the way
 * yields nothing rather than a partial result.
 */
#include "platform/ZipArchive.h"

#include "platform/Log.h"

#include <QFile>
#include <unzip.h>

namespace lumora {

namespace {

// Closes the archive when the calling function returns, so each early failure after a successful
// open also releases it.
struct ZipCloser {
    unzFile file;
    ~ZipCloser() { unzClose(file); }
};

bool isDirectoryName(const QString &name)
{
    // Both slash forms mark a directory entry, whichever separator the archive was written with.
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
}

// The current entry's bytes; nothing past `maxBytes` or on a read error.
std::optional<QByteArray> readCurrent(unzFile zip, qint64 maxBytes)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        // maxBytes -1 means no limit. With maxBytes 100 and 80 bytes held, a 64-byte chunk gives
        // 144 > 100, so the read stops before appending anything more.
        if (maxBytes >= 0 && bytes.size() + got > maxBytes) {
            unzCloseCurrentFile(zip);
            return std::nullopt;
        }
        bytes.append(buffer, got);
    }
    // The entry is closed even after a read error; a close that reports failure also rejects the
    // bytes already read.
    const int closed = unzCloseCurrentFile(zip);
    if (got < 0 || closed != UNZ_OK)
        return std::nullopt;
    return bytes;
}

}

std::optional<QList<ZipArchive::Entry>> ZipArchive::read(const QString &path)
{
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return std::nullopt;
    ZipCloser closer{zip};

    QList<Entry> entries;
    // The loop ends when there is no next entry; any status other than end-of-list means the walk
    // failed, so nothing is returned.
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        const QString entryName = QString::fromUtf8(name);
        if (!isDirectoryName(entryName)) {
            // -1 reads every entry whole, with no size cap.
            const std::optional<QByteArray> bytes = readCurrent(zip, -1);
            if (!bytes) {
                LOG(QStringLiteral("error reading zip entry %1 of %2"), entryName, path);
                return std::nullopt;
            }
            entries.append({entryName, *bytes});
        }
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return std::nullopt;
    return entries;
}

std::optional<QByteArray> ZipArchive::readEntry(const QString &path, const QString &name, qint64 maxBytes)
{
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return std::nullopt;
    ZipCloser closer{zip};
    // Case-sensitive, as zip names are.
    if (unzLocateFile(zip, name.toUtf8().constData(), 1) != UNZ_OK)
        return std::nullopt;
    return readCurrent(zip, maxBytes);
}

}
