// Every panel fills any window: at the tablet's two sizes, a laptop, a desktop and a large
// monitor at scale 2, no child lies outside its panel, no two siblings overlap, no text is
// cut, and the stack viewer's canvas takes the room between its bars.
#include "FakeReachability.h"
#include "LayoutCheck.h"
#include "StandIns.h"
#include "TestSupport.h"

#include "accounts/SampleDataInstaller.h"
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/Panels.h"
#include "platform/AlertCodes.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "platform/Reachability.h"
#include "platform/Settings.h"
#include "store/RecordStore.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/CompareView.h"
#include "viewer/MprView.h"
#include "viewer/StackView.h"
#include "viewer/VantiroScrollView.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::expectGoodLayout;
using lumora::test::ManualAnimator;
using VC = LumoraViewController;

namespace {

// The name labels the test and appears in failure output together with the size in device pixels.
struct WindowSize {
    const char *name;
    QSize pixels; // device pixels, as the screen has them
};

// GoogleTest calls PrintTo to show the parameter in failure messages.
void PrintTo(const WindowSize &size, std::ostream *out)
{
    *out << size.name << " " << size.pixels.width() << "x" << size.pixels.height();
}

// The window in logical pixels at the scale the test process runs at (QT_SCALE_FACTOR).
QSize logical(QSize pixels)
{
    // For example, the large monitor's 2560x1440 at a ratio of 2 becomes 1280x720. At ratio 1 the
    // sizes pass through unchanged.
    const qreal ratio = qApp->devicePixelRatio();
    return (QSizeF(pixels) / ratio).toSize();
}

class LayoutTable : public ::testing::TestWithParam<WindowSize> {
protected:
    void SetUp() override
    {
        // Only the height is compared with the minimum. A window shorter than the minimum skips
        // the test rather than failing it.
        if (logical(GetParam().pixels).height() < VC::kMinimumSize.height())
            GTEST_SKIP() << "below the window's minimum size at this scale";
        reach = FakeReachability::install(Reachability::ReachableViaWiFi);
        ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
        Settings::write(Settings::File::User, {{keys::SelectedAccount, ids::LocalStorage}, {keys::LastSearch, "*"}});
        store = RecordStore::open(RecordStore::defaultPath());
        ASSERT_TRUE(store);
        SampleDataInstaller installer(*store);
        // Sample archive 1 is installed from the bundled resources, the same way the application
        // installs it.
        ASSERT_TRUE(installer.installArchive(Paths::resource(SampleDataInstaller::archiveName(1)), 1));
        // The loop keeps the last series in the store's order. That series is used for every
        // viewer panel below.
        for (const SeriesPtr &s : store->series())
            series = s;
        ASSERT_TRUE(series);
        series->owner()->setReport("IMPRESSION: no acute finding.");
        ASSERT_TRUE(store->save());
        // The temporary QSettings is destroyed at the end of the statement, which writes firstRun
        // before the controller is built.
        QSettings(VC::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
        animator = new ManualAnimator;
        vc = std::make_unique<VC>(store.get(), std::unique_ptr<ShellAnimator>(animator));
        registerAllPanels(*vc);
        // The window is sized before show, so the first layout already has the tested size.
        vc->resize(logical(GetParam().pixels));
        vc->show();
        for (int i = 0; i < 3; ++i)
            animator->finishPending(); // splash, fade out, fade in
    }
    void TearDown() override
    {
        vc.reset();
        Reachability::setBackend(nullptr);
    }

    // Lets pending layouts and first paints happen.
    static void settle() { QTest::qWait(0), QCoreApplication::processEvents(); }

    void check(QWidget *panel, const QString &name)
    {
        // A failed ASSERT here returns only from check, so the calling test goes on with the next
        // panel.
        ASSERT_TRUE(panel) << name.toStdString();
        settle();
        // Every panel must cover exactly the main view's rectangle.
        EXPECT_EQ(panel->geometry(), vc->mainView()->rect()) << name.toStdString() << " fills the window";
        expectGoodLayout(panel, name);
    }

    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<RecordStore> store;
    SeriesPtr series;
    ManualAnimator *animator = nullptr;
    std::unique_ptr<VC> vc;
};

TEST_P(LayoutTable, EveryPanelFitsTheWindow)
{
    ASSERT_EQ(vc->size(), logical(GetParam().pixels));
    // The records screen with the sample study's series on the right.
    MasterDetailSplitController *split = vc->accountsController();
    ASSERT_TRUE(split);
    // The detail side is filled with the sample study's series, so the records screen is checked
    // with content.
    split->detailRole()->loadLocalSeries(series->owner()->studyId());
    check(split, "records screen");

    const QVariantMap patient{{"PatientName", "SAMPLE, ROBERT"}, {"MRN", "MRN-1"}, {"Gender", "M"},
                              {"DOB", "01/02/1960"}, {"RecordCount", "2"}};
    const struct {
        int code;
        QVariant argument;
        const char *name;
    } panels[] = {
        {VC::Filters, {}, "filters"},
        {VC::AccountManagement, ids::NewAccount, "account management"},
        {VC::RequestDemo, {}, "demo request"},
        {VC::DemoPatients, QVariantList{patient}, "demo patients"},
        {VC::FirstTime, {}, "first run"},
        {VC::GettingStarted, {}, "getting started"},
        {VC::About, {}, "about"},
        {VC::Support, {}, "support"},
        {VC::DownloadManager, {}, "download manager"},
        {VC::StorageManagement, {}, "storage"},
        {VC::RadiologyReport, series->owner()->studyId(), "report"},
        {VC::Grid, series->seriesId(), "grid"},
    };
    for (const auto &p : panels) {
        SCOPED_TRACE(p.name);
        QWidget *panel = vc->openPanel(p.code, p.argument);
        animator->finishPending();
        check(panel, p.name);
        vc->closePanel(p.code);
        animator->finishPending();
    }

    // Only these two alerts are checked for layout.
    for (int code : {alert::NoInternet, alert::ResumeDownloads}) {
        vc->showAlert(code);
        check(vc->alertController(), QStringLiteral("alert %1").arg(code));
        vc->closeAlert();
    }
}

TEST_P(LayoutTable, TheStackViewerGivesTheCanvasTheRoomBetweenItsBars)
{
    auto *stack = qobject_cast<StackView *>(vc->openPanel(VC::Stack, series->seriesId()));
    ASSERT_TRUE(stack);
    check(stack, "stack viewer");
    const QWidget *canvas = stack->findChild<VantiroScrollView *>();
    ASSERT_TRUE(canvas);
    // The free area excludes both bars. For example, with 100 px of bars in a 1366x768 window it
    // is 1366 × 668 = 912,488, and the canvas needs at least 729,990.
    const int bars = stack->navBar()->height() + stack->toolBar()->height();
    const double free = double(stack->width()) * (stack->height() - bars);
    EXPECT_GE(canvas->width() * canvas->height(), 0.8 * free);
    // Every tool is on the bar or in its More menu, never lost.
    for (const char *name : {"rotateLeftButton", "rotateRightButton", "flipButton", "invertButton", "measureButton",
                             "exportButton", "previousButton", "playButton", "nextButton", "windowButton"}) {
        auto *button = stack->findChild<QAbstractButton *>(name);
        ASSERT_TRUE(button) << name;
        // A tool counts as kept if it is visible on the bar or listed in the bar's overflow.
        EXPECT_TRUE(button->isVisibleTo(stack) || stack->toolBar()->overflow().contains(button)) << name;
    }

    // The header panel opens with the stack viewer's current dictionary after cleanDicomDict.
    QWidget *header = vc->openPanel(VC::DicomHeader, vc->cleanDicomDict(stack->dicomDictionary()));
    check(header, "header");
}

TEST_P(LayoutTable, TheReformatPanelOpensFromTheStackViewerAndFitsTheWindow)
{
    auto *stack = qobject_cast<StackView *>(vc->openPanel(VC::Stack, series->seriesId()));
    ASSERT_TRUE(stack);
    settle();
    // The bar's MPR button, or the More menu's entry where the bar is short.
    ASSERT_TRUE(stack->mprButton());
    stack->mprButton()->click();
    auto *mpr = qobject_cast<MprView *>(vc->panel(VC::Mpr));
    ASSERT_TRUE(mpr);
    EXPECT_EQ(vc->currentView(), VC::Mpr);
    // The stack viewer stays open under the reformat panel, and back returns to it.
    EXPECT_TRUE(vc->isOpen(VC::Stack));
    check(mpr, "reformat, building");
    // Building may still be running after the click, so the test waits up to 30 seconds for
    // volumeReady.
    if (mpr->isBuilding()) {
        QSignalSpy ready(mpr, &MprView::volumeReady);
        ASSERT_TRUE(ready.wait(30000));
    }
    // Without a frame the panel's refusal text is printed as the reason.
    ASSERT_TRUE(mpr->frame()) << mpr->refusal().toStdString();
    check(mpr, "reformat");
    // Three views share the room under the bar: none gets less than a sixth of it.
    const double room = double(mpr->width()) * (mpr->height() - mpr->navBar()->height());
    for (int v = 0; v < MprFrame::Views; ++v)
        EXPECT_GE(mpr->canvas(v)->width() * mpr->canvas(v)->height(), room / 6) << v;
    mpr->findChild<QPushButton *>("backButton")->click();
    settle();
    EXPECT_FALSE(vc->isOpen(VC::Mpr));
    EXPECT_EQ(vc->currentView(), VC::Stack);
}

TEST_P(LayoutTable, TheComparisonOpensFromTheStackViewerAndFitsTheWindow)
{
    auto *stack = qobject_cast<StackView *>(vc->openPanel(VC::Stack, series->seriesId()));
    ASSERT_TRUE(stack);
    settle();
    ASSERT_TRUE(stack->compareButton());
    stack->compareButton()->click();
    auto *compare = qobject_cast<CompareView *>(vc->panel(VC::Compare));
    ASSERT_TRUE(compare);
    EXPECT_EQ(vc->currentView(), VC::Compare);
    // Side 0 of the comparison must hold at least one item when it opens.
    EXPECT_GT(compare->count(0), 0);
    check(compare, "comparison");
    compare->findChild<QPushButton *>("backButton")->click();
    settle();
    EXPECT_FALSE(vc->isOpen(VC::Compare));
    EXPECT_EQ(vc->currentView(), VC::Stack);
}

// Five window sizes in device pixels, from a tablet in both orientations to a large monitor.
const WindowSize kSizes[] = {
    {"TabletPortrait", {768, 1004}}, {"TabletLandscape", {1024, 754}}, {"Laptop", {1366, 768}},
    {"Desktop", {1920, 1080}},       {"LargeMonitor", {2560, 1440}},
};
// The lambda names each instance after its size, so test names show which size failed.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTable, ::testing::ValuesIn(kSizes),
                         [](const auto &info) { return std::string(info.param.name); });

}
