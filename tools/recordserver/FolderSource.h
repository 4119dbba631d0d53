/*
 * Declares a RecordSource backed by a folder. The root given at construction is indexed by load()
 * into a RecordLibrary, and the overrides answer every request from that index and from thumbnails
 * cached on first use.
 */
#pragma once
#include "RecordLibrary.h"
#include "RecordSource.h"

#include <QMap>
#include <mutex>

namespace lumora::recordserver {

// A folder of DICOM studies, reports and documents, indexed once at load.
class FolderSource : public RecordSource {
public:
    explicit FolderSource(QString root) : m_root(std::move(root)) {}

    // Read-only access to the index; it is only complete after load() succeeds.
    const RecordLibrary &library() const { return m_library; }

    bool load(QString *error) override;
    QString summary() const override;
    Answer recordLocator(const SoapRequest &request, const Caller &caller) override;
    Answer studyThumbnail(const QString &studyId, const Caller &caller) override;
    Answer seriesThumbnail(const QString &seriesId, const Caller &caller) override;
    Answer document(const QString &id, const Caller &caller) override;
    Answer report(const QString &studyId, const Caller &caller) override;
    Answer image(const QString &seriesId, const QString &instanceNumber, const Caller &caller) override;
    Answer verify(const Caller &caller) override;
    bool patientList(const Caller &caller, QJsonArray *patients, Answer *failure) override;

private:
    // Shared by both thumbnail requests; `series` may be null, which answers 404.
    Answer thumbnail(const QString &cacheKey, const SeriesEntry *series);

    QString m_root;
    RecordLibrary m_library;
    std::mutex m_mutex;                    // thumbnails
    // PNG bytes keyed "study:<uid>" or "series:<uid>"; entries are added on first request and
    // never removed.
    QMap<QString, QByteArray> m_thumbnails;
};

}
