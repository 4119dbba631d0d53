// The download manager panel, and the main controller's wiring of the queue and the panels.
#include "Accessibility.h"
#include "DownloadsFixture.h"
#include "accounts/VantiroAlertView.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "downloads/DMViewController.h"
#include "platform/RowList.h"
#include "downloads/QueueCell.h"
#include "downloads/StorageManagementView.h"
#include "platform/AlertCodes.h"
#include "platform/ElidedLabel.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;
using VC = LumoraViewController;

namespace {

using Panel = test::DownloadsFixture;

// Entries in queue order 2, 0, 1 as stored, and one whose series is gone.
TEST_F(Panel, RowsFollowTheQueueOrderAndOnlyTheFirstCanPause)
{
    // servedSeries(10) is used only for its first three series; each gets a DownloadItem below,
    // plus one orphan item, so the panel is built from stored items rather than from the queue.
    const auto served = servedSeries(10);
    QList<SeriesPtr> series;
    for (int i = 0; i < 3; ++i)
        series << addSeries(*served[i]);
    const int order[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        auto item = store->insertNew<DownloadItem>();
        item->setSerieId(series[i]->seriesId());
        item->setNumSlices(series[i]->numSeriesRelatedInstance().toInt());
        // The indices come out as series[0]→2, series[1]→0, series[2]→3, leaving 1 free for the
        // orphan. Sorted by index: series[1], orphan, series[0], series[2]. With the orphan
        // dropped, the rows are series[1], series[0], series[2], which is why `expected` reads
        // that way. The indices also need not be consecutive.
        item->setIndex(order[i] == 1 ? 3 : order[i]);
    }
    auto orphan = store->insertNew<DownloadItem>();
    orphan->setSerieId("deleted-series");
    orphan->setIndex(1);
    ASSERT_TRUE(store->save());

    DMViewController panel(*store);
    // The orphan's item names a series the store does not have, so the panel skips it instead of
    // showing an empty row.
    ASSERT_EQ(panel.rowCount(), 3) << "no row for the deleted series";
    const SeriesPtr expected[] = {series[1], series[0], series[2]};
    for (int r = 0; r < 3; ++r) {
        QueueCell *row = panel.cell(r);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->height(), QueueCell::RowHeight);
        EXPECT_EQ(row->seriesDescLabel()->text(), expected[r]->seriesDesc());
        EXPECT_EQ(row->cancelButton()->sRecordId(), expected[r]->seriesId());
        // Each pause button carries its row number as its tag. Only row 0, the one being fetched,
        // can pause; cancel works on every row.
        EXPECT_EQ(row->pauseButton()->tag(), r);
        EXPECT_EQ(row->pauseButton()->isEnabled(), r == 0) << r;
        EXPECT_TRUE(row->cancelButton()->isEnabled());
        EXPECT_EQ(row->totalProgressLabel()->text(),
                  QString("0 of %1 (0%) files downloaded.").arg(expected[r]->numSeriesRelatedInstance()));
        EXPECT_FALSE(row->accessibleName().isEmpty());
        EXPECT_FALSE(row->cancelButton()->accessibleName().isEmpty());
        EXPECT_FALSE(row->pauseButton()->accessibleName().isEmpty());
    }
    EXPECT_TRUE(panel.label()->isHidden());
    // The panel's progress label is the first row's total label, not a separate widget. Updates to
    // the current download therefore land in row 0.
    EXPECT_EQ(panel.progressLabel(), panel.cell(0)->totalProgressLabel());
    panel.show();
    // The accessibility check runs after show(), once the rows exist as visible widgets.
    test::expectAllAccessible(&panel);
    EXPECT_EQ(Pictures::pictureName(panel.pauseButton()), "button-download-manager-pause.png");

