// The records screen as the main controller builds it: the series list on the detail side,
// its requests routed to the main controller.
#include "Accessibility.h"
#include "LayoutCheck.h"
#include "StandIns.h"

#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/NavigationStack.h"
#include "app/Panels.h"
#include "accounts/SampleDataInstaller.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "platform/Popover.h"
#include "platform/RecordButton.h"
#include "platform/Settings.h"
#include "records/RecordCell.h"
#include "records/RecordsView.h"
#include "records/SeriesView.h"
#include "store/RecordStore.h"

#include <QAccessible>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;
using VC = LumoraViewController;

namespace {

TEST(RecordsScreen, SeriesListRequestsReachTheMainController)
{
    ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
    QSettings(VC::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    auto patient = store->insertNew<Patient>();
    auto study = store->insertNew<Study>();
    study->setStudyId("st-1");
    study->setManifest("<Study/>");
    patient->addStudiesObject(study);
    auto series = store->insertNew<Series>();
    series->setSeriesId("se-1");
    series->setSeriesDesc("AXIAL HEAD 3MM");
    series->setThumbnail("st-1/se-1.png");
    study->addSeriesObject(series);
    ASSERT_TRUE(store->save());

    // The controller owns the animator through the unique_ptr. The raw pointer is kept only to
    // finish pending animations by hand, three rounds here before the home screen is current.
    auto *animator = new test::ManualAnimator;
    VC vc(store.get(), std::unique_ptr<ShellAnimator>(animator));
    registerRecordsPanels(vc);
    std::map<int, QPointer<test::StandIn>> opened;
    for (int code : {VC::Stack, VC::Grid, VC::RadiologyReport, VC::DownloadManager})
        vc.registerPanel(code, [&opened, code](const QVariant &arg) {
            const QString name = QStringLiteral("panel%1").arg(code);
            test::StandIn *p = code == VC::Stack ? new test::FakeStack(name, arg) : new test::StandIn(name, arg);
            opened[code] = p;
            return p;
        });
    vc.show();
    for (int i = 0; i < 3; ++i)
        animator->finishPending();
    ASSERT_EQ(vc.currentView(), VC::Home);
    auto *view = qobject_cast<SeriesView *>(vc.accountsController()->detail()->visibleViewController());
    ASSERT_TRUE(view) << "the series list is the detail panel";

    // Fills the detail list from the stored study "st-1", which has exactly one series.
    view->loadLocalSeries("st-1");
    ASSERT_EQ(view->seriesCount(), 1);
    // The row's buttons as assistive technology finds them from the window, and presses them.
    const auto press = [&](const QString &name) {
        QAccessibleInterface *button = test::findAccessible(&vc, name, QAccessible::Button);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press("Open AXIAL HEAD 3MM in the stack viewer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(opened[VC::Stack]); }, 5000));
    EXPECT_EQ(opened[VC::Stack]->argument().toString(), "se-1");
    // The stack panel is closed before the grid button is pressed, so each request starts from the
    // home screen.
    vc.onStackViewBack();
    press("Open AXIAL HEAD 3MM in the grid");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(opened[VC::Grid]); }, 5000));
    EXPECT_EQ(opened[VC::Grid]->argument().toString(), "se-1");
    vc.onGridViewBack();
    // The report request reaches the controller during the emit, so the panel is checked without
    // waiting.
    emit view->openReport("st-1");
    ASSERT_TRUE(opened[VC::RadiologyReport]);
    EXPECT_EQ(opened[VC::RadiologyReport]->argument().toString(), "st-1");
    vc.onCloseRadiologyReport();
    emit view->showDownloadManager();
    EXPECT_EQ(vc.currentView(), VC::DownloadManager);
    vc.onCloseDM();
    emit view->onFilters();
    EXPECT_EQ(vc.currentView(), VC::Filters);
    vc.onCloseFilters();

    // Clearing goes through the main controller and must empty both the view's count and the table
    // widget.
    vc.clearSeriesViewTable();
    EXPECT_EQ(view->seriesCount(), 0);
    EXPECT_EQ(view->seriesTable()->count(), 0);
}

// The split container shares the width: the master column a third of it within its bounds,
// the detail the rest; the document popover square, as large as it may be, centred.
TEST(SplitContainer, MasterTakesAThirdWithinBoundsAndThePopoverStaysCentred)
{
    // A stored document gives onDocument something to open in the popover.
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    auto document = store->insertNew<Document>();
    document->setDocumentId("d-1");
    document->setType("text/plain");
    document->setContent("Discharge summary.");
    ASSERT_TRUE(store->save());
    MasterDetailSplitController split(store.get(), MasterDetailSplitController::MasterRootFactory{});
    split.show();
    // The master width is a third of the window width, kept between 280 and 420: 640/3 gives 280,
    // 1024/3 gives 341, 1366/3 gives 420. The popover sides in this table equal the smaller window
    // side less 20, capped at 748: 754 - 20 = 734, and 1440 - 20 would give 748.
    const struct {
        QSize size;
        int master;
        int popover;
    } cases[] = {
        {{640, 600}, 280, 580},   // the smallest window: the master at its minimum
        {{768, 1004}, 280, 748},  // a third would be 256
        {{1024, 754}, 341, 734},  // a third
        {{1366, 768}, 420, 748},  // a third would be 455: the maximum
        {{2560, 1440}, 420, 748},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        split.resize(c.size);
        // Lets the resize lay out the columns before their widths are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(split.masterColumn()->width(), c.master);
        // QRect::right() is x + width - 1, so the detail's right edge being width - 1 means it
        // reaches the window's edge.
        EXPECT_EQ(split.detail()->geometry().right(), c.size.width() - 1) << "the detail takes the rest";
        EXPECT_GE(split.detail()->x(), c.master);
        test::expectGoodLayout(&split, QStringLiteral("empty records screen"));
        split.onDocument("d-1");
        Popover *popover = split.popoverController();
        ASSERT_TRUE(popover);
        EXPECT_EQ(popover->size(), QSize(c.popover, c.popover));
        const QRect shown(popover->mapTo(split.window(), QPoint(0, 0)), popover->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), c.size).contains(shown));
        // The popover's centre may differ from the window's by up to 4 points in total over both
        // axes, which allows for odd sizes divided by two.
        EXPECT_LE((shown.center() - QRect(QPoint(0, 0), c.size).center()).manhattanLength(), 4);
        // Dismissing and processing events clears the popover so the next size opens a fresh one.
        popover->dismiss();
        QCoreApplication::processEvents();
    }
}

