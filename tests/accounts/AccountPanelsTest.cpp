// The account, demo and welcome panels plugged into the main controller: the alert routes
// 107, 111, 112 and 113 and the operations that open and close the panels.
#include "AccountsTestSupport.h"
#include "GatewayStub.h"
#include "accounts/AccountManagementView.h"
#include "accounts/AccountRules.h"
#include "accounts/DemoPatientsView.h"
#include "accounts/FirstTimeView.h"
#include "accounts/GettingStarted.h"
#include "accounts/RequestDemoView.h"
#include "accounts/SampleDataInstaller.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "app/ShellAnimator.h"
#include "accounts/VantiroAlertView.h"
#include "FakeReachability.h"
#include "platform/Identifiers.h"
#include "platform/Reachability.h"
#include "store/RecordStore.h"

#include <QDateTime>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::waitFor;
using VC = LumoraViewController;

namespace {

class AccountPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both the fake and the controller are torn down in TearDown, controller first, so the
        // controller is destroyed while this fake backend is still installed.
        reach = FakeReachability::install(Reachability::ReachableViaWiFi);
        // A fatal assertion inside SetUp stops the fixture there, and gtest then skips the test
        // body, so no test runs against a missing store.
        store = RecordStore::open(RecordStore::defaultPath());
        ASSERT_TRUE(store);
        // Not a first start: the welcome panel would install the samples on its own once the
        // splash ends, racing the installs these tests start.
        QSettings(VC::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
        // The controller gets a raw pointer to the store. The members are declared stub, reach,
        // store, vc, so they are destroyed in reverse order and the store always outlives the
        // controller.
        vc = std::make_unique<VC>(store.get());
        registerAllPanels(*vc);
        // Panels take the controller's size. OpenAndCloseSetTheCurrentView checks that account
        // management comes up at exactly 768 by 1004.
        vc->resize(768, 1004);
        vc->show();
    }
    void TearDown() override
    {
        vc.reset();
        Reachability::setBackend(nullptr);
    }

    // Saves an account under the demo id whose server is the local stub. The save is only checked
    // with EXPECT, so a failed save is reported and the test still carries on with the unsaved
    // record.
    AccountPtr addDemoAccount()
    {
        auto a = store->insertNew<Account>();
        a->setAccountId(ids::DemoAccount);
        a->setName(ids::DemoAccountName);
        // Tests later compare a demo account's server against this exact string to tell whether an
        // answer changed it.
        a->setServer(QStringLiteral("http://") + stub.address());
        a->setUsername(QStringLiteral("user"));
        EXPECT_TRUE(store->save());
        return a;
    }

    // Yields 0 when no alert controller exists. None of the alert types these tests compare
    // against is 0, so a missing alert always fails the comparison.
    int alertType() const { return vc->alertController() ? vc->alertController()->type() : 0; }

    // The stub's address stands in for both the demo account's server and, in
    // SecondDemoAccountFromTheAccountPanel, the demo gateway host.
    lumora::test::GatewayStub stub;
    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<VC> vc;
};

}

// Walks each panel's open and close path and checks which view becomes current afterwards.
TEST_F(AccountPanels, OpenAndCloseSetTheCurrentView)
{
    vc->onAccountManagement(ids::NewAccount);
    EXPECT_EQ(vc->currentView(), VC::AccountManagement);
    auto *accounts = vc->panelAs<AccountManagementView>(VC::AccountManagement);
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), QSize(768, 1004));
    accounts->cancelButton()->click();
    EXPECT_EQ(vc->currentView(), VC::Home);
    EXPECT_FALSE(vc->isOpen(VC::AccountManagement));

    vc->onRequestDemo();
    EXPECT_EQ(vc->currentView(), VC::RequestDemo);
    vc->panelAs<RequestDemoView>(VC::RequestDemo)->cancelButton()->click();
    EXPECT_FALSE(vc->isOpen(VC::RequestDemo));

    // Demo patients lie over account management and close back to it.
    vc->onAccountManagement(ids::DemoAccount);
    // One patient row is enough for both the close path and the row-selection path below.
    vc->showDemoPatients({QVariantMap{{"PatientName", "DOE, JANE"}}});
    EXPECT_EQ(vc->currentView(), VC::DemoPatients);
    vc->panelAs<DemoPatientsView>(VC::DemoPatients)->closeButton()->click();
    EXPECT_EQ(vc->currentView(), VC::AccountManagement);
    EXPECT_TRUE(vc->isOpen(VC::AccountManagement));
    // Reopened because the close above removed the panel. Selecting a row then closes both the
    // demo list and account management underneath, and the app goes home.
    vc->showDemoPatients({QVariantMap{{"PatientName", "DOE, JANE"}}});
    vc->panelAs<DemoPatientsView>(VC::DemoPatients)->selectRow(0);
    EXPECT_EQ(vc->currentView(), VC::Home);
    EXPECT_FALSE(vc->isOpen(VC::DemoPatients));
    EXPECT_FALSE(vc->isOpen(VC::AccountManagement));
}

