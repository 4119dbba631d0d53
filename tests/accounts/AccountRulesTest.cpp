// Form rules of the account and demo panels: blank fields, address normalisation, the
// credentials-check address, the gateway bodies and reply checks, the e-mail pattern.
#include "accounts/AccountRules.h"
#include "accounts/DemoGatewayRules.h"
#include "AccountsTestSupport.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumora;



// Only the empty string and a single space count as blank. Any other whitespace, or two spaces, is
// content.
TEST(AccountRules, BlankIsEmptyOrExactlyOneSpace)
{
    struct Case { const char *text; bool blank; } cases[] = {
        {"", true},
        {" ", true},
        {"  ", false},   // two spaces are content
        {"\t", false},
        {"\n", false},
        {" a", false},
        {"a", false},
    };
    // Each text is quoted in the failure message so that whitespace-only cases stay readable.
    for (const auto &c : cases)
        EXPECT_EQ(AccountRules::isBlank(QString::fromUtf8(c.text)), c.blank) << '"' << c.text << '"';
}

// normaliseAddress drops every occurrence of the scheme the address starts with, then one trailing
// slash. serverText puts the scheme chosen by the SSL switch in front of the normalised address.
TEST(AccountRules, AddressNormalisationAndStoredServer)
{
    struct Case { const char *typed; bool ssl; const char *address; const char *server; } cases[] = {
        {"host.example/vxs", false, "host.example/vxs", "http://host.example/vxs"},
        // a typed scheme is replaced by the switch's
        {"https://host.example/", false, "host.example", "http://host.example"},
        {"http://host.example/", true, "host.example", "https://host.example"},
        // only one trailing slash goes
        {"host.example//", false, "host.example/", "http://host.example/"},
        // every occurrence of the leading scheme goes, a different one stays
        {"http://a/http://b", false, "a/b", "http://a/b"},
        {"https://a/http://b", false, "a/http://b", "http://a/http://b"},
        // the scheme is only removed when it leads
        {"a/https://b", false, "a/https://b", "http://a/https://b"},
        {"127.0.0.1:8042", true, "127.0.0.1:8042", "https://127.0.0.1:8042"},
    };
    // Both functions get the same typed text. The server column is always the switch's scheme plus
    // the address column.
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(AccountRules::normaliseAddress(typed), QString::fromUtf8(c.address)) << c.typed;
        EXPECT_EQ(AccountRules::serverText(c.ssl, typed), QString::fromUtf8(c.server)) << c.typed;
    }
}

TEST(AccountRules, SavingRemovesTheSlashBeforeTheScheme)
{
    // The form's check and the save apply the two steps in opposite orders.
    EXPECT_EQ(AccountRules::normaliseAddress(QStringLiteral("http://a/http://")), QStringLiteral("a"));
    EXPECT_EQ(AccountRules::normaliseForSaving(QStringLiteral("http://a/http://")), QStringLiteral("a/http:/"));
}

TEST(AccountRules, PasswordIsTrimmedUserNameIsNot)
{
    // Surrounding spaces, newline and tab are all trimmed from the password.
    EXPECT_EQ(AccountRules::trimPassword(QStringLiteral("  secret \n\t")), QStringLiteral("secret"));
    // Whitespace inside the password is kept.
    EXPECT_EQ(AccountRules::trimPassword(QStringLiteral("in side")), QStringLiteral("in side"));
}


// The address has to start with the gateway host followed by a slash. The host only occurring
// later does not count, and an empty host never matches.
TEST(AccountRules, DemoGatewayMarker)
{
    EXPECT_TRUE(AccountRules::isDemoGatewayAddress(QStringLiteral("demo.example/x"), QStringLiteral("demo.example")));
    EXPECT_FALSE(AccountRules::isDemoGatewayAddress(QStringLiteral("x.demo.example"), QStringLiteral("demo.example")));
    EXPECT_FALSE(AccountRules::isDemoGatewayAddress(QStringLiteral("anything"), QString()));
}

