#pragma once
#include "RecordSource.h"

#include <QHash>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <memory>

namespace lumora::recordserver {

// One answer of an archive query: attribute tag (group << 16 | element) to its first value as
// text (a person name's alphabetic group).
using ArchiveRow = QHash<quint32, QString>;

// A query of the study-root model: the attributes to match (DICOM matching: "*" wildcards,
// "from-to" date ranges, values separated by "\" for lists) and those to return.
struct ArchiveQuery {
    enum class Level { Study, Series, Image };
    Level level = Level::Study;
    QList<QPair<quint32, QString>> match;
    QList<quint32> fields;
    int limit = 0;          // answers wanted at most; 0: all
};

// The requests one gateway request makes of the archive (a DIMSE association, or HTTP with
// the clinician's credentials). Failures come back as the answer Lumora gets: 404 for what is
// not there, 401 for refused clinician credentials, 502 for every failure of the archive or
// of the way to it, 504 when it stopped answering.
class ArchiveSession {
public:
    virtual ~ArchiveSession() = default;
    virtual bool find(const ArchiveQuery &query, QList<ArchiveRow> *rows, Answer *failure) = 0;
    // The object as the archive stores it.
    virtual bool fetch(const QString &study, const QString &series, const QString &instance, QByteArray *object,
                       Answer *failure) = 0;
    enum class Rendering { Done, NotOffered, Failed };
    // A picture of the image that fits `box`, when the archive renders (any picture format).
    virtual Rendering render(const QString &, const QString &, const QString &, QSize, QByteArray *, Answer *)
    {
        return Rendering::NotOffered;
    }
};

// How the gateway reaches an archive.
class ArchiveLink {
public:
    virtual ~ArchiveLink() = default;
    virtual bool load(QString *error) = 0;
    virtual QString summary() const = 0;
    virtual bool checksCredentials() const { return false; }
    // True when series and images can be matched on study attributes (patient, date) across
    // studies, so a search needs one query per level; else the gateway asks study by study.
    virtual bool relational() const { return false; }
    virtual std::unique_ptr<ArchiveSession> open(const Caller &caller) = 0;
};

// The records of an archive, read through queries and object fetches only. Holds no records;
// only the instance lists of recently opened series are cached, so gateways run side by side
// in front of one archive.
class ArchiveSource : public RecordSource {
public:
    ArchiveSource(std::unique_ptr<ArchiveLink> link, int cachedSeries, int studyLimit);
    ~ArchiveSource() override;

    bool load(QString *error) override;
    QString summary() const override;
    bool checksCredentials() const override;
    Answer recordLocator(const SoapRequest &request, const Caller &caller) override;
    Answer studyThumbnail(const QString &studyId, const Caller &caller) override;
    Answer seriesThumbnail(const QString &seriesId, const Caller &caller) override;
    Answer document(const QString &id, const Caller &caller) override;
    Answer report(const QString &studyId, const Caller &caller) override;
    Answer image(const QString &seriesId, const QString &instanceNumber, const Caller &caller) override;
    Answer verify(const Caller &caller) override;
    bool patientList(const Caller &caller, QJsonArray *patients, Answer *failure) override;

    // Thumbnails the gateway rendered itself because the archive rendered none.
    int thumbnailsRenderedHere() const { return m_renderedHere; }

    // The id a document of the archive (an encapsulated document, a report of a study without
    // images) is listed under: three UIDs in one path component, and back. False when `id` is
    // no such id.
    static QString documentId(const QString &study, const QString &series, const QString &instance);
    static bool parseDocumentId(const QString &id, QString *study, QString *series, QString *instance);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::atomic<int> m_renderedHere{0};
};

}
