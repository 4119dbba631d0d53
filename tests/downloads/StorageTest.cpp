// Storage limits: the free-space test with its clean-up, the storage panel and delete all.
#include "Accessibility.h"
#include "DownloadsFixture.h"
#include "downloads/StorageManagementView.h"
#include "platform/AlertCodes.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;

namespace {

using Storage = test::DownloadsFixture;

// Gives a study folder `megabytes` of (sparse) files, so the clean-up finds that much to free.
void fillStudyFolder(const SeriesPtr &series, qint64 megabytes)
{
    QFile f(RecordFiles::recordFolder(series->owner()->studyId()) + "/filler.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(megabytes * 1024 * 1024));
}

TEST(StorageArithmetic, MegabytesAreTruncatedAndFolderSizesAddUp)
{
    struct Case {
        qint64 bytes;
        qint64 mb;
    } cases[] = {
        {0, 0}, {1048575, 0}, {1048576, 1}, {1572864, 1}, {2560LL * 1048576, 2560}, {-1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StorageLimits::megabytes(c.bytes), c.mb) << c.bytes;

    const QString folder = test::home() + "/sizes";
    QDir().mkpath(folder + "/a/b");
    for (const auto &[name, size] : {std::pair{"/one", 1536 * 1024}, std::pair{"/a/two", 700 * 1024},
                                     std::pair{"/a/b/three", 900 * 1024}}) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    // 3136 KB of files and three folders' own sizes: 3 MB.
    EXPECT_EQ(StorageLimits::folderSize(folder), 3);
    EXPECT_EQ(StorageLimits::folderSize(folder + "/missing"), 0);
}

// "MaxDiskStorage" is 100 and 99 MB are free: the oldest study not being downloaded goes,
// and the test repeats until 100 MB are free.
TEST_F(Storage, OldestStudiesGoUntilTheLimitIsMet)
{
    const auto served = firstSeriesOfStudies(3);
    ASSERT_EQ(served.size(), 3);
    const SeriesPtr downloading = addSeries(*served[0], 0, QDateTime(QDate(2011, 12, 1), QTime(9, 0)));
    const SeriesPtr oldest = addSeries(*served[1], 0, QDateTime(QDate(2011, 12, 31), QTime(13, 5)));
    const SeriesPtr newest = addSeries(*served[2], 0, QDateTime(QDate(2012, 1, 5), QTime(9, 0)));
    const QString oldestStudy = oldest->owner()->studyId();
    const QString oldestFolder = RecordFiles::recordFolder(oldestStudy);
    ASSERT_TRUE(QDir(oldestFolder).exists());
    for (const SeriesPtr &s : {downloading, oldest, newest})
        fillStudyFolder(s, 1);

    // Each deleted study frees one megabyte.
    StorageLimits limits(*store, [&](const QString &) { return (99 + 3 - store->getNumStudies()) * MB; });
    limits.setDownloadingSeriesSource([&] { return downloading->seriesId(); });
    QSignalSpy freeing(&limits, &StorageLimits::freeingUpSpace);
    Log::Capture log;
    EXPECT_TRUE(limits.enoughSpace());
    EXPECT_EQ(freeing.count(), 1) << "the panel is told once";
    EXPECT_EQ(store->getNumStudies(), 2);
    EXPECT_FALSE(store->lookForExistingStudy(oldestStudy)) << "the study of 12/31/2011, not the one downloading";
    EXPECT_TRUE(store->lookForExistingStudy(downloading->owner()->studyId()));
    EXPECT_TRUE(store->lookForExistingStudy(newest->owner()->studyId()));
    EXPECT_FALSE(QDir(oldestFolder).exists());
    EXPECT_TRUE(log.contains("freeSpace on Disk: 99"));
    EXPECT_TRUE(log.contains("freeSpace on Disk: 100"));
    EXPECT_TRUE(log.contains("max_storage: 100"));
    EXPECT_TRUE(log.contains("Trying to delete current study: " + downloading->owner()->studyId() + ", will remove last object..."));
    EXPECT_TRUE(log.contains("Deleting Directory: " + oldestFolder));
    EXPECT_FALSE(patient->isDeleted()) << "the patient stays";

    // 90 MB short, with 1 MB in the only study that may go: the disk was filled by something
    // else, so no study is deleted for nothing and the user is told.
    StorageLimits shortOfRoom(*store, [&](const QString &) { return 10 * MB; });
    shortOfRoom.setDownloadingSeriesSource([&] { return downloading->seriesId(); });
    QSignalSpy blocked(&shortOfRoom, &StorageLimits::downloadingStudyLeft);
    QSignalSpy elsewhere(&shortOfRoom, &StorageLimits::spaceTakenElsewhere);
    EXPECT_FALSE(shortOfRoom.enoughSpace());
    EXPECT_EQ(store->getNumStudies(), 2);
    EXPECT_EQ(elsewhere.count(), 1);
    EXPECT_EQ(blocked.count(), 0);

    // Two megabytes short with the newest holding 3: it goes, and the test passes.
    fillStudyFolder(newest, 3);
    const int before = store->getNumStudies();
    // The fake disk gains what the deleted folder held.
    StorageLimits gains(*store, [&](const QString &) { return store->getNumStudies() < before ? 101 * MB : 98 * MB; });
    gains.setDownloadingSeriesSource([&] { return downloading->seriesId(); });
    EXPECT_TRUE(gains.enoughSpace());
    EXPECT_EQ(store->getNumStudies(), 1);
    EXPECT_TRUE(store->lookForExistingStudy(downloading->owner()->studyId()));

    // Only the downloading study left: the test fails and the queue must pause.
    StorageLimits nothingLeft(*store, [&](const QString &) { return 10 * MB; });
    nothingLeft.setDownloadingSeriesSource([&] { return downloading->seriesId(); });
    QSignalSpy left(&nothingLeft, &StorageLimits::downloadingStudyLeft);
    EXPECT_FALSE(nothingLeft.enoughSpace());
    EXPECT_EQ(left.count(), 1);
    EXPECT_TRUE(log.contains("No more studies to delete..."));
}

TEST_F(Storage, WithoutAnyStudyTheTestFailsAtOnce)
{
    freeBytes = 10 * MB;
    Log::Capture log;
    EXPECT_FALSE(limits->enoughSpace());
    EXPECT_FALSE(limits->deleteOldestStudy());
    EXPECT_FALSE(queue->pauseDownload());
}

TEST_F(Storage, OnlyTheDownloadingStudyLeftStopsAndPausesTheQueue)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 0, false, 1, 2, 80});
    queueSeries(s);
    ASSERT_TRUE(waitInFlight(3));
    freeBytes = 50 * MB;
    Log::Capture log;
    ASSERT_TRUE(waitUntil([&] { return !queue->bDownloading(); }));
    EXPECT_TRUE(log.contains("No more studies to delete..."));
    EXPECT_TRUE(log.contains("main controller 2 - Not enough space to save DICOM!"));
    EXPECT_EQ(alerts.codes, QList<int>{alert::NoFreeSpace});
    EXPECT_TRUE(queue->pauseDownload());
    EXPECT_FALSE(queue->enoughSpace());
    EXPECT_EQ(Settings::user(keys::OutOfSpace), "YES");
    EXPECT_EQ(Settings::user(keys::DownloadPaused), "YES");
    EXPECT_TRUE(store->lookForExistingStudy(s->owner()->studyId())) << "the downloading study is spared";
    EXPECT_EQ(readOuts.activityLines.last(), "Not enough disk space. Please free up disk space on your device.");
    EXPECT_TRUE(readOuts.activityLines.contains("Please wait, freeing up space..."));
    EXPECT_TRUE(QFile::exists(imageFile(s, 3)));
    EXPECT_FALSE(QFile::exists(imageFile(s, 4)));

