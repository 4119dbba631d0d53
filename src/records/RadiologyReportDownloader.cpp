/*
 * Fetches one study's report through ContentFetch with the sign-in of the study's account, and
 * stores the answer in that study. downloadRadReport is the entry point: it checks the store,
 * builds the downloader and starts the fetch. Both outcomes end in the ended signal, which carries
 * this object so its holder can drop it; nothing here deletes it.
 */
#include "records/RadiologyReportDownloader.h"

#include "platform/Log.h"
#include "records/ContentFetch.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordStore.h"

namespace lumora {

RadiologyReportDownloader::RadiologyReportDownloader(RecordStore &store, StudyPtr study, QString user, QString passwd,
                                                     QObject *parent)
    : QObject(parent), m_store(store), m_connection(new ContentFetch(this)), m_study(std::move(study)),
      m_user(std::move(user)), m_passwd(std::move(passwd))
{
    // A fetch ends in exactly one of these two handlers, and each of them emits ended.
    connect(m_connection, &ContentFetch::fetched, this, &RadiologyReportDownloader::onFetched);
    connect(m_connection, &ContentFetch::failed, this, &RadiologyReportDownloader::onFailed);
}

RadiologyReportDownloader::~RadiologyReportDownloader() = default;

RadiologyReportDownloader *RadiologyReportDownloader::downloadRadReport(RecordStore &store, const QString &studyId,
                                                                        QObject *parent)
{
    StudyPtr study = store.lookForExistingStudy(studyId);
    if (!study)
        return nullptr;
    if (study->hasReport()) {
        LOG(QStringLiteral("Radiology Report already downloaded for this Study..."));
        return nullptr;
    }
    const AccountPtr account = store.getAccountForID(study->source());
    // With no account, the sign-in is a pair of empty strings.
    auto *downloader = new RadiologyReportDownloader(store, study, account ? account->username() : QString(),
                                                     account ? account->password() : QString(), parent);
    // Without an account the address has no server part and the fetch fails.
    downloader->loadURL(Endpoints::reportURL(account ? account->server() : QString(), studyId));
    return downloader;
}

QString RadiologyReportDownloader::studyId() const { return m_study ? m_study->studyId() : QString(); }
bool RadiologyReportDownloader::isRunning() const { return m_connection->isRunning(); }

void RadiologyReportDownloader::loadURL(const QString &url)
{
    // The sign-in is the one fixed at construction and is used for every load.
    m_connection->loadURL(url, fetch::fixedCredentials(m_user, m_passwd));
}

void RadiologyReportDownloader::onFetched(const QByteArray &bytes)
{
    // A study deleted during the fetch gets no report and the store is not saved, but ended is
    // still emitted.
    if (m_study && !m_study->isDeleted()) {
        // An empty answer is still a report; only "none" means not yet fetched.
        m_study->setReport(bytes.isNull() ? QByteArray("") : bytes);
        m_store.saveOrLog(QStringLiteral("Radiology Report"));
    }
    emit ended(this);
}

void RadiologyReportDownloader::onFailed(const TransferError &error)
{
    // Logged only: the study stays without a report and the next request tries again.
    LOG(QStringLiteral("RadiologyReportDownloader - report of study %1 not fetched: %2 %3"), studyId(),
        QString::number(error.code), error.description);
    emit ended(this);
}

}
