/*
 * Maps each settings file to its path and its lock, and provides the default values of both files.
 */
#include "platform/Settings.h"

#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QMutex>

namespace lumora {

namespace {
// Both mutexes are made on first use; any File other than User gets the filter lock.
QMutex &lockFor(Settings::File file)
{
    static QMutex user, filter;
    return file == Settings::File::User ? user : filter;
}
}

QString Settings::path(File file)
{
    return Paths::libraryDir()
        + (file == File::User ? QStringLiteral("/UserSettings.plist") : QStringLiteral("/FilterSettings.plist"));
}

QVariantMap Settings::read(File file)
{
    QMutexLocker lock(&lockFor(file));
    // A missing or unreadable file reads as an empty map, so value() on it gives an invalid
    // QVariant.
    return PropertyList::load(path(file)).value_or(QVariantMap());
}

bool Settings::write(File file, const QVariantMap &changes)
{
    QMutexLocker lock(&lockFor(file));
    // A missing file starts from an empty dictionary, so the first write creates a file holding
    // only the changed keys.
    QVariantMap dict = PropertyList::load(path(file)).value_or(QVariantMap());
    // insert replaces a key that is already present, so each key of `changes` wins over the stored
    // value.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        dict.insert(it.key(), it.value());
    if (PropertyList::save(path(file), dict))
        return true;
    LOG(file == File::User ? QStringLiteral("Error saving UserSettings File...")
                           : QStringLiteral("Error saving FilterSettings File..."));
    return false;
}

QVariantMap Settings::userDefaults()
{
    // Numbers and flags are stored as texts, such as "100" and "NO", to match the rule that every
    // user value is text.
    return {
        {keys::LastSearch, QString()},
        {keys::SelectedRecord, QString()},
        {keys::SelectedSource, ids::AllRecordSources},
        {keys::SelectedAccount, ids::AllRecordSources},
        {keys::MaxNumStudies, QStringLiteral("100")},
        {keys::MaxDiskStorage, QStringLiteral("100")},
        {keys::OutOfSpace, QStringLiteral("NO")},
        {keys::DownloadPaused, QStringLiteral("NO")},
        {keys::SortBy, QStringLiteral("32")},
    };
}

QVariantMap Settings::filterDefaults()
{
    // FiltersEnabled is the one boolean here; every other filter default is text.
    return {
        {keys::FiltersEnabled, false},
        {keys::DateRange, QStringLiteral("Anytime")},
        {keys::Modalities, QStringLiteral("Any")},
        {keys::BodyPart, QStringLiteral("Any")},
    };
}

}
