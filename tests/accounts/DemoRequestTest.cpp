// Demo request logic against a stub gateway on 127.0.0.1: the e-mail check, the network
// test, the byte-exact request, new and replaced demo accounts, and the failure alerts.
#include "AccountsTestSupport.h"
#include "GatewayStub.h"
#include "TestSupport.h"
#include "accounts/AccountRules.h"
#include "accounts/DemoPatientsView.h"
#include "accounts/DemoRequest.h"
#include "accounts/RequestDemoView.h"
#include "FakeReachability.h"
#include "platform/Identifiers.h"
#include "platform/Reachability.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::AlertRecorder;
using lumora::test::GatewayStub;
using lumora::test::waitFor;

namespace {

// A well-formed gateway reply with Status "OK" and all four endpoint members; the failure cases
// below remove or alter single parts of it.
const QByteArray kValidReply =
    R"({"Status":"OK","EndPointWSSecure":"false","EndpointWS":"demo.example:8042/vxs","EndpointWeb":"w","EndpointWebSecure":"true"})";

// Each test gets a fresh stub, a fake network that reports Wi-Fi, the store at its default path
// and an alert recorder. The stub is declared first, so it is built before the others and
// destroyed after them.
class DemoRequestFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every network test in these tests goes to this fake, which counts probes and records the
        // hosts it was asked about.
        reach = FakeReachability::install(Reachability::ReachableViaWiFi);
        store = RecordStore::open(RecordStore::defaultPath());
        ASSERT_TRUE(store);
        // A valid reply by default, so only the failure cases need to set a different one.
        stub.setDemoReply(200, kValidReply);
    }
    // Removes the fake backend so that later tests do not keep using a fake that has already been
    // destroyed.
    void TearDown() override { Reachability::setBackend(nullptr); }

    // Company, e-mail, first name, last name and phone, in that order; only the e-mail varies
    // between the tests.
    DemoGatewayRules::DemoRequestFields fields(const QString &email = QStringLiteral("jane@example.org"))
    {
        return {QStringLiteral("Acme"), email, QStringLiteral("Jane"), QStringLiteral("Doe"), QStringLiteral("555")};
    }

    // Sends and waits for the alert that ends every request.
    void send(DemoRequest &demo, const DemoGatewayRules::DemoRequestFields &f)
    {
        // The caller has passed the e-mail check, so the request has started and a result alert
        // will follow, whether it reports success or a failure.
        ASSERT_TRUE(demo.onSendRequest(f));
        ASSERT_TRUE(waitFor([&] { return !alerts.requested.isEmpty(); }));
    }

    GatewayStub stub;
    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<RecordStore> store;
    AlertRecorder alerts;
};

}

// Refused e-mail addresses: an upper-case letter, an empty address, no domain, and a space instead
// of the at sign.
TEST_F(DemoRequestFlow, RefusedAddressSendsNothing)
{
    DemoRequest demo(*store, alerts);
    QSignalSpy text(&demo, &DemoRequest::informationTextChanged);
    QSignalSpy red(&demo, &DemoRequest::emailInvalidChanged);
    // Reuses one DemoRequest, so each refusal must also leave it ready for the next try, with Send
    // enabled and not busy.
    for (const char *address : {"Jane@example.org", "", "jane@", "jane example.org"}) {
        EXPECT_FALSE(demo.onSendRequest(fields(QString::fromUtf8(address)))) << address;
        // The spies keep every emission, and last() checks the one raised by this address.
        EXPECT_EQ(text.last().at(0).toString(), DemoRequest::InvalidEmailText);
        EXPECT_TRUE(red.last().at(0).toBool());
        EXPECT_TRUE(demo.isSendEnabled());
        EXPECT_FALSE(demo.isBusy());
    }
    // No probes shows that the e-mail check runs before the network test, so a refused address
    // never reaches the network.
    EXPECT_EQ(reach->probes(), 0);
    EXPECT_TRUE(alerts.requested.isEmpty());
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(DemoRequestFlow, ValidReplyCreatesTheDemoAccount)
{
    DemoRequest demo(*store, alerts);
    QSignalSpy closed(&demo, &DemoRequest::closeRequested);
    QSignalSpy text(&demo, &DemoRequest::informationTextChanged);
    DemoGatewayRules::DemoRequestFields f = fields();
    // An empty company name does not block the request; it is sent as "CompanyName":"".
    f.companyName = QString();   // other fields may be empty
    send(demo, f);
    // The "sent" text comes first, before any later text change, and only on a request that was
    // actually sent.
    EXPECT_EQ(text.first().at(0).toString(), DemoRequest::SentText);
    EXPECT_EQ(alerts.requested, QList<int>{111});
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(demo.isBusy());
    EXPECT_TRUE(demo.isSendEnabled());

    // A fresh store gets exactly one account, with the fixed demo id and name. Its server is built
    // from the reply's EndpointWS, and its user name is the e-mail that was sent. It has no
    // password and is inactive until the user adds the mailed password.
    ASSERT_EQ(store->accounts().size(), 1u);
    const AccountPtr a = store->accounts().front();
    EXPECT_EQ(a->accountId(), ids::DemoAccount);
    EXPECT_EQ(a->name(), QStringLiteral("VDX Vantiro Demo Account"));
    EXPECT_EQ(a->server(), QStringLiteral("https://demo.example:8042/vxs"));
    EXPECT_EQ(a->username(), QStringLiteral("jane@example.org"));
    EXPECT_FALSE(a->hasPassword());
    EXPECT_FALSE(a->active());

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, QStringLiteral("POST"));
    // The body is matched byte for byte. Keys are in alphabetical order, NewsletterOptin, Reason
    // and ReferralSource are fixed values that are not taken from the fields, and every value is a
    // string.
    EXPECT_EQ(seen[0].body, QByteArray(R"({"CompanyName":"","EmailAddress":"jane@example.org","FirstName":"Jane", )"
                                       R"("LastName":"Doe","NewsletterOptin":"1","PhoneNumber":"555",)"
                                       R"("Reason":"Test iPad application","ReferralSource":"Vantiro Mobile iPad"})"));
    EXPECT_EQ(seen[0].contentType, QByteArray("application/json; encoding=utf-8"));
    // Lower-cased because header case may differ; the request must ask for the connection to be
    // closed.
    EXPECT_EQ(seen[0].connection.toLower(), QByteArray("close"));
    // The network test probes the public host and not the gateway host.
    EXPECT_TRUE(reach->probedHosts().contains(Reachability::publicHost()));
}

