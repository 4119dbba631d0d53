#include "StandIns.h"
#include "TestSupport.h"

#include "accounts/VantiroAlertView.h"
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/NavigationStack.h"
#include "app/SplashScreenView.h"
#include "platform/ActivityIndicator.h"
#include "platform/Log.h"
#include "platform/Settings.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::test;
using VC = LumoraViewController;

namespace {

// A stand-in for the panel of `code`, with the role the main controller reaches it through.
StandIn *makeStandIn(int code, const QVariant &arg)
{
    // For example, code 8 gives "panel8".
    const QString name = QStringLiteral("panel%1").arg(code);
    // These four codes get fakes that play the role the controller reaches them through; the
    // controller refuses panels without it, and every other code takes a plain StandIn.
    switch (code) {
    case VC::Stack: return new FakeStack(name, arg);
    case VC::AccountManagement: return new FakeAccountPanel(name, arg);
    case VC::StorageManagement: return new FakeStoragePanel(name, arg);
    case VC::GettingStarted: return new FakeGettingStarted(name, arg);
    default: return new StandIn(name, arg);
    }
}

// A main controller whose timers wait for the test, with stand-ins for every panel, for the
// record sources panel at the master root and for the detail panel.
struct Shell {
    // Declared before `vc` so it exists when vc's initializer hands it over; vc owns it, and this
    // pointer stays usable while vc lives.
    ManualAnimator *animator = new ManualAnimator;
    VC vc{nullptr, std::unique_ptr<ShellAnimator>(animator)};
    // Most recent panel made for each code; QPointer turns null once that panel is deleted.
    std::map<int, QPointer<StandIn>> last;
    // Set by the master root factory when the controller builds its split container.
    QPointer<FakeSources> sources;
    QPointer<FakeDetail> detail;
    // Opening count for each panel code, indexed directly by code 1 to 15, so slot 0 stays unused.
    int opened[16] = {};

    // Unless told it is the very first start, the welcome panel has been seen before.
    explicit Shell(bool firstStart = false)
    {
        // Seeds "firstRun" only when absent, so a value already stored is never overwritten.
        if (!firstStart) {
            QSettings defaults(VC::userDefaultsPath(), QSettings::IniFormat);
            if (!defaults.contains("firstRun"))
                defaults.setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
        }
        // Makes the fake record sources panel the master root and pushes the fake detail panel to
        // the detail side.
        vc.setMasterRootFactory([this](MasterDetailSplitController &split) {
            sources = new FakeSources(QStringLiteral("PatientSearchMasterController"));
            detail = new FakeDetail(QStringLiteral("SeriesView"));
            split.pushToDetailController(detail);
            return sources.data();
        });
        // Splash is skipped: the controller shows its own splash, reached through
        // splashController().
        for (int code = 1; code <= 15; ++code) {
            if (code == VC::Splash)
                continue;
            // Each factory counts the opening, keeps the panel in `last` and hands the panel to
            // the controller.
            vc.registerPanel(code, [this, code](const QVariant &arg) {
                ++opened[code];
                StandIn *p = makeStandIn(code, arg);
                last[code] = p;
                return p;
            });
        }
    }
    // Start-up through to the home screen.
    void startHome()
    {
        // The three calls must come in this order, since each runs only what the previous step
        // queued; afterwards the view is Home, or the welcome panel on a first start.
        vc.show();
        animator->finishPending();  // splash timer
        animator->finishPending();  // fade out -> finishedFading
        animator->finishPending();  // fades in
    }
    // Null when the panel is not open or is not a StandIn.
    StandIn *stand(int code) const { return qobject_cast<StandIn *>(vc.panel(code)); }
};

// Full-window size the tests expect in portrait.
QSize portrait() { return {768, 1004}; }
// Full-window size the tests expect in landscape; it is not portrait's width and height swapped.
QSize landscape() { return {1024, 754}; }

}

// Only the 2000 ms splash timer is pending at first; its end queues the 750 ms fade-out, whose end
// switches to Home and drops the splash, and only then are the fade-ins queued.
TEST(Startup, SplashThenHomeWithTimedFades)
{
    Shell s;
    QSignalSpy views(&s.vc, &VC::currentViewChanged);
    s.vc.show();
    EXPECT_EQ(s.vc.currentView(), VC::Splash);
    ASSERT_TRUE(s.vc.splashController());
    EXPECT_TRUE(s.vc.splashController()->activityIndicator()->isVisible());
    EXPECT_TRUE(s.vc.splashController()->activityIndicator()->isAnimating());
    ASSERT_TRUE(s.vc.accountsController());
    EXPECT_FALSE(s.vc.accountsController()->isVisible()) << "the home screen waits behind the splash";

    EXPECT_EQ(s.animator->finishPending(), QStringList{"timer 2000"});
    EXPECT_EQ(s.vc.currentView(), VC::Splash) << "the splash stays until the fade ends";
    EXPECT_EQ(s.animator->finishPending(), QStringList{"fade mainView 1>0 750"});

    EXPECT_EQ(s.vc.currentView(), VC::Home);
    EXPECT_TRUE(s.vc.accountsController()->isVisible());
    EXPECT_EQ(s.vc.splashController(), nullptr);
    const QStringList fadesIn = s.animator->finishPending();
    EXPECT_TRUE(fadesIn.contains("fade MasterDetailSplitController 0>1 750")) << fadesIn.join(';').toStdString();
    EXPECT_TRUE(fadesIn.contains("fade mainView 0>1 750")) << fadesIn.join(';').toStdString();
    // The only view change in the whole start-up is Splash to Home.
    EXPECT_EQ(views.count(), 1);
}

