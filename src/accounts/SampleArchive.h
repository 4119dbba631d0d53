#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace lumora {

// The file entries of one zip archive, in the archive's own order, directory entries
// (names ending in "/" or "\") left out.
class SampleArchive {
public:
    struct Entry {
        QString name;
        QByteArray bytes;
    };

    // Nothing when the archive cannot be opened or an entry cannot be read.
    static std::optional<QList<Entry>> read(const QString &path);
};

}
