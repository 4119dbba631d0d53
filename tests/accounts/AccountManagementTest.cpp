// Account panel logic against a stub server on 127.0.0.1: validation, the reachability
// wait, the credentials check, saving, the demo account rules, deleting, demo patients.
#include "AccountsTestSupport.h"
#include "GatewayStub.h"
#include "TestSupport.h"
#include "accounts/AccountManagement.h"
#include "accounts/AccountManagementView.h"
#include "accounts/AccountRules.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "FakeReachability.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::AlertRecorder;
using lumora::test::GatewayStub;
using lumora::test::waitFor;

namespace {

class AccountCheck : public ::testing::Test {
protected:
    // Each test starts with a fake network that reports Wi-Fi and a record store opened at its
    // default path. Demo tests set the gateway variable again afterwards to point at the stub.
    void SetUp() override
    {
        reach = FakeReachability::install(Reachability::ReachableViaWiFi);
        store = RecordStore::open(RecordStore::defaultPath());
        ASSERT_TRUE(store);
        // An address that is no demo gateway unless a test says so.
        qputenv("LUMORA_DEMO_GATEWAY_HOST", "demo.invalid");
    }
    // Removes the fake reachability backend so it cannot reach the next test.
    void TearDown() override { Reachability::setBackend(nullptr); }

    // Fixed name and SSL off by default. The address is the one field every caller supplies.
    AccountManagement::Form form(const QString &address, const QString &user = QStringLiteral("user"),
                                 const QString &password = QStringLiteral("secret"), bool ssl = false)
    {
        return {QStringLiteral("My Hospital"), address, user, password, ssl};
    }

    // Runs the check and waits until it closes the panel or raises an alert.
    void check(AccountManagement &am, const AccountManagement::Form &f)
    {
        QSignalSpy closed(&am, &AccountManagement::closeRequested);
        // A non-empty result lists blank fields and means validation refused the form. Otherwise
        // the check runs asynchronously, and waitFor spins until either outcome.
        ASSERT_TRUE(am.onAddAccount(f).isEmpty());
        ASSERT_TRUE(waitFor([&] { return closed.count() > 0 || !alerts.requested.isEmpty(); }));
    }

    // Writes the account straight into the store, without the panel, and saves it.
    AccountPtr addAccount(const QString &id, const QString &server)
    {
        auto a = store->insertNew<Account>();
        a->setAccountId(id);
        a->setName(QStringLiteral("Old"));
        a->setServer(server);
        a->setUsername(QStringLiteral("old"));
        a->setPassword(QStringLiteral("oldpw"));
        EXPECT_TRUE(store->save());
        return a;
    }

    // A patient with one study of `account`, with an image folder.
    PatientPtr addPatient(const AccountPtr &account, const QString &patientId, const QString &studyId)
    {
        auto p = store->insertNew<Patient>();
        p->setPatientId(patientId);
        auto s = store->insertNew<Study>();
        s->setStudyId(studyId);
        s->setSource(account->accountId());
        p->addStudiesObject(s);
        account->addStudiesObject(s);
        // The folder and its file let tests check later that deleting the patient removes the
        // study's folder from disk.
        EXPECT_TRUE(RecordFiles::createRecordFolder(studyId));
        lumora::test::writeFile(QStringLiteral("Documents/%1/x-1.dcm").arg(studyId), "DICM");
        EXPECT_TRUE(store->save());
        return p;
    }

    // Lives for the whole test; requests() and count() report everything it received.
    GatewayStub stub;
    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<RecordStore> store;
    // Collects the alert numbers the panel raises. Tests with several cases reset it each time.
    AlertRecorder alerts;
};

}