// Deleting raises alert 107. Yes on it removes the account from the store and closes both the
// alert and the panel.
TEST_F(AccountPanels, DeleteAlertYesDeletesTheAccount)
{
    addDemoAccount();
    vc->onAccountManagement(ids::DemoAccount);
    vc->panelAs<AccountManagementView>(VC::AccountManagement)->deleteButton()->click();
    EXPECT_EQ(alertType(), 107);
    vc->onAlertYes(107);
    EXPECT_FALSE(vc->alertShown());
    EXPECT_FALSE(store->getAccountForID(ids::DemoAccount));
    EXPECT_FALSE(vc->isOpen(VC::AccountManagement));
}

TEST_F(AccountPanels, DemoRequestOverAnExistingDemoAccountAsksFirst)
{
    addDemoAccount();
    vc->onRequestDemo();
    // The alert comes up through the event loop rather than inside onRequestDemo, so the test
    // polls for it.
    ASSERT_TRUE(waitFor([&] { return vc->alertShown(); }));
    EXPECT_EQ(alertType(), 112);
    // No closes the demo request panel.
    vc->onAlertNo(112);
    EXPECT_FALSE(vc->isOpen(VC::RequestDemo));
    EXPECT_FALSE(vc->alertShown());
    // No leaves the existing demo account untouched: its server is still the stub address set by
    // addDemoAccount.
    EXPECT_EQ(store->getAccountForID(ids::DemoAccount)->server(), QStringLiteral("http://") + stub.address());
}

// Runs the No answer first and then Yes against the same demo account. Because No changes nothing,
// the Yes pass starts from the original server.
TEST_F(AccountPanels, SecondDemoAccountFromTheAccountPanel)
{
    // Setting this variable makes the stub the demo gateway host. The typed address "<stub>/other"
    // then counts as a demo gateway address, the same shape as "demo.example/x" in
    // DemoGatewayMarker, and adding it asks alert 112.
    qputenv("LUMORA_DEMO_GATEWAY_HOST", stub.address().toUtf8());
    const AccountPtr demo = addDemoAccount();
    for (bool yes : {false, true}) {
        vc->onAccountManagement(ids::NewAccount);
        auto *panel = vc->panelAs<AccountManagementView>(VC::AccountManagement);
        panel->nameField()->setText(QStringLiteral("n"));
        panel->serverField()->setText(stub.address() + QStringLiteral("/other"));
        panel->usernameField()->setText(QStringLiteral("user"));
        panel->passwordField()->setText(QStringLiteral("secret"));
        // The add goes through the form's credentials check before the alert, hence the wait
        // below.
        panel->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return vc->alertShown(); }));
        EXPECT_EQ(alertType(), 112);
        if (yes)
            vc->onAlertYes(112);
        else
            vc->onAlertNo(112);
        EXPECT_FALSE(vc->isOpen(VC::AccountManagement)) << yes;
        EXPECT_FALSE(vc->alertShown());
        // Neither answer adds an account (the sources panel's "Local Storage" aside).
        for (const AccountPtr &a : store->accounts())
            EXPECT_TRUE(a == demo || a->accountId() == ids::LocalStorage) << a->accountId().toStdString();
        EXPECT_EQ(demo->server(), QStringLiteral("http://") + stub.address() + (yes ? QStringLiteral("/other") : QString()))
            << yes;
    }
}

// The alert view's demo button emits closeAlert with tag 111, as ButtonsAnswerWithTheirTags shows.
// Calling onCloseAlert(111) directly takes that route.
TEST_F(AccountPanels, DemoButtonOfAlert111OpensTheDemoAccountAtItsPassword)
{
    addDemoAccount();
    vc->showAlert(111);
    vc->onCloseAlert(111);
    auto *panel = vc->panelAs<AccountManagementView>(VC::AccountManagement);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->accountId(), ids::DemoAccount);
    // Focus arrives after the panel opens, so it is polled for up to two seconds.
    EXPECT_TRUE(waitFor([&] { return panel->passwordField()->hasFocus(); }, 2000));
}

