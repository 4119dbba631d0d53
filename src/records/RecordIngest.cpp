#include "records/RecordIngest.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "server/Endpoints.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

namespace lumora {

namespace {
const QString kImageStudyManifest = QStringLiteral("ImageStudyManifest");

// A date of the answer, or none when it does not hold a calendar date.
QString usDateOrNone(const QString &serverDate)
{
    const QString date = RecordFormats::usDateFromServer(serverDate);
    return date.isEmpty() ? QString() : date;
}
}

RecordIngest::RecordIngest(RecordStore &store, std::atomic_bool &cancelling)
    : m_store(store), m_cancelling(cancelling)
{
}

bool RecordIngest::takeCancel()
{
    return m_cancelling.exchange(false);
}

RecordIngest::Outcome RecordIngest::run(const QList<IngestItem> &items, const QVariantMap &userSettings,
                                        const QString &thumbnailPath, const std::function<void(int, int)> &progress)
{
    if (takeCancel())
        return Outcome::Cancelled;
    LOG(QStringLiteral("retrieveDocumentSet returned the value: %1 documents"), items.size());

    m_added = {};
    const QString selectedAccount = userSettings.value(keys::SelectedAccount).toString();
    const QString maxNumStudies = userSettings.value(keys::MaxNumStudies).toString();
    // One account for the whole answer: the run removes studies only, never an account.
    const AccountPtr account = m_store.getAccountForID(selectedAccount);
    const QString source = account ? account->accountId() : QString();
    m_demoAccount = account && source == ids::DemoAccount;
    const int n = int(items.size());
    // No folder is made here: a record's folder is made when something is first written
    // into it (an image, a thumbnail), so an answer of thousands of records costs no mkdir.
    for (int i = 0; i < n; ++i) {
        if (takeCancel()) {
            m_store.saveOrLog(QStringLiteral("managedObjectContext"));
            logAdded();
            return Outcome::Cancelled;
        }
        if (progress)
            progress(i + 1, n);
        const IngestItem &item = items[i];

        // The store's own hash lookups: what this run added is found as what was there.
        PatientPtr patient = item.patientId.isNull() ? nullptr : m_store.lookForExistingPatient(item.patientId);
        if (!patient)
            patient = newPatient(item);

        if (item.documentType == kImageStudyManifest) {
            if (item.documentId.isNull() || !m_store.lookForExistingStudy(item.documentId))
                newStudy(item, patient, account, maxNumStudies, thumbnailPath);
        } else if (item.documentId.isNull() || !m_store.lookForExistingDocument(item.documentId)) {
            newDocument(item, patient, source);
        }
        // One transaction per answer, or per kItemsPerSave items of a long one: a save per
        // item cost more than the rows themselves.
        if ((i + 1) % kItemsPerSave == 0)
            m_store.saveOrLog(QStringLiteral("managedObjectContext"));
    }
    m_store.saveOrLog(QStringLiteral("managedObjectContext"));
    logAdded();
    if (takeCancel())
        return Outcome::Cancelled;
    return Outcome::Completed;
}

void RecordIngest::logAdded()
{
    LOG(QStringLiteral("Added to database: %1 patients, %2 studies, %3 documents"), m_added.patients, m_added.studies,
        m_added.documents);
}

PatientPtr RecordIngest::newPatient(const IngestItem &item)
{
    auto patient = m_store.insertNew<Patient>();
    patient->setPatientId(item.patientId);
    patient->setSsn(item.patientSsn);
    patient->setGender(item.patientSex.isEmpty() ? QStringLiteral("") : item.patientSex);
    patient->setName(RecordFormats::patientName(item.lastName, item.firstName, item.middleName));
    const QString dob = usDateOrNone(item.patientDob);
    patient->setDob(dob);
    if (!dob.isNull()) {
        const QString age = RecordFormats::age(dob, Clock::today());
        patient->setAge(age.isEmpty() ? QString() : age);
    }
    // The identifier (MRN) is patient data: the log gets a count, never the value.
    ++m_added.patients;
    return patient;
}

void RecordIngest::newStudy(const IngestItem &item, const PatientPtr &patient, const AccountPtr &account,
                            const QString &maxNumStudies, const QString &thumbnailPath)
{
    if (maxNumStudies != QLatin1String("ALL")) {
        const int max = maxNumStudies.toInt();
        if (m_store.getNumStudies() >= max) {
            LOG(QStringLiteral("Maximun number of studies reached (%1)...."), max);
            deleteOldestStudy(m_store);
        }
    }
    auto study = m_store.insertNew<Study>();
    study->setStudyId(item.documentId);
    study->setTitle(item.title);
    study->setSubtitle(item.description);
    study->setType(item.documentType);
    study->setFacility(item.originationId);
    study->setSeriesCount(item.numberImageSeries);
    study->setInstanceCount(item.numberImageInstances);
    study->setSource(account ? account->accountId() : QString());
    study->setOwner(patient);
    if (account)
        study->setAccount(account);
    // Read here, not for every item: each reading converts to the local time zone.
    study->setCreatedDate(RecordFormats::createdDate(Clock::now()));
    study->setThumbnail(Endpoints::withIdentifier((account ? account->server() : QString()) + thumbnailPath, item.documentId));
    const QString date = usDateOrNone(item.clinicalDate);
    study->setDate(date);
    study->setClinicalDate(RecordFormats::clinicalDate(date));
    ++m_added.studies;
}

void RecordIngest::newDocument(const IngestItem &item, const PatientPtr &patient, const QString &source)
{
    auto document = m_store.insertNew<Document>();
    document->setDocumentId(item.documentId);
    document->setTitle(item.title);
    document->setSubtitle(item.description);
    document->setType(item.documentType);
    document->setFacility(item.originationId);
    document->setSource(source);
    document->setOwner(patient);
    document->setDate(usDateOrNone(item.clinicalDate));
    ++m_added.documents;
}

QString RecordIngest::deleteOldestStudy(RecordStore &store)
{
    const std::vector<StudyPtr> studies = store.studies();
    if (studies.empty())
        return {};
    // Earliest created; the first in fetch order among equals.
    StudyPtr oldest = studies.front();
    QDateTime oldestAt = RecordFormats::parseCreatedDate(oldest->createdDate());
    StudyPtr newest = oldest;
    QDateTime newestAt = oldestAt;
    for (const StudyPtr &study : studies) {
        const QDateTime at = RecordFormats::parseCreatedDate(study->createdDate());
        if (at < oldestAt) {
            oldest = study;
            oldestAt = at;
        }
        if (newestAt < at) {
            newest = study;
            newestAt = at;
        }
    }
    LOG(QStringLiteral("deleting oldest study: %1, first obj: %2"), oldest->studyId(), newest->studyId());
    const QString folder = RecordFiles::recordFolder(oldest->studyId());
    if (!folder.isEmpty()) {
        LOG(QStringLiteral("deleting directory: %1"), folder);
        RecordFiles::deleteImagesForStudy(*oldest);
    }
    const QString removed = oldest->studyId();
    store.remove(oldest);
    store.saveOrLog(QStringLiteral("deletion of oldest study"));
    return removed;
}

}