// Long names and titles at the smallest window and a large one: the records screen keeps
// every part inside its parent, without overlaps, and elides what does not fit, in normal
// and in delete mode.
TEST(RecordsScreen, LongNamesFitFromTheSmallestWindowUp)
{
    ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
    // Selects local storage as the account, with "*" as the last search, after the defaults are
    // reset. The records list then shows the one stored study, which the assertion below checks.
    Settings::write(Settings::File::User, {{keys::SelectedAccount, ids::LocalStorage}, {keys::LastSearch, "*"}});
    QSettings(VC::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    // Text far wider than any column, so the patient label must elide at every size.
    const QString longText = QStringLiteral("SAMPLE ROBERT CT WITH A FAMILY NAME MUCH LONGER THAN ANY COLUMN, FIRST");
    auto patient = store->insertNew<Patient>();
    patient->setName(longText);
    patient->setPatientId("MRN-0000000000000000000000000000000000000001");
    patient->setDob("01/02/1960");
    auto study = store->insertNew<Study>();
    study->setStudyId("st-1");
    study->setSource(ids::LocalStorage);
    study->setDate("03/12/2024");
    study->setClinicalDate(QDateTime(QDate(2024, 3, 12), QTime(0, 0)));
    study->setTitle("CT HEAD WITHOUT CONTRAST, AXIAL AND CORONAL RECONSTRUCTIONS, SOFT TISSUE AND BONE");
    study->setSubtitle("CT - 1 series - acquired on the emergency department scanner");
    study->setFacility("Lumora Sample Data Regional Hospital, Department of Neuroradiology");
    study->setManifest("<Study/>");
    study->setInstanceCount("0");
    study->setOwner(patient);
    patient->addStudiesObject(study);
    auto series = store->insertNew<Series>();
    series->setSeriesId("se-1");
    series->setSeriesDesc("AXIAL HEAD 3MM SOFT TISSUE KERNEL RECONSTRUCTED FROM THE THIN SLICES OF THE ACQUISITION");
    series->setBodyParts("HEAD, NECK AND THE UPPER CERVICAL SPINE");
    series->setModality("CT");
    series->setNumSeriesRelatedInstance("30");
    study->addSeriesObject(series);
    ASSERT_TRUE(store->save());

    auto *animator = new test::ManualAnimator;
    VC vc(store.get(), std::unique_ptr<ShellAnimator>(animator));
    registerRecordsPanels(vc);
    vc.show();
    for (int i = 0; i < 3; ++i)
        animator->finishPending();
    MasterDetailSplitController *split = vc.accountsController();
    ASSERT_TRUE(split);
    auto *list = qobject_cast<RecordsView *>(split->masterViewController());
    ASSERT_TRUE(list && list->getNumRecords() == 1);
    // Opens the record's series list in the detail panel, as a press on its cell would.
    split->onRecordCell(list->cellAt(0)->recordButton());
    auto *detail = qobject_cast<SeriesView *>(split->visibleViewController());
    ASSERT_TRUE(detail && detail->seriesCount() == 1);
    // Each of three sizes is checked in normal and in delete mode, six layouts in all.
    for (const QSize size : {VC::kMinimumSize, QSize(768, 1004), QSize(2560, 1440)}) {
        for (const bool deleteMode : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << (deleteMode ? " delete mode" : ""));
            vc.resize(size);
            // onEdit toggles delete mode. It is called again at the end of the loop, so each pass
            // starts in normal mode.
            if (deleteMode)
                list->onEdit();
            // The zero wait and the event processing let deferred layout after the resize and mode
            // change settle before geometry is checked.
            QTest::qWait(0);
            QCoreApplication::processEvents();
            test::expectGoodLayout(split, QStringLiteral("records screen"));
            // The master width follows the main view's width, not the whole controller's.
            EXPECT_EQ(split->masterColumn()->width(), MasterDetailSplitController::masterWidthFor(vc.mainView()->width()));
            EXPECT_TRUE(list->cellAt(0)->patientLabel()->isElided());
            // The fifth value label either has no tooltip or shows the whole study title in it.
            EXPECT_TRUE(detail->valueLabels()[4]->toolTip().isEmpty() || detail->valueLabels()[4]->toolTip() == study->title());
            if (deleteMode)
                list->onEdit();
        }
    }
}

