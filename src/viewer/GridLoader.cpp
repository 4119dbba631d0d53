/*
 * Drives thumbnail grid loading without widgets. start() plans each position: it reads or makes
 * thumbnails on a thread pool, or queues missing images for a fetch. Pool tasks report back
 * through a queued call to thumbnailDone, and the generation counter drops results from an earlier
 * start(). pumpFetches keeps at most MaxFetches running from m_waiting. fetchDone records the
 * Instance, schedules its thumbnail and pumps again, so the queue drains as slots free up.
 */
#include "viewer/GridLoader.h"

#include "dicom/ThumbnailMaker.h"
#include "platform/Log.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFileInfo>

namespace lumora {

GridLoader::GridLoader(RecordStore &store, SpaceTest enoughSpace, QObject *parent)
    : QObject(parent), m_store(store), m_enoughSpace(std::move(enoughSpace))
{
}

GridLoader::~GridLoader()
{
    // Workers post their results to this object: none may outlive it.
    m_pool.clear();
    m_pool.waitForDone();
}

int GridLoader::count() const
{
    return m_series ? ImageFetch::imageCount(*m_series) : 0;
}

InstancePtr GridLoader::instanceFor(int n) const
{
    if (!m_series)
        return nullptr;
    for (const InstancePtr &instance : m_series->instances())
        if (instance->instanceId() == n)
            return instance;
    return nullptr;
}

void GridLoader::start(const SeriesPtr &series)
{
    // Bumping the generation first makes every result still queued from the previous series fail
    // the check in thumbnailDone.
    ++m_generation;
    // Drops only pool tasks not yet started. Running ones finish and their results are discarded
    // by generation.
    m_pool.clear();
    for (ImageFetch *fetch : std::as_const(m_fetches)) {
        fetch->cancel();
        fetch->deleteLater();
    }
    m_fetches.clear();
    m_waiting.clear();
    m_peakFetches = 0;
    m_series = series;
    m_study = series ? series->owner() : nullptr;
    m_instances.clear();
    // With no series or no owning study the loader stays empty and count() is 0.
    if (!m_series || !m_study)
        return;
    for (const InstancePtr &instance : m_series->instances())
        m_instances.insert(instance->instanceId(), instance);

    const QString studyId = m_study->studyId();
    const QString seriesId = m_series->seriesId();
    const int n = count();
    for (int k = 0; k < n; ++k) {
        // Positions count from 0 and instance numbers from 1, so position k is instance k + 1.
        const InstancePtr instance = m_instances.value(k + 1);
        // With no Instance recorded, the image itself must be fetched, so the position is queued
        // for pumpFetches.
        if (!instance) {
            emit cellBusy(k, true);
            m_waiting.append(k);
            continue;
        }
        const QString dicom = RecordFiles::absolute(instance->filePath());
        // A recorded thumbnail is read from disk and made again only if the read fails. No busy
        // mark is set here, and thumbnailDone clears busy only when made is true.
        if (!instance->thumbnail().isEmpty()) {
            schedule(k, dicom, RecordFiles::absolute(instance->thumbnail()), true);
            continue;
        }
        const QString thumbnail = RecordFiles::imageThumbnailPath(studyId, seriesId, k + 1);
        // An empty path leaves the position with neither a thumbnail nor a fetch.
        if (thumbnail.isEmpty())
            continue;
        // The path is recorded and saved before the file exists. setupComplete checks the file
        // itself.
        instance->setThumbnail(thumbnail);
        QString error;
        if (!m_store.save(&error))
            LOG(QStringLiteral("Failed saving inst: %1"), error);
        emit cellBusy(k, true);
        schedule(k, dicom, RecordFiles::absolute(thumbnail), false);
    }
    pumpFetches();
}

void GridLoader::schedule(int position, const QString &dicom, const QString &png, bool readStored)
{
    // The generation is captured at scheduling so thumbnailDone can tell a stale result from a
    // current one.
    const quint64 generation = m_generation;
    // Runs on a pool thread and touches only captured copies. The result returns to this object's
    // thread through the queued invokeMethod.
    m_pool.start([this, generation, position, dicom, png, readStored] {
        QImage image;
        QString failure;
        bool made = false;
        if (readStored)
            image = QImage(png);
        // A stored thumbnail that is gone or unreadable is made again; one that cannot be
        // made is alerted by the grid, once for the series.
        if (image.isNull()) {
            image = ThumbnailMaker::write(dicom, png, ThumbnailMaker::gridBox(), &failure);
            made = true;
        }
        QMetaObject::invokeMethod(
            this, [this, generation, position, image, made, failure] { thumbnailDone(generation, position, image, made, failure); },
            Qt::QueuedConnection);
    });
}

void GridLoader::thumbnailDone(quint64 generation, int position, const QImage &image, bool made, const QString &failure)
{
    // A result from an earlier start() is dropped.
    if (generation != m_generation)
        return;
    if (made)
        emit cellBusy(position, false);
    if (!image.isNull())
        emit thumbnailReady(position, image);
    else if (!failure.isEmpty())
        emit thumbnailFailed(position, failure);
}

void GridLoader::pumpFetches()
{
    // Loops until the slot limit is reached or the queue is empty. A position that fails the space
    // test takes no slot, and the loop moves on to the next one.
    while (m_fetches.size() < MaxFetches && !m_waiting.isEmpty()) {
        const int k = m_waiting.takeFirst();
        // A missing test counts as not enough space. The test is called once for each position
        // taken from the queue.
        if (!m_enoughSpace || !m_enoughSpace(m_series->seriesId())) {
            LOG(QStringLiteral("GridView - Not enough space to save DICOM!"));
            emit cellBusy(k, false);
            emit noSpace(k);
            continue;
        }
        loadImageFromURL(k);
    }
}

void GridLoader::loadImageFromURL(int position)
{
    auto *fetch = new ImageFetch(m_store, this);
    connect(fetch, &ImageFetch::result, this,
            [this, position, fetch](const ImageFetch::Result &r) { fetchDone(position, fetch, r); });
    m_fetches.insert(position, fetch);
    m_peakFetches = qMax(m_peakFetches, int(m_fetches.size()));
    // Instance numbers count from 1, hence position + 1.
    fetch->start(m_series, position + 1);
}

void GridLoader::fetchDone(int position, ImageFetch *fetch, const ImageFetch::Result &r)
{
    // Removing the entry frees a slot before pumpFetches runs again.
    m_fetches.remove(position);
    fetch->deleteLater();
    // Any outcome other than Stored records nothing. The cell is offered a retry through
    // fetchFailed.
    if (r.outcome != ImageFetch::Outcome::Stored) {
        LOG(QStringLiteral("ThumbImageView - connection didFailWithError: %1"), r.reason);
        emit cellBusy(position, false);
        emit fetchFailed(position);
        pumpFetches();
        return;
    }
    const int n = position + 1;
    const QString studyId = m_study->studyId();
    const QString seriesId = m_series->seriesId();
    // The Instance is recorded only now, once the fetch has reported its file Stored.
    const InstancePtr instance = ImageFetch::recordInstance(m_store, m_series, n);
    instance->setThumbnail(RecordFiles::imageThumbnailPath(studyId, seriesId, n));
    m_instances.insert(n, instance);
    fetch->saveRecords(QStringLiteral("newInstance"));
    emit instanceRecorded(position);
    // The thumbnail is made from the fetched file at r.path. readStored is false because no stored
    // thumbnail exists yet.
    schedule(position, r.path, RecordFiles::absolute(RecordFiles::imageThumbnailPath(studyId, seriesId, n)), false);
    pumpFetches();
}

void GridLoader::retry(int position)
{
    // Ignored when the position is out of range or already running or queued, so repeated retry
    // requests queue no duplicates.
    if (!m_series || position < 0 || position >= count() || m_fetches.contains(position) || m_waiting.contains(position))
        return;
    emit cellBusy(position, true);
    m_waiting.append(position);
    pumpFetches();
}

bool GridLoader::setupComplete() const
{
    const int n = count();
    // Instances are looked up by number 1..n. A missing Instance, path or file gives false, and an
    // n of 0 gives true.
    for (int i = 1; i <= n; ++i) {
        const InstancePtr instance = instanceFor(i);
        if (!instance || instance->thumbnail().isEmpty() || !QFileInfo::exists(RecordFiles::absolute(instance->thumbnail())))
            return false;
    }
    return true;
}

}
