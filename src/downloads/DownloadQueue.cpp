#include "downloads/DownloadQueue.h"

#include "downloads/DownloadManagerView.h"
#include "downloads/StorageLimits.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <utility>

namespace lumora {

namespace {
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
}

DownloadQueue::DownloadQueue(RecordStore &store, StorageLimits &limits, AlertPresenter *alerts, QObject *parent)
    : QObject(parent), m_store(store), m_limits(limits), m_alerts(alerts), m_fetch(store)
{
    connect(&m_fetch, &ImageFetch::response, this, &DownloadQueue::onResponse);
    connect(&m_fetch, &ImageFetch::received, this, &DownloadQueue::onData);
    connect(&m_fetch, &ImageFetch::arrived, this, &DownloadQueue::onArrived);
    connect(&m_fetch, &ImageFetch::result, this, &DownloadQueue::imageComplete);
    connect(&m_fetch, &ImageFetch::recordsSaved, this, [this](bool ok) {
        if (!ok)
            activityText(QStringLiteral("Unable to save current downloaded instance to the database..."));
    });
    m_sinceSave.start();
    // The study of the head is spared by the clean-up for as long as the head is queued.
    m_limits.setDownloadingSeriesSource([this] { return itemInQueue(m_currentSerieID) ? m_currentSerieID : QString(); });
    connect(&m_limits, &StorageLimits::freeingUpSpace, this,
            [this] { activityText(QStringLiteral("Please wait, freeing up space...")); });
    connect(&m_limits, &StorageLimits::downloadingStudyLeft, this, &DownloadQueue::pauseOnConnectionFail);
    connect(&m_limits, &StorageLimits::spaceTakenElsewhere, this, [this] { m_spaceTakenElsewhere = true; });
}

DownloadQueue::~DownloadQueue() { m_limits.setDownloadingSeriesSource({}); }

void DownloadQueue::setManagerView(DownloadManagerView *view) { m_view = view; }

QString DownloadQueue::seriesLine(int done, int total)
{
    const int percent = total > 0 ? done * 100 / total : 0;
    return QStringLiteral("%1 of %2 (%3%) files downloaded...").arg(done).arg(total).arg(percent);
}

// ---------------------------------------------------------------- read-outs

void DownloadQueue::seriesText(const QString &text)
{
    if (m_view)
        m_view->setSeriesLine(text);
}

void DownloadQueue::activityText(const QString &text)
{
    if (m_view)
        m_view->setActivityLine(text);
}

void DownloadQueue::imageBar(double fraction)
{
    if (m_view)
        m_view->setImageProgress(fraction);
}

void DownloadQueue::seriesBar(double fraction)
{
    if (m_view)
        m_view->setSeriesProgress(fraction);
}

void DownloadQueue::setPausedSetting(bool paused) { Settings::setUser(keys::DownloadPaused, paused ? kYes : kNo); }

// ---------------------------------------------------------------- the queue

std::vector<DownloadItemPtr> DownloadQueue::entries() const
{
    std::vector<DownloadItemPtr> items = m_store.downloadItems();
    std::stable_sort(items.begin(), items.end(),
                     [](const DownloadItemPtr &a, const DownloadItemPtr &b) { return a->index() < b->index(); });
    return items;
}

int DownloadQueue::queueSize() const { return int(m_store.downloadItems().size()); }

bool DownloadQueue::itemInQueue(const QString &seriesId) const
{
    if (seriesId.isEmpty())
        return false;
    const std::vector<DownloadItemPtr> items = m_store.downloadItems();
    return std::any_of(items.begin(), items.end(), [&](const DownloadItemPtr &i) { return i->serieId() == seriesId; });
}

DownloadItemPtr DownloadQueue::getCurrentDownload(const QString &seriesId) const
{
    return m_store.getCurrentDownload(seriesId);
}

DownloadItemPtr DownloadQueue::head() const
{
    for (const DownloadItemPtr &item : m_store.downloadItems())
        if (item->index() == 0)
            return item;
    return nullptr;
}

bool DownloadQueue::isSeriesBeingDownloaded(const QString &seriesId) const
{
    return m_downloading && seriesId == m_currentSerieID;
}

void DownloadQueue::saveDICOM(const QString &seriesId)
{
    const SeriesPtr series = m_store.getCurrentSeries(seriesId);
    if (!series) {
        LOG(QStringLiteral("Unable to find current Series, won't save DICOM files..."));
        return;
    }
    if (m_downloading && seriesId == m_currentSerieID) {
        LOG(QStringLiteral("we are currently downloading this instance, RETURN..."));
        return;
    }
    // Also while idle: a paused or stopped queue keeps its entry and the images it has.
    if (itemInQueue(seriesId)) {
        LOG(QStringLiteral("instance is already in queue, RETURN..."));
        return;
    }

    // Downloaded afresh: no file of an earlier download may stand in for a new image.
    const int count = ImageFetch::imageCount(*series);
    const StudyPtr study = series->owner();
    const int stale = std::max(count, series->instanceCount());
    for (int n = 1; study && n <= stale; ++n) {
        const QString path = RecordFiles::absolute(RecordFiles::imagePath(study->studyId(), seriesId, n));
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            LOG(QStringLiteral("Delete image error: %1"), path);
    }
    for (const InstancePtr &instance : series->instances())
        m_store.remove(instance);
    series->setDownloadComplete(false);
    series->setIsDownloading(true);

    const std::vector<DownloadItemPtr> queued = entries();
    auto item = m_store.insertNew<DownloadItem>();
    item->setSerieId(seriesId);
    item->setNumSlices(count);
    item->setState(0);
    item->setSlice(1);
    // Behind the last entry; indexes may have gaps after a cancel.
    item->setIndex(queued.empty() ? 0 : queued.back()->index() + 1);
    save(QStringLiteral("dItem"));
    emit seriesStateChanged();

    if (m_downloading || (!queued.empty() && m_pauseDownload)) {
        if (m_view)
            m_view->updateQueueTable();
        return;
    }
    if (queued.empty()) {
        // A new queue starts running, whatever pause an emptied queue was left in.
        m_bootPause = false;
        if (m_pauseDownload || Settings::user(keys::DownloadPaused) == kYes) {
            m_pauseDownload = false;
            setPausedSetting(false);
            if (m_view)
                m_view->setPause(false);
        }
        seriesText(seriesLine(0, count));
        activityText(QStringLiteral("Adding instances to download queue..."));
    }
    if (m_view)
        m_view->updateQueueTable();
    nextInQueue();
}

void DownloadQueue::nextInQueue()
{
    if (!m_limits.enoughSpace()) {
        stopForSpace();
        return;
    }
    m_enoughSpace = true;
    if (Settings::user(keys::OutOfSpace) == kYes)
        Settings::setUser(keys::OutOfSpace, kNo);
    startHead();
}

bool DownloadQueue::save(const QString &what)
{
    m_unsavedImages = 0;
    m_sinceSave.restart();
    return m_fetch.saveRecords(what);
}

void DownloadQueue::stopForSpace()
{
    save(QStringLiteral("Instance"));
    m_bytesReceived = 0;
    m_expectedBytes = 0;
    m_downloading = false;
    m_enoughSpace = false;
    if (m_alerts)
        m_alerts->showAlert(alert::NoFreeSpace);
    if (std::exchange(m_spaceTakenElsewhere, false))
        activityText(QStringLiteral("Not enough disk space: other files fill the disk, and deleting the offline studies "
                                    "would not free enough. Please free up disk space on your device."));
    else
        activityText(QStringLiteral("Not enough disk space. Please free up disk space on your device."));
    Settings::setUser(keys::OutOfSpace, kYes);
}

int DownloadQueue::firstMissingImage(const Series &series, int count) const
{
    const StudyPtr study = series.owner();
    QSet<int> recorded;
    for (const InstancePtr &instance : series.instances())
        recorded.insert(instance->instanceId());
    for (int n = 1; n <= count; ++n) {
        const QString relative = study ? RecordFiles::imagePath(study->studyId(), series.seriesId(), n) : QString();
        if (relative.isEmpty())
            return n;
        const QString path = RecordFiles::absolute(relative);
        // A file without its record was renamed but not committed before the process ended:
        // it counts once it reads as an image.
        if (!(recorded.contains(n) ? QFileInfo::exists(path) : ImageFetch::adoptFileOnDisk(path)))
            return n;
    }
    return count + 1;
}

void DownloadQueue::dropHead(const SeriesPtr &series, int alertCode)
{
    LOG(QStringLiteral("Queue head dropped: %1"), m_currentSerieID);
    m_fetch.cancel();
    m_downloading = false;
    if (series) {
        series->setIsDownloading(false);
        series->setDownloadPaused(false);
    }
    if (m_alerts && alertCode)
        m_alerts->showAlert(alertCode);
    emit seriesStateChanged();
    finishSeries();
}

void DownloadQueue::startHead()
{
    for (;;) {
        m_bytesReceived = 0;
        m_expectedBytes = 0;
        m_numPhotos = 0;
        m_index = 0;
        const DownloadItemPtr item = head();
        const SeriesPtr series = item ? m_store.getCurrentSeries(item->serieId()) : nullptr;
        if (item && !series) {
            // Deleted by the clean-up or by delete all: it would block the queue for ever.
            LOG(QStringLiteral("Queue entry of a deleted series removed: %1"), item->serieId());
            popQueue();
            if (m_view)
                m_view->updateQueueTable();
            continue;
        }
        if (m_bootPause) {
            LOG(QStringLiteral("NextInQueue - BOOT PAUSE!"));
            m_bootPause = false;
        }
        const StudyPtr study = series ? series->owner() : nullptr;
        const AccountPtr account = study ? m_store.getAccountForID(study->source()) : nullptr;
        if (!item) {
            m_downloading = false;
            return;
        }
        m_currentSerieID = item->serieId();
        series->setDownloadPaused(false);
        // The count from the server, bounded: a head without images would stay for ever.
        m_numPhotos = ImageFetch::imageCount(*series);
        if (!account || m_numPhotos <= 0) {
            LOG(QStringLiteral("Some error ocurred, unable to download..."));
            dropHead(series, account ? alert::InvalidResponse : alert::FailedToConnect);
            return;
        }
        // Resume at the first image neither recorded nor on disk; images on disk whose
        // Instance was not recorded (the process ended in between) get it now.
        m_index = firstMissingImage(*series, m_numPhotos);
        for (int n = 1; n < m_index; ++n)
            ImageFetch::recordInstance(m_store, series, n);
        item->setSlice(std::min(m_index, m_numPhotos));
        item->setState(1);
        if (m_index > m_numPhotos) {
            series->setDownloadComplete(true);
            series->setIsDownloading(false);
            save(QStringLiteral("download item"));
            emit seriesStateChanged();
            imageBar(1);
            seriesBar(1);
            finishSeries();
            return;
        }
        save(QStringLiteral("download item"));
        if (m_index > 1) {
            seriesText(seriesLine(m_index - 1, m_numPhotos));
            activityText(QStringLiteral("Finished downloading DICOM file, requesting next instance..."));
            imageBar(1);
        }
        requestImage();
        return;
    }
}

void DownloadQueue::requestImage()
{
    const SeriesPtr series = m_store.getCurrentSeries(m_currentSerieID);
    const StudyPtr study = series ? series->owner() : nullptr;
    // A deleted account's series goes no further.
    const AccountPtr account = study ? m_store.getAccountForID(study->source()) : nullptr;
    if (!account) {
        LOG(QStringLiteral("Some error ocurred, unable to download..."));
        dropHead(series, alert::FailedToConnect);
        return;
    }
    m_request = {series->seriesId(), study->studyId(), m_index};
    m_downloading = true;
    m_bytesReceived = 0;
    m_fetch.start(series, m_index);
}

void DownloadQueue::finishSeries()
{
    if (queueSize() > 0) {
        popQueue();
        m_bytesReceived = 0;
        m_expectedBytes = 0;
    }
    if (queueSize() == 0) {
        m_downloading = false;
        if (m_view) {
            m_view->updateQueueTable();
            emit closeManagerRequested();
        }
        return;
    }
    activityText(QStringLiteral("Downloading next series in queue..."));
    if (m_view)
        m_view->updateQueueTable();
    nextInQueue();
}

void DownloadQueue::popQueue()
{
    std::vector<DownloadItemPtr> items = entries();
    if (items.empty())
        return;
    for (const DownloadItemPtr &item : items) {
        item->setIndex(item->index() - 1);
        if (item->index() < 0)
            m_store.remove(item);
    }
    items = entries();
    if (!items.empty() && items.front()->index() != 0) {
        items.front()->setIndex(0);
        LOG(QStringLiteral("new lowestIndex: %1"), items.front()->serieId());
    }
    save(QStringLiteral("download queue"));
}

void DownloadQueue::removeFromQueue(const QString &seriesId)
{
    for (const DownloadItemPtr &item : m_store.downloadItems()) {
        if (item->serieId() != seriesId)
            continue;
        LOG(QStringLiteral("removeFromQueue - Removing serie id: %1 "), seriesId);
        m_store.remove(item);
        break;
    }
    if (m_view) {
        m_view->removeSeries(seriesId);
    } else if (const SeriesPtr series = m_store.getCurrentSeries(seriesId)) {
        series->setIsDownloading(false);
    }
    save(QStringLiteral("download queue"));
}

// ---------------------------------------------------------------- transfer events

void DownloadQueue::onResponse(qint64 expectedLength)
{
    m_expectedBytes = expectedLength;
    activityText(QStringLiteral("Received response from server, requesting data..."));
}

void DownloadQueue::onData(qint64 received)
{
    m_bytesReceived = received;
    if (m_expectedBytes <= 0 || !m_view)
        return;
    imageBar(double(m_bytesReceived) / double(m_expectedBytes));
    seriesBar(m_numPhotos > 0 ? double(m_index - 1) / double(m_numPhotos) : 0.0);
    activityText(QStringLiteral("Receiving data from server..."));
    if (m_index <= 1)
        seriesText(seriesLine(0, m_numPhotos));
}

void DownloadQueue::onFailed()
{
    m_fetch.cancel();
    m_downloading = false;
    activityText(QStringLiteral("Connection with server failed..."));
    seriesText(QStringLiteral("Press the Resume button when you are connected to the internet."));
    pauseOnConnectionFail();
    if (m_alerts)
        m_alerts->showAlert(alert::FailedToConnect);
}

void DownloadQueue::onArrived(int number)
{
    // The server answers the next image while this one is checked and stored. Asked for only
    // as the queue would after storing this one: the free-space test runs first, and nothing
    // is asked past the last image, while paused, or for a series or account that is gone
    // (imageComplete() then takes the usual path).
    m_finishing = m_request;
    m_arrived = true;
    m_next = Next::Ask;
    if (number != m_request.number || number >= m_numPhotos || m_pauseDownload)
        return;
    const SeriesPtr series = m_store.getCurrentSeries(m_request.seriesId);
    const StudyPtr study = series && !series->isDeleted() ? series->owner() : nullptr;
    const DownloadItemPtr item = head();
    if (!study || !m_store.getAccountForID(study->source()) || !item || item->serieId() != m_request.seriesId)
        return;
    if (!m_limits.enoughSpace()) {
        m_next = Next::NoSpace;
        return;
    }
    m_enoughSpace = true;
    m_next = Next::Requested;
    m_index = number + 1;
    requestImage();
}

void DownloadQueue::imageComplete(const ImageFetch::Result &result)
{
    const Request request = std::exchange(m_arrived, false) ? m_finishing : m_request;
    const Next next = std::exchange(m_next, Next::Ask);
    // The next image, asked for at the arrival, goes again when this one stops the run.
    const auto dropNext = [&] {
        if (next == Next::Requested) {
            m_fetch.cancel();
            m_index = request.number;
        }
    };
    // A failed connection, a status outside 200-299 (no such image included): the queue
    // pauses and asks for the image again on resume.
    if (result.outcome == ImageFetch::Outcome::Failed || result.outcome == ImageFetch::Outcome::Missing) {
        onFailed();
        return;
    }
    activityText(QStringLiteral("Finished downloading data for current file..."));
    const SeriesPtr series = m_store.getCurrentSeries(request.seriesId);
    if (!series || series->isDeleted()) {
        LOG(QStringLiteral("Series %1 was deleted while its image was on the way"), request.seriesId);
        dropNext();
        m_downloading = false;
        if (m_pauseDownload) {
            popQueue();
            if (m_view)
                m_view->updateQueueTable();
        } else {
            finishSeries();
        }
        return;
    }
    // Not an image (an empty body, a page, a file cut short, a frame count out of bounds):
    // nothing is stored and the series cannot be fetched whole from this server; the queue
    // goes on.
    if (result.outcome == ImageFetch::Outcome::Refused) {
        activityText(QStringLiteral("There was an error saving the current downloaded file..."));
        dropNext();
        dropHead(series, alert::InvalidResponse);
        return;
    }
    if (result.outcome == ImageFetch::Outcome::NotWritten) {
        emit saveError(QStringLiteral("Save DICOM Error"), QStringLiteral("Failed to save slice %1, error: %2, slice size: %3")
                                                                 .arg(request.number)
                                                                 .arg(result.reason)
                                                                 .arg(quint32(result.bytes >> 20)));
        activityText(QStringLiteral("There was an error saving the current downloaded file..."));
        // No Instance for an image that is not on disk: the queue pauses and asks again on resume.
        dropNext();
        m_downloading = false;
        pauseOnConnectionFail();
        return;
    }
    activityText(QStringLiteral("Current downloaded file has been successfully saved..."));
    // A pause the free-space test at the arrival made (the downloading study was all that was
    // left) is that test's stop, as when the test ran after the image was stored.
    const bool paused = m_pauseDownload && next != Next::NoSpace;

    const bool last = request.number >= m_numPhotos;
    if (last) {
        LOG(QStringLiteral("Series download complete..."));
        activityText(QStringLiteral("Current series download is complete..."));
        series->setDownloadComplete(true);
        series->setIsDownloading(false);
        series->setDownloadPaused(false);
    }
    const DownloadItemPtr item = head();
    if (!last && !paused && item && item->serieId() == request.seriesId)
        item->setSlice(request.number + 1);
    // The files are what counts (a start records the Instances of readable files it finds
    // without one), so the records are committed by batch and whenever the queue stops. A
    // batch within a series is synced in the background while the next images arrive; a
    // stop waits for every sync.
    if (last || paused) {
        if (!save(QStringLiteral("Instance")))
            activityText(QStringLiteral("Unable to save current downloaded instance to the database..."));
    } else if ((++m_unsavedImages >= kImagesPerSave || m_sinceSave.elapsed() >= kSaveIntervalMs) && !m_fetch.isSyncing()) {
        m_unsavedImages = 0;
        m_sinceSave.restart();
        m_fetch.saveRecordsInBackground(QStringLiteral("Instance"));
    }
    emit imageStored(request.seriesId, request.number);
    if (last)
        emit seriesStateChanged();

    if (paused) {
        series->setDownloadPaused(true);
        save(QStringLiteral("Series"));
        seriesText(QStringLiteral("Press the resume button to continue downloading."));
        activityText(QStringLiteral("Current download paused."));
        emit seriesStateChanged();
        return;
    }
    if (last) {
        imageBar(1);
        seriesBar(1);
        finishSeries();
        return;
    }
    m_index = request.number + 1;
    seriesText(seriesLine(m_index - 1, m_numPhotos));
    activityText(QStringLiteral("Finished downloading DICOM file, requesting next instance..."));
    imageBar(1);
    if (next == Next::Requested)
        return;
    if (next != Next::NoSpace && m_limits.enoughSpace()) {
        m_enoughSpace = true;
        requestImage();
    } else {
        LOG(QStringLiteral("main controller 2 - Not enough space to save DICOM!"));
        stopForSpace();
    }
}

// ---------------------------------------------------------------- pause, resume, cancel

void DownloadQueue::pauseOnConnectionFail()
{
    save(QStringLiteral("Instance"));
    if (m_view)
        m_view->setPause(true);
    m_pauseDownload = true;
    --m_index;
    setPausedSetting(true);
}

void DownloadQueue::onPauseDownload()
{
    if (!m_pauseDownload) {
        if (m_view)
            m_view->setPause(true);
        m_pauseDownload = true;
        setPausedSetting(true);
        if (m_fetch.isRunning()) {
            // The image under way completes and is stored; then the queue waits.
            seriesText(QStringLiteral("Pausing download..."));
            activityText(QStringLiteral("..."));
        } else {
            seriesText(QStringLiteral("Press the resume button to continue downloading."));
            activityText(QStringLiteral("Current download paused."));
        }
        return;
    }
    if (m_bootPause) {
        LOG(QStringLiteral("bootPause onPauseDownload..."));
        const QString outOfSpace = Settings::user(keys::OutOfSpace);
        if (queueSize() > 0 && outOfSpace == kNo) {
            m_pauseDownload = false;
            m_bootPause = false;
            m_enoughSpace = true;
            if (m_view)
                m_view->setPause(false);
            nextInQueue();
            setPausedSetting(false);
        } else if (outOfSpace == kYes) {
            m_enoughSpace = false;
        }
        return;
    }
    // Stopped for space: the test runs again, so freeing room and pressing resume goes on.
    if (!m_enoughSpace) {
        if (!m_limits.enoughSpace()) {
            stopForSpace();
            return;
        }
        m_enoughSpace = true;
    }
    LOG(QStringLiteral("enoughSpace and not bootPause..."));
    if (m_view)
        m_view->setPause(false);
    m_pauseDownload = false;
    setPausedSetting(false);
    // Resumed before the image under way arrived: it completes and the queue goes on.
    if (m_fetch.isRunning())
        return;
    if (const SeriesPtr series = m_store.getCurrentSeries(m_currentSerieID)) {
        series->setDownloadPaused(false);
        save(QStringLiteral("Series"));
    }
    emit seriesStateChanged();
    startHead();
}

void DownloadQueue::onCancelDownload(const QString &seriesId)
{
    // The head may be cancelled before it has started (a queue found paused at start).
    const DownloadItemPtr first = head();
    if (first && first->serieId() == seriesId) {
        if (m_pauseDownload) {
            if (m_view)
                m_view->setPause(false);
            m_pauseDownload = false;
            m_bootPause = false;
            setPausedSetting(false);
        }
        LOG(QStringLiteral("onCancelDownload - Cancelling current download for id: %1"), seriesId);
        m_fetch.cancel();
        m_bytesReceived = 0;
        m_expectedBytes = 0;
        m_index = 0;
        m_numPhotos = 0;
        if (const SeriesPtr series = m_store.getCurrentSeries(seriesId)) {
            series->setIsDownloading(false);
            series->setDownloadPaused(false);
        }
        save(QStringLiteral("Series when cancelling download"));
        finishSeries();
    } else {
        removeFromQueue(seriesId);
    }
    emit seriesStateChanged();
}

void DownloadQueue::ResumeDownload()
{
    if (Settings::user(keys::DownloadPaused) == kYes) {
        LOG(QStringLiteral("Download paused..."));
        m_pauseDownload = true;
        m_bootPause = true;
        if (m_alerts)
            m_alerts->showAlert(alert::ResumeDownloads);
        return;
    }
    m_pauseDownload = false;
    m_bootPause = false;
    if (!m_downloading && queueSize() > 0 && Settings::user(keys::OutOfSpace) == kNo) {
        LOG(QStringLiteral("ResumeDownload... "));
        nextInQueue();
    }
}

void DownloadQueue::onResumeDownload()
{
    const QString outOfSpace = Settings::user(keys::OutOfSpace);
    if (queueSize() > 0 && outOfSpace == kNo) {
        LOG(QStringLiteral("onResumeDownload... "));
        m_pauseDownload = false;
        m_enoughSpace = true;
        nextInQueue();
        setPausedSetting(false);
        emit showManagerRequested();
    } else if (outOfSpace == kYes) {
        m_pauseDownload = true;
        m_enoughSpace = false;
    } else {
        // Nothing left to resume: the pause ends here instead of being asked about at every start.
        m_pauseDownload = false;
        m_bootPause = false;
        setPausedSetting(false);
    }
}

void DownloadQueue::didReceiveMemoryWarning()
{
    if (!m_fetch.isRunning())
        return;
    m_fetch.cancel();
    m_downloading = false;
    pauseOnConnectionFail();
    seriesText(QStringLiteral("Press the resume button to continue downloading."));
    activityText(QStringLiteral("Current download paused."));
    emit seriesStateChanged();
}

}
