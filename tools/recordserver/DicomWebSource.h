#pragma once
#include "RecordSource.h"

#include <memory>

namespace lumora::recordserver {

struct DicomWebOptions {
    QString url;             // the DICOMweb root, "http://host:port/dicom-web"
    QString wadoUri;         // the WADO-URI address; empty: "wado" beside the DICOMweb root
    QString auth;            // "basic:USER:PASSWORD-FILE"; empty: the clinician's credentials go on
    QString caFile;          // PEM certificate authority of an https archive
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 30000;
    int cachedSeries = 512;  // instance lists kept, newest first
    int studyLimit = 500;    // studies one search asks for
};

// The records of a DICOMweb archive (Orthanc, dcm4chee), read through the standard services
// only: QIDO-RS for searches, manifests and instance lists, WADO-URI for DICOM objects,
// WADO-RS "rendered" for thumbnails. Holds no records; only the instance lists of recently
// opened series are cached, so gateways run side by side in front of one archive.
class DicomWebSource : public RecordSource {
public:
    explicit DicomWebSource(DicomWebOptions options);
    ~DicomWebSource() override;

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

    // The id a clinical document of the archive is listed under (three UIDs in one path
    // component), and back. False when `id` is no such id.
    static QString documentId(const QString &study, const QString &series, const QString &instance);
    static bool parseDocumentId(const QString &id, QString *study, QString *series, QString *instance);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}
