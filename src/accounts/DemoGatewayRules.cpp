/*
 * Builds the demo gateway's JSON bodies and POST requests, and judges its replies. Reply bytes go
 * through parseObject first, and its optional result feeds isValidDemoReply or
 * isValidPatientsReply. Only an object those accept should reach demoServer or patients, which
 * read members without further checks. The e-mail pattern is compiled once and shared by every
 * caller.
 */
#include "accounts/DemoGatewayRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace lumora {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool statusFailed(const QJsonObject &reply)
{
    const QJsonValue status = reply.value(QStringLiteral("Status"));
    // Only the exact text "Failed" rejects; a missing or non-text Status passes.
    return status.isString() && status.toString() == QStringLiteral("Failed");
}

}

Transfer::Request DemoGatewayRules::post(const QString &url, const QByteArray &body)
{
    Transfer::Request req;
    req.url = url;
    req.method = Transfer::Method::Post;
    req.body = body;
    // Every gateway message carries the same two headers: the JSON content type and Connection
    // close.
    req.headers = {{QByteArrayLiteral("Content-Type"), contentType()},
                   {QByteArrayLiteral("Connection"), QByteArrayLiteral("close")}};
    req.persistence = Credential::Persistence::Connection;
    return req;
}

QByteArray DemoGatewayRules::requestDemoBody(const DemoRequestFields &f)
{
    // QJsonObject writes its members sorted by name, which is the order the gateway wants.
    QByteArray body = compact({
        {QStringLiteral("CompanyName"), f.companyName},
        {QStringLiteral("EmailAddress"), f.emailAddress},
        {QStringLiteral("FirstName"), f.firstName},
        {QStringLiteral("LastName"), f.lastName},
        {QStringLiteral("NewsletterOptin"), QStringLiteral("1")},
        {QStringLiteral("PhoneNumber"), f.phoneNumber},
        {QStringLiteral("Reason"), QStringLiteral("Test iPad application")},
        {QStringLiteral("ReferralSource"), QStringLiteral("Vantiro Mobile iPad")},
    });
    // The one space the gateway expects. Inside a value every quote is escaped, so this
    // sequence only occurs at the member boundary.
    body.replace(QByteArrayLiteral(",\"LastName\":"), QByteArrayLiteral(", \"LastName\":"));
    return body;
}

QByteArray DemoGatewayRules::retrieveDemoPatientsBody(const QString &emailAddress)
{
    // Compact and sorted by key, giving {"EmailAddress":"…","SendEmail":"0"}; SendEmail is the
    // text "0", not a number.
    return compact({{QStringLiteral("EmailAddress"), emailAddress}, {QStringLiteral("SendEmail"), QStringLiteral("0")}});
}

std::optional<QJsonObject> DemoGatewayRules::parseObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A syntax error and a valid top-level array both give nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool DemoGatewayRules::isValidDemoReply(const std::optional<QJsonObject> &reply)
{
    // The count includes every member, known or not, so an object with five unrelated members
    // passes this step.
    if (!reply || reply->size() < 5)
        return false;
    if (statusFailed(*reply))
        return false;
    if (!reply->contains(QStringLiteral("EndPointWSSecure")))
        return false;
    const QJsonValue ws = reply->value(QStringLiteral("EndpointWS"));
    if (!ws.isString() || ws.toString().isEmpty())
        return false;
    const QJsonValue web = reply->value(QStringLiteral("EndpointWeb"));
    // A missing or non-text EndpointWeb passes; only the empty text rejects.
    if (web.isString() && web.toString().isEmpty())
        return false;
    return reply->contains(QStringLiteral("EndpointWebSecure"));
}

QString DemoGatewayRules::demoServer(const QJsonObject &reply)
{
    const QJsonValue secure = reply.value(QStringLiteral("EndpointWebSecure"));
    // Any other value gives http, including the JSON boolean true, since it is not a string.
    const bool https = secure.isString() && secure.toString() == QStringLiteral("true");
    // EndpointWS is appended as received, with no scheme or slash normalisation.
    return (https ? QStringLiteral("https://") : QStringLiteral("http://"))
        + reply.value(QStringLiteral("EndpointWS")).toString();
}

bool DemoGatewayRules::isValidPatientsReply(const std::optional<QJsonObject> &reply)
{
    // Only the presence of "patients" is checked, not its type.
    return reply && !statusFailed(*reply) && reply->contains(QStringLiteral("patients"));
}

QVariantList DemoGatewayRules::patients(const QJsonObject &reply)
{
    // A non-array "patients" value gives an empty list, because QJsonValue::toArray returns an
    // empty array for other types.
    return reply.value(QStringLiteral("patients")).toArray().toVariantList();
}

const QRegularExpression &DemoGatewayRules::emailPattern()
{
    // Local part: dot-atoms or a quoted string; domain: dotted labels or an address literal.
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
        R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
        R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
        R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
        R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\])\z)"));
    // A function-local static, built on the first call and shared afterwards.
    return pattern;
}

bool DemoGatewayRules::isValidEmail(const QString &text)
{
    // Empty text is rejected before the pattern is tried.
    return !text.isEmpty() && emailPattern().match(text).hasMatch();
}

}
