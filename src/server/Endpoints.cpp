/*
 * Builds every service URL from a key's table value. Each builder calls value, so a rewritten
 * table takes effect on the next URL. Only identifiers pass through withIdentifier. Server,
 * scheme, address and the fixed image parameters are joined as given. If a key is missing, a URL
 * reduces to the server followed by the encoded id.
 */
#include "server/Endpoints.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QUrl>

namespace lumora {

QString Endpoints::value(const QString &key)
{
    // Read at every use (the parse is reused only while the file is unchanged): the table is a
    // deployment file that may be replaced while we run.
    const std::optional<QVariantMap> table = PropertyList::load(Paths::resource(fileName()));
    // A missing or unreadable file yields an empty optional, and so an empty string. A value that
    // is not text goes through QVariant::toString, which is empty for types it cannot convert.
    return table ? table->value(key).toString() : QString();
}

QString Endpoints::withIdentifier(const QString &base, const QString &identifier)
{
    // toPercentEncoding returns only ASCII, so reading it as Latin-1 is exact. For example, "a
    // b&c" becomes "a%20b%26c".
    return base + QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

// No identifier is involved, so nothing is encoded here.
QString Endpoints::serviceAddress(const QString &server) { return server + value(RecordLocatorWebService); }

QString Endpoints::thumbnailURL(const QString &server, const QString &studyId)
{
    return withIdentifier(server + value(RetrieveThumbnail), studyId);
}

QString Endpoints::seriesThumbnailURL(const QString &server, const QString &seriesId)
{
    return withIdentifier(server + value(RetrieveSeriesThumbnail), seriesId);
}

QString Endpoints::documentURL(const QString &server, const QString &documentId)
{
    return withIdentifier(server + value(RetrieveDocument), documentId);
}

QString Endpoints::reportURL(const QString &server, const QString &studyId)
{
    return withIdentifier(server + value(RetrieveReport), studyId);
}

QString Endpoints::imageURL(const QString &server, const QString &seriesId, int instanceNumber)
{
    // Only the series id is encoded. The instance number is written in decimal, so 7 gives
    // "&instanceNumber=7".
    return withIdentifier(server + value(RetrieveImage), seriesId) + QStringLiteral("&instanceNumber=") + QString::number(instanceNumber)
        + QStringLiteral("&imagequality=100&contentType=application/dicom");
}

QString Endpoints::verifyCredentialsURL(const QString &scheme, const QString &address, const QString &version)
{
    // The application version is encoded like an id.
    return withIdentifier(scheme + address + value(VerifyCredentials), version);
}

// The demo URLs are the table values alone, with no server prefix.
QString Endpoints::demoPatientsURL() { return value(RetrieveDemoPatients); }

QString Endpoints::requestDemoURL() { return value(RequestDemo); }

}