    // Pausing swaps both the button's picture and its accessible name to the resume form.
    panel.setPause(true);
    EXPECT_EQ(Pictures::pictureName(panel.pauseButton()), "button-download-manager-resume.png");
    EXPECT_EQ(panel.pauseButton()->accessibleName(), "Resume the download queue");

    QSignalSpy cancels(&panel, &DMViewController::cancelRequested);
    QSignalSpy pauses(&panel, &DMViewController::pauseRequested);
    // Row 1 is series[0] under the order traced above, so its cancel signal carries series[0]'s
    // id.
    panel.cell(1)->cancelButton()->click();
    panel.cell(0)->pauseButton()->click();
    EXPECT_EQ(cancels.first().at(0).toString(), series[0]->seriesId());
    EXPECT_EQ(pauses.count(), 1);

    // The flag is set first so the check below shows that removeSeries clears it, not just that it
    // was never set. The row count drops from 3 to 2.
    series[0]->setIsDownloading(true);
    panel.removeSeries(series[0]->seriesId());
    EXPECT_EQ(panel.rowCount(), 2);
    EXPECT_FALSE(series[0]->isDownloading());
}

// The rows are not item widgets of a table: assistive technology finds each row's buttons in
// the tree under the panel, named after their series, and pressing one there acts on it.
// A long queue keeps its scroll position when the window is resized.
TEST_F(Panel, EveryRowsButtonsAreInTheAccessibilityTreeAndTheListKeepsItsPlace)
{
    // The test needs ten served series, one row each, so the list is longer than the panel.
    const auto served = servedSeries(1);
    ASSERT_GE(served.size(), 10);
    QList<SeriesPtr> series;
    for (int i = 0; i < 10; ++i) {
        series << addSeries(*served[i]);
        auto item = store->insertNew<DownloadItem>();
        item->setSerieId(series[i]->seriesId());
        item->setIndex(i);
    }
    ASSERT_TRUE(store->save());
    DMViewController panel(*store);
    // At 768×600 the ten rows do not fit, which gives the vertical scroll bar a range to test
    // below.
    panel.resize(768, 600);
    panel.show();
    ASSERT_EQ(panel.rowCount(), 10);

    // A lambda cannot call itself by name, so the search goes through a std::function it captures
    // by reference. It walks the tree depth first and returns the first button whose Name matches.
    std::function<QAccessibleInterface *(QAccessibleInterface *, const QString &)> find =
        [&](QAccessibleInterface *at, const QString &name) -> QAccessibleInterface * {
        if (!at)
            return nullptr;
        if (at->role() == QAccessible::Button && at->text(QAccessible::Name) == name)
            return at;
        for (int i = 0; i < at->childCount(); ++i)
            if (QAccessibleInterface *found = find(at->child(i), name))
                return found;
        return nullptr;
    };
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&panel);
    const QString cancelFifth = "Cancel the download of " + series[4]->seriesDesc();
    QAccessibleInterface *cancel = find(root, cancelFifth);
    ASSERT_TRUE(cancel) << "no " << cancelFifth.toStdString() << " in the tree";
    EXPECT_TRUE(find(root, "Pause the download queue")) << "the first row's pause button";
    QSignalSpy cancels(&panel, &DMViewController::cancelRequested);
    ASSERT_TRUE(cancel->actionInterface());
    // The press action is animated, so the cancel signal may come after this call returns.
    cancel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());   // an animated click
    // If the signal was already sent during the press, the count check short-circuits; otherwise
    // it waits up to five seconds.
    ASSERT_TRUE(cancels.count() == 1 || cancels.wait(5000));
    EXPECT_EQ(cancels.first().at(0).toString(), series[4]->seriesId());

    QScrollBar *bar = panel.queueTable()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * QueueCell::RowHeight) << "ten rows do not fit 600";
    // The list is scrolled down by two rows, then the window is widened and shrunk. Each resize
    // has its events processed before the position is read back.
    bar->setValue(2 * QueueCell::RowHeight);
    panel.resize(1920, 800);
    QCoreApplication::processEvents();
    panel.resize(1366, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 2 * QueueCell::RowHeight);
    // Even after the 1920-wide resize, a row never grows past the panel's maximum content width.
    EXPECT_LE(panel.cell(0)->width(), DMViewController::MaxContentWidth);
}

