#pragma once
#include "records/RecordIngest.h"
#include "server/ServiceClient.h"
#include "store/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace lumora {

class RecordStore;
class VDXDocumentTypeList;
class VDXDocumentSetFilterType;

// The search side of the record list: one record locator call per account, one after
// another; each answer ingested on a worker thread with a store context of its own; the
// list rebuilt from the store at the end. The panel follows the signals.
class RecordSearch : public QObject {
    Q_OBJECT
public:
    explicit RecordSearch(RecordStore &store, QObject *parent = nullptr);
    // Stops a running call and ingest (the ingest stops before its next item).
    ~RecordSearch() override;

    bool bLocal = false;
    bool bOnline = false;
    QString sSearchTerm;

    // Starts a search for `term` over the chosen source.
    void handleSearchForTerm(const QString &term);
    // While a call runs: cancels it and ends the search. During an ingest: asks it to stop.
    void onCancel();

    bool downloading() const { return m_downloading; }
    bool cancelling() const { return *m_cancelling; }
    bool alertShown() const { return m_alertShown; }
    bool demoAccount() const { return m_demoAccount; }
    bool isIngesting() const { return m_ingesting; }
    // Clears the per-showing state (the panel is about to be shown).
    void reset();

    // The filter sent with a search: the document type, and the criteria of
    // "FilterSettings.plist" when its filters are enabled.
    static VDXDocumentSetFilterType documentSetFilter();
    // The alert an error of a call leads to, or nothing (step by step: see the .cpp).
    enum class ErrorAction { Alert, Ignore, Quiet };
    struct ErrorDecision {
        ErrorAction action = ErrorAction::Quiet;
        int alert = 0;
    };
    static ErrorDecision decide(const ServiceError &error, bool demoAccount, bool alertShown);
    // Items of an answer as the ingest reads them.
    static QList<IngestItem> ingestItems(const VDXDocumentTypeList &list);

signals:
    // Busy state on (hideReloadButton: true) or off.
    void hideReloadButton(bool hide);
    void hideAccountLabel(bool hide);
    void updateProgress(int index, int count);
    // An answer is being ingested: reload hidden, cancel shown, the busy indicator stops.
    void ingestStarted();
    // The list rows are dropped at the start of a search.
    void rowsDropped();
    // clearRecords: the opened record is forgotten ("SelectedRecord" is already empty).
    void recordsCleared();
    // Rebuild the list from the store (searchLocalDBforTerm).
    void searchLocalDBforTerm();
    void showAlert(int code);
    // The search is over (list rebuilt, or stopped by a cancel).
    void searchEnded();

private:
    void getAllAccounts();
    void searchNextAccount();
    void searchAccount(const AccountPtr &account);
    void retrieveDocumentSetHandler(quint64 callId, const ServiceOutcome &outcome);
    void goOnAfterError();
    void finishSearch();
    void startIngest(std::shared_ptr<VDXDocumentTypeList> list);
    void ingestEnded(quint64 generation, RecordIngest::Outcome outcome);
    void stopWorker();

    RecordStore &m_store;
    std::vector<AccountPtr> m_accountsArray;
    QPointer<ServiceCall> m_runningCall;
    bool m_downloading = false;
    bool m_alertShown = false;
    bool m_demoAccount = false;
    bool m_ingesting = false;
    std::shared_ptr<std::atomic_bool> m_cancelling = std::make_shared<std::atomic_bool>(false);
    std::thread m_worker;
    quint64 m_generation = 0;
    quint64 m_callId = 0;
};

}
