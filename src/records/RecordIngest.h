#pragma once
#include "store/Records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>

namespace lumora {

class RecordStore;

// One document of a record locator answer, as the ingest reads it. A null text is a field
// the answer did not hold.
struct IngestItem {
    QString patientId;
    QString documentId;
    QString originationId;   // of the document id: the facility
    QString documentType;
    QString clinicalDate;
    QString title;
    QString description;
    QString patientSsn;
    QString patientSex;
    QString patientDob;
    QString firstName;
    QString lastName;
    QString middleName;
    QString numberImageSeries;
    QString numberImageInstances;
};

// Turns one answer into Patient, Study and Document records of `store`. Runs on the worker
// thread with a store of its own; `cancelling` is set by the main thread and polled before
// every item and at the end.
class RecordIngest {
public:
    enum class Outcome { Completed, Cancelled };

    RecordIngest(RecordStore &store, std::atomic_bool &cancelling);

    // `userSettings` is "UserSettings.plist" read once for this answer (the account is its
    // "SelectedAccount"); `thumbnailPath` the endpoint table's "RetrieveThumbnail" value.
    // `progress(i, n)` is called before item i (from 1).
    Outcome run(const QList<IngestItem> &items, const QVariantMap &userSettings, const QString &thumbnailPath,
                const std::function<void(int, int)> &progress = {});

    // The account of the last answer is the demo account.
    bool demoAccount() const { return m_demoAccount; }

    // Removes the study created earliest (RecordFormats::parseCreatedDate), with its folder;
    // returns its id (empty when the store has no study).
    static QString deleteOldestStudy(RecordStore &store);

private:
    bool takeCancel();
    PatientPtr newPatient(const IngestItem &item);
    void newStudy(const IngestItem &item, const PatientPtr &patient, const AccountPtr &account,
                  const QString &maxNumStudies, const QString &thumbnailPath);
    // `source`: the account's id, read once for the answer.
    void newDocument(const IngestItem &item, const PatientPtr &patient, const QString &source);

    RecordStore &m_store;
    std::atomic_bool &m_cancelling;
    bool m_demoAccount = false;
    // What the run added, logged once at its end: a line per record cost a tenth of the
    // ingest (two writes each, stderr and the log file).
    struct Added {
        int patients = 0;
        int studies = 0;
        int documents = 0;
    } m_added;
    void logAdded();
    static constexpr int kItemsPerSave = 500;
};

}
