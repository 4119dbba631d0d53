#pragma once
#include "store/Records.h"

#include <QObject>
#include <QString>

namespace lumora {

class ContentFetch;
class RecordStore;
struct TransferError;

// Fetches a study's radiology report in the background (no user interface) and keeps it in
// the study. The main controller holds the current one and drops each when it has ended.
class RadiologyReportDownloader : public QObject {
    Q_OBJECT
public:
    RadiologyReportDownloader(RecordStore &store, StudyPtr study, QString user, QString passwd,
                              QObject *parent = nullptr);
    ~RadiologyReportDownloader() override;

    // The background fetch for a download request: nothing (and null) when no study has that
    // id or it already holds a report ("Radiology Report already downloaded for this
    // Study..."); otherwise a downloader with the sign-in of the study's account, already
    // fetching the report address.
    static RadiologyReportDownloader *downloadRadReport(RecordStore &store, const QString &studyId,
                                                        QObject *parent = nullptr);

    void loadURL(const QString &url);
    StudyPtr sStudy() const { return m_study; }
    QString studyId() const;
    bool isRunning() const;

signals:
    // The fetch is over, stored or failed (killRadReportDownloader).
    void ended(lumora::RadiologyReportDownloader *downloader);

private:
    void onFetched(const QByteArray &bytes);
    void onFailed(const TransferError &error);

    RecordStore &m_store;
    ContentFetch *m_connection;
    StudyPtr m_study;
    QString m_user;
    QString m_passwd;
};

}