// The first Shell lives in its own block, so it is destroyed before the second starts; "firstRun"
// written by the first start is what keeps the welcome panel from the second, while the download
// queue resumes at both starts.
TEST(Startup, FirstRunRecordedOnceAndWelcomeShownOnlyOnFirstStart)
{
    int resumed = 0;
    {
        Log::Capture log;
        Shell first(true);
        first.vc.downloadHooks().resumeDownload = [&] { ++resumed; };
        first.startHome();
        EXPECT_EQ(first.opened[VC::FirstTime], 1);
        EXPECT_EQ(first.vc.currentView(), VC::FirstTime);
        EXPECT_TRUE(log.contains("First time the app is loading..."));
        QSettings defaults(VC::userDefaultsPath(), QSettings::IniFormat);
        EXPECT_TRUE(defaults.value("firstRun").toDateTime().isValid());
    }
    Log::Capture log;
    Shell second(true);
    second.vc.downloadHooks().resumeDownload = [&] { ++resumed; };
    second.startHome();
    EXPECT_EQ(second.opened[VC::FirstTime], 0);
    EXPECT_EQ(second.vc.currentView(), VC::Home);
    EXPECT_FALSE(log.contains("First time the app is loading..."));
    EXPECT_EQ(resumed, 2) << "the queue resumes at every start";
}

// The window, the split container, an open panel and the alert all follow each rotation to the
// full size of the new orientation.
TEST(Orientation, PanelsAreFullScreenForEachOrientation)
{
    Shell s;
    s.startHome();
    s.vc.onAccountManagement("acc-1");
    s.vc.showAlert(101);
    for (QWidget *w : {static_cast<QWidget *>(&s.vc), static_cast<QWidget *>(s.vc.accountsController()),
                       s.vc.panel(VC::AccountManagement), static_cast<QWidget *>(s.vc.alertController())})
        EXPECT_EQ(w->size(), portrait()) << w->objectName().toStdString();

    s.vc.rotate();
    EXPECT_EQ(s.vc.orientation(), Orientation::Landscape);
    for (QWidget *w : {static_cast<QWidget *>(&s.vc), static_cast<QWidget *>(s.vc.accountsController()),
                       s.vc.panel(VC::AccountManagement), static_cast<QWidget *>(s.vc.alertController())})
        EXPECT_EQ(w->size(), landscape()) << w->objectName().toStdString();

    // A panel opened in landscape is made for landscape.
    s.vc.onFilters();
    EXPECT_EQ(s.vc.panel(VC::Filters)->size(), landscape());
    // A panel made while in landscape is told its orientation when made, not only at the next
    // rotation.
    EXPECT_TRUE(s.stand(VC::Filters)->calls.contains("setOrientation:L"));
    s.vc.rotate();
    EXPECT_EQ(s.vc.panel(VC::Filters)->size(), portrait());
}