// Sets up a saved demo account with a password, one patient and a study linked to both, and a
// record folder for the study.
TEST_F(DemoRequestFlow, ReplacementKeepsIdAndNameClearsPasswordAndDeletesPatients)
{
    auto old = store->insertNew<Account>();
    old->setAccountId(ids::DemoAccount);
    old->setName(ids::DemoAccountName);
    old->setServer(QStringLiteral("http://old.example"));
    old->setUsername(QStringLiteral("old@example.org"));
    old->setPassword(QStringLiteral("oldpw"));
    auto patient = store->insertNew<Patient>();
    patient->setPatientId(QStringLiteral("DP1"));
    auto study = store->insertNew<Study>();
    study->setStudyId(QStringLiteral("DS1"));
    patient->addStudiesObject(study);
    old->addStudiesObject(study);
    ASSERT_TRUE(store->save());
    ASSERT_TRUE(RecordFiles::createRecordFolder(QStringLiteral("DS1")));

    DemoRequest demo(*store, alerts);
    // Appearing while a demo account already exists raises alert 112. The recorder is then reset
    // so that the check at 141 sees only the alert from the send.
    demo.viewDidAppear();
    EXPECT_EQ(alerts.requested, QList<int>{112});
    alerts = AlertRecorder();

    QSignalSpy cleared(&demo, &DemoRequest::clearSeriesViewRequested);
    QSignalSpy closed(&demo, &DemoRequest::closeRequested);
    send(demo, fields(QStringLiteral("new@example.org")));
    EXPECT_EQ(alerts.requested, QList<int>{111});
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(store->accounts().size(), 1u);
    // The same account object is kept (pointer equality), not replaced by a new one. Only its
    // server and user name change, and its password is cleared.
    EXPECT_EQ(store->accounts().front(), old);
    EXPECT_EQ(old->accountId(), ids::DemoAccount);
    EXPECT_EQ(old->name(), ids::DemoAccountName);
    EXPECT_EQ(old->server(), QStringLiteral("https://demo.example:8042/vxs"));
    EXPECT_EQ(old->username(), QStringLiteral("new@example.org"));
    EXPECT_FALSE(old->hasPassword());
    // The demo account's patient, its studies and the study's record folder on disk are all
    // removed.
    EXPECT_TRUE(patient->isDeleted());
    EXPECT_TRUE(store->studies().empty());
    EXPECT_FALSE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("DS1"))));
    // Reopening the store from disk shows that the cleared password and the deleted patients were
    // saved, not just changed in memory.
    auto reopened = RecordStore::open(RecordStore::defaultPath());
    EXPECT_FALSE(reopened->accounts().front()->hasPassword());
    EXPECT_TRUE(reopened->patients().empty());
}

