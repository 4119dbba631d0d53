// The records screen as the main controller builds it: the series list on the detail side,
// its requests routed to the main controller.
#include "StandIns.h"

#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/NavigationStack.h"
#include "app/Panels.h"
#include "platform/Settings.h"
#include "records/SeriesView.h"
#include "store/RecordStore.h"

#include <QListWidget>
#include <QPointer>
#include <QSettings>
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
    series->setThumbnail("st-1/se-1.png");
    study->addSeriesObject(series);
    ASSERT_TRUE(store->save());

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

    view->loadLocalSeries("st-1");
    ASSERT_EQ(view->seriesCount(), 1);
    emit view->openStack("se-1");
    ASSERT_TRUE(opened[VC::Stack]);
    EXPECT_EQ(opened[VC::Stack]->argument().toString(), "se-1");
    vc.onStackViewBack();
    emit view->openGrid("se-1");
    ASSERT_TRUE(opened[VC::Grid]);
    EXPECT_EQ(opened[VC::Grid]->argument().toString(), "se-1");
    vc.onGridViewBack();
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

    vc.clearSeriesViewTable();
    EXPECT_EQ(view->seriesCount(), 0);
    EXPECT_EQ(view->seriesTable()->count(), 0);
}

}