// The window at any size: every panel fills it, and the rotation events go out once each
// time the shape flips, never for a resize that keeps it.
TEST(Orientation, WindowResizesReachEveryPanelAndFlipsTurnThemOnce)
{
    // The header and the stack viewer are both open; each step clears their calls, resizes the
    // window and lets the resize be handled before checking.
    Shell s;
    s.startHome();
    s.vc.onSeries("series-1");
    s.vc.onDicomHeaderView();
    StandIn *header = s.stand(VC::DicomHeader);
    StandIn *stack = s.stand(VC::Stack);
    QSignalSpy turns(&s.vc, &VC::orientationChanged);
    const struct {
        QSize size;
        Orientation orientation;
        QStringList events; // what each open panel hears
    } steps[] = {
        {{1920, 1080}, Orientation::Landscape, {"willRotate:L", "didRotate:L"}},
        {{1920, 1040}, Orientation::Landscape, {}},
        {{1366, 768}, Orientation::Landscape, {}},
        {{800, 1280}, Orientation::Portrait, {"willRotate:P", "didRotate:P"}},
        {{300, 200}, Orientation::Landscape, {"willRotate:L", "didRotate:L"}}, // held at the minimum
    };
    int expectedTurns = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.size.width());
        header->calls.clear();
        stack->calls.clear();
        s.vc.resize(step.size);
        QCoreApplication::processEvents();
        // A size below the minimum is raised to it, as in the last step.
        const QSize size = step.size.expandedTo(VC::kMinimumSize);
        EXPECT_EQ(s.vc.size(), size);
        EXPECT_EQ(s.vc.orientation(), step.orientation);
        for (StandIn *p : {header, stack}) {
            EXPECT_EQ(p->calls, step.events) << p->objectName().toStdString();
            EXPECT_EQ(p->geometry(), QRect(QPoint(), size));
        }
        EXPECT_EQ(s.vc.accountsController()->size(), size);
        // Only steps that flip the shape emit a turn; after the five steps the count is 3.
        expectedTurns += step.events.isEmpty() ? 0 : 1;
        EXPECT_EQ(turns.count(), expectedTurns);
    }
    // Ctrl+R turns a desktop-sized window on its side, the tablet's sizes into each other.
    s.vc.resize(1366, 768);
    s.vc.rotate();
    EXPECT_EQ(s.vc.size(), QSize(768, 1366));
    s.vc.resize(portrait());
    s.vc.rotate();
    EXPECT_EQ(s.vc.size(), landscape());
}

// Files opened on a first start come first; the welcome waits for the next ordinary start.
TEST(Startup, FilesOpenedOnAFirstStartPutTheWelcomeOff)
{
    {
        Shell first(true);
        // Called before start-up: the welcome panel does not open and "firstRun" is not written,
        // so the next first start still shows it once.
        first.vc.deferFirstRun();
        first.startHome();
        EXPECT_EQ(first.opened[VC::FirstTime], 0);
        EXPECT_FALSE(QSettings(VC::userDefaultsPath(), QSettings::IniFormat).contains("firstRun"));
    }
    Shell second(true);
    second.startHome();
    EXPECT_EQ(second.opened[VC::FirstTime], 1);
}

// With the header open over the stack viewer, a rotation reaches both panels, the split container
// and, through the split container, the record sources panel.
TEST(Orientation, RotationWithHeaderOverStackReachesHeaderStackAndSplit)
{
    Shell s;
    s.startHome();
    s.vc.onSeries("series-1");
    s.vc.onDicomHeaderView();
    ASSERT_EQ(s.vc.currentView(), VC::DicomHeader);
    StandIn *header = s.stand(VC::DicomHeader);
    StandIn *stack = s.stand(VC::Stack);
    header->calls.clear();
    stack->calls.clear();
    s.sources->calls.clear();

    // Calls are cleared first so only the rotation's own events are compared.
    s.vc.setOrientation(Orientation::Landscape);
    for (StandIn *p : {header, stack}) {
        EXPECT_EQ(p->calls, (QStringList{"willRotate:L", "didRotate:L"})) << p->objectName().toStdString();
        EXPECT_EQ(p->size(), landscape());
    }
    EXPECT_EQ(s.vc.accountsController()->size(), landscape());
    // The split container forwards the rotation to the record sources panel.
    EXPECT_EQ(s.sources->calls, (QStringList{"willRotate:L", "didRotate:L"}));
    EXPECT_TRUE(stack->calls.size() == 2);
}

