// The front door end to end, as a new user goes through it, against the companion record
// server in process: first start installs the samples, an account for the server is added
// and verified, a demo account is requested (its password arrives in the server's
// mailbox), the demo patients are listed and one is chosen. No password ends up in clear
// in the store file, the settings files or the log. With LUMORA_FLOW_SCREENSHOTS=<folder>
// the window is grabbed at each step.
#include "AccountsTestSupport.h"
#include "RecordServer.h"
#include "TestSupport.h"
#include "accounts/AccountManagementView.h"
#include "accounts/AccountRules.h"
#include "accounts/DemoPatientsView.h"
#include "accounts/FirstTimeView.h"
#include "accounts/RequestDemoView.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "app/ShellAnimator.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::waitFor;
using VC = LumoraViewController;

namespace {

// Timers and animations end at once.
class InstantAnimator : public ShellAnimator {
public:
    void singleShot(int, QObject *context, std::function<void()> done) override
    {
        QTimer::singleShot(0, context, std::move(done));
    }
    void fade(QWidget *widget, qreal, qreal to, int, std::function<void()> done) override
    {
        if (widget)
            widget->setWindowOpacity(to);
        if (done)
            done();
    }
    void flip(QWidget *, QWidget *, QWidget *, bool, int, std::function<void()> done) override
    {
        if (done)
            done();
    }
};

void grab(QWidget &window, const char *name)
{
    const QString folder = qEnvironmentVariable("LUMORA_FLOW_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QCoreApplication::processEvents();
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}

TEST(FrontDoorFlow, FirstStartAccountAndDemoAccount)
{
    const QString home = lumora::test::home();
    // The companion server on a free port, with one clinician.
    const QString library = QDir(home).filePath(QStringLiteral("library"));
    QProcess samplegen;
    samplegen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-samplegen"),
                    {QStringLiteral("--library"), library});
    ASSERT_TRUE(samplegen.waitForFinished(120000));
    ASSERT_EQ(samplegen.exitCode(), 0) << samplegen.readAllStandardError().toStdString();
    recordserver::ServerOptions options;
    options.root = library;
    options.mailbox = QDir(home).filePath(QStringLiteral("mailbox"));
    recordserver::RecordServer server(options);
    QString error;
    ASSERT_TRUE(server.load(&error)) << error.toStdString();
    server.addUser(QStringLiteral("clinician"), QStringLiteral("Flow-Pass-41"));
    ASSERT_TRUE(server.start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    const QString address = server.baseUrl().mid(QStringLiteral("http://").size());
    const QString port = address.section(QLatin1Char(':'), 1);

    // The shipped resources, with the demo gateway of this server.
    const QString resources = QDir(home).filePath(QStringLiteral("resources"));
    QDir().mkpath(resources);
    for (const QFileInfo &file : QDir(Paths::resourcesDir()).entryInfoList(QDir::Files))
        QFile::link(file.absoluteFilePath(), QDir(resources).filePath(file.fileName()));
    QVariantMap table = PropertyList::load(Paths::resource(QStringLiteral("ServerEndpoints.plist"))).value_or(QVariantMap());
    table[QStringLiteral("RequestDemo")] = server.baseUrl() + QStringLiteral("/demo/RequestDemo");
    table[QStringLiteral("RetrieveDemoPatients")] = server.baseUrl() + QStringLiteral("/demo/RetrieveDemoPatients");
    QFile::remove(QDir(resources).filePath(QStringLiteral("ServerEndpoints.plist")));
    ASSERT_TRUE(PropertyList::save(QDir(resources).filePath(QStringLiteral("ServerEndpoints.plist")), table));
    qputenv("LUMORA_RESOURCES", resources.toUtf8());
    qputenv("LUMORA_DEMO_GATEWAY_HOST", QStringLiteral("localhost:%1").arg(port).toUtf8());
    qputenv("LUMORA_REACHABILITY_HOST", "127.0.0.1");

    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    VC vc(store.get(), std::make_unique<InstantAnimator>());
    registerAllPanels(vc);
    // No download queue in this flow.
    vc.downloadHooks().resumeDownload = [] {};
    vc.downloadHooks().onResumeDownload = [] {};
    vc.downloadHooks().isSeriesBeingDownloaded = [](const QString &) { return false; };
    vc.downloadHooks().didReceiveMemoryWarning = [] {};
    vc.resize(768, 1004);
    vc.show();

    // 1. First start: the first-run panel installs the samples.
    ASSERT_TRUE(waitFor([&] { return vc.isOpen(VC::FirstTime); }));
    auto *firstRun = vc.panelAs<FirstTimeView>(VC::FirstTime);
    ASSERT_TRUE(waitFor([&] { return firstRun->isInstalled(); }, 60000));
    EXPECT_EQ(store->studies().size(), 3u);
    grab(vc, "flow-1-first-run.png");
    firstRun->okButton()->click();
    EXPECT_FALSE(vc.isOpen(VC::FirstTime));
    grab(vc, "flow-2-home-after-ok.png");
    // Back to the record sources, where "Add Account..." and "Request Demo Account..." are.
    ASSERT_TRUE(vc.accountsController());
    vc.accountsController()->onRecordsViewBack();

    // 2. "Add Account..." for the companion server.
    vc.onAccountManagement(ids::NewAccount);
    auto *accounts = vc.panelAs<AccountManagementView>(VC::AccountManagement);
    ASSERT_TRUE(accounts);
    accounts->nameField()->setText(QStringLiteral("Companion Server"));
    accounts->serverField()->setText(address);
    accounts->usernameField()->setText(QStringLiteral("clinician"));
    accounts->passwordField()->setText(QStringLiteral("Flow-Pass-41"));
    grab(vc, "flow-3-add-account.png");
    accounts->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return !vc.isOpen(VC::AccountManagement) || vc.alertShown(); }));
    ASSERT_FALSE(vc.alertShown()) << vc.alertController()->type();
    AccountPtr companion;
    for (const AccountPtr &a : store->accounts())
        if (a->name() == QStringLiteral("Companion Server"))
            companion = a;
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->server(), server.baseUrl());

    // 3. "Request Demo Account...": the password arrives in the mailbox.
    vc.onRequestDemo();
    auto *request = vc.panelAs<RequestDemoView>(VC::RequestDemo);
    ASSERT_TRUE(request);
    request->firstTextField()->setText(QStringLiteral("Jane"));
    request->lastTextField()->setText(QStringLiteral("Doe"));
    request->emailTextField()->setText(QStringLiteral("jane.doe@example.org"));
    request->companyTextField()->setText(QStringLiteral("General Hospital"));
    grab(vc, "flow-4-request-demo.png");
    request->sendButton()->click();
    ASSERT_TRUE(waitFor([&] { return vc.alertShown(); }));
    EXPECT_EQ(vc.alertController()->type(), 111);
    EXPECT_FALSE(vc.isOpen(VC::RequestDemo));
    grab(vc, "flow-5-demo-requested.png");
    const AccountPtr demo = store->getAccountForID(ids::DemoAccount);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->server(), QStringLiteral("http://localhost:") + port);
    EXPECT_EQ(demo->username(), QStringLiteral("jane.doe@example.org"));
    QString password;
    for (QDirIterator it(options.mailbox, {QStringLiteral("*jane.doe@example.org*")}, QDir::Files); it.hasNext();) {
        const auto match = QRegularExpression(QStringLiteral("Password:\\s*(\\S+)")).match(QString::fromUtf8(readAll(it.next())));
        if (match.hasMatch())
            password = match.captured(1);
    }
    ASSERT_FALSE(password.isEmpty());

    // 4. The alert's demo button: the demo account with the focus on its password, which
    // the user types from the mail and saves.
    vc.onCloseAlert(111);
    accounts = vc.panelAs<AccountManagementView>(VC::AccountManagement);
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->accountId(), ids::DemoAccount);
    accounts->passwordField()->setText(password);
    grab(vc, "flow-6-demo-account.png");
    accounts->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return !vc.isOpen(VC::AccountManagement) || vc.alertShown(); }));
    ASSERT_FALSE(vc.alertShown()) << vc.alertController()->type();
    EXPECT_EQ(demo->password(), password);

    // 5. The demo account's patients button lists the demo patients.
    vc.onAccountManagement(ids::DemoAccount);
    accounts = vc.panelAs<AccountManagementView>(VC::AccountManagement);
    accounts->patientsButton()->click();
    ASSERT_TRUE(waitFor([&] { return vc.isOpen(VC::DemoPatients) || vc.alertShown(); }));
    ASSERT_FALSE(vc.alertShown()) << vc.alertController()->type();
    auto *patients = vc.panelAs<DemoPatientsView>(VC::DemoPatients);
    ASSERT_GT(patients->table()->rowCount(), 0);
    grab(vc, "flow-7-demo-patients.png");

    // 6. Choosing a patient searches the demo account for the given name.
    const QString name = patients->table()->item(0, 0)->text();
    patients->selectRow(0);
    EXPECT_FALSE(vc.isOpen(VC::DemoPatients));
    EXPECT_FALSE(vc.isOpen(VC::AccountManagement));
    EXPECT_EQ(Settings::user(keys::LastSearch), name.section(QStringLiteral(", "), 1));
    if (!qEnvironmentVariableIsEmpty("LUMORA_FLOW_SCREENSHOTS")) {
        waitFor([] { return false; }, 2000);   // only for the picture: let the search answer draw
        grab(vc, "flow-8-demo-search.png");
    }

    // Neither password is anywhere in clear.
    ASSERT_TRUE(store->save());
    for (const QString &path : {RecordStore::defaultPath(), Settings::path(Settings::File::User),
                                Settings::path(Settings::File::Filter), Paths::libraryDir() + QStringLiteral("/Lumora.log")}) {
        const QByteArray bytes = readAll(path);
        EXPECT_FALSE(bytes.contains("Flow-Pass-41")) << path.toStdString();
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << path.toStdString();
    }
    server.stop();
}