TEST_F(Panel, OpenedWhilePausedShowsTheResumePictures)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0]);
    queueSeries(s);
    queue->onPauseDownload();
    // The test waits for the in-flight fetch to stop, so the panel is built against a settled,
    // paused queue.
    ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
    DMViewController panel(*store);
    // The panel does not read the queue's pause state on its own; the state is passed in before
    // the table is refreshed.
    panel.setPause(queue->pauseDownload());
    panel.updateQueueTable();
    EXPECT_EQ(Pictures::pictureName(panel.pauseButton()), "button-download-manager-resume.png");
    EXPECT_EQ(panel.currentProgressLabel()->text(), "Current download paused.");
}

// The main controller with the real download panels on the fixture's store.
class Shell : public test::DownloadsFixture {
protected:
    void SetUp() override
    {
        DownloadsFixture::SetUp();
        // The fixture's own queue and limits are dropped so the controller builds its own;
        // startShell asserts that it did.
        queue.reset();
        limits.reset();
        // The controller's user-defaults file gets a firstRun value before any controller is
        // created.
        QSettings defaults(VC::userDefaultsPath(), QSettings::IniFormat);
        defaults.setValue("firstRun", QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    }
    void TearDown() override
    {
        // The controller holds the fixture's store pointer, so it is destroyed before the fixture
        // tears the store down.
        vc.reset();
        DownloadsFixture::TearDown();
    }
    void startShell()
    {
        vc = std::make_unique<VC>(store.get());
        registerAllPanels(*vc);
        ASSERT_TRUE(vc->downloadQueue());
    }
    DMViewController *manager() const { return vc->panelAs<DMViewController>(VC::DownloadManager); }
    std::unique_ptr<VC> vc;
};

TEST_F(Shell, SecondStartWithAPausedQueueAsksAndYesResumesIntoThePanel)
{
    const auto served = servedSeries(10);
    const SeriesPtr first = addSeries(*served[0], 6);
    const SeriesPtr second = addSeries(*served[1], 3);
    startShell();
    // The image fault makes the fetches fail, so the queue ends paused with the FailedToConnect
    // alert checked below.
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 503, false, 1, 3});
    first->setIsDownloading(true);
    vc->saveDICOM(first->seriesId());
    second->setIsDownloading(true);
    vc->saveDICOM(second->seriesId());
    vc->showDownloadManager();
    ASSERT_TRUE(manager());
    ASSERT_TRUE(waitUntil([&] { return vc->alertShown(); }));
    EXPECT_EQ(vc->alertController()->type(), alert::FailedToConnect);
    EXPECT_EQ(Pictures::pictureName(manager()->pauseButton()), "button-download-manager-resume.png");
    // The alert is dismissed and the panel closed while the queue stays paused; this is the state
    // the second start finds.
    vc->alertController()->okButton()->click();
    vc->onCloseDM();
    EXPECT_FALSE(vc->isOpen(VC::DownloadManager));

    // The second start: alert 106; Yes resumes and opens the panel.
    vc.reset();
    restart();
    queue.reset();
    limits.reset();
    startShell();
    // The resume question appears as soon as fading finishes, without waiting. Until Yes is
    // pressed, nothing downloads.
    vc->finishedFading();
    ASSERT_TRUE(vc->alertShown());
    EXPECT_EQ(vc->alertController()->type(), alert::ResumeDownloads);
    EXPECT_FALSE(vc->downloadQueue()->bDownloading());
    vc->alertController()->yesButton()->click();
    EXPECT_FALSE(vc->alertShown());
    ASSERT_TRUE(vc->isOpen(VC::DownloadManager));
    EXPECT_EQ(vc->currentView(), VC::DownloadManager);
    EXPECT_EQ(manager()->rowCount(), 2);
    EXPECT_EQ(Pictures::pictureName(manager()->pauseButton()), "button-download-manager-pause.png");
    // Yes restarts the queue at the first series, which is still fetching, so two rows show with
    // the pause picture.
    EXPECT_TRUE(vc->downloadQueue()->isSeriesBeingDownloaded(first->seriesId()));

    // Cancelling the waiting row leaves the first downloading; after the last series the
    // panel closes by itself.
    manager()->cell(1)->cancelButton()->click();
    // Cancelling the waiting row removes only it; the first series keeps downloading. When it
    // finishes, the panel closes and the view returns home.
    EXPECT_EQ(manager()->rowCount(), 1);
    EXPECT_TRUE(vc->downloadQueue()->bDownloading());
    ASSERT_TRUE(waitUntil([&] { return !vc->isOpen(VC::DownloadManager); }));
    EXPECT_EQ(vc->currentView(), VC::Home);
    // The series is read back from the store because the restart replaced the objects held from
    // before.
    const SeriesPtr done = store->getCurrentSeries(first->seriesId());
    expectComplete(done, 6);
    EXPECT_FALSE(store->getCurrentSeries(second->seriesId())->isDownloading());
}