TEST_F(AccountCheck, BlankFieldsStopTheCheck)
{
    // Each case lists the fields expected back as blank. A single space counts as blank, and so
    // does an address made only of a scheme or slashes.
    struct Case { const char *name, *address, *user, *password; QList<AccountManagement::Field> blank; } cases[] = {
        {" ", "h", "u", "p", {AccountManagement::NameField}},
        {"", "", "", "", {AccountManagement::NameField, AccountManagement::AddressField,
                          AccountManagement::UsernameField, AccountManagement::PasswordField}},
        {"n", "http://", "u", " ", {AccountManagement::AddressField, AccountManagement::PasswordField}},
        {"n", "https:///", "u", "p", {AccountManagement::AddressField}},
        {"n", "/", "u", "p", {AccountManagement::AddressField}},
    };
    AccountManagement am(*store, alerts, ids::NewAccount);
    for (const auto &c : cases) {
        const AccountManagement::Form f{QString::fromUtf8(c.name), QString::fromUtf8(c.address),
                                        QString::fromUtf8(c.user), QString::fromUtf8(c.password), false};
        // A non-empty list means validation stopped the check before anything else started.
        EXPECT_EQ(am.onAddAccount(f), c.blank) << c.name << "|" << c.address << "|" << c.user << "|" << c.password;
        EXPECT_FALSE(am.isBusy());
    }
    // Validation comes before the network: in no case is there a reachability probe or a request
    // to the stub.
    EXPECT_EQ(reach->probes(), 0);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(AccountCheck, NewAccountIsStoredAfterTheServerAcceptsTheTypedCredentials)
{
    // Two spaces are a name; the user name keeps its spaces, the password loses them.
    stub.setCredentials(QStringLiteral(" dr who "), QStringLiteral("Sup3r-Secret!"));
    // The test later expects this version on the credentials request.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    AccountManagement am(*store, alerts, ids::NewAccount);
    AccountManagement::Form f = form(QStringLiteral("https://") + stub.address() + QStringLiteral("/"),
                                     QStringLiteral(" dr who "), QStringLiteral("  Sup3r-Secret!\n"));
    f.name = QStringLiteral("  ");
    // Captures log lines so the test can search them for the password at the end.
    Log::Capture log;
    check(am, f);
    EXPECT_TRUE(alerts.requested.isEmpty());
    EXPECT_FALSE(am.isBusy());

    ASSERT_EQ(store->accounts().size(), 1u);
    const AccountPtr a = store->accounts().front();
    // Only the length of the generated id is checked, and that it is not the demo id.
    EXPECT_EQ(a->accountId().size(), 36);
    EXPECT_NE(a->accountId(), ids::DemoAccount);
    // This two-space name is kept, while the single space in the blank-field test was refused.
    EXPECT_EQ(a->name(), QStringLiteral("  "));
    EXPECT_EQ(a->server(), QStringLiteral("http://") + stub.address());   // the switch's scheme, no slash
    EXPECT_EQ(a->username(), QStringLiteral(" dr who "));
    EXPECT_EQ(a->password(), QStringLiteral("Sup3r-Secret!"));
    // A newly added account is not made active.
    EXPECT_FALSE(a->active());
    // Nothing is left unsaved; the store file read below holds the account.
    EXPECT_FALSE(store->hasChanges());
    // The reachability probe gets the stub's host alone.
    EXPECT_EQ(reach->probedHosts(), QStringList{QStringLiteral("127.0.0.1")});

    // One unanswered try, then the typed credentials; the version ends the address.
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, QStringLiteral("/lumora/VerifyCredentials"));
    EXPECT_EQ(seen[1].version, QStringLiteral("1.2.3"));
    // The credentials travel as HTTP Basic authorization.
    EXPECT_TRUE(seen[1].authorization.startsWith("Basic "));

    // The password is in no file in clear.
    QFile file(RecordStore::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the raw store file, so the password written in clear anywhere in it would fail the
    // test.
    EXPECT_FALSE(file.readAll().contains("Sup3r-Secret!"));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Sup3r-Secret!"))) << line.toStdString();
}

TEST_F(AccountCheck, AnyHttpStatusWithoutAFailedConnectionPasses)
{
    // Unauthenticated requests get 500 instead of a challenge.
    stub.setUnauthenticatedStatus(500);
    AccountManagement am(*store, alerts, ids::NewAccount);
    check(am, form(stub.address(), QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_TRUE(alerts.requested.isEmpty());
    EXPECT_EQ(store->accounts().size(), 1u);
    // The server never asked for credentials, and the check still passes.
    EXPECT_FALSE(am.gotAuthChallenge());
}

TEST_F(AccountCheck, FailuresRaiseTheirAlertsAndSaveNothing)
{
    // Each case gives the alert it expects. deadPort sends the check to a port with nothing
    // listening.
    struct Case {
        const char *what;
        Reachability::Status network;
        bool deadPort;
        const char *password;
        int alert;
    } cases[] = {
        {"refused credentials", Reachability::ReachableViaWiFi, false, "wrong", 109},
        {"host not reachable", Reachability::NotReachable, false, "secret", 101},
        {"nobody listening", Reachability::ReachableViaWWAN, true, "secret", 101},
    };
    for (const auto &c : cases) {
        // Store, stub and fixture are shared by all cases, so the recorder is reset and the
        // request count taken afresh for each one.
        alerts = AlertRecorder();
        reach->setStatus(c.network);
        const int before = stub.count(QStringLiteral("/lumora"));
        AccountManagement am(*store, alerts, ids::NewAccount);
        const QString address = c.deadPort ? QStringLiteral("127.0.0.1:1") : stub.address();
        check(am, form(address, QStringLiteral("user"), QString::fromUtf8(c.password)));
        EXPECT_EQ(alerts.requested, QList<int>{c.alert}) << c.what;
        EXPECT_FALSE(am.isBusy()) << c.what;
        // A failed check saves no account.
        EXPECT_TRUE(store->accounts().empty()) << c.what;
        if (c.alert == 109) {   // asked at most twice: the second challenge is cancelled
            EXPECT_LE(stub.count(QStringLiteral("/lumora")) - before, 2) << c.what;
        }
        if (c.network == Reachability::NotReachable) {
            // With the network reported down, no request is sent at all.
            EXPECT_EQ(stub.count(QStringLiteral("/lumora")), before) << c.what;
        }
    }
}

TEST_F(AccountCheck, EditingUpdatesTheAccountWithoutTheDemoTest)
{
    // The stub counts as the demo gateway here, yet the edited non-demo account keeps its own id.
    qputenv("LUMORA_DEMO_GATEWAY_HOST", stub.address().toUtf8());
    addAccount(ids::DemoAccount, QStringLiteral("http://elsewhere"));
    const AccountPtr a = addAccount(QStringLiteral("A-1"), QStringLiteral("https://old.example/base"));
    AccountManagement am(*store, alerts, QStringLiteral("A-1"));
    ASSERT_EQ(am.account(), a);
    const auto filled = am.filling();
    ASSERT_TRUE(filled);
    // The stored scheme is split off the address and comes back as the SSL switch.
    EXPECT_EQ(filled->address, QStringLiteral("old.example/base"));
    EXPECT_EQ(filled->ssl, true);

    // The typed double slash is expected back as one trailing slash. The scheme comes from the
    // switch, which is off.
    check(am, form(stub.address() + QStringLiteral("//")));
    EXPECT_TRUE(alerts.requested.isEmpty());
    // No account is added; the existing one is updated in place.
    EXPECT_EQ(store->accounts().size(), 2u);
    EXPECT_EQ(a->accountId(), QStringLiteral("A-1"));
    EXPECT_EQ(a->server(), QStringLiteral("http://") + stub.address() + QStringLiteral("/"));
    EXPECT_EQ(a->name(), QStringLiteral("My Hospital"));
    EXPECT_EQ(a->password(), QStringLiteral("secret"));
}

TEST_F(AccountCheck, ServerWithoutSchemeLeavesAddressAndSwitchAlone)
{
    addAccount(QStringLiteral("A-1"), QStringLiteral("ftp://x"));
    AccountManagement am(*store, alerts, QStringLiteral("A-1"));
    const auto filled = am.filling();
    ASSERT_TRUE(filled);
    // An unknown scheme leaves both the address and the switch unfilled.
    EXPECT_FALSE(filled->address.has_value());
    EXPECT_FALSE(filled->ssl.has_value());
    // A new account has nothing to fill, so filling returns none at all.
    EXPECT_FALSE(AccountManagement(*store, alerts, ids::NewAccount).filling());
}

TEST_F(AccountCheck, NewDemoGatewayAccountBecomesTheDemoAccount)
{
    qputenv("LUMORA_DEMO_GATEWAY_HOST", stub.address().toUtf8());
    AccountManagement am(*store, alerts, ids::NewAccount);
    // A new account on the demo gateway host gets the demo id and its fixed name. The password is
    // trimmed as for any account.
    check(am, form(stub.address() + QStringLiteral("/demo"), QStringLiteral("user"), QStringLiteral(" secret ")));
    ASSERT_EQ(store->accounts().size(), 1u);
    const AccountPtr a = store->accounts().front();
    EXPECT_EQ(a->accountId(), ids::DemoAccount);
    EXPECT_EQ(a->name(), QStringLiteral("VDX Vantiro Demo Account"));
    EXPECT_EQ(a->server(), QStringLiteral("http://") + stub.address() + QStringLiteral("/demo"));
    EXPECT_EQ(a->password(), QStringLiteral("secret"));
}

TEST_F(AccountCheck, SecondDemoAccountAsksAndYesReplacesTheFirst)
{
    qputenv("LUMORA_DEMO_GATEWAY_HOST", stub.address().toUtf8());
    // The old demo account starts with patient P1, whose study S1 has a folder.
    const AccountPtr demo = addAccount(ids::DemoAccount, QStringLiteral("http://old.example"));
    const PatientPtr patient = addPatient(demo, QStringLiteral("P1"), QStringLiteral("S1"));
    // The same patient also has a study elsewhere: it goes with the patient, folder included.
    const AccountPtr other = addAccount(QStringLiteral("B"), QStringLiteral("http://b"));
    auto second = store->insertNew<Study>();
    second->setStudyId(QStringLiteral("S2"));
    patient->addStudiesObject(second);
    other->addStudiesObject(second);
    ASSERT_TRUE(RecordFiles::createRecordFolder(QStringLiteral("S2")));
    const PatientPtr bystander = addPatient(other, QStringLiteral("P2"), QStringLiteral("S3"));

    stub.setCredentials(QStringLiteral("new@example.org"), QStringLiteral("pw2"));
    AccountManagement am(*store, alerts, ids::NewAccount);
    QSignalSpy closed(&am, &AccountManagement::closeRequested);
    const auto f = form(stub.address(), QStringLiteral("new@example.org"), QStringLiteral("pw2 "));
    check(am, f);
    // A second demo account is not saved at once. An alert asks first, and nothing in the store
    // changes before the answer.
    EXPECT_EQ(alerts.requested, QList<int>{112});
    EXPECT_TRUE(am.isBusy());   // keeps turning until the answer
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(store->accounts().size(), 2u);
    EXPECT_EQ(demo->server(), QStringLiteral("http://old.example"));

    // Answering yes reuses the old demo account record with the new server and credentials, so the
    // count stays 2.
    am.overrideAccount(f);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(am.isBusy());
    EXPECT_EQ(store->accounts().size(), 2u);
    EXPECT_EQ(demo->accountId(), ids::DemoAccount);
    EXPECT_EQ(demo->name(), QStringLiteral("VDX Vantiro Demo Account"));
    EXPECT_EQ(demo->server(), QStringLiteral("http://") + stub.address());
    EXPECT_EQ(demo->username(), QStringLiteral("new@example.org"));
    EXPECT_EQ(demo->password(), QStringLiteral("pw2"));
    // The demo account's patient goes with every study folder, including S2 under account B. P2
    // and S3 stay.
    EXPECT_TRUE(patient->isDeleted());
    EXPECT_FALSE(bystander->isDeleted());
    EXPECT_FALSE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("S1"))));
    EXPECT_FALSE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("S2"))));
    EXPECT_TRUE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("S3"))));
    // Everything, deletions included, was saved.
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(AccountCheck, OverrideWithoutDemoAccountRaises110)
{
    AccountManagement am(*store, alerts, ids::NewAccount);
    am.overrideAccount(form(stub.address()));
    // With no demo account to replace, the override raises its alert and stores nothing.
    EXPECT_EQ(alerts.requested, QList<int>{110});
    EXPECT_TRUE(store->accounts().empty());
}

