#include "downloads/DownloadQueue.h"

#include "downloads/DownloadManagerView.h"
#include "downloads/StorageLimits.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace lumora {

namespace {
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
}

DownloadQueue::DownloadQueue(RecordStore &store, StorageLimits &limits, AlertPresenter *alerts, QObject *parent)
    : QObject(parent), m_store(store), m_limits(limits), m_alerts(alerts)
{
    connect(&m_transfer, &Transfer::response, this, [this](qint64 length, int) { onResponse(length); });
    connect(&m_transfer, &Transfer::dataReceived, this, &DownloadQueue::onData);
    connect(&m_transfer, &Transfer::failed, this, &DownloadQueue::onFailed);
    connect(&m_transfer, &Transfer::finished, this, [this] { onFinished(); });
    // The study of the head is spared by the clean-up for as long as the head is queued.
    m_limits.setDownloadingSeriesSource([this] { return itemInQueue(m_currentSerieID) ? m_currentSerieID : QString(); });
    connect(&m_limits, &StorageLimits::freeingUpSpace, this,
            [this] { activityText(QStringLiteral("Please wait, freeing up space...")); });
    connect(&m_limits, &StorageLimits::downloadingStudyLeft, this, &DownloadQueue::pauseOnConnectionFail);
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
    const int count = series->numSeriesRelatedInstance().toInt();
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
    m_store.saveOrLog(QStringLiteral("dItem"));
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

void DownloadQueue::stopForSpace()
{
    m_store.saveOrLog(QStringLiteral("Instance"));
    m_bytesReceived = 0;
    m_expectedBytes = 0;
    m_downloading = false;
    m_enoughSpace = false;
    if (m_alerts)
        m_alerts->showAlert(alert::NoFreeSpace);
    activityText(QStringLiteral("Not enough disk space. Please free up disk space on your device."));
    Settings::setUser(keys::OutOfSpace, kYes);
}

int DownloadQueue::firstMissingImage(const Series &series, int count) const
{
    const StudyPtr study = series.owner();
    for (int n = 1; n <= count; ++n) {
        const QString relative = study ? RecordFiles::imagePath(study->studyId(), series.seriesId(), n) : QString();
        if (relative.isEmpty() || !QFileInfo::exists(RecordFiles::absolute(relative)))
            return n;
    }
    return count + 1;
}

void DownloadQueue::recordInstance(const SeriesPtr &series, int number)
{
    for (const InstancePtr &instance : series->instances())
        if (instance->instanceId() == number)
            return;
    auto instance = m_store.insertNew<Instance>();
    instance->setInstanceId(number);
    instance->setFilePath(RecordFiles::imagePath(series->owner()->studyId(), series->seriesId(), number));
    series->addInstancesObject(instance);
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
        if (item) {
            m_currentSerieID = item->serieId();
            m_numPhotos = item->numSlices();
            series->setDownloadPaused(false);
        }
        if (!account || m_numPhotos <= 0) {
            LOG(QStringLiteral("Some error ocurred, unable to download..."));
            m_downloading = false;
            return;
        }
        // Resume at the first image without a file; images on disk whose Instance was not
        // recorded (the process ended in between) get it now.
        m_index = firstMissingImage(*series, m_numPhotos);
        for (int n = 1; n < m_index; ++n)
            recordInstance(series, n);
        item->setSlice(std::min(m_index, m_numPhotos));
        item->setState(1);
        if (m_index > m_numPhotos) {
            series->setDownloadComplete(true);
            series->setIsDownloading(false);
            m_store.saveOrLog(QStringLiteral("download item"));
            emit seriesStateChanged();
            imageBar(1);
            seriesBar(1);
            finishSeries();
            return;
        }
        m_store.saveOrLog(QStringLiteral("download item"));
        if (m_index > 1) {
            seriesText(seriesLine(m_index - 1, m_numPhotos));
            activityText(QStringLiteral("Finished downloading DICOM file, requesting next instance..."));
            imageBar(1);
        }
        m_request = {series->seriesId(), study->studyId(), m_index};
        m_transfer.setCredentialProvider(fetch::accountCredentials(m_store, study->source()));
        loadImageFromURL(Endpoints::imageURL(account->server(), series->seriesId(), m_index));
        return;
    }
}

void DownloadQueue::requestImage()
{
    const SeriesPtr series = m_store.getCurrentSeries(m_currentSerieID);
    const StudyPtr study = series ? series->owner() : nullptr;
    const AccountPtr account = study ? m_store.getAccountForID(study->source()) : nullptr;
    if (!account) {
        LOG(QStringLiteral("Some error ocurred, unable to download..."));
        m_downloading = false;
        return;
    }
    m_request = {series->seriesId(), study->studyId(), m_index};
    loadImageFromURL(Endpoints::imageURL(account->server(), series->seriesId(), m_index));
}

void DownloadQueue::loadImageFromURL(const QString &address)
{
    m_downloading = true;
    m_bytesReceived = 0;
    // No file for identifiers that do not name one: the image fails when it arrives.
    m_file.reset();
    const QString relative = RecordFiles::imagePath(m_request.studyId, m_request.seriesId, m_request.number);
    if (!relative.isEmpty()) {
        if (!QFileInfo::exists(RecordFiles::recordFolder(m_request.studyId)))
            RecordFiles::createRecordFolder(m_request.studyId);
        m_file = std::make_unique<fetch::FetchedFile>(RecordFiles::absolute(relative));
    }
    // A text that is not a URL fails from the event loop, like a failed connection.
    if (!m_transfer.start(fetch::request(address, fetch::Kind::Image)))
        LOG(QStringLiteral("loadImageFromURL - CONNECTION NIL"));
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
    m_store.saveOrLog(QStringLiteral("download queue"));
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
    m_store.saveOrLog(QStringLiteral("download queue"));
}