TEST_F(Shell, StoragePanelDeletesAllAfterAlert108)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 2);
    startShell();
    vc->saveDICOM(s->seriesId());
    // The queue is emptied first so nothing is still writing while the data is deleted.
    ASSERT_TRUE(waitUntil([&] { return vc->downloadQueue()->queueSize() == 0; }));
    vc->onStorageManagement();
    auto *panel = vc->panelAs<StorageManagementView>(VC::StorageManagement);
    ASSERT_TRUE(panel);
    panel->deleteButton()->click();
    ASSERT_TRUE(vc->alertShown());
    EXPECT_EQ(vc->alertController()->type(), alert::DeleteAllData);
    // Declining the DeleteAllData alert only closes it; the study stays.
    vc->alertController()->noButton()->click();
    EXPECT_EQ(store->getNumStudies(), 1) << "No only closes the alert";
    panel->deleteButton()->click();
    vc->alertController()->yesButton()->click();
    EXPECT_FALSE(vc->alertShown());
    EXPECT_EQ(store->getNumStudies(), 0);
    // Deleting all data removes every study but keeps the single account.
    EXPECT_EQ(store->accounts().size(), 1u);
    panel->okButton()->click();
    EXPECT_FALSE(vc->isOpen(VC::StorageManagement));
}

TEST_F(Shell, ViewersAskTheQueueBeforeOpeningASeries)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    startShell();
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 0, false, 1, 1, 80});
    vc->saveDICOM(s->seriesId());
    // The test waits until the queue's index reads 2, so the series is part way through its ten
    // images when the viewer asks for it.
    ASSERT_TRUE(waitUntil([&] { return vc->downloadQueue()->index() == 2; }));
    vc->onSeries(s->seriesId());
    ASSERT_TRUE(vc->alertShown());
    EXPECT_EQ(vc->alertController()->type(), alert::SeriesDownloading);
    vc->closeAlert();
    // Low memory drops the image under way; the queue pauses and asks for it again.
    vc->didReceiveMemoryWarning();
    EXPECT_TRUE(vc->downloadQueue()->pauseDownload());
    EXPECT_FALSE(vc->downloadQueue()->isTransferring());
    // onPauseDownload toggles: the same call paused the queue in the test above, and here it
    // resumes it, so the series completes.
    vc->downloadQueue()->onPauseDownload();
    ASSERT_TRUE(waitUntil([&] { return vc->downloadQueue()->queueSize() == 0; }));
    expectComplete(s, 10);
}

}
