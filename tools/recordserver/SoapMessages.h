#pragma once
#include "RecordLibrary.h"

#include <QByteArray>
#include <QString>

namespace lumora::recordserver {

// The record locator's two operations as they arrive in a SOAP 1.1 envelope. Element names
// are matched by local name, so any namespace prefix (or none) reads the same.
struct SoapRequest {
    enum class Operation { RetrieveDocumentSet, RetrieveDocument };
    Operation operation = Operation::RetrieveDocumentSet;
    QString namespaceUri;   // of the method element; echoed in the answer
    SearchCriteria criteria;
    QString documentId;
};

// False with a reason when the body is not a well-formed envelope of a known operation.
bool parseSoapRequest(const QByteArray &body, SoapRequest *request, QString *error);

// The answer envelopes. The response element and its first child follow each other without
// white space: the client takes the first child node as the result.
QByteArray documentSetResponse(const RecordLibrary &library, const QList<RecordLibrary::Hit> &hits, const QString &namespaceUri);
QByteArray documentResponse(const RecordLibrary &library, const RecordLibrary::Hit &hit, const QString &namespaceUri);
// A SOAP 1.1 fault; `code` is "Client" or "Server".
QByteArray soapFault(const QString &code, const QString &message, const QString &detail = QString());

// The study manifest: "Study" with its "PatientTrait", "Document" and "Series" elements,
// built from the headers.
QByteArray studyManifest(const RecordLibrary &library, const StudyEntry &study);

// One answer item as written inside the document list (exposed for tests of the format).
QByteArray documentTypeElement(const RecordLibrary &library, const RecordLibrary::Hit &hit);

QString xmlEscaped(const QString &text);

// "yyyyMMdd" to "yyyy-MM-dd" (the manifest's date form); other text unchanged.
QString dashedDate(const QString &date);

}
