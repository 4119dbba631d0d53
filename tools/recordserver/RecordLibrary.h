#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

namespace lumora::recordserver {

// One series as served: its files in the order of their instance numbers. The image with
// instance number n is files[n - 1].
struct SeriesEntry {
    QString uid;
    int number = 0;
    QString description;
    QString bodyPart;
    QString modality;
    QStringList files;
    int archived = 0;      // instances an archive holds, when the files are not here

    int instanceCount() const { return files.isEmpty() ? archived : int(files.size()); }
};

struct StudyEntry {
    QString uid;
    QString patientId;
    QString date;          // yyyyMMdd as in the header
    QString description;
    QString institution;
    QString reportFile;    // empty when the study has no report beside it (or in the archive)
    QList<SeriesEntry> series; // by series number

    QStringList modalities() const;
    int instanceCount() const;
};

// A clinical document: a file in a "documents" folder of a patient's folder.
struct DocumentEntry {
    QString id;
    QString patientId;
    QString file;
    QString title;
    QString mimeType;
    QString date;          // yyyyMMdd
    qint64 size = 0;
};

struct PatientEntry {
    QString id;
    QString name;          // DICOM person name, "FAMILY^GIVEN^MIDDLE"
    QString sex;
    QString birthDate;     // yyyyMMdd

    QString familyName() const;
    QString givenName() const;
    QString middleName() const;
};

// What a retrieveDocumentSet request asks for; empty texts are criteria not given.
struct SearchCriteria {
    QString patientId;
    QString clinicalDate;  // "start-end", each yyyyMMdd or "*"
    QString modalities;    // codes joined by ","
    QString bodyPart;
    QString documentType;
};

// The patients, studies, series and documents found under a folder. Built once, then
// read-only, so request threads share it without locking.
class RecordLibrary {
public:
    // Walks `root`: every folder holding "*.dcm" files is assembled into series by the DICOM
    // layer; studies and patients come from the headers. False when the root is missing.
    bool scan(const QString &root, QString *error = nullptr);

    const QList<PatientEntry> &patients() const { return m_patients; }
    const QList<StudyEntry> &studies() const { return m_studies; }
    const QList<DocumentEntry> &documents() const { return m_documents; }
    int seriesCount() const;

    const PatientEntry *patient(const QString &id) const;
    const StudyEntry *study(const QString &uid) const;
    const SeriesEntry *series(const QString &uid) const;
    const DocumentEntry *document(const QString &id) const;

    // Entries of a search, studies and documents in answer order; exactly one pointer is set.
    struct Hit {
        const StudyEntry *study = nullptr;
        const DocumentEntry *document = nullptr;
    };
    // False with `error` set when a criterion cannot be read (bad date range).
    bool search(const SearchCriteria &criteria, QList<Hit> *hits, QString *error) const;

    // Records read from an archive instead of a folder; kept in the order scan() gives.
    void addRecords(const QList<PatientEntry> &patients, const QList<StudyEntry> &studies,
                    const QList<DocumentEntry> &documents);

    static bool patientMatches(const PatientEntry &patient, const QString &term);
    // "start-end" with yyyyMMdd dates or "*" (a single date: that day) into its bounds, empty
    // for an open end. False when it is not such a range.
    static bool parseDateRange(const QString &criterion, QString *from, QString *to);
    static QString mimeTypeFor(const QString &fileName);

private:
    void addSeries(const QString &folder, const QMap<QString, QString> &header, const QStringList &files);
    void order();
    void findReports(const QString &root);
    void findDocuments(const QString &root);
    QString patientOfFolder(const QString &folder) const;

    QList<PatientEntry> m_patients;
    QList<StudyEntry> m_studies;
    QList<DocumentEntry> m_documents;
    QMap<QString, QStringList> m_studyFolders;   // study uid -> folders holding its files
};

}
