#pragma once
#include "platform/Reachability.h"
#include "records/RecordQuery.h"
#include "store/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

namespace lumora {

class RecordStore;
class Transfer;
struct TransferError;

// What the series list runs for one study, apart from its widgets: opening the study from
// the store or, the first time, from its manifest on the server (walked into Series records
// and kept in the study), the row states, and the download requests that go out, after a
// reachability check, as signals to the download queue and the report downloader.
class SeriesList : public QObject {
    Q_OBJECT
public:
    enum DownloadType { NoDownload = 0, SeriesDownload = 20, StudyDownload = 21 };
    enum class DownloadState { Download, Paused, InProgress, Complete };

    explicit SeriesList(RecordStore &store, QObject *parent = nullptr);
    ~SeriesList() override;

    // Shows the study from the store only.
    void loadLocalSeries(const QString &studyId);
    // Shows the study, fetching its manifest when it has none.
    void loadOnlineSeries(const QString &studyId);
    // Forgets the study, its rows, and any fetch or download check under way.
    void clear();

    QString studyID() const { return m_studyID; }
    const StudyPtr &sStudy() const { return m_sStudy; }
    const std::vector<SeriesPtr> &seriesArray() const { return m_seriesArray; }
    QString modalitiesInStudy() const { return m_modalitiesInStudy; }
    bool demoAccount() const { return m_demoAccount; }
    int downloadType() const { return m_downloadType; }
    bool isFetching() const;
    // Some row still has images to download (the study download button is enabled).
    bool hasIncompleteSeries() const;

    // Download requests: wait for the reachability check, then hand the series out.
    void onDownloadSeries(const QString &seriesId, int row);
    void onDownloadStudy();
    void checkNetworkStatus(Reachability::Status status);

    // The account whose account_id is `accountId`, or null; remembers whether it is the demo
    // account.
    AccountPtr getAccountForID(const QString &accountId);

    // Row states.
    static int storedFileCount(const Series &series);
    // Local when every image has a stored file, partial when some have, else online.
    static RecordIndicator indicatorFor(const Series &series);
    static DownloadState downloadStateFor(const Series &series);
    static QString downloadPicture(DownloadState state);
    // seriesDesc, or "Unspecified" when it is missing or empty.
    static QString descriptionFor(const Series &series);
    // Modalities whose objects carry no pixel data: RT plans, structure sets and treatment
    // records, waveforms, audio, key objects, presentation states, registrations.
    static bool holdsNoImages(const Series &series);

signals:
    void loadingChanged(bool loading);
    // The study was looked up: labels shown and filled (found) or hidden (not found).
    void studyChanged(bool found);
    // The rows or their states changed: redraw.
    void rowsChanged();
    void showAlert(int code);
    // Requests for the download queue, the download manager and the report downloader.
    void saveDICOM(const QString &seriesId);
    void showDownloadManager();
    void downloadRadReport(const QString &studyId);

private:
    bool openStudy(const QString &studyId);
    void showStoredSeries();
    void fetchManifest();
    void manifestFinished(const QByteArray &bytes);
    void manifestFailed(const TransferError &error);
    void walkManifest(const QByteArray &bytes);
    void sortRows();
    void setLoading(bool loading);
    SeriesPtr rowForDownload() const;

    RecordStore &m_store;
    QString m_studyID;
    StudyPtr m_sStudy;
    std::vector<SeriesPtr> m_seriesArray;
    QString m_modalitiesInStudy;
    QPointer<Transfer> m_connection;
    bool m_demoAccount = false;
    int m_downloadType = NoDownload;
    QString m_seriesButtonId;
    int m_seriesButtonTag = -1;
};

}
