#pragma once
#include "store/Records.h"
#include "store/StoredMeasurement.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace lumora {

class RecordStoreData;

// The store context of one thread over "Lumora.sqlite" (SQLite through SQLiteCpp).
//
// The store keeps every record of the file in memory and hands out std::shared_ptrs from an
// identity map: each row is one object, so every holder of a record sees the same object.
// Large values (Study manifest and report, Document content) are not: they stay in the file
// and are read when asked for, so opening a store costs the same however much is kept
// offline. Lookups by identifier go through hash maps kept in step with the records.
//
//   auto store = RecordStore::open(RecordStore::defaultPath(), &error);
//   auto study = store->insertNew<Study>();   // any entity type
//   study->setStudyId("1.2.3");
//   patient->addStudiesObject(study);
//   store->saveOrLog("Study");                 // "Failed saving Study: <error>" on failure
//   store->remove(patient);                    // takes studies, series, instances, documents
//
// Setters, insertNew and remove mark records; save() writes every marked record in one
// transaction. A failed save undoes nothing in memory, so the next successful save writes
// the change. Ownership (Patient -> Study -> Series -> Instance, Patient -> Document) is a
// foreign key with ON DELETE CASCADE; removing an owner also marks what it owns deleted in
// memory and drops it from every relationship. Removing an Account leaves its studies
// without an account; removing a Study leaves its Patient and Account.
//
// Not thread-safe: one store per thread. A worker thread opens a second RecordStore on the
// same file (its own connection); the main store's refresh() then reloads what it wrote.
class RecordStore {
public:
    // "<library folder>/Private Documents/Lumora.sqlite"
    static QString defaultPath();

    // Opens (creating when missing) the store file; creates its folder when missing,
    // logging "Creating directory: %@" or "failed to create directory: %@". Null with
    // *error set when the file cannot be opened.
    // The file's schema is versioned through `PRAGMA user_version`: a new file gets the newest
    // tables and version at once; an older file runs the migration steps it lacks, in order,
    // in one transaction. A file of a newer schema than this build knows is refused.
    static std::unique_ptr<RecordStore> open(const QString &path, QString *error = nullptr);

    // A store of its own in memory, gone with the object: records that must never reach the
    // store file (local files shown in a viewer). Null with *error set when SQLite fails.
    static std::unique_ptr<RecordStore> openInMemory(QString *error = nullptr);

    // One schema step: SQL statements taking a file from one version to the next. The tables
    // of the entity classes are always the newest schema, so a step that changes them goes
    // with the matching change of the entity.
    using Migration = QStringList;
    // The steps after version 1 (the schema of builds before versioning): migrations()[i]
    // takes a file from version i + 1 to i + 2.
    static const QList<Migration> &migrations();
    static int schemaVersion() { return int(migrations().size()) + 1; }
    // open() with another list of steps (a later build's, in tests).
    static std::unique_ptr<RecordStore> open(const QString &path, const QList<Migration> &steps, QString *error);

    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    QString path() const;

    // How long a write waits for another connection's lock before failing (default 5000 ms).
    void setBusyTimeout(int milliseconds);

    // A new record of entity T, marked as inserted. T is one of the eight entity classes.
    template <typename T>
    std::shared_ptr<T> insertNew()
    {
        auto record = std::make_shared<T>();
        adopt(record);
        return record;
    }

    // Deletes the record (and, for owners, what they own). No-op for null, foreign or
    // already deleted records.
    void remove(const std::shared_ptr<Record> &record);

    // Writes every marked record in one transaction. On failure returns false with *error
    // set and keeps every in-memory change for the next save.
    bool save(QString *error = nullptr);
    // save(), logging "Failed saving <what>: <error>" when it fails.
    bool saveOrLog(const QString &what);
    bool hasChanges() const;

    // Reloads from the file what another connection changed. Objects keep their identity:
    // existing ones are updated in place (unless they hold unsaved changes of this store),
    // rows gone from the file are dropped (marked deleted), new rows are added.
    bool refresh(QString *error = nullptr);

    // Every record of an entity, in fetch order (order of insertion into the file; records
    // not yet saved come last, in insertion order). Callers sort as they need.
    std::vector<AccountPtr> accounts() const;
    std::vector<PatientPtr> patients() const;
    std::vector<StudyPtr> studies() const;
    std::vector<SeriesPtr> series() const;
    std::vector<InstancePtr> instances() const;
    std::vector<DocumentPtr> documents() const;
    std::vector<DownloadItemPtr> downloadItems() const;
    std::vector<RecentSearchPtr> recentSearches() const;

    // Lookups: the first match in fetch order, or null.
    AccountPtr getAccountForID(const QString &accountId) const;
    // Logs "getCurrentSeries did not find series, returning null..." when none matches.
    SeriesPtr getCurrentSeries(const QString &seriesId) const;
    // Logs "getCurrentDownload did not find series, returning null..." when none matches.
    DownloadItemPtr getCurrentDownload(const QString &seriesId) const;
    PatientPtr lookForExistingPatient(const QString &patientId) const;
    StudyPtr lookForExistingStudy(const QString &studyId) const;
    DocumentPtr lookForExistingDocument(const QString &documentId) const;
    // Number of studies; logs "%d studies on disk.".
    int getNumStudies() const;

    // Measurements drawn in the viewer, kept per series. Written at once, apart from save();
    // the series must have been saved. Deleting the series deletes them.
    // In the order they were added; a row that cannot be read back is skipped (logged).
    std::vector<StoredMeasurement> measurements(const SeriesPtr &series, QString *error = nullptr) const;
    // The new row's id; 0 on failure.
    qint64 addMeasurement(const SeriesPtr &series, const StoredMeasurement &measurement, QString *error = nullptr);
    bool removeMeasurement(qint64 id, QString *error = nullptr);

    // Successful saves that wrote something, since the store was opened (tests count them).
    quint64 commits() const;

private:
    friend class Record;
    friend class RecordStoreData;
    RecordStore();
    // A large value of a saved record, read from the file.
    QVariant readStored(const Record &record, int index) const;
    void adopt(const std::shared_ptr<Record> &record);
    void markChanged(Record *record, quint32 what);
    std::unique_ptr<RecordStoreData> d;
};

}