TEST(Routing, ClosingReturnsToTheRightView)
{
    struct Case {
        const char *name;
        std::function<void(VC &)> open;
        std::function<void(VC &)> close;
        int openCode;
        int closedCode;
    };
    // Each case opens a panel, checks the view, closes it and checks the view it returns to.
    const Case cases[] = {
        {"header over stack returns to the stack", [](VC &v) { v.onSeries("s"); v.onDicomHeaderView(); },
         [](VC &v) { v.onCloseDicomHeader(); }, VC::DicomHeader, VC::Stack},
        {"report from the series list returns home", [](VC &v) { v.onRadiologyReport("study"); },
         [](VC &v) { v.onCloseRadiologyReport(); }, VC::RadiologyReport, VC::Home},
        {"report from the stack viewer returns to it", [](VC &v) { v.onSeries("s"); v.onRadiologyReport("study"); },
         [](VC &v) { v.onCloseRadiologyReport(); }, VC::RadiologyReport, VC::Stack},
        {"demo patients return to account management",
         [](VC &v) { v.onAccountManagement("Demo Account"); v.showDemoPatients({QStringLiteral("DOE, JANE")}); },
         [](VC &v) { v.onCloseDemoPatients(); }, VC::DemoPatients, VC::AccountManagement},
        {"download manager", [](VC &v) { v.showDownloadManager(); }, [](VC &v) { v.onCloseDM(); }, VC::DownloadManager,
         VC::Home},
        {"storage", [](VC &v) { v.onStorageManagement(); }, [](VC &v) { v.onCloseStorageManagement(); },
         VC::StorageManagement, VC::Home},
        {"filters", [](VC &v) { v.onFilters(); }, [](VC &v) { v.onApplyFilters(); }, VC::Filters, VC::Home},
        {"getting started", [](VC &v) { v.onGettingStarted(); }, [](VC &v) { v.onOkGettingStarted(); },
         VC::GettingStarted, VC::Home},
        {"grid back", [](VC &v) { v.onGridView("s"); }, [](VC &v) { v.onGridViewBack(); }, VC::Grid, VC::Home},
    };
    for (const Case &c : cases) {
        // A fresh Shell per case, so no panel or view carries over from an earlier case.
        Shell s;
        s.startHome();
        c.open(s.vc);
        EXPECT_EQ(s.vc.currentView(), c.openCode) << c.name;
        EXPECT_TRUE(s.vc.isOpen(c.openCode)) << c.name;
        c.close(s.vc);
        EXPECT_EQ(s.vc.currentView(), c.closedCode) << c.name;
        EXPECT_FALSE(s.vc.isOpen(c.openCode)) << c.name << ": a closed panel is dropped";
    }
}

// Viewers take the place of the split container and of each other: the split container comes back
// only when the stack viewer's Back leads Home.
TEST(Routing, ViewersReplaceTheSplitContainerAndEachOther)
{
    Shell s;
    s.startHome();
    MasterDetailSplitController *split = s.vc.accountsController();
    s.vc.onSeries("series-9");
    EXPECT_EQ(s.stand(VC::Stack)->argument().toString(), "series-9");
    EXPECT_FALSE(split->isVisible());

    QPointer<QWidget> stack = s.vc.panel(VC::Stack);
    s.vc.onStackViewSeeAll("series-9");
    EXPECT_EQ(s.vc.currentView(), VC::Grid);
    EXPECT_FALSE(s.vc.isOpen(VC::Stack));
    EXPECT_FALSE(split->isVisible()) << "the split container stays off screen between viewers";
    // Deletion is observed through the QPointer turning null within 2 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack.isNull(); }, 2000)) << "the dropped viewer is deleted";

    s.vc.onThumbImageView("series-9", 7);
    EXPECT_EQ(s.vc.currentView(), VC::Stack);
    EXPECT_FALSE(s.vc.isOpen(VC::Grid));
    // The image index reaches the new stack viewer as a makeIndex call.
    EXPECT_TRUE(s.stand(VC::Stack)->calls.contains("makeIndex:7"));

    s.vc.onStackViewBack();
    EXPECT_EQ(s.vc.currentView(), VC::Home);
    EXPECT_TRUE(split->isVisible());
}

TEST(Routing, SeriesBeingDownloadedShowsAlert103InsteadOfTheViewer)
{
    Shell s;
    s.startHome();
    // Only the id "busy" counts as being downloaded.
    s.vc.downloadHooks().isSeriesBeingDownloaded = [](const QString &id) { return id == "busy"; };
    s.vc.onSeries("busy");
    EXPECT_FALSE(s.vc.isOpen(VC::Stack));
    ASSERT_TRUE(s.vc.alertController());
    EXPECT_EQ(s.vc.alertController()->type(), 103);
    EXPECT_EQ(s.vc.currentView(), VC::Home);
    s.vc.closeAlert();
    // "free" is not being downloaded, so after the alert closes the grid opens normally.
    s.vc.onGridView("free");
    EXPECT_TRUE(s.vc.isOpen(VC::Grid));
}

// About and Support are opened and closed in turn through member-function pointers; opening flips
// right and closing flips left, each taking 750 ms, and the split container is hidden while either
// panel shows.
TEST(Routing, AboutAndSupportFlipInAndOut)
{
    Shell s;
    s.startHome();
    // Cleared after start-up so only the flips are compared below.
    s.animator->history.clear();
    MasterDetailSplitController *split = s.vc.accountsController();
    for (auto [open, close, code] : {std::tuple{&VC::onAboutLogin, &VC::onCloseAbout, int(VC::About)},
                                     std::tuple{&VC::onContactSupport, &VC::onCloseContactSupport, int(VC::Support)}}) {
        (s.vc.*open)();
        EXPECT_EQ(s.vc.currentView(), code);
        s.animator->finishPending();
        EXPECT_FALSE(split->isVisible()) << "hidden while the panel is shown";
        EXPECT_TRUE(s.vc.panel(code)->isVisible());
        (s.vc.*close)();
        EXPECT_EQ(s.vc.currentView(), VC::Home);
        EXPECT_FALSE(s.vc.isOpen(code));
        s.animator->finishPending();
        EXPECT_TRUE(split->isVisible());
    }
    EXPECT_EQ(s.animator->history,
              (QStringList{"flip right 750", "flip left 750", "flip right 750", "flip left 750"}));
}

