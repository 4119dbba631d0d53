/*
 * Keeps the free space of the library disk, in megabytes, at or above the user's setting by
 * deleting the oldest studies, folder and record. enoughSpace measures, and while short deletes
 * one study through deleteOldestStudy and measures again, until there is room or nothing more can
 * go. deletable lists the studies newest first, leaving out the study of the series being
 * downloaded and, only during enoughSpaceSparing, the one being viewed. deleteDiskFolder and
 * deleteAll empty every study's folder and TEMP; deleteAll also removes every patient and saves
 * the store. Free space comes from the given function, by default statvfs.
 */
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
    // With no source given, a failing statvfs reports 0 bytes, which enoughSpace reads as a full
    // disk.
    if (!m_freeSpace)
        m_freeSpace = [](const QString &folder) -> qint64 {
            // statvfs, not QStorageInfo: that reads the whole mount table at every call, and
            // the test runs before every image.
            struct statvfs fs {};
            if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
                return 0;
            // f_bavail counts the blocks available to an unprivileged process; times the fragment
            // size it gives bytes.
            return qint64(fs.f_bavail) * qint64(fs.f_frsize);
        };
}

// 0.0009765625 is 1/1024, applied twice: bytes to megabytes, truncated, so 5,000,000 bytes give 4
// MB.
qint64 StorageLimits::megabytes(qint64 bytes) { return qint64(double(bytes) * 0.0009765625 * 0.0009765625); }

qint64 StorageLimits::folderFreeSpace(const QString &folder) const { return megabytes(m_freeSpace(folder)); }

qint64 StorageLimits::folderSize(const QString &folder) { return megabytes(folderBytes(folder)); }

qint64 StorageLimits::folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    // Hidden and system entries are counted as well; directories add whatever size the file system
    // reports for them.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// An empty id, an unknown series or a series without an owning study gives an empty id, which
// deletable treats as no study to spare.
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
    // The setting is in megabytes, like folderFreeSpace; with limit 500 and 320 MB free, studies
    // are deleted.
    const int limit = Settings::user(keys::MaxDiskStorage).toInt();
    // The check that deleting can help, and freeingUpSpace, come once per call, on the first
    // shortfall, not before every deletion.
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
            // The disk filled by something else: deleting every offline study would not make
            // the room, so none is deleted and the user is told.
            const std::vector<StudyPtr> candidates = deletable();
            if (!candidates.empty()) {
                qint64 reclaimable = 0;
                for (const StudyPtr &study : candidates)
                    if (const QString folder = RecordFiles::recordFolder(study->studyId()); !folder.isEmpty())
                        reclaimable += folderBytes(folder);
                // With 300 MB free, a limit of 1000 and 400 MB in the deletable studies' folders,
                // 700 stays below 1000, so nothing is deleted. With no candidates the check is
                // skipped and deleteOldestStudy ends the loop.
                if (free + megabytes(reclaimable) < limit) {
                    LOG(QStringLiteral("Deleting the %1 offline studies would free %2 MB of the %3 MB missing: none deleted"),
                        candidates.size(), megabytes(reclaimable), limit - free);
                    emit spaceTakenElsewhere();
                    return false;
                }
            }
        }
        // Ends when no study is left or deletable, or a folder could not be removed.
        if (!deleteOldestStudy())
            return false;
    }
}

bool StorageLimits::enoughSpaceSparing(const QString &viewedSeriesId)
{
    // Set only for this call and cleared after, so later checks spare only the study being
    // downloaded.
    m_viewedSeries = viewedSeriesId;
    const bool enough = enoughSpace();
    m_viewedSeries.clear();
    return enough;
}

std::vector<StudyPtr> StorageLimits::deletable(bool *skippedDownloading) const
{
    std::vector<StudyPtr> studies = m_store.studies();
    // Newest first, so the oldest is the last.
    std::stable_sort(studies.begin(), studies.end(), Study::by(&Study::compareCreatedDate));
    // Without a downloading-series callback no study is spared for downloading.
    const QString downloading = studyOfSeries(m_downloadingSeries ? m_downloadingSeries() : QString());
    const QString viewed = studyOfSeries(m_viewedSeries);
    std::vector<StudyPtr> out;
    out.reserve(studies.size());
    for (const StudyPtr &study : studies) {
        const QString id = study->studyId();
        const bool isDownloading = !downloading.isEmpty() && id == downloading;
        if (isDownloading || (!viewed.isEmpty() && id == viewed)) {
            // The flag is only ever raised, never cleared, so the caller starts it at false.
            if (skippedDownloading)
                *skippedDownloading = *skippedDownloading || isDownloading;
            continue;
        }
        out.push_back(study);
    }
    return out;
}

bool StorageLimits::deleteOldestStudy()
{
    if (m_store.studies().empty())
        return false;
    bool skippedDownloading = false;
    const std::vector<StudyPtr> studies = deletable(&skippedDownloading);
    if (skippedDownloading)
        LOG(QStringLiteral("Trying to delete current study: %1, will remove last object..."),
            studyOfSeries(m_downloadingSeries ? m_downloadingSeries() : QString()));
    if (studies.empty()) {
        LOG(QStringLiteral("No more studies to delete..."));
        if (skippedDownloading)
            emit downloadingStudyLeft();
        return false;
    }
    const StudyPtr oldest = studies.back();
    bool removed = true;
    const QString folder = RecordFiles::recordFolder(oldest->studyId());
    // A study with no folder on disk still counts as removed: its record goes and true is
    // returned.
    if (!folder.isEmpty() && QFileInfo::exists(folder)) {
        LOG(QStringLiteral("Deleting Directory: %1"), folder);
        if (!QDir(folder).removeRecursively()) {
            LOG(QStringLiteral("Delete error: %1"), folder);
            removed = false;
        }
    }
    // The record is removed and saved even when the folder could not be deleted; the false
    // returned then stops enoughSpace.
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
    // Unlike the study folders, a failed TEMP removal is not logged.
    QDir(temp).removeRecursively();
    FileProtection::makeExcludedFolder(temp);
}

void StorageLimits::deleteAll()
{
    deleteDiskFolder();
    // The store is saved once, after every patient is removed; a failed save is logged, not
    // returned.
    for (const PatientPtr &patient : m_store.patients())
        m_store.remove(patient);
    QString error;
    if (!m_store.save(&error)) {
        LOG(QStringLiteral("onDeleteAll - error saving commit"));
        LOG(QStringLiteral("error log: %1"), error);
    }
}

}
