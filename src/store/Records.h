#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace lumora {

class RecordStore;
class Account;
class Patient;
class Study;
class Series;
class Instance;
class Document;
class DownloadItem;
class RecentSearch;

using AccountPtr = std::shared_ptr<Account>;
using PatientPtr = std::shared_ptr<Patient>;
using StudyPtr = std::shared_ptr<Study>;
using SeriesPtr = std::shared_ptr<Series>;
using InstancePtr = std::shared_ptr<Instance>;
using DocumentPtr = std::shared_ptr<Document>;
using DownloadItemPtr = std::shared_ptr<DownloadItem>;
using RecentSearchPtr = std::shared_ptr<RecentSearch>;

// Base of every stored entity. Records are made by RecordStore::insertNew<T>() (or loaded
// by the store) and always live in a std::shared_ptr; a record made with std::make_shared
// outside a store works as a plain value object (nothing is marked or saved).
//
// Every setter and relationship change marks the record in its store; RecordStore::save()
// writes what is marked. Attributes hold exactly what was set: a null QString/QByteArray
// is "none" (NULL in the database), an empty one is empty text.
class Record : public std::enable_shared_from_this<Record> {
public:
    enum class Kind { Account, Patient, Study, Series, Instance, Document, DownloadItem, RecentSearch };

    virtual ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    virtual Kind kind() const = 0;
    // The store that owns this record; null for a free-standing record or once the store is gone.
    RecordStore *store() const { return m_store; }
    // Row id in the database; 0 until the first successful save.
    qint64 rowId() const { return m_rowId; }
    // Removed from its store (directly or by a cascade from its owner).
    bool isDeleted() const { return m_deleted; }
    // Changed (or inserted) since the last successful save.
    bool hasChanges() const { return m_dirty; }
    // What changed since the last save: one bit per attribute (1 << Attribute), and
    // RelationsChanged for the record's to-one relationships (the side that holds the
    // foreign key is the one marked). Only changed columns are written, and refresh()
    // takes another store's values for every column this store did not change.
    static constexpr quint32 RelationsChanged = 1u << 31;
    static constexpr quint32 AllChanged = ~0u;
    // Marks the record for the next save (setters and relationship changes call it).
    void markChanged(quint32 what = AllChanged);

protected:
    explicit Record(int attributeCount);

    const QVariant &value(int index) const { return m_values[size_t(index)]; }
    void setValue(int index, QVariant v);
    // A default value given at construction; marks nothing.
    void initValue(int index, const QVariant &v) { m_values[size_t(index)] = v; }
    // A large value (document content, report, manifest) stays in the store file until it
    // is asked for, and is read again at every ask: memory does not grow with what is kept
    // offline. Null once the store is gone.
    QVariant stored(int index) const;
    // Not null, without reading a large value.
    bool hasStored(int index) const { return (m_unloaded & (1u << index)) || !m_values[size_t(index)].isNull(); }
    QString text(int index) const { return stored(index).toString(); }
    qint64 integer(int index) const { return value(index).toLongLong(); }
    bool flag(int index) const { return value(index).toBool(); }
    QByteArray bytes(int index) const { return stored(index).toByteArray(); }
    QDateTime dateValue(int index) const { return value(index).toDateTime(); }
    void setText(int index, const QString &v) { setValue(index, v.isNull() ? QVariant() : QVariant(v)); }
    void setBytes(int index, const QByteArray &v) { setValue(index, v.isNull() ? QVariant() : QVariant(v)); }
    void setDateValue(int index, const QDateTime &v) { setValue(index, v.isValid() ? QVariant(v) : QVariant()); }

private:
    friend class RecordStore;
    friend class RecordStoreData;

    std::vector<QVariant> m_values;
    RecordStore *m_store = nullptr;
    qint64 m_rowId = 0;
    bool m_deleted = false;
    bool m_dirty = false;
    quint32 m_changed = 0;
    quint32 m_unloaded = 0;   // large values in the file, not in memory: one bit per attribute
    quint64 m_sequence = 0;   // order of adoption: the fetch order of records not yet saved
};

// A record source: a server account, "Local Storage" or "Demo Account".
class Account : public Record {
public:
    enum Attribute { AccountId, Name, Server, Username, Password, Active, AttributeCount };
    Account();
    Kind kind() const override { return Kind::Account; }

