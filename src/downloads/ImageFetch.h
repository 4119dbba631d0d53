#pragma once
#include "platform/Transfer.h"
#include "server/FetchRules.h"
#include "store/Records.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace lumora {

class RecordStore;

// The one way a fetched picture reaches the disk: the DICOM images of the download queue, the
// stack viewer's single slices and the grid, and the thumbnails of the record and series
// lists. Image n of a series is asked of the account of its
// study's source (the account's own credential goes with the request), written to a
// temporary file beside "{study_id}/{series_id}-{n}.dcm", checked, renamed into place and
// recorded as its Instance.
//
// An answer is an image only with a status in 200-299 and a body DCMTK reads as a DICOM file
// with a sane frame count; anything else (an empty body, an HTML page, a file cut short) is
// refused with alert 114 and leaves no file and no record. Files are renamed unsynced and
// made durable by batch, and an image's Instance is recorded only once its file is synced:
// saveRecords() syncs every file renamed since the last one, records them and commits the
// store; saveRecordsInBackground() does the sync on a worker thread while fetching goes on,
// and records and commits that batch when the sync is done. So no commit, whoever makes it,
// names a file a power cut could still lose.
//
// A thumbnail (startThumbnail) is taken only when it decodes as a picture, and is stored
// atomically without a sync (a thumbnail lost in a crash is fetched again).
//
// One fetch at a time; a new one drops the running one. Events arrive on the owner's thread.
// An image's arrived() comes before its result(): the next fetch may start from there. The
// image is written, checked and renamed on a worker thread meanwhile, so the disk never
// holds up the network; results come in the order the images arrived, and the next image's
// arrived() waits for the result before it.
class ImageFetch : public QObject {
    Q_OBJECT
public:
    // More images than a series holds in practice: a larger count from a server is broken or
    // hostile, and every image costs a record, a cell and a file check.
    static constexpr int kMaxImagesPerSeries = 100000;

    enum class Outcome {
        Stored,      // on disk; recorded by the next saveRecords() that syncs it
        Failed,      // transport failure or a status outside 200-299: `alert` by the failure rule
        Missing,     // the server has no such image (404, 410)
        Refused,     // the body is not an image we take: alert 114
        NotWritten,  // the disk refused it ("Save DICOM Error")
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int number = 0;       // instance number, from 1
        int alert = 0;        // the alert the failure calls for, 0 for none
        qint64 bytes = 0;
        QString path;         // absolute path of the stored file
        QString reason;       // for the log and the save error
        QImage picture;          // a thumbnail that was stored
    };

    explicit ImageFetch(RecordStore &store, QObject *parent = nullptr);
    ~ImageFetch() override;

    // Starts fetching image `number` of `series`. A series without a study, or identifiers
    // that name no file, still fail through result().
    void start(const SeriesPtr &series, int number);
    // Fetches the thumbnail at `url` with the credential of `accountId` and stores it at
    // `relativePath` (documents folder; empty: shown, never stored).
    void startThumbnail(const QString &url, const QString &accountId, const QString &relativePath);
    // Drops the running fetch. An image still being stored is waited for and recorded with
    // the next saveRecords() (it arrived whole), without a result().
    void cancel();
    // A transfer is running or an image is still being stored.
    bool isRunning() const;
    int number() const { return m_number; }
    SeriesPtr series() const { return m_series; }

    // Syncs the images renamed since the last call (after waiting for a batch syncing in the
    // background), records their Instances, then saves the store. Logs "Failed saving
    // <what>: <error>" and returns false when either fails; images whose sync failed stay
    // unrecorded and are synced again by the next call.
    bool saveRecords(const QString &what);
    // The same for the images renamed so far, with the sync on a worker thread: their
    // Instances are recorded and the store saved on this thread when it is done
    // (recordsSaved()). Does nothing while an earlier batch is still syncing: its images
    // join the next batch.
    void saveRecordsInBackground(const QString &what);
    bool isSyncing() const { return m_syncing.valid(); }

    // The number of images a series announces, 0 when it is missing, not a number, below 1 or
    // above kMaxImagesPerSeries: nothing is planned, allocated or fetched for it.
    static int imageCount(const Series &series);
    // Complete: every image 1..imageCount() has its Instance. Instances are recorded only
    // once their file is whole and checked, so this is the one rule, for every path.
    static bool isComplete(const Series &series);
    // The Instance of image `number`, made when missing (with its file path); marks the
    // series complete when it now is. Saves nothing.
    static InstancePtr recordInstance(RecordStore &store, const SeriesPtr &series, int number);
    // A file on disk whose record was lost (the process ended between the rename and the
    // commit) counts only when it reads as an image; one that does not is removed.
    static bool adoptFileOnDisk(const QString &path);

signals:
    void response(qint64 expectedLength);
    void received(qint64 bytesSoFar);
    void result(const lumora::ImageFetch::Result &result);
    // The body of image `number` arrived whole with a status in 200-299, not yet written,
    // checked nor stored: its result() follows.
    void arrived(int number);
    // A batch saved by saveRecordsInBackground() was recorded and committed (`ok`), or not.
    void recordsSaved(bool ok);

private:
    void dropTransfer();
    void onFinished();
    // The disk work of an image that arrived whole: on the worker, touching nothing but
    // `file` and `r`.
    static Result writeCheckAndRename(fetch::FetchedFile &file, Result r);
    // An image on the worker; `result` is written there, read here once it is done.
    struct Storing {
        Result result;
        SeriesPtr series;
    };
    void stored(const std::shared_ptr<Storing> &job);
    // Records a stored image in the batch (logs a refused one).
    void keep(const Storing &job);
    void thumbnailFinished();
    void onFailed(const TransferError &error);
    void finish(Result result);
    bool prepareFolder(const QString &studyId);
    // An image renamed into place, recorded once its sync is done.
    struct Renamed {
        SeriesPtr series;
        int number = 0;
    };
    struct Batch {
        fetch::SyncBatch files;
        std::vector<Renamed> images;
    };
    void record(const std::vector<Renamed> &images);
    // Takes back the batch syncing in the background: recorded when its sync succeeded,
    // else put back in front of the current one. False when its sync failed.
    bool joinBackground();
    void backgroundSynced(quint64 generation, const QString &what);

    RecordStore &m_store;
    Transfer m_transfer;
    std::unique_ptr<fetch::FetchedFile> m_file;
    std::unique_ptr<QThreadPool> m_disk;  // one thread: images are stored in arrival order
    std::shared_ptr<Storing> m_storing;   // the image on the worker, its result not delivered yet
    // The end (finished or failed) of a transfer that came while the image before it was
    // being stored: handled once that one's result is out.
    std::function<void()> m_waiting;
    Batch m_batch;             // renamed, not yet synced
    Batch m_syncingBatch;      // owned by the worker while m_syncing is valid
    std::future<bool> m_syncing;
    quint64 m_syncGeneration = 0;  // counts the batches handed to the worker
    SeriesPtr m_series;
    int m_number = 0;
    QString m_preparedStudy;  // the study whose folder the last image found ready
    QString m_thumbnail;   // relative path of the thumbnail being fetched
    bool m_fetchingThumbnail = false;
    bool m_demoAccount = false;
    qint64 m_received = 0;
};

}

Q_DECLARE_METATYPE(lumora::ImageFetch::Result)