// The last search is the part after the comma, without the leading blank, or the whole name when
// there is no comma: "SMITH, ANN MARIE" gives "ANN MARIE".
TEST(Routing, SelectedDemoPatientSearchesForTheFirstName)
{
    struct Case {
        const char *name;
        const char *lastSearch;
    };
    const Case cases[] = {
        {"DOE, JANE", "JANE"},
        {"DOE,JANE", "JANE"},          // no blank after the comma
        {"SMITH, ANN MARIE", "ANN MARIE"},
        {"CHER", "CHER"},              // no comma: the whole name
    };
    for (const Case &c : cases) {
        Shell s;
        s.startHome();
        s.vc.onAccountManagement("Demo Account");
        s.vc.showDemoPatients({});
        s.vc.onSelectedPatient(c.name);
        EXPECT_EQ(s.vc.currentView(), VC::Home);
        EXPECT_FALSE(s.vc.isOpen(VC::DemoPatients));
        EXPECT_FALSE(s.vc.isOpen(VC::AccountManagement));
        EXPECT_EQ(Settings::user(keys::LastSearch), c.lastSearch) << c.name;
        EXPECT_EQ(s.sources->calls.count("clickDemoAccountSource"), 1);
    }
}

// Cancelling account management refreshes nothing, while closing account management and closing
// the demo request each refresh the sources once, two in total.
TEST(Routing, ClosingAccountPanelsRefreshesTheSources)
{
    Shell s;
    s.startHome();
    s.vc.onAccountManagement("NEW-new-NEW");
    EXPECT_EQ(s.stand(VC::AccountManagement)->argument().toString(), "NEW-new-NEW");
    s.vc.onCancelAccountManagement();
    EXPECT_EQ(s.sources->calls.count("refreshAccounts"), 0) << "cancel saves nothing and refreshes nothing";
    s.vc.onAccountManagement("acc");
    s.vc.closeAccountManagement();
    s.vc.onRequestDemo();
    s.vc.closeRequestDemo();
    EXPECT_EQ(s.sources->calls.count("refreshAccounts"), 2);
    EXPECT_EQ(s.vc.currentView(), VC::Home);
}

// The welcome panel's Add Account opens account management for a new account and closes the
// welcome panel; the getting-started panel's demo button opens the demo request in its place.
TEST(Routing, WelcomePanelButtonsLeadOn)
{
    Shell s(true);
    s.startHome();
    ASSERT_TRUE(s.vc.isOpen(VC::FirstTime));
    s.vc.onAddAccount();
    EXPECT_FALSE(s.vc.isOpen(VC::FirstTime));
    EXPECT_EQ(s.vc.currentView(), VC::AccountManagement);
    EXPECT_EQ(s.stand(VC::AccountManagement)->argument().toString(), "NEW-new-NEW");

    s.vc.onCancelAccountManagement();
    s.vc.onGettingStarted();
    s.vc.onDemoGettingStarted();
    EXPECT_FALSE(s.vc.isOpen(VC::GettingStarted));
    EXPECT_EQ(s.vc.currentView(), VC::RequestDemo);
}

// No panel is registered and the controller was never shown, so the view stays Splash and the log
// names the view code that had no factory.
TEST(Routing, UnregisteredPanelOpensNothing)
{
    VC vc(nullptr, std::make_unique<ManualAnimator>());
    Log::Capture log;
    vc.onStorageManagement();
    EXPECT_FALSE(vc.isOpen(VC::StorageManagement));
    EXPECT_EQ(vc.currentView(), VC::Splash);
    EXPECT_TRUE(log.contains("No panel for view 8"));
}