// The body must match byte for byte, including the space after the FirstName member and the fixed
// NewsletterOptin, Reason and ReferralSource values.
TEST(DemoGatewayRules, RequestDemoBodyIsByteExact)
{
    DemoGatewayRules::DemoRequestFields f;
    f.companyName = QStringLiteral("Acme \"R\" Us");
    f.emailAddress = QStringLiteral("jane@example.org");
    f.firstName = QStringLiteral("Jane");
    f.lastName = QStringLiteral("Doe");
    // An empty phone number is still sent, as an empty string.
    f.phoneNumber = QString();
    EXPECT_EQ(DemoGatewayRules::requestDemoBody(f),
              QByteArray(R"({"CompanyName":"Acme \"R\" Us","EmailAddress":"jane@example.org","FirstName":"Jane", )"
                         R"("LastName":"Doe","NewsletterOptin":"1","PhoneNumber":"","Reason":"Test iPad application",)"
                         R"("ReferralSource":"Vantiro Mobile iPad"})"));
    // Non-ASCII text travels as UTF-8.
    f.firstName = QStringLiteral("J\u00f6rg");
    // "\xc3\xb6" is the UTF-8 encoding of U+00F6, so the name is not escaped or sent as Latin-1.
    EXPECT_TRUE(DemoGatewayRules::requestDemoBody(f).contains("\"FirstName\":\"J\xc3\xb6rg\", \"LastName\""));
    // Text shaped like members stays inside its value: one object, the fields as typed.
    f.companyName = QStringLiteral("x\",\"LastName\":\"Evil");
    f.lastName = QStringLiteral("O'Neil, \"Jr\"\n\\");
    const QByteArray body = DemoGatewayRules::requestDemoBody(f);
    // The real separator with its space appears once, because the company's embedded quotes are
    // escaped and its copied text has no space.
    EXPECT_EQ(body.count(", \"LastName\":"), 1);
    const auto parsed = DemoGatewayRules::parseObject(body);
    ASSERT_TRUE(parsed);
    // Eight members, the five fields plus the three fixed ones, so nothing in the typed text added
    // a member.
    EXPECT_EQ(parsed->size(), 8);
    EXPECT_EQ(parsed->value("CompanyName").toString(), f.companyName);
    EXPECT_EQ(parsed->value("LastName").toString(), f.lastName);
}

// The patients request asks for no e-mail: SendEmail is the string "0".
TEST(DemoGatewayRules, RetrieveDemoPatientsBody)
{
    EXPECT_EQ(DemoGatewayRules::retrieveDemoPatientsBody(QStringLiteral("a@b.c")),
              QByteArray(R"({"EmailAddress":"a@b.c","SendEmail":"0"})"));
}