    // Resume runs the test again: still no room, the queue stays stopped (alert 105 again).
    queue->onPauseDownload();
    EXPECT_FALSE(queue->bDownloading());
    EXPECT_TRUE(queue->pauseDownload());
    EXPECT_EQ(alerts.codes.count(alert::NoFreeSpace), 2);
    // A series queued meanwhile waits behind the paused queue.
    const SeriesPtr other = addSeries(*servedSeries(10)[5], 2);
    queueSeries(other);
    EXPECT_TRUE(queue->pauseDownload());
    EXPECT_FALSE(queue->bDownloading());
    // With room again, resume goes on where the queue stopped.
    freeBytes = 10 * 1024 * MB;
    queue->onPauseDownload();
    ASSERT_TRUE(waitIdle());
    expectComplete(s, 10);
    expectComplete(other, 2);
    EXPECT_EQ(Settings::user(keys::OutOfSpace), "NO") << "a passed test ends the stop for space";
}

// A viewer's own download spares the study it shows, and the queue's study as well, without
// touching what the queue stores.
TEST_F(Storage, AViewerSparesItsStudyWithoutTouchingTheQueue)
{
    const auto served = firstSeriesOfStudies(3);
    ASSERT_EQ(served.size(), 3);
    QList<SeriesPtr> series;
    QStringList studies;
    for (const auto *s : served) {
        studies << studyOf(s->uid)->uid;
        series << addSeries(*s, 3, QDateTime(QDate(2020, 1, 1), QTime(8, 0)).addDays(series.size()));
    }
    fillStudyFolder(series[2], 200);
    // Oldest first: 0 is viewed, 1 is in the queue, 2 is the newest.
    Settings::setUser(keys::DownloadPaused, "YES");
    queue->ResumeDownload();
    queueSeries(series[1]);
    ASSERT_EQ(queue->queueSize(), 1);
    queue->onResumeDownload();
    ASSERT_TRUE(waitInFlight(1));
    freeSpace = [&] { return store->getNumStudies() < 3 ? 200 * MB : 10 * MB; };
    EXPECT_TRUE(limits->enoughSpaceSparing(series[0]->seriesId()));
    freeSpace = nullptr;
    EXPECT_TRUE(store->lookForExistingStudy(studies[0]));
    EXPECT_TRUE(store->lookForExistingStudy(studies[1]));
    EXPECT_FALSE(store->lookForExistingStudy(studies[2])) << "only the study spared by neither goes";
    EXPECT_EQ(queue->currentSerieID(), series[1]->seriesId());
    ASSERT_TRUE(waitIdle());
    expectComplete(series[1], 3);

    // With only the viewed study left, the viewer's test fails and leaves the queue alone.
    store->remove(series[1]->owner());
    ASSERT_TRUE(store->save());
    freeBytes = 10 * MB;
    EXPECT_FALSE(limits->enoughSpaceSparing(series[0]->seriesId()));
    EXPECT_TRUE(store->lookForExistingStudy(studies[0]));
    EXPECT_FALSE(queue->pauseDownload());
}

