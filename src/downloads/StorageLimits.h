#pragma once
#include <QObject>
#include <QString>
#include "store/Records.h"

#include <functional>
#include <vector>

namespace lumora {

class RecordStore;

// The free-space limit of downloads ("MaxDiskStorage") and the clean-up that keeps it:
// the oldest studies are deleted until the limit is met. Two studies are spared: the one
// the download queue is filling and, for a viewer's own single-image download, the one
// being viewed. The two are kept apart so a viewer never changes what the queue stores.
class StorageLimits : public QObject {
    Q_OBJECT
public:
    // Free bytes of the file system holding a folder. Production asks the file system
    // (statvfs); tests give their own figure.
    using FreeSpaceSource = std::function<qint64(const QString &folder)>;

    explicit StorageLimits(RecordStore &store, FreeSpaceSource freeSpace = {}, QObject *parent = nullptr);

    // Bytes to whole megabytes: times 1/1024 twice, as a double, truncated.
    static qint64 megabytes(qint64 bytes);
    // Free space of the file system holding `folder`, in whole megabytes.
    qint64 folderFreeSpace(const QString &folder) const;
    // Everything below `folder` (folders included), in whole megabytes. May be slow on a big
    // folder: it walks the whole tree.
    static qint64 folderSize(const QString &folder);
    static qint64 folderBytes(const QString &folder);

    // The series the download queue is filling (its head), or empty text; its study is spared.
    void setDownloadingSeriesSource(std::function<QString()> source) { m_downloadingSeries = std::move(source); }

    // True when the free space meets "MaxDiskStorage", possibly after deleting old studies.
    // When even deleting every study that may go would not meet it (the disk was filled by
    // something else), none is deleted: spaceTakenElsewhere() and false.
    bool enoughSpace();
    // The same test for a viewer's own download: also spares the study of `viewedSeriesId`.
    bool enoughSpaceSparing(const QString &viewedSeriesId);
    // Deletes the oldest study that is spared by neither rule, with its folder. True when
    // its folder is gone.
    bool deleteOldestStudy();

    // Every study folder and "TEMP" (made again, excluded from backup) are removed.
    void deleteDiskFolder();
    // deleteDiskFolder(), then every patient with what it owns. Accounts, recent searches
    // and queue entries stay.
    void deleteAll();

signals:
    // The test is about to delete studies ("Please wait, freeing up space...").
    void freeingUpSpace();
    // Only the study being downloaded is left to delete: the queue must pause.
    void downloadingStudyLeft();
    // The missing room is more than Lumora's own studies hold: nothing was deleted.
    void spaceTakenElsewhere();

private:
    QString studyOfSeries(const QString &seriesId) const;
    // The studies the clean-up may delete, newest first; `skippedDownloading` is set when the
    // queue's study was left out.
    std::vector<StudyPtr> deletable(bool *skippedDownloading = nullptr) const;

    RecordStore &m_store;
    FreeSpaceSource m_freeSpace;
    std::function<QString()> m_downloadingSeries;
    QString m_viewedSeries;   // set only while enoughSpaceSparing() runs
};

}
