#pragma once
#include "SoapMessages.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>

namespace lumora::recordserver {

// One HTTP answer of the server.
struct Answer {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static Answer text(int status, const QString &message);
};

// Who asks: the "Authorization" header the clinician's Lumora sent, for a source that signs
// in to its archive with the clinician's own credentials.
struct Caller {
    QByteArray authorization;
};

// Where the records come from: the folder the server was given, or an archive behind it.
// The server keeps authentication, routing and fault injection; a source answers the
// resource requests. Called from the server's threads at once: implementations are
// thread-safe.
class RecordSource {
public:
    virtual ~RecordSource() = default;

    // Prepares the source (indexes a folder, reads credentials). False with `error` set.
    virtual bool load(QString *error) = 0;
    // One line for the program's start-up message.
    virtual QString summary() const = 0;
    // True when the archive checks the clinician's credentials itself: the server passes them
    // on instead of checking its users file.
    virtual bool checksCredentials() const { return false; }

    // The record locator's two operations: the SOAP answer envelope.
    virtual Answer recordLocator(const SoapRequest &request, const Caller &caller) = 0;
    virtual Answer studyThumbnail(const QString &studyId, const Caller &caller) = 0;
    virtual Answer seriesThumbnail(const QString &seriesId, const Caller &caller) = 0;
    // A study's manifest, or a clinical document's bytes.
    virtual Answer document(const QString &id, const Caller &caller) = 0;
    virtual Answer report(const QString &studyId, const Caller &caller) = 0;
    // The image with the given instance number (its place in instance order, from 1).
    virtual Answer image(const QString &seriesId, const QString &instanceNumber, const Caller &caller) = 0;
    // A credentials check that reaches the records (200 when they can be read).
    virtual Answer verify(const Caller &caller) = 0;
    // The patients with their record counts, for the demo patients list: objects with
    // "PatientName", "MRN", "Gender", "DOB" and "RecordCount". False with `failure` set.
    virtual bool patientList(const Caller &caller, QJsonArray *patients, Answer *failure) = 0;
};

// What both sources answer from the records they hold or fetched: the record locator's
// envelope (or its fault), and the patients list.
Answer soapAnswer(const RecordLibrary &library, const SoapRequest &request);
QJsonArray patientSummaries(const RecordLibrary &library);

}
