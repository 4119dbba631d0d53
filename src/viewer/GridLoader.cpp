#include "viewer/GridLoader.h"

#include "dicom/ThumbnailMaker.h"
#include "platform/Log.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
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
    return m_series ? m_series->numSeriesRelatedInstance().trimmed().toInt() : 0;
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
    ++m_generation;
    m_pool.clear();
    for (Transfer *transfer : std::as_const(m_fetches)) {
        transfer->cancel();
        transfer->deleteLater();
    }
    m_fetches.clear();
    m_waiting.clear();
    m_peakFetches = 0;
    m_series = series;
    m_study = series ? series->owner() : nullptr;
    m_instances.clear();
    if (!m_series || !m_study)
        return;
    for (const InstancePtr &instance : m_series->instances())
        m_instances.insert(instance->instanceId(), instance);

    const QString studyId = m_study->studyId();
    const QString seriesId = m_series->seriesId();
    const int n = count();
    for (int k = 0; k < n; ++k) {
        const InstancePtr instance = m_instances.value(k + 1);
        if (!instance) {
            emit cellBusy(k, true);
            m_waiting.append(k);
            continue;
        }
        const QString dicom = RecordFiles::absolute(instance->filePath());
        if (!instance->thumbnail().isEmpty()) {
            schedule(k, dicom, RecordFiles::absolute(instance->thumbnail()), true);
            continue;
        }
        const QString thumbnail = RecordFiles::imageThumbnailPath(studyId, seriesId, k + 1);
        if (thumbnail.isEmpty())
            continue;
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
    const quint64 generation = m_generation;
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
    while (m_fetches.size() < MaxFetches && !m_waiting.isEmpty()) {
        const int k = m_waiting.takeFirst();
        if (!m_enoughSpace || !m_enoughSpace(m_series->seriesId())) {
            LOG(QStringLiteral("GridView - Not enough space to save DICOM!"));
            emit cellBusy(k, false);
            emit noSpace(k);
            continue;
        }
        AccountPtr account = m_study->account();
        if (!account)
            account = m_store.getAccountForID(m_study->source());
        const QString server = account ? account->server() : QString();
        loadImageFromURL(Endpoints::imageURL(server, m_series->seriesId(), k + 1), k);
    }
}

void GridLoader::loadImageFromURL(const QString &url, int position)
{
    // The image streams to a temporary file beside its own; the file lives as long as the
    // transfer's connections, so a dropped fetch leaves nothing behind.
    std::shared_ptr<fetch::FetchedFile> fetched;
    const QString studyId = m_study->studyId();
    const QString file = RecordFiles::imagePath(studyId, m_series->seriesId(), position + 1);
    if (!file.isEmpty()) {
        if (!QFileInfo::exists(RecordFiles::recordFolder(studyId)) && !RecordFiles::createRecordFolder(studyId))
            LOG(QStringLiteral("failed to create directory: %1"), studyId);
        fetched = std::make_shared<fetch::FetchedFile>(RecordFiles::absolute(file));
    }
    auto *transfer = new Transfer(this);
    transfer->setCredentialProvider(fetch::accountCredentials(m_store, m_study->source()));
    connect(transfer, &Transfer::dataReceived, this, [this, position, transfer, fetched](const QByteArray &part) {
        // A part the disk refused ends the fetch: the commit fails like a full disk's.
        if (fetched && !fetched->append(part)) {
            transfer->cancel();
            fetchFinished(position, transfer, fetched.get());
        }
    });
    connect(transfer, &Transfer::finished, this,
            [this, position, transfer, fetched] { fetchFinished(position, transfer, fetched.get()); });
    connect(transfer, &Transfer::failed, this,
            [this, position, transfer](const TransferError &error) { fetchFailedWith(position, transfer, error); });
    m_fetches.insert(position, transfer);
    m_peakFetches = qMax(m_peakFetches, int(m_fetches.size()));
    transfer->start(fetch::request(url, fetch::Kind::Image));
}

void GridLoader::fetchFailedWith(int position, Transfer *transfer, const TransferError &error)
{
    m_fetches.remove(position);
    transfer->deleteLater();
    LOG(QStringLiteral("ThumbImageView - connection didFailWithError: %1"), error.description);
    emit cellBusy(position, false);
    emit fetchFailed(position);
    pumpFetches();
}

void GridLoader::fetchFinished(int position, Transfer *transfer, fetch::FetchedFile *fetched)
{
    if (!fetch::isSuccessStatus(transfer->statusCode())) {
        fetchFailedWith(position, transfer, fetch::statusError(transfer->statusCode()));
        return;
    }
    const int n = position + 1;
    const QString studyId = m_study->studyId();
    const QString seriesId = m_series->seriesId();
    const QString file = RecordFiles::imagePath(studyId, seriesId, n);
    if (file.isEmpty() || !fetched || !fetched->commit()) {
        LOG(QStringLiteral("saveDICOM ERROR: %1"), file);
        fetchFailedWith(position, transfer, TransferError{QStringLiteral("File"), 0, QStringLiteral("cannot store the image")});
        return;
    }
    m_fetches.remove(position);
    transfer->deleteLater();
    recordInstance(n);
    emit instanceRecorded(position);
    schedule(position, RecordFiles::absolute(file),
             RecordFiles::absolute(RecordFiles::imageThumbnailPath(studyId, seriesId, n)), false);
    pumpFetches();
}

void GridLoader::recordInstance(int n)
{
    // The download queue or the stack viewer may have recorded it meanwhile.
    InstancePtr instance = instanceFor(n);
    if (!instance) {
        instance = m_store.insertNew<Instance>();
        instance->setInstanceId(n);
        instance->setFilePath(RecordFiles::imagePath(m_study->studyId(), m_series->seriesId(), n));
        instance->setThumbnail(RecordFiles::imageThumbnailPath(m_study->studyId(), m_series->seriesId(), n));
        m_series->addInstancesObject(instance);
    }
    m_instances.insert(n, instance);
    if (m_series->instanceCount() >= count())
        m_series->setDownloadComplete(true);
    QString error;
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed saving newInstance: %1"), error);
}

void GridLoader::retry(int position)
{
    if (!m_series || position < 0 || position >= count() || m_fetches.contains(position) || m_waiting.contains(position))
        return;
    emit cellBusy(position, true);
    m_waiting.append(position);
    pumpFetches();
}

bool GridLoader::setupComplete() const
{
    const int n = count();
    for (int i = 1; i <= n; ++i) {
        const InstancePtr instance = instanceFor(i);
        if (!instance || instance->thumbnail().isEmpty() || !QFileInfo::exists(RecordFiles::absolute(instance->thumbnail())))
            return false;
    }
    return true;
}

}