    QString accountId() const { return text(AccountId); }
    void setAccountId(const QString &v) { setText(AccountId, v); }
    QString name() const { return text(Name); }
    void setName(const QString &v) { setText(Name, v); }
    QString server() const { return text(Server); }
    void setServer(const QString &v) { setText(Server, v); }
    QString username() const { return text(Username); }
    void setUsername(const QString &v) { setText(Username, v); }
    // Kept sealed in memory and in the store (AccountSecrets: the desktop keychain, or a
    // libsodium box under "store.key"); password() opens it for the caller's use only.
    // Null for "none".
    QString password() const;
    void setPassword(const QString &v);
    bool hasPassword() const { return !value(Password).isNull(); }
    bool active() const { return flag(Active); }
    void setActive(bool v) { setValue(Active, v); }

    std::vector<StudyPtr> studies() const { return m_studies; }
    void addStudiesObject(const StudyPtr &study);
    void removeStudiesObject(const StudyPtr &study);
    void addStudies(const std::vector<StudyPtr> &studies);
    void removeStudies(const std::vector<StudyPtr> &studies);

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Study;
    std::vector<StudyPtr> m_studies;
};

// One patient as reported by a server.
class Patient : public Record {
public:
    enum Attribute { PatientId, Name, Dob, Age, Gender, Ssn, AttributeCount };
    Patient();
    Kind kind() const override { return Kind::Patient; }

    QString patientId() const { return text(PatientId); }
    void setPatientId(const QString &v) { setText(PatientId, v); }
    QString name() const { return text(Name); }
    void setName(const QString &v) { setText(Name, v); }
    QString dob() const { return text(Dob); }
    void setDob(const QString &v) { setText(Dob, v); }
    QString age() const { return text(Age); }
    void setAge(const QString &v) { setText(Age, v); }
    QString gender() const { return text(Gender); }
    void setGender(const QString &v) { setText(Gender, v); }
    QString ssn() const { return text(Ssn); }
    void setSsn(const QString &v) { setText(Ssn, v); }

    std::vector<StudyPtr> studies() const { return m_studies; }
    void addStudiesObject(const StudyPtr &study);
    void removeStudiesObject(const StudyPtr &study);
    void addStudies(const std::vector<StudyPtr> &studies);
    void removeStudies(const std::vector<StudyPtr> &studies);

    std::vector<DocumentPtr> documents() const { return m_documents; }
    void addDocumentsObject(const DocumentPtr &document);
    void removeDocumentsObject(const DocumentPtr &document);
    void addDocuments(const std::vector<DocumentPtr> &documents);
    void removeDocuments(const std::vector<DocumentPtr> &documents);

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Study;
    friend class Document;
    std::vector<StudyPtr> m_studies;
    std::vector<DocumentPtr> m_documents;
};

// One imaging study.
class Study : public Record {
public:
    enum Attribute {
        StudyId, Title, Subtitle, Type, Facility, Source, Date, ClinicalDate, CreatedDate,
        SeriesCount, InstanceCount, Thumbnail, Manifest, Report, AttributeCount
    };
    Study();
    Kind kind() const override { return Kind::Study; }

    QString studyId() const { return text(StudyId); }
    void setStudyId(const QString &v) { setText(StudyId, v); }
    QString title() const { return text(Title); }
    void setTitle(const QString &v) { setText(Title, v); }
    QString subtitle() const { return text(Subtitle); }
    void setSubtitle(const QString &v) { setText(Subtitle, v); }
    QString type() const { return text(Type); }
    void setType(const QString &v) { setText(Type, v); }
    QString facility() const { return text(Facility); }
    void setFacility(const QString &v) { setText(Facility, v); }
    QString source() const { return text(Source); }
    void setSource(const QString &v) { setText(Source, v); }
    // "MM/dd/yyyy"
    QString date() const { return text(Date); }
    void setDate(const QString &v) { setText(Date, v); }
    // Invalid when not yet filled.
    QDateTime clinicalDate() const { return dateValue(ClinicalDate); }
    void setClinicalDate(const QDateTime &v) { setDateValue(ClinicalDate, v); }
    // "MM/dd/yyyy HH:mm:ss", 24-hour clock (RecordFormats::createdDate).
    QString createdDate() const { return text(CreatedDate); }
    void setCreatedDate(const QString &v) { setText(CreatedDate, v); }
    QString seriesCount() const { return text(SeriesCount); }
    void setSeriesCount(const QString &v) { setText(SeriesCount, v); }
    QString instanceCount() const { return text(InstanceCount); }
    void setInstanceCount(const QString &v) { setText(InstanceCount, v); }
    QString thumbnail() const { return text(Thumbnail); }
    void setThumbnail(const QString &v) { setText(Thumbnail, v); }
    // Read from the store file at each call (see Record::stored).
    QString manifest() const { return text(Manifest); }
    void setManifest(const QString &v) { setText(Manifest, v); }
    bool hasManifest() const { return hasStored(Manifest); }
    QByteArray report() const { return bytes(Report); }
    void setReport(const QByteArray &v) { setBytes(Report, v); }
    bool hasReport() const { return hasStored(Report); }