// A patients reply has to be a JSON object with a "patients" member. Only a Status of exactly
// "Failed" rejects it, and a missing Status is accepted.
TEST(DemoGatewayRules, PatientsReplies)
{
    struct Case { const char *json; bool valid; int count; } cases[] = {
        {R"({"Status":"Failed","patients":[]})", false, 0},
        {R"({"patients":[]})", true, 0},
        {R"({"Status":"OK","patients":[{"PatientName":"DOE, JANE"}]})", true, 1},
        {R"({"Status":"OK"})", false, 0},      // no "patients"
        {R"({"Status":"failed","patients":[]})", true, 0},  // only the exact text fails
        {R"([1,2])", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        const auto reply = DemoGatewayRules::parseObject(QByteArray(c.json));
        EXPECT_EQ(DemoGatewayRules::isValidPatientsReply(reply), c.valid) << c.json;
        if (c.valid) {
            // patients() is only called on valid replies, because reply is dereferenced and an
            // unparsable body gives nothing to dereference.
            EXPECT_EQ(DemoGatewayRules::patients(*reply).size(), c.count) << c.json;
        }
    }
}

// The cases show that a demo reply needs a Status other than "Failed" or no Status at all,
// EndPointWSSecure spelled with a capital P, and non-empty strings for EndpointWS and EndpointWeb.
// A four-member reply fails even when all else holds.
TEST(DemoGatewayRules, DemoReplies)
{
    struct Case { const char *json; bool valid; } cases[] = {
        {R"({"Status":"OK","EndPointWSSecure":"x","EndpointWS":"h/p","EndpointWeb":"w","EndpointWebSecure":"true"})", true},
        // four members, every other rule holds
        {R"({"EndPointWSSecure":"x","EndpointWS":"h/p","EndpointWeb":"w","EndpointWebSecure":"true"})", false},
        {R"({"Status":"Failed","EndPointWSSecure":"x","EndpointWS":"h/p","EndpointWeb":"w","EndpointWebSecure":"true"})", false},
        // "EndpointWSSecure" with a small p does not count
        {R"({"Status":"OK","EndpointWSSecure":"x","EndpointWS":"h/p","EndpointWeb":"w","EndpointWebSecure":"true"})", false},
        {R"({"Status":"OK","EndPointWSSecure":"x","EndpointWS":"","EndpointWeb":"w","EndpointWebSecure":"true"})", false},
        {R"({"Status":"OK","EndPointWSSecure":"x","EndpointWS":7,"EndpointWeb":"w","EndpointWebSecure":"true"})", false},
        {R"({"Status":"OK","EndPointWSSecure":"x","EndpointWS":"h","EndpointWeb":"","EndpointWebSecure":"true"})", false},
        {R"({"Status":"OK","EndPointWSSecure":"x","EndpointWS":"h","EndpointWeb":"w","Other":1})", false},
        // five members without "Status"
        {R"({"EndPointWSSecure":"x","EndpointWS":"h","EndpointWeb":"w","EndpointWebSecure":"true","More":1})", true},
        {"garbage", false},
    };
    // The parse result goes straight into isValidDemoReply, so "garbage", which does not parse, is
    // judged invalid rather than crashing.
    for (const auto &c : cases)
        EXPECT_EQ(DemoGatewayRules::isValidDemoReply(DemoGatewayRules::parseObject(QByteArray(c.json))), c.valid) << c.json;
}

// EndpointWebSecure selects https only as the JSON string "true". Other case, the bare boolean, 1
// and "false" all give http.
TEST(DemoGatewayRules, OnlyTheTextTrueSelectsHttps)
{
    struct Case { const char *secure; const char *server; } cases[] = {
        {R"("true")", "https://demo.example/vxs"},
        {R"("TRUE")", "http://demo.example/vxs"},
        {"true", "http://demo.example/vxs"},
        {"1", "http://demo.example/vxs"},
        {R"("false")", "http://demo.example/vxs"},
    };
    for (const auto &c : cases) {
        // The JSON is built from a prefix plus the raw token, so c.secure is written into the
        // object exactly as given, quotes included.
        const QByteArray json = QByteArray(R"({"EndpointWS":"demo.example/vxs","EndpointWebSecure":)") + c.secure + "}";
        EXPECT_EQ(DemoGatewayRules::demoServer(*DemoGatewayRules::parseObject(json)), QString::fromUtf8(c.server)) << c.secure;
    }
}

// The pattern rejects capital letters, single-label domains, labels that start or end with a
// hyphen, dots at the start or doubled, surrounding whitespace and embedded newlines. It accepts
// quoted local parts and bracketed address literals whose numbers stay in range.
TEST(DemoGatewayRules, EmailPattern)
{
    struct Case { const char *address; bool valid; } cases[] = {
        {"jane.doe@example.org", true},
        {"Jane.doe@example.org", false},   // capital letters are refused
        {"jane.doe@Example.org", false},
        {"jane+tag@mail.example.co", true},
        {"!#$%&'*+/=?^_`{|}~-@example.org", true},
        {"\"jane@home\"@example.org", true},   // quoted local part
        {"\"john smith\"@example.org", false},  // a bare space is outside the quoted set
        {"\"a\\\"b\"@example.org", true},
        {"jane@[192.168.0.1]", true},           // address literal
        {"jane@[256.1.1.1]", false},
        {"jane@[1.2.3.tag:abc]", true},
        {"jane@example", false},                // one label only
        {"jane@-example.org", false},
        {"jane@example-.org", false},
        {"jane..doe@example.org", false},
        {".jane@example.org", false},
        {"jane@example.org ", false},
        {" jane@example.org", false},
        {"jane@example.org\nx@y.z", false},
        {"", false},
        {"@example.org", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DemoGatewayRules::isValidEmail(QString::fromUtf8(c.address)), c.valid) << c.address;
}