// ---------------------------------------------------------------- transfer events

void DownloadQueue::onResponse(qint64 expectedLength)
{
    m_expectedBytes = expectedLength;
    activityText(QStringLiteral("Received response from server, requesting data..."));
}

void DownloadQueue::onData(const QByteArray &chunk)
{
    if (m_file && !m_file->append(chunk)) {
        // The disk refused a part: the rest of the image has nowhere to go, so it is not
        // fetched; the commit fails and the queue pauses with the save error.
        m_transfer.cancel();
        onFinished();
        return;
    }
    m_bytesReceived += chunk.size();
    if (m_expectedBytes <= 0 || !m_view)
        return;
    imageBar(double(m_bytesReceived) / double(m_expectedBytes));
    seriesBar(m_numPhotos > 0 ? double(m_index - 1) / double(m_numPhotos) : 0.0);
    activityText(QStringLiteral("Receiving data from server..."));
    if (m_index <= 1)
        seriesText(seriesLine(0, m_numPhotos));
}

void DownloadQueue::onFailed(const TransferError &error)
{
    LOG(QStringLiteral("Image %1 of series %2 failed: %3 (%4)"), QString::number(m_request.number), m_request.seriesId,
        error.description, QString::number(error.code));
    m_transfer.cancel();
    m_file.reset();
    m_downloading = false;
    activityText(QStringLiteral("Connection with server failed..."));
    seriesText(QStringLiteral("Press the Resume button when you are connected to the internet."));
    pauseOnConnectionFail();
    if (m_alerts)
        m_alerts->showAlert(alert::FailedToConnect);
}

void DownloadQueue::onFinished()
{
    // An error page is not image N: storing it would mark a broken series complete.
    const int status = m_transfer.statusCode();
    if (!fetch::isSuccessStatus(status)) {
        onFailed(fetch::statusError(status));
        return;
    }
    imageComplete();
}

void DownloadQueue::imageComplete()
{
    const Request request = m_request;
    const std::unique_ptr<fetch::FetchedFile> file = std::move(m_file);
    activityText(QStringLiteral("Finished downloading data for current file..."));
    const SeriesPtr series = m_store.getCurrentSeries(request.seriesId);
    if (!series) {
        LOG(QStringLiteral("Series %1 was deleted while its image was on the way"), request.seriesId);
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

    // The image is whole on disk before its Instance is recorded.
    const qint64 size = file ? file->size() : 0;
    const bool written = file && file->commit();
    if (!written) {
        const QString why = !file ? QStringLiteral("the identifiers do not name a file")
                                  : QStringLiteral("the file could not be written");
        emit saveError(QStringLiteral("Save DICOM Error"), QStringLiteral("Failed to save slice %1, error: %2, slice size: %3")
                                                                 .arg(request.number)
                                                                 .arg(why)
                                                                 .arg(quint32(size >> 20)));
        activityText(QStringLiteral("There was an error saving the current downloaded file..."));
        // No Instance for an image that is not on disk: the queue pauses and asks again on resume.
        m_downloading = false;
        pauseOnConnectionFail();
        return;
    }
    activityText(QStringLiteral("Current downloaded file has been successfully saved..."));

    const bool last = request.number >= m_numPhotos;
    if (last) {
        LOG(QStringLiteral("Series download complete..."));
        activityText(QStringLiteral("Current series download is complete..."));
        series->setDownloadComplete(true);
        series->setIsDownloading(false);
        series->setDownloadPaused(false);
    }
    recordInstance(series, request.number);
    const DownloadItemPtr item = head();
    if (!last && !m_pauseDownload && item && item->serieId() == request.seriesId)
        item->setSlice(request.number + 1);
    // The files are what counts (a start records the Instances of files it finds without
    // one), so the store is written every few images and whenever the queue stops.
    if (last || m_pauseDownload || ++m_unsavedImages >= kImagesPerSave) {
        m_unsavedImages = 0;
        QString error;
        if (!m_store.save(&error)) {
            LOG(QStringLiteral("Failed saving Instance: %1"), error);
            activityText(QStringLiteral("Unable to save current downloaded instance to the database..."));
        }
    }
    emit imageStored(request.seriesId, request.number);
    if (last)
        emit seriesStateChanged();

    if (m_pauseDownload) {
        series->setDownloadPaused(true);
        m_store.saveOrLog(QStringLiteral("Series"));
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
    if (m_limits.enoughSpace()) {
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
    m_store.saveOrLog(QStringLiteral("Instance"));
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
        if (m_transfer.isRunning()) {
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
    if (m_transfer.isRunning())
        return;
    if (const SeriesPtr series = m_store.getCurrentSeries(m_currentSerieID)) {
        series->setDownloadPaused(false);
        m_store.saveOrLog(QStringLiteral("Series"));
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
        m_transfer.cancel();
        m_file.reset();
        m_bytesReceived = 0;
        m_expectedBytes = 0;
        m_index = 0;
        m_numPhotos = 0;
        if (const SeriesPtr series = m_store.getCurrentSeries(seriesId)) {
            series->setIsDownloading(false);
            series->setDownloadPaused(false);
        }
        m_store.saveOrLog(QStringLiteral("Series when cancelling download"));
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
    if (!m_transfer.cancel())
        return;
    m_file.reset();
    m_downloading = false;
    pauseOnConnectionFail();
    seriesText(QStringLiteral("Press the resume button to continue downloading."));
    activityText(QStringLiteral("Current download paused."));
    emit seriesStateChanged();
}

}
