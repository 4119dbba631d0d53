// The shipped sample archives through the first-run (main thread) and getting-started
// (worker thread) panels.
#include "AccountsTestSupport.h"
#include "TestSupport.h"
#include "accounts/FirstTimeView.h"
#include "accounts/GettingStarted.h"
#include "accounts/SampleDataInstaller.h"
#include "platform/ActivityIndicator.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::AlertRecorder;
using lumora::test::waitFor;

namespace {

// The tests need all three sample archives, numbered 1 to 3, among the resources.
bool archivesShipped()
{
    for (int n = 1; n <= 3; ++n)
        if (!QFileInfo::exists(Paths::resource(SampleDataInstaller::archiveName(n))))
            return false;
    return true;
}

// Three local studies with their patients, series, images, thumbnails, reports, manifests.
void expectSampleStudies(const RecordStore &store)
{
    // Three studies and three patients, one per archive. The checks below run for each study,
    // labelled with its id.
    ASSERT_EQ(store.studies().size(), 3u);
    ASSERT_EQ(store.patients().size(), 3u);
    for (const StudyPtr &study : store.studies()) {
        SCOPED_TRACE(study->studyId().toStdString());
        EXPECT_EQ(study->source(), QStringLiteral("Local"));
        // Samples are local studies with no account. Each is owned by a patient whose name
        // contains "SAMPLE".
        EXPECT_EQ(study->account(), nullptr);
        ASSERT_TRUE(study->owner());
        EXPECT_TRUE(study->owner()->name().contains(QStringLiteral("SAMPLE")));
        EXPECT_FALSE(study->report().isEmpty());
        EXPECT_TRUE(study->manifest().contains(QStringLiteral("PatientTrait")));
        EXPECT_FALSE(QImage(RecordFiles::absolute(study->thumbnail())).isNull());
        ASSERT_FALSE(study->series().empty());
        for (const SeriesPtr &series : study->series()) {
            EXPECT_TRUE(series->downloadComplete());
            EXPECT_FALSE(QImage(RecordFiles::absolute(series->thumbnail())).isNull());
            ASSERT_FALSE(series->instances().empty());
            // The stored count field is a string and must equal the number of linked instances.
            EXPECT_EQ(QString::number(series->instanceCount()), series->numSeriesRelatedInstance());
            for (const InstancePtr &instance : series->instances()) {
                EXPECT_TRUE(QFileInfo(RecordFiles::absolute(instance->filePath())).size() > 128);
                const QImage thumb(RecordFiles::absolute(instance->thumbnail()));
                EXPECT_FALSE(thumb.isNull());
                // Each instance thumbnail is expected to be 192 wide or 180 high.
                EXPECT_TRUE(thumb.width() == 192 || thumb.height() == 180) << thumb.width() << "x" << thumb.height();
            }
        }
    }
}

}

// The first-run panel hides and disables OK and shows its loading indicator until the install,
// which starts when the panel is shown, has finished.
TEST(GettingStartedPanels, FirstRunInstallsTheShippedSamplesOnTheMainThread)
{
    ASSERT_TRUE(archivesShipped()) << Paths::resourcesDir().toStdString();
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    FirstTimeView panel(*store);
    EXPECT_TRUE(panel.okButton()->isHidden());
    EXPECT_FALSE(panel.okButton()->isEnabled());
    EXPECT_FALSE(panel.loading()->isHidden());
    QSignalSpy installed(&panel, &FirstTimeView::sampleDataInstalled);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return installed.count() > 0; }, 60000));
    EXPECT_FALSE(panel.okButton()->isHidden());
    EXPECT_TRUE(panel.okButton()->isEnabled());
    EXPECT_TRUE(panel.loading()->isHidden());
    expectSampleStudies(*store);
    // No unsaved changes afterwards, so the install saved what it added.
    EXPECT_FALSE(store->hasChanges());

    // The two-series sample puts its first image in its first series.
    const SeriesPtr localizer = store->getCurrentSeries(SampleDataInstaller::FirstSeriesUid);
    const SeriesPtr axial = store->getCurrentSeries(SampleDataInstaller::SecondSeriesUid);
    ASSERT_TRUE(localizer && axial);
    EXPECT_EQ(localizer->instanceCount(), 1);
    EXPECT_EQ(axial->instances().front()->instanceId(), 1);
    EXPECT_EQ(axial->instances().back()->instanceId(), axial->instanceCount());
}

// Before the install, the store holds an account that is saved and also has an unsaved name
// change.
TEST(GettingStartedPanels, WorkerInstallLeavesTheMainStoreConsistent)
{
    ASSERT_TRUE(archivesShipped());
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    // Something of the main thread's own, saved and unsaved, before the install.
    auto account = store->insertNew<Account>();
    account->setAccountId(QStringLiteral("A"));
    ASSERT_TRUE(store->save());
    account->setName(QStringLiteral("pending"));

    AlertRecorder alerts;
    GettingStarted panel(*store, alerts);
    EXPECT_FALSE(panel.okButton()->isHidden());
    panel.show();
    // Showing the panel while no samples exist raises alert 113; the install is then started
    // directly, as that alert would start it.
    ASSERT_TRUE(waitFor([&] { return !alerts.requested.isEmpty(); }));
    EXPECT_EQ(alerts.requested, QList<int>{113});

    QSignalSpy installed(&panel, &GettingStarted::sampleDataInstalled);
    panel.enableButtons(false);
    panel.installSampleData();
    // While the worker runs, the panel reports that it is installing and hides OK.
    EXPECT_TRUE(panel.isInstalling());
    EXPECT_TRUE(panel.okButton()->isHidden());
    ASSERT_TRUE(waitFor([&] { return installed.count() > 0; }, 60000));
    EXPECT_FALSE(panel.isInstalling());
    EXPECT_FALSE(panel.okButton()->isHidden());

    expectSampleStudies(*store);
    // The install adds the sample studies and leaves the existing account alone. It is still the
    // same object, with its unsaved name intact.
    EXPECT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->accounts().front(), account);
    EXPECT_EQ(account->name(), QStringLiteral("pending"));
    EXPECT_TRUE(panel.sampleDataExists());

    // A second visit does not ask again while the samples are there.
    AlertRecorder again;
    // With the samples present, a new panel must raise no alert; waitFor times out after 200 ms.
    GettingStarted second(*store, again);
    second.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waitFor([&] { return !again.requested.isEmpty(); }, 200));
}
