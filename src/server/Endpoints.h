#pragma once
#include <QString>

namespace lumora {

// The endpoint table "ServerEndpoints.plist" of the application's resources and every URL
// built from it. The file is read from disk at every call, so replacing it changes the next
// URL. A URL is the server, the table value and the identifier joined with no separator added;
// the identifier is percent-encoded (withIdentifier). A key missing from the table reads as
// empty text.
class Endpoints {
public:
    static inline const QString RecordLocatorWebService = QStringLiteral("RecordLocatorWebService");
    static inline const QString RetrieveThumbnail = QStringLiteral("RetrieveThumbnail");
    static inline const QString RetrieveSeriesThumbnail = QStringLiteral("RetrieveSeriesThumbnail");
    static inline const QString RetrieveDocument = QStringLiteral("RetrieveDocument");
    static inline const QString RetrieveReport = QStringLiteral("RetrieveReport");
    static inline const QString RetrieveImage = QStringLiteral("RetrieveImage");
    static inline const QString VerifyCredentials = QStringLiteral("VerifyCredentials");
    static inline const QString RetrieveDemoPatients = QStringLiteral("RetrieveDemoPatients");
    static inline const QString RequestDemo = QStringLiteral("RequestDemo");

    static QString fileName() { return QStringLiteral("ServerEndpoints.plist"); }
    // The table's value for `key`; empty when the key or the file is missing.
    static QString value(const QString &key);

    // base + identifier with everything but RFC 3986 unreserved characters percent-encoded, so
    // an id holding "&", "#", "+", " " or "/" reaches the server as one value and cannot end
    // the value, add a parameter or start a fragment. Every address taking an id is built here.
    static QString withIdentifier(const QString &base, const QString &identifier);

    // server + "RecordLocatorWebService": the SOAP service address of an account.
    static QString serviceAddress(const QString &server);
    // server + value + encoded identifier, for the keys taking one identifier.
    static QString thumbnailURL(const QString &server, const QString &studyId);
    static QString seriesThumbnailURL(const QString &server, const QString &seriesId);
    static QString documentURL(const QString &server, const QString &documentId);
    static QString reportURL(const QString &server, const QString &studyId);
    // server + value + encoded series id + "&instanceNumber=" + n + "&imagequality=100&contentType=application/dicom"
    static QString imageURL(const QString &server, const QString &seriesId, int instanceNumber);
    // scheme ("http://" or "https://") + normalised address + value + encoded application version
    static QString verifyCredentialsURL(const QString &scheme, const QString &address, const QString &version);
    // The demo gateway's complete URLs, unchanged.
    static QString demoPatientsURL();
    static QString requestDemoURL();
};

}
