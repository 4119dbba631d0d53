/*
 * Runs one study's series rows without any widgets. openStudy drops any fetch, download check and
 * rows, then looks the study up in the store. loadLocalSeries shows only what is stored, while
 * loadOnlineSeries fetches the manifest through a reused Transfer when the study holds none.
 * walkManifest turns each series element into a new Series record, saves it together with the
 * manifest, and sorts the rows by series number. A download request waits for one reachability
 * probe; checkNetworkStatus then marks the series as downloading and emits saveDICOM,
 * downloadRadReport and showDownloadManager, and static helpers derive each row's indicator,
 * state, picture and description.
 */
#include "records/SeriesList.h"

#include "platform/AlertCodes.h"
#include "platform/Log.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "server/StudyManifest.h"
#include "store/RecordStore.h"

#include <algorithm>

namespace lumora {

SeriesList::SeriesList(RecordStore &store, QObject *parent) : QObject(parent), m_store(store) {}

SeriesList::~SeriesList() = default;

// m_connection is a QPointer, so a Transfer that has been deleted reads as null here and counts as
// not fetching.
bool SeriesList::isFetching() const { return m_connection && m_connection->isRunning(); }

bool SeriesList::hasIncompleteSeries() const
{
    // On an empty row list this is false, which leaves SeriesView's study download button
    // disabled.
    return std::any_of(m_seriesArray.begin(), m_seriesArray.end(),
                       [](const SeriesPtr &s) { return !s->downloadComplete(); });
}

// Keeps no state: each call emits, even when the value is unchanged.
void SeriesList::setLoading(bool loading) { emit loadingChanged(loading); }

void SeriesList::clear()
{
    // The Transfer itself is kept for the next fetch; only its request is cancelled.
    if (m_connection)
        m_connection->cancel();
    // A download check still under way belonged to the study that goes.
    Reachability::dropProbe(this);
    m_downloadType = NoDownload;
    m_studyID.clear();
    m_sStudy.reset();
    m_seriesArray.clear();
    setLoading(false);
}

// Does the same reset as clear, but takes the new id and turns the spinner on; the return value
// tells whether the store already had the study.
bool SeriesList::openStudy(const QString &studyId)
{
    if (m_connection)
        m_connection->cancel();
    Reachability::dropProbe(this);
    m_downloadType = NoDownload;
    m_sStudy.reset();
    m_seriesArray.clear();
    m_studyID = studyId;
    setLoading(true);
    // A null result makes both load paths emit studyChanged(false) and an empty rowsChanged, then
    // stop the spinner.
    m_sStudy = m_store.lookForExistingStudy(m_studyID);
    return m_sStudy != nullptr;
}

void SeriesList::loadLocalSeries(const QString &studyId)
{
    if (!openStudy(studyId)) {
        emit studyChanged(false);
        emit rowsChanged();
        setLoading(false);
        return;
    }
    showStoredSeries();
}

// studyChanged goes first so the labels are filled before the rows are redrawn; the rows are a
// copy of the study's series list, sorted.
void SeriesList::showStoredSeries()
{
    emit studyChanged(true);
    m_seriesArray = m_sStudy->series();
    sortRows();
    emit rowsChanged();
    setLoading(false);
}

void SeriesList::loadOnlineSeries(const QString &studyId)
{
    if (!openStudy(studyId)) {
        emit studyChanged(false);
        emit rowsChanged();
        setLoading(false);
        return;
    }
    // walkManifest stores a manifest only once it has produced at least one series, so a non-empty
    // manifest means those series are already in the store and no network request is needed.
    if (!m_sStudy->manifest().isEmpty()) {
        showStoredSeries();
        return;
    }
    // Labels are shown and the table is emptied now, while the spinner stays on until
    // manifestFinished or manifestFailed turns it off.
    emit studyChanged(true);
    emit rowsChanged();
    fetchManifest();
}

AccountPtr SeriesList::getAccountForID(const QString &accountId)
{
    AccountPtr account = m_store.getAccountForID(accountId);
    // The demo flag is recomputed on every lookup and is false when no account matches;
    // manifestFailed uses it to pick the alert.
    m_demoAccount = account && fetch::isDemoAccount(account->accountId());
    return account;
}

void SeriesList::fetchManifest()
{
    const AccountPtr account = getAccountForID(m_sStudy->source());
    const QString url = Endpoints::documentURL(account ? account->server() : QString(), m_sStudy->studyId());
    // The Transfer is created and connected only once, so later fetches reuse it without
    // connecting its signals twice.
    if (!m_connection) {
        m_connection = new Transfer(this);
        connect(m_connection, &Transfer::finished, this, &SeriesList::manifestFinished);
        connect(m_connection, &Transfer::failed, this, &SeriesList::manifestFailed);
    }
    // Credentials are set on every fetch because each study can name a different source account.
    m_connection->setCredentialProvider(fetch::accountCredentials(m_store, m_sStudy->source()));
    // A start that fails is only logged.
    if (!m_connection->start(fetch::request(url, fetch::Kind::Answer)))
        LOG(QStringLiteral("loadOnlineSeries - CONNECTION NIL"));
}

void SeriesList::manifestFailed(const TransferError &error)
{
    // The alert code comes from fetch::alertForFailure, using the demo flag from the latest
    // account lookup.
    LOG(QStringLiteral("loadOnlineSeries - manifest fetch failed for study %1: %2"), m_studyID, error.description);
    setLoading(false);
    emit showAlert(fetch::alertForFailure(error, m_demoAccount));
}

void SeriesList::manifestFinished(const QByteArray &bytes)
{
    // An error page is no manifest: it would list no series and could never be fetched again.
    const int status = m_connection ? m_connection->statusCode() : 0;
    // A non-success status goes through manifestFailed, so it gets the same log, spinner handling
    // and alert as a transport failure.
    if (!fetch::isSuccessStatus(status)) {
        manifestFailed(fetch::statusError(status));
        return;
    }
    // The rows are rebuilt before rowsChanged so the redraw sees the new series.
    walkManifest(bytes);
    emit rowsChanged();
    setLoading(false);
}

void SeriesList::walkManifest(const QByteArray &bytes)
{
    QString error;
    const auto elements = StudyManifest::read(bytes, &error);
    // When the manifest cannot be read, or the study was cleared meanwhile, nothing changes; the
    // rows stay as openStudy left them, which is empty.
    if (!elements || !m_sStudy) {
        LOG(QStringLiteral("loadOnlineSeries - manifest of study %1 not read: %2"), m_studyID, error);
        return;
    }
    m_seriesArray.clear();
    for (const StudyManifest::Element &element : *elements) {
        if (StudyManifest::isSeries(element)) {
            // Each series element becomes a new store record whose three flags are all false, so
            // downloadStateFor gives Download; it is attached to the study before its attributes
            // are applied.
            auto series = m_store.insertNew<Series>();
            series->setIsDownloading(false);
            series->setDownloadPaused(false);
            series->setDownloadComplete(false);
            m_sStudy->addSeriesObject(series);
            for (const auto &[name, value] : element.attributes)
                StudyManifest::applySeriesAttribute(*series, name, value);
            m_seriesArray.push_back(series);
        } else if (element.name == StudyManifest::StudyElement) {
            for (const auto &[name, value] : element.attributes) {
                // InstanceUid replaces m_studyID, and SeriesView passes that id to each cell as
                // the folder of its thumbnail.
                if (name == QLatin1String("InstanceUid"))
                    m_studyID = value;
                else if (name == QLatin1String("ModalitiesInStudy"))
                    m_modalitiesInStudy = value;
            }
        }
    }
    LOG(QStringLiteral("loadOnlineSeries - %1 series in the manifest of study %2"), QString::number(m_seriesArray.size()),
        m_sStudy->studyId());
    // No series were inserted and no manifest was stored, so the manifest stays empty and
    // loadOnlineSeries fetches it again next time.
    if (m_seriesArray.empty()) {
        // Nothing kept: the next opening fetches the manifest again.
        emit showAlert(alert::NoRecordsFound);
        return;
    }
    // The series and the manifest that lists them go in one transaction: a manifest saved
    // after its series would let a crash in between list them twice at the next opening.
    m_sStudy->setManifest(QString::fromUtf8(bytes));
    m_store.saveOrLog(QStringLiteral("series"));
    sortRows();
}

void SeriesList::sortRows()
{
    // The sort is stable, so equal series numbers keep their manifest or store order; for example,
    // numbers 3, 1, 3 become 1, 3, 3 with the two 3s in their first order.
    std::stable_sort(m_seriesArray.begin(), m_seriesArray.end(),
                     [](const SeriesPtr &a, const SeriesPtr &b) { return a->seriesNumber() < b->seriesNumber(); });
}

// ---------------------------------------------------------------- download requests

void SeriesList::onDownloadSeries(const QString &seriesId, int row)
{
    // The id and row are kept so rowForDownload can find the pressed series once the probe
    // answers; `this` owns the probe so that dropProbe(this) in clear and openStudy can drop it.
    m_downloadType = SeriesDownload;
    m_seriesButtonId = seriesId;
    m_seriesButtonTag = row;
    Reachability::probeOnce(Reachability::publicHost(), this,
                            [this](Reachability::Status status) { checkNetworkStatus(status); });
}

void SeriesList::onDownloadStudy()
{
    // Any request shares m_downloadType, so the latest one is what checkNetworkStatus reads.
    m_downloadType = StudyDownload;
    Reachability::probeOnce(Reachability::publicHost(), this,
                            [this](Reachability::Status status) { checkNetworkStatus(status); });
}

SeriesPtr SeriesList::rowForDownload() const
{
    // The row at the pressed button's tag, as long as it still holds the pressed series.
    if (m_seriesButtonTag >= 0 && size_t(m_seriesButtonTag) < m_seriesArray.size()
        && m_seriesArray[size_t(m_seriesButtonTag)]->seriesId() == m_seriesButtonId)
        return m_seriesArray[size_t(m_seriesButtonTag)];
    // For example, tag 2 with only two rows, or a row that now holds another series id, gives
    // null, and nothing is downloaded.
    return nullptr;
}

void SeriesList::checkNetworkStatus(Reachability::Status status)
{
    // The type is read and then reset, so one probe answer serves one request and a repeated call
    // queues nothing.
    const int type = m_downloadType;
    m_downloadType = NoDownload;
    LOG(Reachability::describe(status));
    // When unreachable, only the alert is shown; no series is marked.
    if (!Reachability::isReachable(status)) {
        emit showAlert(alert::NoInternet);
        return;
    }
    if (type == SeriesDownload) {
        const SeriesPtr series = rowForDownload();
        if (!series)
            return;
        const StudyPtr study = series->owner();
        // The report request uses the series' owning study, or the current study id when the
        // series has no owner.
        emit downloadRadReport(study ? study->studyId() : m_studyID);
        // A series already downloading is not queued again, but the download manager is still
        // shown.
        if (!series->isDownloading()) {
            series->setIsDownloading(true);
            // The flag is saved before saveDICOM goes out, so the in-progress state is stored by
            // the time the queue is asked.
            m_store.saveOrLog(QStringLiteral("series"));
            emit rowsChanged();
            emit saveDICOM(series->seriesId());
        }
        emit showDownloadManager();
    } else if (type == StudyDownload) {
        if (m_seriesArray.empty())
            return;
        const StudyPtr study = m_seriesArray.front()->owner();
        emit downloadRadReport(study ? study->studyId() : m_studyID);
        int queued = 0;
        for (const SeriesPtr &series : m_seriesArray) {
            // For example, three rows with one complete and one already downloading queue only one
            // series, which is saved and emitted on its own.
            if (series->downloadComplete()) {
                LOG(QStringLiteral("downloadComplete for: %1"), series->seriesId());
                continue;
            }
            if (series->isDownloading()) {
                LOG(QStringLiteral("isDownloading for: %1"), series->seriesId());
                continue;
            }
            series->setIsDownloading(true);
            m_store.saveOrLog(QStringLiteral("series"));
            emit saveDICOM(series->seriesId());
            ++queued;
        }
        // When every row was skipped, neither the manager nor a redraw is requested.
        if (queued > 0) {
            emit showDownloadManager();
            emit rowsChanged();
        }
    }
}

// ---------------------------------------------------------------- row states

int SeriesList::storedFileCount(const Series &series)
{
    // Only instances with a non-empty file path count as stored.
    const auto instances = series.instances();
    return int(std::count_if(instances.begin(), instances.end(),
                             [](const InstancePtr &i) { return !i->filePath().isEmpty(); }));
}

RecordIndicator SeriesList::indicatorFor(const Series &series)
{
    // The stored count is compared with numSeriesRelatedInstance by lumora::indicatorFor.
    return lumora::indicatorFor(storedFileCount(series), series.numSeriesRelatedInstance());
}

SeriesList::DownloadState SeriesList::downloadStateFor(const Series &series)
{
    // The order sets the precedence: a series that is both paused and downloading shows Paused,
    // and one downloading and complete shows InProgress.
    if (series.downloadPaused())
        return DownloadState::Paused;
    if (series.isDownloading())
        return DownloadState::InProgress;
    if (series.downloadComplete())
        return DownloadState::Complete;
    return DownloadState::Download;
}

QString SeriesList::downloadPicture(DownloadState state)
{
    switch (state) {
    case DownloadState::Paused: return QStringLiteral("button-series-cell-download-paused.png");
    case DownloadState::InProgress: return QStringLiteral("button-series-cell-download-inprogress.png");
    case DownloadState::Complete: return QStringLiteral("button-series-cell-download-complete.png");
    case DownloadState::Download: break;
    }
    // The Download state ends here with the plain download picture.
    return QStringLiteral("button-series-cell-download.png");
}

QString SeriesList::descriptionFor(const Series &series)
{
    const QString description = series.seriesDesc();
    return description.isEmpty() ? QStringLiteral("Unspecified") : description;
}

}

namespace lumora {

bool SeriesList::holdsNoImages(const Series &series)
{
    static const QStringList modalities{QStringLiteral("RTPLAN"), QStringLiteral("RTSTRUCT"), QStringLiteral("RTRECORD"),
                                        QStringLiteral("ECG"),    QStringLiteral("HD"),       QStringLiteral("EPS"),
                                        QStringLiteral("RESP"),   QStringLiteral("AU"),       QStringLiteral("KO"),
                                        QStringLiteral("PR"),     QStringLiteral("REG")};
    // Trimming and upper-casing first let " ko" or "Ko" match "KO".
    return modalities.contains(series.modality().trimmed().toUpper());
}

}
