/*
 * Runs a search for a term over the selected account, or over every account except local storage
 * when both bLocal and bOnline are set, one record locator call at a time. Each answer goes to a
 * worker thread that opens its own store at the same path and ingests the items, posting progress
 * and its end back to this object's thread through queued invocations. Two counters discard stale
 * work: m_callId marks the current call and m_generation the current ingest. A cancel or a new
 * search advances them or clears m_downloading, so late callbacks return early. When the last
 * account is done, finishSearch asks the panel to rebuild the list from the store.
 */
#include "records/RecordSearch.h"

#include "platform/AlertCodes.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "records/FilterCriteria.h"
#include "records/SourceList.h"
#include "server/Endpoints.h"
#include "server/RecordLocator.h"
#include "store/RecordStore.h"

namespace lumora {

RecordSearch::RecordSearch(RecordStore &store, QObject *parent) : QObject(parent), m_store(store) {}

RecordSearch::~RecordSearch()
{
    // stopWorker then blocks until the worker thread has returned; destroying a std::thread that
    // is still joinable would terminate the program.
    if (m_runningCall)
        m_runningCall->cancel();
    stopWorker();
}

void RecordSearch::stopWorker()
{
    if (!m_worker.joinable())
        return;
    *m_cancelling = true;
    m_worker.join();
}

void RecordSearch::reset()
{
    // The panel calls this only when no call or ingest is running, so no worker is using the flag
    // that is cleared here.
    m_alertShown = false;
    m_downloading = false;
    *m_cancelling = false;
    m_demoAccount = false;
}

void RecordSearch::handleSearchForTerm(const QString &term)
{
    // The busy state goes on first and comes straight back off for an empty term, so an empty
    // search only drops the rows.
    emit hideReloadButton(true);
    m_alertShown = false;
    emit rowsDropped();
    if (term.isEmpty()) {
        emit hideReloadButton(false);
        return;
    }
    // A search still running is abandoned: its call and its ingest deliver nothing more.
    if (m_runningCall)
        m_runningCall->cancel();
    m_runningCall = nullptr;
    m_downloading = false;
    // An ingest in flight is told to stop and its generation is advanced, so its progress and end
    // callbacks no longer match m_generation and are dropped; its thread is joined later, in
    // startIngest or the destructor.
    if (m_ingesting) {
        *m_cancelling = true;
        ++m_generation;
        m_ingesting = false;
    }
    m_accountsArray.clear();

    sSearchTerm = term;
    // The term becomes the last search and the stored opened record is emptied before any call, so
    // the rebuild after this search marks no row as opened.
    Settings::setUser(keys::LastSearch, term);
    Settings::setUser(keys::SelectedRecord, QStringLiteral(""));
    emit recordsCleared();

    // Both sources: every account in turn. Online alone: only the stored SelectedAccount. Local
    // alone: no server call, just the rebuild from the store.
    if (bLocal && bOnline) {
        getAllAccounts();
    } else if (bOnline) {
        const AccountPtr account = m_store.getAccountForID(Settings::user(keys::SelectedAccount));
        if (!account)
            return; // nothing to search; the busy state stays on
        searchAccount(account);
    } else {
        finishSearch();
    }
}

void RecordSearch::getAllAccounts()
{
    m_accountsArray = m_store.accounts();
    // Only the first account with the local storage id is dropped; the others are searched in the
    // order the store returns them.
    for (auto it = m_accountsArray.begin(); it != m_accountsArray.end(); ++it) {
        if ((*it)->accountId() == ids::LocalStorage) {
            m_accountsArray.erase(it);
            break;
        }
    }
    searchNextAccount();
}

void RecordSearch::searchNextAccount()
{
    // An empty queue ends the search; this is also how the completion of the last account leads to
    // the rebuild.
    if (m_accountsArray.empty()) {
        finishSearch();
        return;
    }
    const AccountPtr account = m_accountsArray.front();
    // The ingest reads "SelectedAccount" to know whose answer it stores.
    Settings::write(Settings::File::User,
                    {{keys::SelectedSource, account->name()}, {keys::SelectedAccount, account->accountId()}});
    // The account is taken off the front before its call starts, so m_accountsArray holds only the
    // accounts still to be searched.
    m_accountsArray.erase(m_accountsArray.begin());
    searchAccount(account);
}

VDXDocumentSetFilterType RecordSearch::documentSetFilter()
{
    VDXDocumentSetFilterType filter;
    filter.set_document_type(QStringLiteral("ImageStudyManifest"));
    // Server criteria come from the saved filters and today's date; each one is set only when
    // present, so an absent criterion is not sent.
    const ServerFilterCriteria criteria = ServerFilterCriteria::from(FilterSnapshot::read(), Clock::today());
    if (criteria.clinicalDateCriteria)
        filter.set_clinical_date_criteria(*criteria.clinicalDateCriteria);
    if (criteria.modalities)
        filter.set_modalities(*criteria.modalities);
    if (criteria.bodyPart)
        filter.set_bodypart(*criteria.bodyPart);
    return filter;
}

void RecordSearch::searchAccount(const AccountPtr &account)
{
    // Kept for decide(), which picks the demo authentication alert for this account.
    m_demoAccount = account->accountId() == ids::DemoAccount;
    auto service = VDXRecordLocatorService::serviceWithUsername(account->username(), account->password());
    service->setLogging(true);
    service->setServiceAddress(Endpoints::serviceAddress(account->server()));
    LOG(QStringLiteral("Calling service with url:%1"), service->serviceAddress());

    VDXPatientIdRecordLocatorType who;
    who.set_patient_id(sSearchTerm); // sent as typed: no trimming, no wildcard added
    who.set_domain_id(QStringLiteral(""));
    who.set_origination_id(QStringLiteral(""));

    // Each call gets a fresh id that its callback captures, so an answer to an earlier, abandoned
    // call fails the check in the handler.
    const quint64 callId = ++m_callId;
    m_runningCall = service->retrieveDocumentSet(
        this, [this, callId](const ServiceOutcome &outcome) { retrieveDocumentSetHandler(callId, outcome); }, who,
        documentSetFilter());
    m_downloading = true;
}

RecordSearch::ErrorDecision RecordSearch::decide(const ServiceError &error, bool demoAccount, bool alertShown)
{
    if (error.code == -1012)
        return {ErrorAction::Ignore, 0}; // follows the 403 of a refused credential
    if (alertShown)
        return {ErrorAction::Quiet, 0};  // one alert per search
    // Order matters: code -1012 is ignored even after an alert, and only then does an earlier
    // alert silence the rest. Example: a 401 in the call domain with the demo account gives
    // DemoAuthenticationFailed, and a 500 there gives FailedToConnect.
    if (error.domain == ServiceError::kPreflightDomain || error.domain == ServiceError::kCallDomain) {
        if (error.code == 400)
            return {ErrorAction::Alert, alert::NoInternet};
        if (error.code == 401 || error.code == 403)
            return {ErrorAction::Alert, demoAccount ? alert::DemoAuthenticationFailed : alert::AuthenticationFailed};
        return {ErrorAction::Alert, alert::FailedToConnect};
    }
    if (error.domain == ServiceError::kXmlDomain)
        return {ErrorAction::Alert, alert::InvalidResponse};
    if (!error.domain.isEmpty())
        return {ErrorAction::Alert, alert::FailedToConnect}; // the transport's own failures
    // An error with an empty domain shows nothing, and the handler goes on with the next account.
    return {ErrorAction::Quiet, 0};
}

void RecordSearch::retrieveDocumentSetHandler(quint64 callId, const ServiceOutcome &outcome)
{
    // An ignored error returns before any state changes, so m_runningCall and m_downloading stay
    // as they were and the call still counts as running.
    if (outcome.isError() && decide(outcome.error, m_demoAccount, m_alertShown).action == ErrorAction::Ignore)
        return;
    if (callId != m_callId || !m_downloading)
        return; // a call this search has given up
    m_runningCall = nullptr;
    m_downloading = false;
    emit hideAccountLabel(true);
    // An error moves on to the next account instead of ending the search, and the alert is shown
    // at most once per search.
    if (outcome.isError()) {
        const ErrorDecision decision = decide(outcome.error, m_demoAccount, m_alertShown);
        if (decision.action == ErrorAction::Alert) {
            m_alertShown = true;
            emit showAlert(decision.alert);
        }
        goOnAfterError();
        return;
    }
    // A list, or no value after a SOAP fault: both are ingested (nothing for a fault).
    startIngest(outcome.resultAs<VDXDocumentTypeList>());
}

void RecordSearch::startIngest(std::shared_ptr<VDXDocumentTypeList> list)
{
    if (m_worker.joinable())
        m_worker.join(); // an abandoned ingest stops before its next item
    // Each ingest gets a new flag, so a stop set for an earlier ingest cannot reach this one.
    m_cancelling = std::make_shared<std::atomic_bool>(false);
    m_ingesting = true;
    emit ingestStarted();
    const quint64 generation = ++m_generation;
    // The path is copied so the worker opens a store of its own instead of using m_store from
    // another thread.
    const QString path = m_store.path();
    const auto flag = m_cancelling;
    m_worker = std::thread([this, generation, list, path, flag] {
        RecordIngest::Outcome outcome = RecordIngest::Outcome::Completed;
        QString error;
        if (auto store = RecordStore::open(path, &error)) {
            // A missing list, as after a SOAP fault, ingests nothing but still ends as Completed.
            const QList<IngestItem> items = list ? ingestItems(*list) : QList<IngestItem>();
            RecordIngest ingest(*store, *flag);
            outcome = ingest.run(items, Settings::read(Settings::File::User), Endpoints::value(Endpoints::RetrieveThumbnail),
                                 [this, generation](int i, int n) {
                                     // Progress is posted to this object's thread and emitted only
                                     // while this ingest's generation is still current.
                                     QMetaObject::invokeMethod(this, [this, generation, i, n] {
                                         if (generation == m_generation)
                                             emit updateProgress(i, n);
                                     }, Qt::QueuedConnection);
                                 });
        } else {
            // When the store cannot be opened the outcome stays Completed, so the search still
            // goes on to the next account or to the rebuild.
            LOG(QStringLiteral("Unresolved error %1, %2"), error, path);
        }
        QMetaObject::invokeMethod(this, [this, generation, outcome] { ingestEnded(generation, outcome); },
                                  Qt::QueuedConnection);
    });
}

void RecordSearch::ingestEnded(quint64 generation, RecordIngest::Outcome outcome)
{
    if (generation != m_generation)
        return;
    // Posting this call is the worker's last step, so the join waits only for the thread to
    // return.
    if (m_worker.joinable())
        m_worker.join();
    m_ingesting = false;
    // The main store is refreshed so that it sees what the worker's own store wrote.
    m_store.refresh();
    if (outcome == RecordIngest::Outcome::Cancelled) {
        // Stopped by the user: what is stored stays, the list is not rebuilt.
        emit hideAccountLabel(false);
        emit searchEnded();
        return;
    }
    // With both sources a finished ingest starts the next account; otherwise the search ends here.
    if (bLocal && bOnline && !m_accountsArray.empty()) {
        searchNextAccount();
        return;
    }
    finishSearch();
}

void RecordSearch::onCancel()
{
    // During a call the call is dropped and the account queue is emptied, so no further account is
    // searched and the list is not rebuilt.
    if (m_downloading && m_runningCall) {
        m_runningCall->cancel();
        m_runningCall = nullptr;
        m_downloading = false;
        m_accountsArray.clear();
        emit hideReloadButton(false);
        emit searchEnded();
        return;
    }
    *m_cancelling = true;
}

void RecordSearch::goOnAfterError()
{
    if (!m_accountsArray.empty()) {
        searchNextAccount();
        // The account label is shown again once the next call has started; with no account left,
        // finishSearch shows it.
        emit hideAccountLabel(false);
        return;
    }
    finishSearch();
}

void RecordSearch::finishSearch()
{
    // With both sources the stored source and account go back to the all-sources id, after
    // searchNextAccount overwrote them for each account.
    if (bLocal && bOnline)
        Settings::write(Settings::File::User,
                        {{keys::SelectedSource, ids::AllRecordSources}, {keys::SelectedAccount, ids::AllRecordSources}});
    emit searchLocalDBforTerm();
    emit hideAccountLabel(false);
    emit searchEnded();
}

// Without a patient id or a document id the matching item fields keep their IngestItem defaults.
QList<IngestItem> RecordSearch::ingestItems(const VDXDocumentTypeList &list)
{
    QList<IngestItem> items;
    items.reserve(list.count());
    for (int i = 0; i < list.count(); ++i) {
        const auto d = list.at(i);
        IngestItem item;
        if (const auto pid = d->patient_id())
            item.patientId = pid->patient_id();
        if (const auto did = d->document_id()) {
            item.documentId = did->document_id();
            item.originationId = did->origination_id();
        }
        item.documentType = d->document_type();
        item.clinicalDate = d->clinical_date();
        item.title = d->document_title();
        item.description = d->document_description();
        item.patientSsn = d->patient_ssn();
        item.patientSex = d->patient_sex();
        item.patientDob = d->patient_dob();
        item.firstName = d->patient_first_name();
        item.lastName = d->patient_last_name();
        item.middleName = d->patient_middle_name();
        item.numberImageSeries = d->number_image_series();
        item.numberImageInstances = d->number_image_instances();
        items.append(item);
    }
    return items;
}

}