TEST_F(DemoRequestFlow, FailuresRaiseTheirAlerts)
{
    // Each case fixes the network state, the stub's status and body, and whether the request URL
    // is dead, together with the single alert it must raise. The WWAN case still reaches the reply
    // check (alert 114), so WWAN counts as reachable.
    struct Case { const char *what; Reachability::Status network; int status; QByteArray body; bool deadUrl; int alert; } cases[] = {
        {"no network", Reachability::NotReachable, 200, kValidReply, false, 100},
        {"error status", Reachability::ReachableViaWiFi, 500, kValidReply, false, 110},
        {"not JSON", Reachability::ReachableViaWWAN, 200, "<html/>", false, 114},
        {"four members", Reachability::ReachableViaWiFi, 200,
         R"({"EndPointWSSecure":"x","EndpointWS":"h","EndpointWeb":"w","EndpointWebSecure":"true"})", false, 114},
        {"status Failed", Reachability::ReachableViaWiFi, 200,
         R"({"Status":"Failed","EndPointWSSecure":"x","EndpointWS":"h","EndpointWeb":"w","EndpointWebSecure":"true"})", false, 114},
        {"transport failure", Reachability::ReachableViaWiFi, 200, kValidReply, true, 110},
    };
    for (const auto &c : cases) {
        // A fresh recorder and a fresh DemoRequest for each case, so no alert or busy state
        // carries over from the case before.
        alerts = AlertRecorder();
        reach->setStatus(c.network);
        stub.setDemoReply(c.status, c.body);
        // The rewritten table stays in place for later cases, but this is the last case. Nothing
        // listens on port 1, so the transport fails.
        if (c.deadUrl)
            stub.setEndpoint(QStringLiteral("RequestDemo"), QStringLiteral("http://127.0.0.1:1/demo/RequestDemo"));
        DemoRequest demo(*store, alerts);
        QSignalSpy closed(&demo, &DemoRequest::closeRequested);
        send(demo, fields());
        EXPECT_EQ(alerts.requested, QList<int>{c.alert}) << c.what;
        EXPECT_TRUE(demo.isSendEnabled()) << c.what;
        EXPECT_FALSE(demo.isBusy()) << c.what;
        EXPECT_EQ(closed.count(), 0) << c.what;
        // A failed request creates no account, whichever way it fails.
        EXPECT_TRUE(store->accounts().empty()) << c.what;
    }
}

TEST_F(DemoRequestFlow, CancelledRequestReportsNothing)
{
    DemoRequest demo(*store, alerts);
    ASSERT_TRUE(demo.onSendRequest(fields()));
    // Cancelled right after starting; processEvents lets any reply that is already queued be
    // delivered before the check.
    demo.cancel();
    QCoreApplication::processEvents();
    // Here waitFor must time out (returning false) after 300 ms with no alert recorded.
    EXPECT_FALSE(waitFor([&] { return !alerts.requested.isEmpty(); }, 300));
    EXPECT_TRUE(store->accounts().empty());
}

TEST_F(DemoRequestFlow, ViewMarksTheAddressAndSendsOnReturnInTheLastField)
{
    RequestDemoView view(*store, alerts);
    // Mixed case is refused by the view as well. It marks the e-mail label through its "red"
    // property and leaves Send enabled.
    view.emailTextField()->setText(QStringLiteral("Jane@Example.org"));
    view.sendButton()->click();
    EXPECT_TRUE(view.emailLabel()->property("red").toBool());
    EXPECT_EQ(view.textView()->text(), DemoRequest::InvalidEmailText);
    EXPECT_TRUE(view.sendButton()->isEnabled());

    view.emailTextField()->setText(QStringLiteral("jane@example.org"));
    QSignalSpy closed(&view, &RequestDemoView::closeRequestDemo);
    // Return in the phone field, the last field, sends just like the button. The valid address
    // clears the red mark before the reply comes.
    emit view.phoneTextField()->returnPressed();
    EXPECT_FALSE(view.emailLabel()->property("red").toBool());
    ASSERT_TRUE(waitFor([&] { return closed.count() > 0; }));
    EXPECT_EQ(alerts.requested, QList<int>{111});
}

TEST(DemoPatientsPanel, RowsAndChoice)
{
    // The second row's record count is a double (12.0) and must show as "12"; dates of birth are
    // shown as given.
    const QVariantList patients = {
        QVariantMap{{"PatientName", "DOE, JANE"}, {"MRN", "M1"}, {"Gender", "F"}, {"DOB", "01/02/1970"}, {"RecordCount", 3}},
        QVariantMap{{"PatientName", "ROE, RICHARD"}, {"MRN", "M2"}, {"Gender", "M"}, {"DOB", "1971"}, {"RecordCount", 12.0}},
    };
    DemoPatientsView view(patients);
    ASSERT_EQ(view.table()->rowCount(), 2);
    EXPECT_EQ(view.table()->rowHeight(0), 26);
    EXPECT_EQ(view.table()->item(1, 0)->text(), QStringLiteral("ROE, RICHARD"));
    EXPECT_EQ(view.table()->item(1, 4)->text(), QStringLiteral("12"));
    EXPECT_EQ(view.table()->item(0, 3)->text(), QStringLiteral("01/02/1970"));
    QSignalSpy chosen(&view, &DemoPatientsView::selectedPatient);
    // A click in any column of a row (here column 2) selects that row's patient, and the patient's
    // name is emitted.
    emit view.table()->cellClicked(1, 2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().at(0).toString(), QStringLiteral("ROE, RICHARD"));
    QSignalSpy closed(&view, &DemoPatientsView::closeDemoPatients);
    view.closeButton()->click();
    EXPECT_EQ(closed.count(), 1);
}