// Each case runs one action, then compares the role calls received by the detail panel and by a
// record list pushed onto the master side, in order.
TEST(Routing, HomeListsAreToldThroughTheirRoles)
{
    struct Case {
        const char *name;
        std::function<void(VC &)> act;
        QStringList detail;  // role calls the detail panel receives
        QStringList list;    // role calls the record list on the master side receives
    };
    const Case cases[] = {
        {"filters closed", [](VC &v) { v.onFilters(); v.onCloseFilters(); }, {"changeFilterStatus"}, {}},
        {"filters applied", [](VC &v) { v.onFilters(); v.onApplyFilters(); }, {"changeFilterStatus"}, {"onReload"}},
        {"back from the stack viewer", [](VC &v) { v.onSeries("s"); v.onStackViewBack(); }, {"refreshTable"},
         {"updateTableView"}},
        {"download manager closed", [](VC &v) { v.showDownloadManager(); v.onCloseDM(); }, {"refreshTable"},
         {"updateTableView"}},
        {"welcome panel's OK", [](VC &v) { v.showGettingStarted(); v.onCloseGettingStarted(); }, {},
         {"handleSearchForTerm:sample", "setTextInSearchBar:sample"}},
        {"account deleted", [](VC &v) { v.onAccountManagement("a"); v.showAlert(107); v.onAlertYes(107); },
         {"clearTable"}, {}},
        {"all data deleted", [](VC &v) { v.onStorageManagement(); v.showAlert(108); v.onAlertYes(108); },
         {"clearTable"}, {}},
    };
    // Orientation and viewWill… calls are dropped from both lists, so only role calls are
    // compared.
    const QRegularExpression events("^(setOrientation|willRotate|didRotate|viewWill)");
    for (const Case &c : cases) {
        Shell s;
        s.startHome();
        auto *list = new FakeRecordList(QStringLiteral("RecordsView"));
        s.vc.accountsController()->pushToMasterController(list);
        // The detail panel exists once startHome has built the split container.
        ASSERT_TRUE(s.detail);
        s.detail->calls.clear();
        c.act(s.vc);
        QStringList detailCalls = s.detail->calls;
        detailCalls.removeIf([&](const QString &call) { return events.match(call).hasMatch(); });
        QStringList listCalls = list->calls;
        listCalls.removeIf([&](const QString &call) { return events.match(call).hasMatch(); });
        EXPECT_EQ(detailCalls, c.detail) << c.name;
        EXPECT_EQ(listCalls, c.list) << c.name;
    }
}

// Pushing a record list leaves it over the sources, so the demo patient's source click is not
// sent, yet the route still ends at Home.
TEST(Routing, DemoPatientReachesTheSourcesOnlyWhenTheyAreOnScreen)
{
    Shell s;
    s.startHome();
    s.vc.accountsController()->pushToMasterController(new FakeRecordList(QStringLiteral("RecordsView")));
    s.vc.onAccountManagement("Demo Account");
    s.vc.showDemoPatients({});
    s.vc.onSelectedPatient("DOE, JANE");
    EXPECT_EQ(s.sources->calls.count("clickDemoAccountSource"), 0) << "a record list lies over the sources";
    EXPECT_EQ(s.vc.currentView(), VC::Home);
}

TEST(Registry, PanelWithoutItsRoleIsRefused)
{
    // Slots named like the operations no longer make a panel: the role does.
    for (int code : {int(VC::Stack), int(VC::AccountManagement), int(VC::StorageManagement), int(VC::GettingStarted)}) {
        VC vc(nullptr, std::make_unique<ManualAnimator>());
        QPointer<SlotsOnly> made;
        // `made` keeps a guarded pointer to the refused panel, so its deletion can be seen.
        vc.registerPanel(code, [&](const QVariant &) { return (made = new SlotsOnly("old")).data(); });
        Log::Capture log;
        EXPECT_EQ(vc.openPanel(code), nullptr) << code;
        EXPECT_FALSE(vc.isOpen(code)) << code;
        EXPECT_TRUE(made.isNull()) << code << ": the refused panel is dropped";
        EXPECT_TRUE(log.contains(QStringLiteral("Panel for view %1 does not play its role").arg(code))) << code;
    }
    // Views the controller sends nothing to take any panel.
    VC vc(nullptr, std::make_unique<ManualAnimator>());
    // A plain QWidget is accepted for Filters.
    vc.registerPanel(VC::Filters, [](const QVariant &) { return new QWidget; });
    EXPECT_TRUE(vc.openPanel(VC::Filters));
}

// panelRole for a view returns that panel's role, or null when the panel is not open; panelAs with
// the wrong role also gives null.
TEST(Registry, RolesAreLookedUpByTheirView)
{
    Shell s;
    s.startHome();
    EXPECT_EQ(s.vc.panelRole<VC::AccountManagement>(), nullptr) << "not open";
    s.vc.onAccountManagement("acc");
    AccountPanelRole *accounts = s.vc.panelRole<VC::AccountManagement>();
    ASSERT_TRUE(accounts);
    // The role and the panel widget are the same object.
    EXPECT_EQ(dynamic_cast<QWidget *>(accounts), s.vc.panel(VC::AccountManagement));
    EXPECT_EQ(s.vc.panelAs<AccountPanelRole>(VC::AccountManagement), accounts);
    EXPECT_EQ(s.vc.panelAs<StackRole>(VC::AccountManagement), nullptr);
}

