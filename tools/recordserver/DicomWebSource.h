#pragma once
#include "ArchiveSource.h"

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
// WADO-RS "rendered" for thumbnails.
class DicomWebSource : public ArchiveSource {
public:
    explicit DicomWebSource(DicomWebOptions options);
};

}
