#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace lumora {

// Reads zip archives (the sample archives, DOCX documents) through minizip.
class ZipArchive {
public:
    struct Entry {
        QString name;
        QByteArray bytes;
    };

    // The file entries of the archive, in the archive's own order, directory entries (names
    // ending in "/" or "\") left out. Nothing when the archive cannot be opened or an entry
    // cannot be read.
    static std::optional<QList<Entry>> read(const QString &path);

    // The bytes of the one entry named `name`. Nothing when the archive cannot be opened, has
    // no such entry, the entry cannot be read, or it unpacks to more than `maxBytes` (an
    // archive from outside may claim any size).
    static std::optional<QByteArray> readEntry(const QString &path, const QString &name, qint64 maxBytes);
};

}