TEST_F(AccountCheck, DeleteTakesThePatientsAndTheirFolders)
{
    const AccountPtr a = addAccount(QStringLiteral("A"), QStringLiteral("http://a"));
    const AccountPtr b = addAccount(QStringLiteral("B"), QStringLiteral("http://b"));
    const PatientPtr mine = addPatient(a, QStringLiteral("P1"), QStringLiteral("S1"));
    const PatientPtr theirs = addPatient(b, QStringLiteral("P2"), QStringLiteral("S2"));

    AccountManagement am(*store, alerts, QStringLiteral("A"));
    QSignalSpy closed(&am, &AccountManagement::closeRequested);
    // Asking to delete only raises the confirmation alert. The account stays until deleteAccount
    // runs.
    am.onDeleteAccount();
    EXPECT_EQ(alerts.requested, QList<int>{107});
    EXPECT_EQ(store->accounts().size(), 2u);
    am.deleteAccount();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(a->isDeleted());
    // Only the deleted account's patient and study folder go; account B's stay.
    EXPECT_TRUE(mine->isDeleted());
    EXPECT_FALSE(theirs->isDeleted());
    EXPECT_FALSE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("S1"))));
    EXPECT_TRUE(QFileInfo::exists(RecordFiles::absolute(QStringLiteral("S2"))));
    // Reopening from the file shows the deletions were saved.
    auto reopened = RecordStore::open(RecordStore::defaultPath());
    EXPECT_EQ(reopened->accounts().size(), 1u);
    EXPECT_EQ(reopened->patients().size(), 1u);

    // A new account has nothing to delete.
    AccountManagement fresh(*store, alerts, ids::NewAccount);
    QSignalSpy freshClosed(&fresh, &AccountManagement::closeRequested);
    // A new account has no record, so deleteAccount neither deletes anything nor asks to close.
    fresh.deleteAccount();
    EXPECT_EQ(freshClosed.count(), 0);
    EXPECT_EQ(store->accounts().size(), 1u);
}