    PatientPtr owner() const { return m_owner.lock(); }
    void setOwner(const PatientPtr &patient);
    AccountPtr account() const { return m_account.lock(); }
    void setAccount(const AccountPtr &account);

    std::vector<SeriesPtr> series() const { return m_series; }
    void addSeriesObject(const SeriesPtr &series);
    void removeSeriesObject(const SeriesPtr &series);
    void addSeries(const std::vector<SeriesPtr> &series);
    void removeSeries(const std::vector<SeriesPtr> &series);

    // Comparisons for sorting lists of studies: negative when this study comes first in
    // an ascending sort. compare: date newest first; compareASC: date oldest first;
    // compareCreatedDate: createdDate newest first; compareName: owner's name Z to A;
    // compareNameDESC: owner's name A to Z.
    int compare(const Study &other) const;
    int compareASC(const Study &other) const;
    int compareCreatedDate(const Study &other) const;
    int compareName(const Study &other) const;
    int compareNameDESC(const Study &other) const;

    // A strict weak order for std::sort from one of the comparisons:
    //   std::sort(v.begin(), v.end(), Study::by(&Study::compareName));
    using Comparison = int (Study::*)(const Study &) const;
    static auto by(Comparison comparison)
    {
        return [comparison](const StudyPtr &a, const StudyPtr &b) { return ((*a).*comparison)(*b) < 0; };
    }

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Patient;
    friend class Account;
    friend class Series;
    std::weak_ptr<Patient> m_owner;
    std::weak_ptr<Account> m_account;
    std::vector<SeriesPtr> m_series;
};

// One series of a study.
class Series : public Record {
public:
    enum Attribute {
        SeriesId, SeriesNumber, SeriesDesc, Modality, BodyParts, NumSeriesRelatedInstance,
        Thumbnail, IsDownloading, DownloadComplete, DownloadPaused, AttributeCount
    };
    Series();
    Kind kind() const override { return Kind::Series; }

    QString seriesId() const { return text(SeriesId); }
    void setSeriesId(const QString &v) { setText(SeriesId, v); }
    int seriesNumber() const { return int(integer(SeriesNumber)); }
    void setSeriesNumber(int v) { setValue(SeriesNumber, v); }
    QString seriesDesc() const { return text(SeriesDesc); }
    void setSeriesDesc(const QString &v) { setText(SeriesDesc, v); }
    QString modality() const { return text(Modality); }
    void setModality(const QString &v) { setText(Modality, v); }
    QString bodyParts() const { return text(BodyParts); }
    void setBodyParts(const QString &v) { setText(BodyParts, v); }
    // Decimal text.
    QString numSeriesRelatedInstance() const { return text(NumSeriesRelatedInstance); }
    void setNumSeriesRelatedInstance(const QString &v) { setText(NumSeriesRelatedInstance, v); }
    QString thumbnail() const { return text(Thumbnail); }
    void setThumbnail(const QString &v) { setText(Thumbnail, v); }
    bool isDownloading() const { return flag(IsDownloading); }
    void setIsDownloading(bool v) { setValue(IsDownloading, v); }
    bool downloadComplete() const { return flag(DownloadComplete); }
    void setDownloadComplete(bool v) { setValue(DownloadComplete, v); }
    bool downloadPaused() const { return flag(DownloadPaused); }
    void setDownloadPaused(bool v) { setValue(DownloadPaused, v); }