TEST_F(Storage, PanelShowsUsageAndKeepsTheStudyLimit)
{
    EXPECT_EQ(StorageManagementView::usageText(300, 2560), "300MB Utilized of 2.5GB Allocated");
    struct Segment {
        const char *value;
        int segment;
    } segments[] = {{"ALL", 3}, {"500", 2}, {"250", 1}, {"100", 0}, {"7", 0}, {"", 0}};
    for (const Segment &s : segments)
        EXPECT_EQ(StorageManagementView::segmentFor(s.value), s.segment) << s.value;

    // 300 MB in the documents folder (a sparse file) and 2,560 MB free.
    QFile big(Paths::documentsDir() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(300 * MB + 1000));
    big.close();
    freeBytes = 2560 * MB;
    Settings::setUser(keys::MaxNumStudies, "500");
    Log::Capture log;
    StorageManagementView panel(*limits);
    EXPECT_EQ(panel.infoLabel()->text(), "300MB Utilized of 2.5GB Allocated");
    EXPECT_NEAR(panel.storageProgress()->value(), 1000.0 * 300 / 2860, 1.0);
    EXPECT_TRUE(log.contains("size: 300, freeSpace: 2560, total available: 2860"));
    EXPECT_EQ(panel.selectedSegment(), 2);
    const char *values[] = {"100", "250", "500", "ALL"};
    for (int i : {3, 1, 0, 2}) {
        panel.maxStudiesControl()->button(i)->click();
        EXPECT_EQ(Settings::user(keys::MaxNumStudies), values[i]);
    }
    panel.show();
    test::expectAllAccessible(&panel);
    QSignalSpy asked(&panel, &StorageManagementView::deleteAllRequested);
    QSignalSpy closed(&panel, &StorageManagementView::closeRequested);
    panel.deleteButton()->click();
    panel.okButton()->click();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(store->getNumStudies(), 0) << "the button only asks";
}

TEST_F(Storage, DeleteAllKeepsAccountsRecentSearchesAndQueueEntries)
{
    const auto served = servedSeries(10);
    const SeriesPtr a = addSeries(*served[0], 2);
    queueSeries(a);
    ASSERT_TRUE(waitIdle());
    const SeriesPtr b = addSeries(*served[3], 2);
    Settings::setUser(keys::DownloadPaused, "YES");
    queue->ResumeDownload();
    queueSeries(b);
    auto search = store->insertNew<RecentSearch>();
    search->setKeywords("DOE");
    ASSERT_TRUE(store->save());
    const QString folder = RecordFiles::recordFolder(a->owner()->studyId());
    ASSERT_TRUE(QFile::exists(imageFile(a, 1)));
    const QString temp = Paths::documentsDir() + "/TEMP";
    QDir().mkpath(temp);
    test::writeFile("Documents/TEMP/report.txt", "scratch");

    StorageManagementView panel(*limits);
    Log::Capture log;
    panel.deleteAll();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_TRUE(log.contains("deleting directory: " + folder));
    EXPECT_TRUE(log.contains("deleting tempDir: " + temp));
    EXPECT_TRUE(QDir(temp).exists());
    EXPECT_FALSE(QFile::exists(temp + "/report.txt"));
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(temp) || !FileProtection::addSkipBackupAttribute(temp))
        << "TEMP is marked again where the file system allows it";

    restart();
    EXPECT_TRUE(store->patients().empty());
    EXPECT_TRUE(store->studies().empty());
    EXPECT_TRUE(store->series().empty());
    EXPECT_TRUE(store->instances().empty());
    EXPECT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->recentSearches().size(), 1u);
    EXPECT_EQ(store->downloadItems().size(), 1u) << "queue entries stay";
    // The entry of the deleted series is dropped when it reaches the head.
    queue->onResumeDownload();
    EXPECT_EQ(queue->queueSize(), 0);
    EXPECT_EQ(panel.infoLabel()->text().section("MB", 0, 0).toInt(), StorageLimits::folderSize(Paths::documentsDir()));
}

}
