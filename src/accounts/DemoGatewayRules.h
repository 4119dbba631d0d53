#pragma once
#include "platform/Transfer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QVariantList>
#include <optional>

namespace lumora {

// The demo gateway's two JSON messages and the rules that judge their replies.
class DemoGatewayRules {
public:
    struct DemoRequestFields {
        QString companyName;
        QString emailAddress;
        QString firstName;
        QString lastName;
        QString phoneNumber;
    };

    // The gateway compares bodies byte for byte with what the tablet client sends: members in
    // this order, no white space except one space before "LastName".
    static QByteArray requestDemoBody(const DemoRequestFields &fields);
    static QByteArray retrieveDemoPatientsBody(const QString &emailAddress);
    static QByteArray contentType() { return QByteArrayLiteral("application/json; encoding=utf-8"); }
    // One message to the gateway: a JSON POST that closes its connection; any credential
    // is forgotten with the transfer.
    static Transfer::Request post(const QString &url, const QByteArray &body);

    // The reply as a JSON object, or nothing when the bytes are not one.
    static std::optional<QJsonObject> parseObject(const QByteArray &bytes);

    // "RequestDemo" reply: at least five members, "Status" not "Failed", "EndPointWSSecure"
    // present, "EndpointWS" a non-empty text, "EndpointWeb" not the empty text,
    // "EndpointWebSecure" present.
    static bool isValidDemoReply(const std::optional<QJsonObject> &reply);
    // The demo account's server: "https://" only for the text "true", then "EndpointWS".
    static QString demoServer(const QJsonObject &reply);

    // "RetrieveDemoPatients" reply: "Status" not "Failed" and a "patients" member.
    static bool isValidPatientsReply(const std::optional<QJsonObject> &reply);
    static QVariantList patients(const QJsonObject &reply);

    // The lower-case RFC 5322 address syntax, matched against the whole text.
    static const QRegularExpression &emailPattern();
    static bool isValidEmail(const QString &text);
};

}
