#pragma once
#include <QString>
#include <QVariantMap>

namespace lumora {

// The two settings files in the library folder. Never cached: each read loads the whole
// file; each write loads it, changes the given keys and writes it back atomically under a
// per-file lock, so a worker thread and the main thread writing at once lose no key.
class Settings {
public:
    enum class File { User, Filter };

    static QString path(File file);
    static QVariantMap read(File file);
    // Changes `changes` and keeps every other key; logs "Error saving ... File..." on failure.
    static bool write(File file, const QVariantMap &changes);

    // "UserSettings.plist": every value is text.
    static QString user(const QString &key) { return read(File::User).value(key).toString(); }
    static bool setUser(const QString &key, const QString &value) { return write(File::User, {{key, value}}); }
    static QVariantMap userDefaults();

    // "FilterSettings.plist": "FiltersEnabled" is a boolean, the rest texts.
    static QVariant filter(const QString &key) { return read(File::Filter).value(key); }
    static bool setFilter(const QString &key, const QVariant &value) { return write(File::Filter, {{key, value}}); }
    static QVariantMap filterDefaults();
};

namespace keys {
inline const QString LastSearch = QStringLiteral("LastSearch");
inline const QString SelectedRecord = QStringLiteral("SelectedRecord");
inline const QString SelectedSource = QStringLiteral("SelectedSource");
inline const QString SelectedAccount = QStringLiteral("SelectedAccount");
inline const QString MaxNumStudies = QStringLiteral("MaxNumStudies");
inline const QString MaxDiskStorage = QStringLiteral("MaxDiskStorage");
inline const QString OutOfSpace = QStringLiteral("OutOfSpace");
inline const QString DownloadPaused = QStringLiteral("DownloadPaused");
inline const QString SortBy = QStringLiteral("SortBy");
inline const QString FiltersEnabled = QStringLiteral("FiltersEnabled");
inline const QString DateRange = QStringLiteral("DateRange");
inline const QString Modalities = QStringLiteral("Modalities");
inline const QString BodyPart = QStringLiteral("BodyPart");
}

}