// Pictures of the records side through the real controller at a desktop size, for a look:
//   LUMORA_SCREENSHOT_DIR=out test_app --gtest_also_run_disabled_tests --gtest_filter='RecordsScreen.DISABLED_*'
TEST(RecordsScreen, DISABLED_PicturesAtDesktopSize)
{
    // Screenshots are only written when an output folder is given. Without one the test skips even
    // when disabled tests are run.
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(Settings::write(Settings::File::Filter, Settings::filterDefaults()));
    ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
    Settings::write(Settings::File::User, {{keys::SelectedAccount, ids::LocalStorage}, {keys::LastSearch, "*"}});
    QSettings(VC::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    SampleDataInstaller installer(*store);
    // Installs the three sample archives, numbered 1 to 3, into the store before it is saved.
    for (int n = 1; n <= 3; ++n)
        installer.installArchive(Paths::resource(SampleDataInstaller::archiveName(n)), n);
    ASSERT_TRUE(store->save());
    auto *animator = new test::ManualAnimator;
    VC vc(store.get(), std::unique_ptr<ShellAnimator>(animator));
    registerAllPanels(vc);
    vc.resize(1920, 1080);
    vc.show();
    for (int i = 0; i < 3; ++i)
        animator->finishPending();
    MasterDetailSplitController *split = vc.accountsController();
    ASSERT_TRUE(split);
    QTest::qWait(300);
    auto *list = qobject_cast<RecordsView *>(split->masterViewController());
    ASSERT_TRUE(list && list->getNumRecords() > 0);
    // The sample CT opened, as the first look at a desktop shows it.
    int ct = 0;
    for (int i = 0; i < list->recordsTable()->count(); ++i)
        if (list->cellAt(i)->recordTitle()->text().startsWith("CT"))
            ct = i;
    split->onRecordCell(list->cellAt(ct)->recordButton());
    QTest::qWait(500);
    test::expectGoodLayout(&vc, "records screen");
    ASSERT_TRUE(vc.grab().save(dir + "/records-1920x1080.png"));
    QString studyId;
    // The report text is set on the in-memory study only; the report panel is then opened with
    // that study's id.
    for (const StudyPtr &study : store->studies())
        if (study->title().startsWith("CT")) {
            studyId = study->studyId();
            study->setReport("EXAMINATION: CT HEAD WITHOUT CONTRAST\n\nFINDINGS: No acute intracranial haemorrhage, mass "
                             "effect or midline shift. Ventricles and sulci are normal for age.\n\nIMPRESSION: No acute "
                             "intracranial abnormality.");
        }
    // Opens, photographs and closes the filters and report panels in turn. Animations are finished
    // after each open and close so each picture shows a settled screen.
    for (const auto &[code, name] : {std::pair{int(VC::Filters), "filters"}, std::pair{int(VC::RadiologyReport), "report"}}) {
        vc.openPanel(code, code == VC::RadiologyReport ? QVariant(studyId) : QVariant());
        animator->finishPending();
        QTest::qWait(200);
        ASSERT_TRUE(vc.grab().save(dir + QStringLiteral("/%1-1920x1080.png").arg(QString::fromLatin1(name))));
        vc.closePanel(code);
        animator->finishPending();
    }
    vc.resize(800, 1280);
    QTest::qWait(300);
    test::expectGoodLayout(&vc, "records screen portrait");
    ASSERT_TRUE(vc.grab().save(dir + "/records-800x1280.png"));
    // Goes back from the records list to the record sources, photographed at the desktop size
    // again.
    split->onRecordsViewBack();
    vc.resize(1920, 1080);
    QTest::qWait(300);
    test::expectGoodLayout(&vc, "record sources");
    ASSERT_TRUE(vc.grab().save(dir + "/record-sources-1920x1080.png"));
}

}