TEST_F(AccountCheck, DemoPatientsReplies)
{
    // patients is -1 where an alert and no list are expected. A reply without Status passes. A
    // Failed status or an unreadable body expects 114, and a non-200 status expects 110.
    struct Case { int status; const char *body; int alert; int patients; } cases[] = {
        {200, R"({"Status":"Failed","patients":[]})", 114, -1},
        {200, R"({"patients":[]})", 0, 0},
        {200, R"({"Status":"OK","patients":[{"PatientName":"DOE, JANE","MRN":"M1","Gender":"F","DOB":"01/02/1970","RecordCount":3}]})", 0, 1},
        {200, "not json", 114, -1},
        {500, R"({"patients":[]})", 110, -1},
        {404, "", 110, -1},
    };
    const AccountPtr demo = addAccount(ids::DemoAccount, QStringLiteral("http://") + stub.address());
    demo->setUsername(QStringLiteral("jane@example.org"));
    ASSERT_TRUE(store->save());
    stub.setCredentials(QStringLiteral("jane@example.org"), QStringLiteral("secret"));
    for (const auto &c : cases) {
        // Fresh recorder and panel for each case; the stub's reply is switched before the request.
        alerts = AlertRecorder();
        stub.setPatientsReply(c.status, QByteArray(c.body));
        AccountManagement am(*store, alerts, ids::DemoAccount);
        QSignalSpy ready(&am, &AccountManagement::demoPatientsReady);
        QSignalSpy button(&am, &AccountManagement::patientsButtonEnabledChanged);
        am.onSamplePatients(form(stub.address(), QStringLiteral("jane@example.org")));
        // The patients test is flagged at once, before any reply arrives.
        EXPECT_TRUE(am.patientsTest());
        ASSERT_TRUE(waitFor([&] { return ready.count() > 0 || !alerts.requested.isEmpty(); })) << c.body;
        EXPECT_FALSE(am.isBusy()) << c.body;
        EXPECT_FALSE(am.patientsTest()) << c.body;
        // The button is disabled when the request starts and enabled again whatever the outcome.
        ASSERT_GE(button.count(), 2) << c.body;
        EXPECT_FALSE(button.first().at(0).toBool());
        EXPECT_TRUE(button.last().at(0).toBool()) << c.body;
        if (c.alert) {
            EXPECT_EQ(alerts.requested, QList<int>{c.alert}) << c.body;
            EXPECT_EQ(ready.count(), 0);
        } else {
            EXPECT_TRUE(alerts.requested.isEmpty()) << c.body;
            ASSERT_EQ(ready.count(), 1);
            EXPECT_EQ(ready.first().at(0).toList().size(), c.patients);
        }
    }
    // The request as sent: exact body and content type, no persistent connection.
    const auto seen = stub.requests();
    // Searches all cases' requests for the first one to the demo patients path.
    const auto it = std::find_if(seen.begin(), seen.end(), [](const auto &s) { return s.path == "/demo/RetrieveDemoPatients"; });
    ASSERT_NE(it, seen.end());
    EXPECT_EQ(it->method, QStringLiteral("POST"));
    // The body carries the form's user name and a fixed SendEmail value.
    EXPECT_EQ(it->body, QByteArray(R"({"EmailAddress":"jane@example.org","SendEmail":"0"})"));
    EXPECT_EQ(it->contentType, QByteArray("application/json; encoding=utf-8"));
    EXPECT_EQ(it->connection.toLower(), QByteArray("close"));
    // The network test goes to the public host, not the demo server.
    EXPECT_TRUE(reach->probedHosts().contains(Reachability::publicHost()));
}

