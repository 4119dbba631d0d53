#include "viewer/SliceFetcher.h"

#include "platform/Log.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFileInfo>

namespace lumora {

SliceFetcher::SliceFetcher(RecordStore &store, SpaceTest enoughSpace, QObject *parent)
    : QObject(parent), m_store(store), m_enoughSpace(std::move(enoughSpace))
{
}

SliceFetcher::~SliceFetcher() = default;

void SliceFetcher::cancel()
{
    m_file.reset();
    if (m_transfer) {
        m_transfer->cancel();
        m_transfer->deleteLater();
        m_transfer = nullptr;
    }
}

SliceFetcher::Start SliceFetcher::downloadImage(const SeriesPtr &series, int index)
{
    if (m_enoughSpace && !m_enoughSpace(series->seriesId())) {
        LOG(QStringLiteral("StackView - Not enough space to save DICOM!"));
        return Start::NoFreeSpace;
    }
    cancel();
    m_series = series;
    m_index = index;
    const StudyPtr study = series->owner();
    const QString accountId = study ? study->source() : QString();
    AccountPtr account = study ? study->account() : nullptr;
    if (!account && !accountId.isEmpty())
        account = m_store.getAccountForID(accountId);
    m_demoAccount = fetch::isDemoAccount(account ? account->accountId() : accountId);

    const QString relative = study ? RecordFiles::imagePath(study->studyId(), series->seriesId(), index + 1) : QString();
    if (!relative.isEmpty() && RecordFiles::createRecordFolder(study->studyId()))
        m_file = std::make_unique<fetch::FetchedFile>(RecordFiles::absolute(relative));

    m_transfer = new Transfer(this);
    connect(m_transfer, &Transfer::dataReceived, this, [this](const QByteArray &part) {
        // A part the disk refused ends the fetch: the commit fails with the save error.
        if (m_file && !m_file->append(part))
            onFinished();
    });
    connect(m_transfer, &Transfer::finished, this, [this] { onFinished(); });
    connect(m_transfer, &Transfer::failed, this, &SliceFetcher::onFailed);
    m_transfer->setCredentialProvider(fetch::accountCredentials(m_store, account ? account->accountId() : accountId));
    // A study without an account has no server: the address does not parse and the
    // transfer fails like an unreachable server.
    m_transfer->start(fetch::request(Endpoints::imageURL(account ? account->server() : QString(), series->seriesId(), index + 1),
                                     fetch::Kind::Image));
    return Start::Started;
}

void SliceFetcher::onFailed(const TransferError &error)
{
    LOG(QStringLiteral("StackView - connection didFailWithError: %1 (slice %2)"), QString::number(error.code),
        QString::number(m_index + 1));
    const int index = m_index;
    cancel();
    emit fetchFailed(index, fetch::alertForFailure(error, m_demoAccount));
}

void SliceFetcher::onFinished()
{
    const int status = m_transfer ? m_transfer->statusCode() : 0;
    const int index = m_index;
    const std::unique_ptr<fetch::FetchedFile> file = std::move(m_file);
    cancel();
    // An error page is not a slice.
    if (!fetch::isSuccessStatus(status)) {
        onFailed(fetch::statusError(status));
        return;
    }
    const SeriesPtr series = m_series;
    const StudyPtr study = series ? series->owner() : nullptr;
    const QString relative = study ? RecordFiles::imagePath(study->studyId(), series->seriesId(), index + 1) : QString();
    const QString path = RecordFiles::absolute(relative);
    const qint64 size = file ? file->size() : 0;
    QString error;
    if (relative.isEmpty())
        error = QStringLiteral("identifier is not a plain file name");
    else if (!file)
        error = QStringLiteral("cannot create the study folder");
    else if (!file->commit())
        error = QStringLiteral("cannot write %1").arg(QFileInfo(path).fileName());
    if (!error.isEmpty()) {
        emit saveFailed(index, QStringLiteral("Failed to save slice %1, error: %2, slice size: %3")
                                   .arg(index)
                                   .arg(error)
                                   .arg(quint64(size) / 1048576u));
        return;
    }

    // One record per instance number: a record made before its file (by the grid) is
    // completed rather than doubled.
    InstancePtr instance = instanceFor(*series, index + 1);
    if (!instance) {
        instance = m_store.insertNew<Instance>();
        instance->setInstanceId(index + 1);
        series->addInstancesObject(instance);
    }
    instance->setFilePath(relative);
    bool completed = false;
    const int expected = series->numSeriesRelatedInstance().toInt();
    if (!series->downloadComplete() && expected > 0 && storedInstances(*series) >= expected) {
        series->setDownloadComplete(true);
        completed = true;
    }
    m_store.saveOrLog(QStringLiteral("Instance"));
    emit sliceStored(index, path, completed);
}

InstancePtr SliceFetcher::instanceFor(const Series &series, int instanceId)
{
    for (const InstancePtr &i : series.instances())
        if (i->instanceId() == instanceId)
            return i;
    return nullptr;
}

int SliceFetcher::storedInstances(const Series &series)
{
    int n = 0;
    for (const InstancePtr &i : series.instances())
        if (!i->filePath().isEmpty() && QFileInfo::exists(RecordFiles::absolute(i->filePath())))
            ++n;
    return n;
}

}
