#pragma once
#include "ArchiveSource.h"

namespace lumora::recordserver {

struct DimseOptions {
    QString peer;                                  // "AET@HOST:PORT" of the archive
    QString callingAet = QStringLiteral("LUMORA"); // the gateway's own AE title
    QString workFolder;                            // where C-GET objects land; empty: the temporary folder
    int connectTimeoutSeconds = 5;
    int timeoutSeconds = 30;                       // association set-up and each DIMSE answer
    int cachedSeries = 512;                        // instance lists kept, newest first
    int studyLimit = 500;                          // studies one search takes
};

// The records of an archive that speaks DICOM networking: C-FIND (study root) for searches,
// manifests and instance lists, C-GET on the same association for objects, which arrive
// as C-STORE requests on storage contexts the gateway proposes in the SCP role. One
// association per request of Lumora; nothing is kept but the instance lists.
class DimseSource : public ArchiveSource {
public:
    explicit DimseSource(DimseOptions options);

    // "AET@HOST:PORT" into its parts. False with `error` set.
    static bool parsePeer(const QString &text, QString *aet, QString *host, int *port, QString *error);
};

}