// Only one alert shows at a time: a request made while one shows is dropped, not queued, and the
// next request after closing is honoured.
TEST(Alerts, OneAtATimeAndLaterRequestsDropped)
{
    Shell s;
    s.startHome();
    s.vc.showAlert(106);
    VantiroAlertView *first = s.vc.alertController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(s.vc.alertShown());
    s.vc.showAlert(100);
    EXPECT_EQ(s.vc.alertController(), first);
    EXPECT_EQ(first->type(), 106);
    EXPECT_EQ(s.vc.mainView()->findChildren<VantiroAlertView *>().size(), 1);
    EXPECT_EQ(first->size(), portrait());

    // A panel opened under a shown alert does not cover it.
    s.vc.onFilters();
    // The shown alert stays the last child of the main view, above the panel opened after it.
    EXPECT_EQ(s.vc.mainView()->children().last(), first);

    s.vc.closeAlert();
    EXPECT_FALSE(s.vc.alertShown());
    s.vc.showAlert(100);
    ASSERT_TRUE(s.vc.alertController());
    EXPECT_EQ(s.vc.alertController()->type(), 100);
}

// No on 112 closes the demo request when it is open, otherwise account management, which also
// refreshes the sources; No on another code only closes the alert.
TEST(Alerts, NoOn112ClosesDemoRequestElseAccountManagement)
{
    {
        Shell s;
        s.startHome();
        s.vc.onAccountManagement("Demo Account");
        s.vc.showAlert(112);
        s.vc.alertController()->noButton()->click();
        EXPECT_FALSE(s.vc.alertShown());
        EXPECT_FALSE(s.vc.isOpen(VC::AccountManagement));
        EXPECT_TRUE(s.stand(VC::AccountManagement) == nullptr);
        EXPECT_EQ(s.vc.currentView(), VC::Home);
        EXPECT_EQ(s.sources->calls.count("refreshAccounts"), 1);
    }
    {
        Shell s;
        s.startHome();
        s.vc.onAccountManagement("Demo Account");
        s.vc.onRequestDemo();
        s.vc.showAlert(112);
        s.vc.alertController()->noButton()->click();
        EXPECT_FALSE(s.vc.isOpen(VC::RequestDemo));
        EXPECT_TRUE(s.vc.isOpen(VC::AccountManagement)) << "only the demo request closes";
    }
    {
        // No on another question only closes the alert.
        Shell s;
        s.startHome();
        s.vc.onAccountManagement("acc");
        s.vc.showAlert(107);
        s.vc.alertController()->noButton()->click();
        EXPECT_FALSE(s.vc.alertShown());
        EXPECT_TRUE(s.vc.isOpen(VC::AccountManagement));
    }
}

TEST(Alerts, YesRunsTheActionOfItsTag)
{
    // Each case opens `panelCode` directly, raises the alert and presses Yes, expecting the alert
    // closed and the action's call on that panel.
    struct Case {
        int code;
        int panelCode;          // panel open beforehand (0: none)
        const char *expected;   // call the panel receives
    };
    const Case cases[] = {
        {107, VC::AccountManagement, "deleteAccount"},
        {112, VC::AccountManagement, "overrideAccount"},
        {113, VC::GettingStarted, "installSampleData"},
        {108, VC::StorageManagement, "deleteAll"},
    };
    for (const Case &c : cases) {
        Shell s;
        s.startHome();
        s.vc.openPanel(c.panelCode);
        s.vc.showAlert(c.code);
        s.vc.alertController()->yesButton()->click();
        EXPECT_FALSE(s.vc.alertShown()) << c.code;
        EXPECT_TRUE(s.stand(c.panelCode)->calls.contains(c.expected)) << c.code;
    }
    // 113 also turns the panel's buttons off while it installs.
    Shell s;
    s.startHome();
    s.vc.onGettingStarted();
    s.vc.showAlert(113);
    s.vc.alertController()->yesButton()->click();
    // Buttons are turned off before the install begins; the order of the two calls is checked.
    QStringList calls = s.stand(VC::GettingStarted)->calls.filter(QRegularExpression("enableButtons|install"));
    EXPECT_EQ(calls, (QStringList{"enableButtons:0", "installSampleData"}));

    // 106 resumes the queue through the download engine.
    int resumed = 0;
    s.vc.downloadHooks().onResumeDownload = [&] { ++resumed; };
    s.vc.showAlert(106);
    s.vc.alertController()->yesButton()->click();
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(s.vc.alertShown());

    // 112 without the account panel changes nothing but closes the alert.
    s.vc.showAlert(112);
    s.vc.alertController()->yesButton()->click();
    EXPECT_FALSE(s.vc.alertShown());
}

