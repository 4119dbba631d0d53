#pragma once
#include "downloads/ImageFetch.h"
#include "store/Records.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace lumora {

class AlertPresenter;
class DownloadManagerView;
class RecordStore;
class StorageLimits;

// The image download queue: series queued as DownloadItem entries (so the queue survives
// restarts) are downloaded one at a time, image by image, into
// {study_id}/{series_id}-{n}.dcm with an Instance per image.
//
// States: idle; downloading (a transfer under way); pausing (paused while a transfer is
// still under way: that image is stored, then the queue waits); paused; stopped for space.
// "DownloadPaused" carries the paused state across restarts.
//
// Images come through ImageFetch: each streams into a temporary file beside its own, is
// checked and renamed over it when whole, so memory stays flat whatever the size. An image
// is whole on disk before its Instance is recorded; the records are committed by batch
// (every kImagesPerSave images or kSaveIntervalMs, and whenever the queue stops), after one
// sync of the batch's files. The queue resumes at the first image of the head series that
// is neither recorded nor a readable file on disk, so no restart, kill or failure skips or
// repeats an image. A head that cannot be fetched (no series, no account, no usable image
// count, an answer that is not an image) is dropped with its alert and the queue goes on.
// The next image is asked for as soon as the body of one has arrived whole, while that one is
// checked and stored, and only when the queue would ask for it anyway (not past the last
// image, not paused, room on the disk): a refused or unwritable image cancels it again.
// Everything runs on the thread that made the queue.
class DownloadQueue : public QObject {
    Q_OBJECT
public:
    DownloadQueue(RecordStore &store, StorageLimits &limits, AlertPresenter *alerts, QObject *parent = nullptr);
    ~DownloadQueue() override;

    // The panel the progress is written into while it is shown; null when it is not.
    void setManagerView(DownloadManagerView *view);
    DownloadManagerView *managerView() const { return m_view; }
    bool isDmVisible() const { return m_view != nullptr; }

    // ---- the queue
    void saveDICOM(const QString &seriesId);
    void nextInQueue();
    int queueSize() const;
    bool itemInQueue(const QString &seriesId) const;
    DownloadItemPtr getCurrentDownload(const QString &seriesId) const;
    // The entries in queue order.
    std::vector<DownloadItemPtr> entries() const;
    void popQueue();
    void removeFromQueue(const QString &seriesId);
    bool isSeriesBeingDownloaded(const QString &seriesId) const;

    // ---- pause, resume, cancel
    void pauseOnConnectionFail();
    void onPauseDownload();
    void onCancelDownload(const QString &seriesId);
    // At start: asks with alert 106 when the queue was left paused, else goes on.
    void ResumeDownload();
    // Yes of alert 106.
    void onResumeDownload();
    // Low memory: the transfer under way is dropped and the queue pauses; resuming asks
    // for that image again.
    void didReceiveMemoryWarning();

    // ---- state
    QString currentSerieID() const { return m_currentSerieID; }
    int index() const { return m_index; }
    int numPhotos() const { return m_numPhotos; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 expectedBytes() const { return m_expectedBytes; }
    bool bDownloading() const { return m_downloading; }
    bool pauseDownload() const { return m_pauseDownload; }
    bool enoughSpace() const { return m_enoughSpace; }
    bool bootPause() const { return m_bootPause; }
    bool isTransferring() const { return m_fetch.isRunning(); }

    // "%d of %d (%d%%) files downloaded..."
    static QString seriesLine(int done, int total);

signals:
    // An image was stored and recorded.
    void imageStored(const QString &seriesId, int instanceNumber);
    // A series' flags changed (queued, complete, paused, cancelled): the series list and the
    // record list show them.
    void seriesStateChanged();
    // The head moved on: the record sources panel refreshes.
    void queueAdvanced();
    void showManagerRequested();
    void closeManagerRequested();
    // An image could not be written ("Save DICOM Error").
    void saveError(const QString &title, const QString &message);

private:
    struct Request {
        QString seriesId;
        QString studyId;
        int number = 0;
    };

    DownloadItemPtr head() const;
    void startHead();
    void requestImage();
    void finishSeries();
    void stopForSpace();
    void resumeRun();
    int firstMissingImage(const Series &series, int count) const;
    void onResponse(qint64 expectedLength);
    void onData(qint64 received);
    void onFailed();
    void onArrived(int number);
    void imageComplete(const ImageFetch::Result &result);
    // Drops the head that cannot be fetched, with `alertCode`, and starts the next one.
    void dropHead(const SeriesPtr &series, int alertCode);
    bool save(const QString &what);
    void dropHeadOfDeletedSeries();
    void setPausedSetting(bool paused);

    // Progress read-outs, written only while the panel is shown.
    void seriesText(const QString &text);
    void activityText(const QString &text);
    void imageBar(double fraction);
    void seriesBar(double fraction);

    RecordStore &m_store;
    StorageLimits &m_limits;
    AlertPresenter *m_alerts;
    DownloadManagerView *m_view = nullptr;
    ImageFetch m_fetch;
    Request m_request;                // the image the fetch under way asks for
    // What happened at the arrival of the image being stored (ImageFetch::arrived): the next
    // one asked for already, or the free-space test failed there, or neither.
    enum class Next { Ask, Requested, NoSpace };
    Request m_finishing;              // the image that arrived, while it is stored
    bool m_arrived = false;
    Next m_next = Next::Ask;

    QString m_currentSerieID;
    int m_index = 0;
    int m_numPhotos = 0;
    qint64 m_bytesReceived = 0;
    qint64 m_expectedBytes = 0;
    bool m_downloading = false;
    bool m_pauseDownload = false;
    bool m_enoughSpace = true;
    bool m_bootPause = false;
    bool m_spaceTakenElsewhere = false;   // the last space test found the disk filled by others
    int m_unsavedImages = 0;
    QElapsedTimer m_sinceSave;
    // Small: while one batch syncs the next one grows, so syncing goes on beside the download
    // and the stop at the end of a series waits for the last few images only.
    static constexpr int kImagesPerSave = 8;
    static constexpr int kSaveIntervalMs = 2000;
};

}
