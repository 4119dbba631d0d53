#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

namespace lumora {

// Property-list files (XML or binary) holding one dictionary. Texts stay QString, booleans
// bool, integers qint64, reals double, data QByteArray, arrays QVariantList, dictionaries
// QVariantMap.
class PropertyList {
public:
    // The dictionary in the file, or nothing when the file is missing or not a dictionary.
    // A file unchanged since its last load (same inode, size and times) is not parsed again.
    static std::optional<QVariantMap> load(const QString &path);
    static std::optional<QVariantMap> parse(const QByteArray &bytes);
    // Writes the dictionary as an XML plist, atomically (temporary file, then rename).
    static bool save(const QString &path, const QVariantMap &dict);
    static QByteArray toXml(const QVariantMap &dict);
};

}
