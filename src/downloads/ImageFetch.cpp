#include "downloads/ImageFetch.h"

#include "dicom/DicomFileCheck.h"
#include "platform/AlertCodes.h"
#include "platform/Log.h"
#include "server/Endpoints.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <utility>

namespace lumora {

ImageFetch::ImageFetch(RecordStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    connect(&m_transfer, &Transfer::response, this, [this](qint64 length, int) { emit response(length); });
    connect(&m_transfer, &Transfer::dataReceived, this, [this](const QByteArray &part) {
        // A part the disk refused ends the fetch: the rest has nowhere to go.
        if (m_file && !m_file->append(part)) {
            m_transfer.cancel();
            onFinished();
            return;
        }
        m_received += part.size();
        emit received(m_received);
    });
    connect(&m_transfer, &Transfer::finished, this, [this] { onFinished(); });
    connect(&m_transfer, &Transfer::failed, this, &ImageFetch::onFailed);
}

ImageFetch::~ImageFetch()
{
    // The workers hold files and m_syncingBatch; their notices to this object die with it.
    // An image stored meanwhile and never recorded is adopted by the next start.
    if (m_disk)
        m_disk->waitForDone();
    if (m_syncing.valid())
        m_syncing.wait();
}

bool ImageFetch::isRunning() const { return m_transfer.isRunning() || m_storing || m_waiting; }

void ImageFetch::dropTransfer()
{
    m_transfer.cancel();
    m_file.reset();
    m_waiting = nullptr;
}

void ImageFetch::cancel()
{
    dropTransfer();
    // The image being stored arrived whole: it is waited for and kept, its result dropped.
    if (const std::shared_ptr<Storing> job = std::exchange(m_storing, nullptr)) {
        m_disk->waitForDone();
        keep(*job);
    }
}

void ImageFetch::startThumbnail(const QString &url, const QString &accountId, const QString &relativePath)
{
    dropTransfer();
    m_fetchingThumbnail = true;
    m_thumbnail = relativePath;
    m_series.reset();
    m_number = 0;
    m_received = 0;
    m_demoAccount = fetch::isDemoAccount(accountId);
    m_transfer.setCredentialProvider(fetch::accountCredentials(m_store, accountId));
    m_transfer.start(fetch::request(url, fetch::Kind::Thumbnail));
}

void ImageFetch::thumbnailFinished()
{
    const int status = m_transfer.statusCode();
    if (!fetch::isSuccessStatus(status)) {
        onFailed(fetch::statusError(status));
        return;
    }
    const QByteArray body = m_transfer.body();
    m_transfer.cancel();
    Result r;
    r.bytes = body.size();
    // An error page, or anything but a picture, is no thumbnail: kept, it would stand in for
    // the real one for ever.
    if (!r.picture.loadFromData(body)) {
        r.outcome = Outcome::Refused;
        r.reason = QStringLiteral("not a picture");
        finish(r);
        return;
    }
    if (!m_thumbnail.isEmpty()) {
        const QString folder = m_thumbnail.section(QLatin1Char('/'), 0, 0);
        RecordFiles::createRecordFolder(folder);
        fetch::FetchedFile file(RecordFiles::absolute(m_thumbnail));
        if (!file.append(body) || !file.commit(fetch::FetchedFile::Sync::Later)) {
            r.outcome = Outcome::NotWritten;
            r.reason = QStringLiteral("the file could not be written");
            finish(r);
            return;
        }
        r.path = RecordFiles::absolute(m_thumbnail);
    }
    r.outcome = Outcome::Stored;
    finish(r);
}

void ImageFetch::start(const SeriesPtr &series, int number)
{
    // An image still being stored keeps its result: start() is how the next one is asked for.
    dropTransfer();
    m_fetchingThumbnail = false;
    m_series = series;
    m_number = number;
    m_received = 0;
    const StudyPtr study = series ? series->owner() : nullptr;
    const QString accountId = study ? study->source() : QString();
    const AccountPtr account = accountId.isEmpty() ? nullptr : m_store.getAccountForID(accountId);
    m_demoAccount = fetch::isDemoAccount(accountId);
    // The account is looked up as the request starts: a deleted one sends nothing.
    m_transfer.setCredentialProvider(fetch::accountCredentials(m_store, accountId));
    // Without an account the address has no server part: it fails like an unreachable server.
    m_transfer.start(fetch::request(Endpoints::imageURL(account ? account->server() : QString(),
                                                        series ? series->seriesId() : QString(), number),
                                    fetch::Kind::Image));
    // The folder while the request is on its way; its answer comes from the event loop.
    const QString relative = study ? RecordFiles::imagePath(study->studyId(), series->seriesId(), number) : QString();
    if (!relative.isEmpty() && prepareFolder(study->studyId()))
        m_file = std::make_unique<fetch::FetchedFile>(RecordFiles::absolute(relative));
}

bool ImageFetch::prepareFolder(const QString &studyId)
{
    // Made once for a run of images of one study, not before each: it sets attributes and
    // writes a tag. Made again when it went in between (a clean-up, delete all).
    if (studyId == m_preparedStudy && QFileInfo(RecordFiles::recordFolder(studyId)).isDir())
        return true;
    m_preparedStudy.clear();
    if (!RecordFiles::createRecordFolder(studyId))
        return false;
    m_preparedStudy = studyId;
    return true;
}

void ImageFetch::onFailed(const TransferError &error)
{
    // Results go out in arrival order: a failure waits for the image before it too.
    if (m_storing && !m_fetchingThumbnail) {
        m_waiting = [this, error] { onFailed(error); };
        return;
    }
    m_transfer.cancel();
    m_file.reset();
    Result r;
    r.number = m_number;
    r.reason = error.description;
    if (fetch::isMissing(error)) {
        r.outcome = Outcome::Missing;
    } else {
        r.outcome = Outcome::Failed;
        r.alert = fetch::alertForFailure(error, m_demoAccount);
    }
    if (m_fetchingThumbnail)
        LOG(QStringLiteral("Thumbnail %1 not fetched: %2 (%3)"), m_thumbnail, error.description, QString::number(error.code));
    else
        LOG(QStringLiteral("Image %1 of series %2 failed: %3 (%4)"), QString::number(m_number),
            m_series ? m_series->seriesId() : QString(), error.description, QString::number(error.code));
    finish(r);
}

void ImageFetch::onFinished()
{
    if (m_fetchingThumbnail) {
        thumbnailFinished();
        return;
    }
    // Results go out in arrival order: this one waits for the image being stored.
    if (m_storing) {
        m_waiting = [this] { onFinished(); };
        return;
    }
    const int status = m_transfer.statusCode();
    if (!fetch::isSuccessStatus(status)) {
        onFailed(fetch::statusError(status));
        return;
    }
    m_transfer.cancel();
    // Taken out of the members first: a slot of arrived() may start the next fetch.
    std::shared_ptr<fetch::FetchedFile> file = std::move(m_file);
    const SeriesPtr series = m_series;
    Result r;
    r.number = m_number;
    r.bytes = file ? file->size() : m_received;
    if (!file || file->hasFailed()) {
        r.outcome = Outcome::NotWritten;
        r.reason = !file ? QStringLiteral("the identifiers do not name a file") : QStringLiteral("the file could not be written");
        finish(r);
        return;
    }
    auto job = std::make_shared<Storing>();
    job->result = r;
    job->series = series;
    m_storing = job;
    if (!m_disk) {
        m_disk = std::make_unique<QThreadPool>();
        m_disk->setMaxThreadCount(1);
    }
    m_disk->start([this, job, file] {
        job->result = writeCheckAndRename(*file, job->result);
        QMetaObject::invokeMethod(this, [this, job] { stored(job); }, Qt::QueuedConnection);
    });
    emit arrived(r.number);
}

ImageFetch::Result ImageFetch::writeCheckAndRename(fetch::FetchedFile &file, Result r)
{
    const auto notWritten = [&r] {
        r.outcome = Outcome::NotWritten;
        r.reason = QStringLiteral("the file could not be written");
        return r;
    };
    if (!file.finish())
        return notWritten();
    // On disk, not from the held bytes: read from memory, DCMTK copies every value, the
    // pixels included, where a file's large values are skipped (measured slower).
    const DicomFileCheck::Verdict verdict = DicomFileCheck::check(file.temporaryPath());
    if (verdict != DicomFileCheck::Verdict::Readable) {
        r.outcome = Outcome::Refused;
        r.alert = alert::InvalidResponse;
        r.reason = verdict == DicomFileCheck::Verdict::TooManyFrames ? QStringLiteral("a frame count out of bounds")
                                                                     : QStringLiteral("not a readable DICOM file");
        return r;
    }
    if (!file.commit(fetch::FetchedFile::Sync::Later))
        return notWritten();
    r.path = file.path();
    r.outcome = Outcome::Stored;
    return r;
}

void ImageFetch::keep(const Storing &job)
{
    const Result &r = job.result;
    if (r.outcome == Outcome::Refused)
        LOG(QStringLiteral("Image %1 of series %2 refused: %3, %4 bytes"), QString::number(r.number),
            job.series ? job.series->seriesId() : QString(), r.reason, QString::number(r.bytes));
    if (r.outcome == Outcome::Stored) {
        m_batch.files.add(r.path);
        m_batch.images.push_back({job.series, r.number});
    }
}

void ImageFetch::stored(const std::shared_ptr<Storing> &job)
{
    // cancel() has taken it already.
    if (job != m_storing)
        return;
    m_storing.reset();
    keep(*job);
    const QPointer<ImageFetch> alive(this);
    finish(job->result);
    // A slot of result() may have started or cancelled a fetch, which drops what waits.
    if (alive && m_waiting)
        std::exchange(m_waiting, nullptr)();
}

void ImageFetch::finish(Result result) { emit this->result(result); }

void ImageFetch::record(const std::vector<Renamed> &images)
{
    for (const Renamed &image : images)
        if (image.series && !image.series->isDeleted())
            recordInstance(m_store, image.series, image.number);
}

bool ImageFetch::joinBackground()
{
    if (!m_syncing.valid())
        return true;
    const bool synced = m_syncing.get();
    Batch batch = std::exchange(m_syncingBatch, {});
    if (synced) {
        record(batch.images);
        return true;
    }
    // Synced again with the current batch.
    batch.files.add(m_batch.files);
    batch.images.insert(batch.images.end(), m_batch.images.begin(), m_batch.images.end());
    m_batch = std::move(batch);
    return false;
}

bool ImageFetch::saveRecords(const QString &what)
{
    joinBackground();
    if (!m_batch.files.sync()) {
        LOG(QStringLiteral("Failed saving %1: the images could not be synced"), what);
        return false;
    }
    record(std::exchange(m_batch, {}).images);
    return m_store.saveOrLog(what);
}

void ImageFetch::saveRecordsInBackground(const QString &what)
{
    if (m_syncing.valid())
        return;
    if (m_batch.images.empty()) {
        emit recordsSaved(m_store.saveOrLog(what));
        return;
    }
    m_syncingBatch = std::exchange(m_batch, {});
    const quint64 generation = ++m_syncGeneration;
    m_syncing = std::async(std::launch::async, [this, what, generation] {
        const bool synced = m_syncingBatch.files.sync();
        QMetaObject::invokeMethod(this, [this, what, generation] { backgroundSynced(generation, what); }, Qt::QueuedConnection);
        return synced;
    });
}

void ImageFetch::backgroundSynced(quint64 generation, const QString &what)
{
    // A saveRecords() in between has taken this batch already (and a later batch may be
    // syncing now: its own notice comes).
    if (generation != m_syncGeneration || !m_syncing.valid())
        return;
    if (!joinBackground()) {
        LOG(QStringLiteral("Failed saving %1: the images could not be synced"), what);
        emit recordsSaved(false);
        return;
    }
    emit recordsSaved(m_store.saveOrLog(what));
}

int ImageFetch::imageCount(const Series &series)
{
    bool ok = false;
    const qint64 n = series.numSeriesRelatedInstance().trimmed().toLongLong(&ok);
    return ok && n >= 1 && n <= kMaxImagesPerSeries ? int(n) : 0;
}

bool ImageFetch::isComplete(const Series &series)
{
    const int n = imageCount(series);
    if (n == 0)
        return false;
    QSet<int> numbers;
    for (const InstancePtr &instance : series.instances())
        if (instance->instanceId() >= 1 && instance->instanceId() <= n)
            numbers.insert(instance->instanceId());
    return numbers.size() == n;
}

InstancePtr ImageFetch::recordInstance(RecordStore &store, const SeriesPtr &series, int number)
{
    InstancePtr found;
    for (const InstancePtr &instance : series->instances())
        if (instance->instanceId() == number) {
            found = instance;
            break;
        }
    const StudyPtr study = series->owner();
    const QString relative = study ? RecordFiles::imagePath(study->studyId(), series->seriesId(), number) : QString();
    if (!found) {
        found = store.insertNew<Instance>();
        found->setInstanceId(number);
        series->addInstancesObject(found);
    }
    if (found->filePath() != relative)
        found->setFilePath(relative);
    // The count first: a whole check per image would make a long series' download quadratic.
    if (!series->downloadComplete() && series->instanceCount() >= imageCount(*series) && isComplete(*series))
        series->setDownloadComplete(true);
    return found;
}

bool ImageFetch::adoptFileOnDisk(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    if (DicomFileCheck::check(path) == DicomFileCheck::Verdict::Readable)
        return true;
    LOG(QStringLiteral("An unrecorded image that does not read was removed: %1"), QFileInfo(path).fileName());
    QFile::remove(path);
    return false;
}

}