// Opening getting started asks alert 113 by itself. Yes starts the sample install, and the OK
// button stays hidden until the install ends.
TEST_F(AccountPanels, GettingStartedInstallsAfterYesOnAlert113)
{
    vc->onGettingStarted();
    EXPECT_EQ(vc->currentView(), VC::GettingStarted);
    ASSERT_TRUE(waitFor([&] { return vc->alertShown(); }));
    EXPECT_EQ(alertType(), 113);
    auto *panel = vc->panelAs<GettingStarted>(VC::GettingStarted);
    vc->onAlertYes(113);
    EXPECT_FALSE(vc->alertShown());
    EXPECT_TRUE(panel->isInstalling());
    EXPECT_TRUE(panel->okButton()->isHidden());
    // The install runs asynchronously and may take long, so the wait is raised to 60 seconds.
    ASSERT_TRUE(waitFor([&] { return !panel->isInstalling(); }, 60000));
    EXPECT_FALSE(panel->okButton()->isHidden());
    // The sample install leaves exactly three studies in the store, which is also what
    // sampleDataExists recognises.
    EXPECT_EQ(store->studies().size(), 3u);
    EXPECT_TRUE(SampleDataInstaller::sampleDataExists(*store));
    panel->okButton()->click();
    EXPECT_FALSE(vc->isOpen(VC::GettingStarted));
    EXPECT_EQ(vc->currentView(), VC::Home);
}

// Button 1 is the welcome panel's demo button and button 2 its account button. Each case is run
// from both the first-run panel and the getting-started panel.
TEST_F(AccountPanels, WelcomeButtonsOpenTheirPanels)
{
    struct Case { bool firstRun; int button; int opens; } cases[] = {
        {true, 1, VC::RequestDemo}, {true, 2, VC::AccountManagement},
        {false, 1, VC::RequestDemo}, {false, 2, VC::AccountManagement},
    };
    for (const auto &c : cases) {
        // Both codes open a WelcomePanel, so one cast and one pair of buttons serve either case.
        const int code = c.firstRun ? VC::FirstTime : VC::GettingStarted;
        vc->openPanel(code);
        auto *panel = qobject_cast<WelcomePanel *>(vc->panel(code));
        ASSERT_TRUE(panel);
        (c.button == 1 ? panel->demoButton() : panel->accountButton())->click();
        EXPECT_FALSE(vc->isOpen(code));
        EXPECT_EQ(vc->currentView(), c.opens);
        if (c.opens == VC::AccountManagement) {
            EXPECT_EQ(vc->panelAs<AccountManagementView>(VC::AccountManagement)->accountId(), ids::NewAccount);
        }
        // Getting started raises alert 113 on opening. It is dismissed here so that the next
        // case's panel does not open under a leftover alert.
        if (vc->alertShown())
            vc->closeAlert();
        vc->closePanel(c.opens);
    }
}

// The panels at a desktop size, for review and docs/screenshots. Not part of the normal run:
//   test_accounts --gtest_also_run_disabled_tests --gtest_filter='AccountPanels.DISABLED_*'
// with LUMORA_SCREENSHOT_DIR set to the folder the pictures go to.
TEST_F(AccountPanels, DISABLED_ScreenshotsAt1920x1080)
{
    // Without a folder the test skips instead of failing, so running it by accident writes
    // nothing.
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    const QSize desktop(1920, 1080);
    vc->resize(desktop);
    // The second patient has a long name and a larger record count than the first.
    const QVariantList patients{QVariantMap{{"PatientName", "DOE, JANE"}, {"MRN", "MRN-1001"}, {"Gender", "F"},
                                            {"DOB", "05/17/1962"}, {"RecordCount", 4}},
                                QVariantMap{{"PatientName", "SMITH, JOHN ALEXANDER MAXIMILIAN"}, {"MRN", "MRN-1002"},
                                            {"Gender", "M"}, {"DOB", "01/02/1950"}, {"RecordCount", 12}}};
    // Each entry gives a panel code, the argument passed to openPanel and the base name of the
    // picture. Only account management and demo patients take an argument.
    const struct {
        int code;
        QVariant argument;
        const char *file;
    } panels[] = {
        {VC::AccountManagement, ids::NewAccount, "account-management"},
        {VC::RequestDemo, {}, "request-demo"},
        {VC::About, {}, "about"},
        {VC::Support, {}, "support"},
        {VC::DemoPatients, patients, "demo-patients"},
        {VC::GettingStarted, {}, "getting-started"},
        {VC::StorageManagement, {}, "storage"},
    };
    for (const auto &p : panels) {
        QWidget *panel = vc->openPanel(p.code, p.argument);
        ASSERT_TRUE(panel) << p.file;
        panel->resize(desktop);
        // Gives the resized panel 50 ms of event processing so its layout settles before it is
        // grabbed.
        QTest::qWait(50);
        EXPECT_TRUE(panel->grab().save(QStringLiteral("%1/%2-1920x1080.png").arg(dir, p.file)));
        vc->closePanel(p.code);
        vc->closeAlert();   // getting started asks about the sample data
    }
    // Alert 106 is photographed on its own, at the desktop size like the panels.
    vc->showAlert(106);
    ASSERT_TRUE(vc->alertController());
    vc->alertController()->resize(desktop);
    QTest::qWait(50);
    EXPECT_TRUE(vc->alertController()->grab().save(dir + "/alert-1920x1080.png"));
    vc->closeAlert();
}