    StudyPtr owner() const { return m_owner.lock(); }
    void setOwner(const StudyPtr &study);

    std::vector<InstancePtr> instances() const { return m_instances; }
    int instanceCount() const { return int(m_instances.size()); }
    void addInstancesObject(const InstancePtr &instance);
    void removeInstancesObject(const InstancePtr &instance);
    void addInstances(const std::vector<InstancePtr> &instances);
    void removeInstances(const std::vector<InstancePtr> &instances);

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Study;
    friend class Instance;
    std::weak_ptr<Study> m_owner;
    std::vector<InstancePtr> m_instances;
};

// One downloaded DICOM image.
class Instance : public Record {
public:
    enum Attribute { InstanceId, FilePath, Thumbnail, AttributeCount };
    Instance();
    Kind kind() const override { return Kind::Instance; }

    // Instance number within the series, from 1.
    int instanceId() const { return int(integer(InstanceId)); }
    void setInstanceId(int v) { setValue(InstanceId, v); }
    QString filePath() const { return text(FilePath); }
    void setFilePath(const QString &v) { setText(FilePath, v); }
    QString thumbnail() const { return text(Thumbnail); }
    void setThumbnail(const QString &v) { setText(Thumbnail, v); }

    SeriesPtr owner() const { return m_owner.lock(); }
    void setOwner(const SeriesPtr &series);

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Series;
    std::weak_ptr<Series> m_owner;
};

// One clinical document.
class Document : public Record {
public:
    enum Attribute { DocumentId, Title, Subtitle, Type, Facility, Source, Date, Content, AttributeCount };
    Document();
    Kind kind() const override { return Kind::Document; }

    QString documentId() const { return text(DocumentId); }
    void setDocumentId(const QString &v) { setText(DocumentId, v); }
    QString title() const { return text(Title); }
    void setTitle(const QString &v) { setText(Title, v); }
    QString subtitle() const { return text(Subtitle); }
    void setSubtitle(const QString &v) { setText(Subtitle, v); }
    QString type() const { return text(Type); }
    void setType(const QString &v) { setText(Type, v); }
    QString facility() const { return text(Facility); }
    void setFacility(const QString &v) { setText(Facility, v); }
    QString source() const { return text(Source); }
    void setSource(const QString &v) { setText(Source, v); }
    QString date() const { return text(Date); }
    void setDate(const QString &v) { setText(Date, v); }
    // Read from the store file at each call (see Record::stored).
    QByteArray content() const { return bytes(Content); }
    void setContent(const QByteArray &v) { setBytes(Content, v); }
    bool hasContent() const { return hasStored(Content); }

    PatientPtr owner() const { return m_owner.lock(); }
    void setOwner(const PatientPtr &patient);

private:
    friend class RecordStore;
    friend class RecordStoreData;
    friend class Patient;
    std::weak_ptr<Patient> m_owner;
};

// One entry of the image download queue; linked to its series by serie_id only.
class DownloadItem : public Record {
public:
    enum Attribute { SerieId, NumSlices, Index, State, Slice, AttributeCount };
    DownloadItem();   // state 0, index 0, slice 1
    Kind kind() const override { return Kind::DownloadItem; }

    QString serieId() const { return text(SerieId); }
    void setSerieId(const QString &v) { setText(SerieId, v); }
    int numSlices() const { return int(integer(NumSlices)); }
    void setNumSlices(int v) { setValue(NumSlices, v); }
    int index() const { return int(integer(Index)); }
    void setIndex(int v) { setValue(Index, v); }
    int state() const { return int(integer(State)); }
    void setState(int v) { setValue(State, v); }
    int slice() const { return int(integer(Slice)); }
    void setSlice(int v) { setValue(Slice, v); }
};

// A search the user ran.
class RecentSearch : public Record {
public:
    enum Attribute { Keywords, Date, AttributeCount };
    RecentSearch();
    Kind kind() const override { return Kind::RecentSearch; }

    QString keywords() const { return text(Keywords); }
    void setKeywords(const QString &v) { setText(Keywords, v); }
    QDateTime date() const { return dateValue(Date); }
    void setDate(const QDateTime &v) { setDateValue(Date, v); }
};

}
