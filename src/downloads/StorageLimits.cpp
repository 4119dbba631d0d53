#include "downloads/StorageLimits.h"

#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/statvfs.h>
#include <algorithm>

namespace lumora {

StorageLimits::StorageLimits(RecordStore &store, FreeSpaceSource freeSpace, QObject *parent)
    : QObject(parent), m_store(store), m_freeSpace(std::move(freeSpace))
{
    if (!m_freeSpace)
        m_freeSpace = [](const QString &folder) -> qint64 {
            // statvfs, not QStorageInfo: that reads the whole mount table at every call, and
            // the test runs before every image.
            struct statvfs fs {};
            if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
                return 0;
            return qint64(fs.f_bavail) * qint64(fs.f_frsize);
        };
}

qint64 StorageLimits::megabytes(qint64 bytes) { return qint64(double(bytes) * 0.0009765625 * 0.0009765625); }

qint64 StorageLimits::folderFreeSpace(const QString &folder) const { return megabytes(m_freeSpace(folder)); }

qint64 StorageLimits::folderSize(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return megabytes(bytes);
}

QString StorageLimits::studyOfSeries(const QString &seriesId) const
{
    if (seriesId.isEmpty())
        return {};
    for (const SeriesPtr &series : m_store.series())
        if (series->seriesId() == seriesId)
            return series->owner() ? series->owner()->studyId() : QString();
    return {};
}

bool StorageLimits::enoughSpace()
{
    const int limit = Settings::user(keys::MaxDiskStorage).toInt();
    bool told = false;
    for (;;) {
        const qint64 free = folderFreeSpace(Paths::libraryDir());
        LOG(QStringLiteral("freeSpace on Disk: %1"), free);
        LOG(QStringLiteral("max_storage: %1"), limit);
        if (free >= limit)
            return true;
        if (!told) {
            told = true;
            emit freeingUpSpace();
        }
        if (!deleteOldestStudy())
            return false;
    }
}

bool StorageLimits::enoughSpaceSparing(const QString &viewedSeriesId)
{
    m_viewedSeries = viewedSeriesId;
    const bool enough = enoughSpace();
    m_viewedSeries.clear();
    return enough;
}

bool StorageLimits::deleteOldestStudy()
{
    std::vector<StudyPtr> studies = m_store.studies();
    // Newest first, so the oldest is the last.
    std::stable_sort(studies.begin(), studies.end(), Study::by(&Study::compareCreatedDate));
    if (studies.empty())
        return false;
    const QString downloading = studyOfSeries(m_downloadingSeries ? m_downloadingSeries() : QString());
    const QString viewed = studyOfSeries(m_viewedSeries);
    bool skippedDownloading = false;
    while (!studies.empty()) {
        const QString id = studies.back()->studyId();
        const bool isDownloading = !downloading.isEmpty() && id == downloading;
        if (!isDownloading && (viewed.isEmpty() || id != viewed))
            break;
        LOG(QStringLiteral("Trying to delete current study: %1, will remove last object..."), id);
        skippedDownloading = skippedDownloading || isDownloading;
        studies.pop_back();
        if (!studies.empty())
            LOG(QStringLiteral("Getting new oldest study..."));
    }
    if (studies.empty()) {
        LOG(QStringLiteral("No more studies to delete..."));
        if (skippedDownloading)
            emit downloadingStudyLeft();
        return false;
    }
    const StudyPtr oldest = studies.back();
    bool removed = true;
    const QString folder = RecordFiles::recordFolder(oldest->studyId());
    if (!folder.isEmpty() && QFileInfo::exists(folder)) {
        LOG(QStringLiteral("Deleting Directory: %1"), folder);
        if (!QDir(folder).removeRecursively()) {
            LOG(QStringLiteral("Delete error: %1"), folder);
            removed = false;
        }
    }
    m_store.remove(oldest);
    m_store.saveOrLog(QStringLiteral("deletion of oldest study"));
    return removed;
}

void StorageLimits::deleteDiskFolder()
{
    for (const StudyPtr &study : m_store.studies()) {
        const QString folder = RecordFiles::recordFolder(study->studyId());
        if (folder.isEmpty() || !QFileInfo::exists(folder))
            continue;
        LOG(QStringLiteral("deleting directory: %1"), folder);
        if (!QDir(folder).removeRecursively())
            LOG(QStringLiteral("Delete error: %1"), folder);
    }
    const QString temp = Paths::documentsDir() + QStringLiteral("/TEMP");
    LOG(QStringLiteral("deleting tempDir: %1"), temp);
    QDir(temp).removeRecursively();
    FileProtection::makeExcludedFolder(temp);
}

void StorageLimits::deleteAll()
{
    deleteDiskFolder();
    for (const PatientPtr &patient : m_store.patients())
        m_store.remove(patient);
    QString error;
    if (!m_store.save(&error)) {
        LOG(QStringLiteral("onDeleteAll - error saving commit"));
        LOG(QStringLiteral("error log: %1"), error);
    }
}

}