TEST_F(AccountCheck, DemoPatientsStopAtRefusedCredentials)
{
    addAccount(ids::DemoAccount, QStringLiteral("http://") + stub.address());
    AccountManagement am(*store, alerts, ids::DemoAccount);
    QSignalSpy button(&am, &AccountManagement::patientsButtonEnabledChanged);
    am.onSamplePatients(form(stub.address(), QStringLiteral("user"), QStringLiteral("wrong")));
    // With wrong credentials the run stops at the credentials step.
    ASSERT_TRUE(waitFor([&] { return !alerts.requested.isEmpty(); }));
    EXPECT_EQ(alerts.requested, QList<int>{109});
    EXPECT_TRUE(button.last().at(0).toBool());
    EXPECT_FALSE(am.patientsTest());
    // No request reached the demo path.
    EXPECT_EQ(stub.count(QStringLiteral("/demo")), 0);
}

TEST_F(AccountCheck, ViewFillsTheFormForEachKindOfAccount)
{
    addAccount(ids::DemoAccount, QStringLiteral("https://demo.example/vxs"));
    addAccount(QStringLiteral("A-1"), QStringLiteral("http://a.example"));
    {
        AccountManagementView view(*store, alerts, ids::DemoAccount);
        // The demo account locks every field but the password, and shows and enables its patients
        // button.
        EXPECT_FALSE(view.nameField()->isEnabled());
        EXPECT_FALSE(view.serverField()->isEnabled());
        EXPECT_FALSE(view.sslSwitch()->isEnabled());
        EXPECT_FALSE(view.usernameField()->isEnabled());
        EXPECT_TRUE(view.passwordField()->isEnabled());
        EXPECT_TRUE(view.patientsButton()->isEnabled());
        EXPECT_FALSE(view.patientsButton()->isHidden());
        EXPECT_TRUE(view.deleteButton()->isEnabled());
        // The server field shows the address without its scheme; the switch carries the scheme
        // instead.
        EXPECT_EQ(view.serverField()->text(), QStringLiteral("demo.example/vxs"));
        EXPECT_TRUE(view.sslSwitch()->isChecked());
        EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
        // An existing account's add button shows the update picture.
        EXPECT_EQ(Pictures::pictureName(view.addButton()), QStringLiteral("button-dialog-update.png"));
    }
    {
        AccountManagementView view(*store, alerts, QStringLiteral("A-1"));
        EXPECT_TRUE(view.nameField()->isEnabled());
        // For a non-demo account the patients button is hidden and disabled.
        EXPECT_FALSE(view.patientsButton()->isEnabled());
        EXPECT_TRUE(view.patientsButton()->isHidden());
        EXPECT_FALSE(view.sslSwitch()->isChecked());
        EXPECT_EQ(view.nameField()->text(), QStringLiteral("Old"));
    }
    {
        AccountManagementView view(*store, alerts, ids::NewAccount);
        // A new account cannot be deleted.
        EXPECT_FALSE(view.deleteButton()->isEnabled());
        EXPECT_TRUE(view.nameField()->text().isEmpty());
        // Blank fields turn their labels red and show the message; nothing is sent.
        view.nameField()->setText(QStringLiteral(" "));
        view.serverField()->setText(QStringLiteral("h"));
        view.usernameField()->setText(QStringLiteral("u"));
        view.addButton()->click();
        // The one-space name and the empty password are marked red; the address h is not.
        EXPECT_TRUE(view.label(AccountManagement::NameField)->property("red").toBool());
        EXPECT_FALSE(view.label(AccountManagement::AddressField)->property("red").toBool());
        EXPECT_TRUE(view.label(AccountManagement::PasswordField)->property("red").toBool());
        EXPECT_FALSE(view.messageLabel()->isHidden());
        view.nameField()->setText(QStringLiteral("n"));
        view.passwordField()->setText(QStringLiteral("p"));
        view.addButton()->click();
        // The second click, with no field blank, clears the red marks and hides the message.
        EXPECT_FALSE(view.label(AccountManagement::NameField)->property("red").toBool());
        EXPECT_TRUE(view.messageLabel()->isHidden());
    }
}

TEST_F(AccountCheck, ReturnMovesToTheNextField)
{
    AccountManagementView view(*store, alerts, ids::NewAccount);
    view.show();
    view.activateWindow();
    view.nameField()->setFocus();
    // Focus arrives asynchronously after the window is shown, so the test waits before emitting
    // returnPressed directly.
    ASSERT_TRUE(waitFor([&] { return view.nameField()->hasFocus(); }, 2000));
    emit view.nameField()->returnPressed();
    EXPECT_TRUE(view.serverField()->hasFocus());
    view.passwordField()->setFocus();
    emit view.passwordField()->returnPressed();
    // Return in the password field also moves focus away from it.
    EXPECT_FALSE(view.passwordField()->hasFocus());
}