// Alerts with a single answer close themselves and then open the panel their button leads to, or
// only close when there is none.
TEST(Alerts, SingleAnswerButtonsOpenTheNextPanel)
{
    Shell s;
    s.startHome();
    s.vc.showAlert(111);
    s.vc.alertController()->demoButton()->click();
    EXPECT_FALSE(s.vc.alertShown());
    ASSERT_TRUE(s.vc.isOpen(VC::AccountManagement));
    EXPECT_EQ(s.stand(VC::AccountManagement)->argument().toString(), "Demo Account");
    EXPECT_TRUE(s.stand(VC::AccountManagement)->calls.contains("focusOnPasswordField"));

    s.vc.onCancelAccountManagement();
    s.vc.showAlert(115);
    s.vc.alertController()->requestDemoButton()->click();
    EXPECT_EQ(s.vc.currentView(), VC::RequestDemo);

    s.vc.onCancelRequest();
    s.vc.showAlert(115);
    s.vc.alertController()->demoFailedButton()->click();
    EXPECT_FALSE(s.vc.alertShown());
    EXPECT_EQ(s.vc.currentView(), VC::Home);

    s.vc.showAlert(102);
    s.vc.alertController()->okButton()->click();
    EXPECT_FALSE(s.vc.alertShown());
    EXPECT_EQ(s.vc.currentView(), VC::Home);
}

// Values that are empty or start with "Error" are dropped: "Error" and "Error: no value" go, while
// "no Error here" stays; keys come back in QVariantMap's sorted order.
TEST(Shell, CleanDicomDictDropsEmptyAndErrorValues)
{
    const QVariantMap in{{"PatientName", "DOE^JANE"}, {"Rows", "512"},         {"Empty", ""},
                         {"Bad", "Error: no value"}, {"Late", "no Error here"}, {"Errors", "Error"}};
    const QVariantMap out = VC::cleanDicomDict(in);
    EXPECT_EQ(out.keys(), (QStringList{"Late", "PatientName", "Rows"}));
}

TEST(Shell, HeaderPanelGetsTheStackViewersCleanedDictionary)
{
    Shell s;
    s.startHome();
    s.vc.onSeries("s");
    // The stack viewer's header map holds one value the cleaning drops.
    s.vc.panelAs<FakeStack>(VC::Stack)->header = QVariantMap{{"Rows", "512"}, {"Bad", "Error x"}};
    s.vc.onDicomHeaderView();
    // The stack viewer stops playing before the header opens.
    EXPECT_TRUE(s.stand(VC::Stack)->calls.contains("stopPlay"));
    EXPECT_EQ(s.stand(VC::DicomHeader)->argument().toMap(), (QVariantMap{{"Rows", "512"}}));
}

TEST(Shell, LowMemoryReachesTheDownloadEngine)
{
    Shell s;
    int dropped = 0;
    // No startHome is needed: the warning goes straight to the download hook.
    s.vc.downloadHooks().didReceiveMemoryWarning = [&] { ++dropped; };
    s.vc.didReceiveMemoryWarning();
    EXPECT_EQ(dropped, 1);
}

// The factory's panel becomes the master root, with a single blank as its title; a pushed list
// sits above it and is popped by Back, but the root is never popped.
TEST(SplitContainer, StepsReachTheRecordSourcesPanel)
{
    QPointer<FakeSources> root;
    MasterDetailSplitController split(nullptr, [&](MasterDetailSplitController &) {
        root = new FakeSources("PatientSearchMasterController");
        return root.data();
    });
    ASSERT_TRUE(root);
    EXPECT_EQ(split.masterRoot(), root);
    EXPECT_EQ(root->windowTitle(), " ");

    auto *list = new QWidget;
    split.pushToMasterController(list);
    EXPECT_EQ(split.masterViewController(), list);
    EXPECT_EQ(split.master()->count(), 2);

    RecordButton cell;
    cell.setSRecordId("study-4");
    split.onRecordCell(&cell);
    split.refreshMasterController();
    split.onRecordsViewBack();
    // The root's calls, in the order received, from the record cell, the refresh and the first
    // Back.
    EXPECT_EQ(root->calls, (QStringList{"clearSeriesView", "onRecordCell:study-4", "refreshAccounts", "clearNumRecords"}));
    EXPECT_EQ(split.master()->count(), 1);
    split.onRecordsViewBack();
    EXPECT_EQ(split.master()->count(), 1) << "the root is never popped";

    auto *detail = new QWidget;
    split.pushToDetailController(detail);
    EXPECT_EQ(split.visibleViewController(), detail);
}

// With an empty factory the split container makes a placeholder root, and refreshing it does
// nothing.
TEST(SplitContainer, PlaceholderRootUntilTheSourcesPanelIsPluggedIn)
{
    MasterDetailSplitController split(nullptr, {});
    ASSERT_TRUE(split.masterRoot());
    EXPECT_EQ(split.masterRoot()->objectName(), "RecordSourcesPlaceholder");
    split.refreshMasterController();  // nothing to call, nothing breaks
}
