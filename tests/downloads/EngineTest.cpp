// The download queue against the companion record server: real HTTP, real files, the real
// store.
#include "DownloadsFixture.h"
#include "platform/AlertCodes.h"
#include "platform/Log.h"
#include "FakeTransfer.h"

#include <QDir>
#include <QFileInfo>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;

namespace {

using Engine = test::DownloadsFixture;

// The answer after `passing` good ones fails. Qt asks again by itself when a GET breaks off,
// so a dropped connection stays broken (for every later answer) until the test clears it.
Fault failAfter(int passing, int status, qint64 dropAfter = -1)
{
    Fault f;
    f.status = status;
    f.dropAfterBytes = dropAfter;
    // A body drop gets times 0 and a status fault times 1, matching the comment above: the drop
    // keeps failing until clearFaults, while failAfter(4, 500) passes answers 1 to 4 and fails
    // answer 5.
    f.times = dropAfter >= 0 ? 0 : 1;
    f.after = passing;
    return f;
}

// The attempts at a broken-off image (Qt's own and the resumed one), as the server saw
// them, counted once.
QList<int> withoutRetries(QList<int> served, int broken)
{
    // Walks backwards and drops each entry equal to the broken number that directly follows the
    // same number, so a run collapses to one: with broken 5, [1, 2, 3, 4, 5, 5, 6] becomes [1, 2,
    // 3, 4, 5, 6].
    for (int i = int(served.size()) - 1; i > 0; --i)
        if (served[i] == broken && served[i - 1] == broken)
            served.removeAt(i);
    return served;
}

Fault slowAfter(int passing, int ms)
{
    Fault f;
    // Slows the answer that follows `passing` good ones, keeping that image in flight long enough
    // to pause, cancel or restart during it; slowAfter(4, 60) slows image 5.
    f.slowMs = ms;
    f.times = 1;
    f.after = passing;
    return f;
}

TEST_F(Engine, ThreeQueuedSeriesEndByteForByteOnDisk)
{
    const auto served = servedSeries(10);
    // Three series of at least ten images are needed; ASSERT stops before indexing past the list.
    ASSERT_GE(served.size(), 3);
    QList<SeriesPtr> series;
    for (int i = 0; i < 3; ++i)
        series << addSeries(*served[i]);
    for (const SeriesPtr &s : series)
        queueSeries(s);
    EXPECT_EQ(queue->queueSize(), 3);
    ASSERT_TRUE(waitIdle());

    for (const SeriesPtr &s : series) {
        const int count = s->numSeriesRelatedInstance().toInt();
        expectComplete(s, count);
        // Compares the full request log, so a repeated, skipped or out-of-order request fails.
        EXPECT_EQ(imagesServed(s->seriesId()), oneTo(count)) << "each image asked for once, in order";
        const QFileInfo file(imageFile(s, 1));
        // Masks the group and other read and write bits; all must be clear, leaving access to the
        // owner only.
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0)
            << "images are owner-only";
    }
    EXPECT_TRUE(alerts.codes.isEmpty());
    // The hand-over between series may be any earlier activity line, but the last one must be the
    // completion message.
    EXPECT_TRUE(readOuts.activityLines.contains("Downloading next series in queue..."));
    EXPECT_EQ(readOuts.activityLines.last(), "Current series download is complete...");
    EXPECT_EQ(Settings::user(keys::DownloadPaused), "NO");
    // No temporary file of the atomic writes is left behind.
    const QString folder = RecordFiles::recordFolder(series[0]->owner()->studyId());
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        EXPECT_TRUE(name.endsWith(".dcm") || name == "CACHEDIR.TAG") << name.toStdString();
}

TEST_F(Engine, QueuingTwiceMakesOneEntryAndTheRunningSeriesIsLeftAlone)
{
    const auto served = servedSeries(10);
    const SeriesPtr running = addSeries(*served[0]);
    const SeriesPtr waiting = addSeries(*served[1]);
    // Slowing image 2 keeps the first series in flight while the queueing calls below run.
    server->setFault(Endpoint::RetrieveImage, slowAfter(1, 100));
    queueSeries(running);
    ASSERT_TRUE(waitInFlight(2));

    Log::Capture log;
    // Queuing the waiting series twice, then the running one, leaves the count at 2 each time; the
    // log lines show which check turned each call away.
    queueSeries(waiting);
    queueSeries(waiting);
    EXPECT_EQ(queue->queueSize(), 2);
    EXPECT_TRUE(log.contains("instance is already in queue, RETURN..."));
    queueSeries(running);
    EXPECT_EQ(queue->queueSize(), 2);
    EXPECT_TRUE(log.contains("we are currently downloading this instance, RETURN..."));
    EXPECT_TRUE(QFile::exists(imageFile(running, 1))) << "the running series keeps its images";
    ASSERT_TRUE(waitIdle());
    expectComplete(running, running->numSeriesRelatedInstance().toInt());
    expectComplete(waiting, waiting->numSeriesRelatedInstance().toInt());
}

TEST_F(Engine, SeriesLineCountsTheImagesDone)
{
    // The manifest says three images: only three are asked for.
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 3);
    queueSeries(s);
    // The first series line is written as the series is queued, before any image arrives.
    EXPECT_EQ(readOuts.seriesLines.first(), "0 of 3 (0%) files downloaded...");
    EXPECT_TRUE(readOuts.activityLines.contains("Adding instances to download queue..."));
    ASSERT_TRUE(waitIdle());
    // The same count can be written more than once, hence the duplicate removal.
    QStringList done = readOuts.seriesLines.filter(QRegularExpression("^[12] of 3"));
    done.removeDuplicates();
    // 1 of 3 shows 33% and 2 of 3 shows 66%, so the percentage is cut, not rounded.
    EXPECT_EQ(done, (QStringList{"1 of 3 (33%) files downloaded...", "2 of 3 (66%) files downloaded..."}));
    EXPECT_EQ(imagesServed(s->seriesId()), oneTo(3));
    expectComplete(s, 3);
    EXPECT_EQ(readOuts.imageBar, 1.0);
    EXPECT_EQ(readOuts.seriesBar, 1.0);
    for (const char *line : {"Received response from server, requesting data...", "Receiving data from server...",
                             "Finished downloading data for current file...",
                             "Current downloaded file has been successfully saved...",
                             "Finished downloading DICOM file, requesting next instance..."})
        EXPECT_TRUE(readOuts.activityLines.contains(line)) << line;
}

TEST_F(Engine, PauseWhileAnImageIsInFlightStoresItAndResumesWithTheNext)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    // Slowing image 5 lets the pause land while it is in flight.
    server->setFault(Endpoint::RetrieveImage, slowAfter(4, 60));
    queueSeries(s);
    ASSERT_TRUE(waitInFlight(5));
    queue->onPauseDownload();
    EXPECT_EQ(readOuts.seriesLines.last(), "Pausing download...");
    EXPECT_EQ(readOuts.activityLines.last(), "...");
    EXPECT_TRUE(readOuts.paused) << "the resume pictures";
    EXPECT_EQ(Settings::user(keys::DownloadPaused), "YES");

    // The image already asked for is not dropped: image 5 is still stored and image 6 is never
    // requested.
    ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
    EXPECT_TRUE(QFile::exists(imageFile(s, 5)));
    EXPECT_FALSE(QFile::exists(imageFile(s, 6)));
    EXPECT_TRUE(s->downloadPaused());
    EXPECT_EQ(readOuts.seriesLines.last(), "Press the resume button to continue downloading.");
    EXPECT_EQ(readOuts.activityLines.last(), "Current download paused.");
    EXPECT_EQ(imagesServed(s->seriesId()), oneTo(5));

    // onPauseDownload toggles, so this second call resumes with image 6.
    queue->onPauseDownload();
    EXPECT_FALSE(readOuts.paused);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(imagesServed(s->seriesId()), oneTo(10)) << "resumed with image 6";
    expectComplete(s, 10);
    EXPECT_EQ(Settings::user(keys::DownloadPaused), "NO");
}

// Renamed images wait for their batch's sync before they get an Instance, so a save of the
// store by anyone in between commits none whose file a power cut could lose. (The first
// batch closes after 8 images or 2 s; four images on loopback take milliseconds.)
TEST_F(Engine, InstancesWaitForTheSyncOfTheirBatch)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    server->setFault(Endpoint::RetrieveImage, slowAfter(4, 100));
    queueSeries(s);
    ASSERT_TRUE(waitInFlight(5));
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(QFile::exists(imageFile(s, n))) << n;
    // Four files exist but no Instance yet, since their batch has not closed and been synced; the
    // save below must commit none of them.
    EXPECT_EQ(s->instanceCount(), 0);
    ASSERT_TRUE(store->save());
    ASSERT_TRUE(waitIdle());
    expectComplete(s, 10);
}

TEST_F(Engine, ResumingBeforeTheImageArrivesLosesNoImage)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    server->setFault(Endpoint::RetrieveImage, slowAfter(4, 60));
    queueSeries(s);
    ASSERT_TRUE(waitInFlight(5));
    // Pause and resume both happen while image 5 is still in flight, which must neither skip nor
    // repeat it.
    queue->onPauseDownload();
    queue->onPauseDownload();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(imagesServed(s->seriesId()), oneTo(10));
    expectComplete(s, 10);
}

// A failed image pauses the queue with alert 101 and is asked for again on resume; an
// answer outside 200-299 is such a failure, never image N.
TEST_F(Engine, AFailedImagePausesAndIsAskedForAgain)
{
    struct Case {
        const char *name;
        Fault fault;
    } cases[] = {
        {"connection dropped mid-body", failAfter(4, 0, 200)},
        {"server error", failAfter(4, 500)},
        {"not found", failAfter(4, 404)},
        {"refused", failAfter(4, 401)},
    };
    const auto served = servedSeries(10);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each case uses its own series, so files and Instances from an earlier case do not affect
        // its checks.
        const SeriesPtr s = addSeries(*served[int(i)], 10);
        alerts.codes.clear();
        server->setFault(Endpoint::RetrieveImage, cases[i].fault);
        queueSeries(s);
        ASSERT_TRUE(waitUntil([&] { return queue->pauseDownload() && !queue->bDownloading(); }));
        EXPECT_EQ(alerts.codes, QList<int>{alert::FailedToConnect});
        EXPECT_EQ(readOuts.activityLines.last(), "Connection with server failed...");
        EXPECT_EQ(readOuts.seriesLines.last(), "Press the Resume button when you are connected to the internet.");
        EXPECT_EQ(Settings::user(keys::DownloadPaused), "YES");
        // Images 1 to 4 are stored with Instances, and nothing is at image 5's path whatever the
        // failure.
        EXPECT_TRUE(QFile::exists(imageFile(s, 4)));
        EXPECT_FALSE(QFile::exists(imageFile(s, 5))) << "no error page stored as an image";
        EXPECT_EQ(s->instanceCount(), 4);
        EXPECT_FALSE(s->downloadComplete());

        // Faults are cleared before resuming, since a dropped connection would otherwise keep
        // failing.
        server->clearFaults();
        queue->onPauseDownload();
        ASSERT_TRUE(waitIdle());
        // Image 5 can appear twice, from Qt's own retry and from the resume, so repeats are
        // collapsed before comparing.
        EXPECT_EQ(withoutRetries(imagesServed(s->seriesId()), 5), oneTo(10)) << "image 5 asked for again, then the rest";
        expectComplete(s, 10);
    }
}

// The queue's state stays on disk; a new engine on the same store resumes at the first image
// without a file, whatever stopped the last one.
TEST_F(Engine, RestartResumesAtTheFirstMissingImage)
{
    enum class Stop { Failed, Paused, Killed };
    struct Case {
        const char *name;
        Stop stop;
        int next;    // the image asked for after the restart
    } cases[] = {
        {"image 6 failed", Stop::Failed, 6},
        {"paused while image 5 was in flight", Stop::Paused, 6},
        {"process ended while image 6 was in flight", Stop::Killed, 6},
    };
    const auto served = servedSeries(10);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        SeriesPtr s = addSeries(*served[int(i)], 10);
        const QString id = s->seriesId();
        server->clearRequests();
        if (c.stop == Stop::Failed) {
            // Image 6's body is dropped after 100 bytes.
            server->setFault(Endpoint::RetrieveImage, failAfter(5, 0, 100));
            queueSeries(s);
            ASSERT_TRUE(waitUntil([&] { return queue->pauseDownload() && !queue->bDownloading(); }));
        } else {
            // Paused slows image 5 and pauses during it; Killed slows image 6 and restarts while
            // it is still being sent.
            server->setFault(Endpoint::RetrieveImage, slowAfter(c.stop == Stop::Paused ? 4 : 5, 80));
            queueSeries(s);
            ASSERT_TRUE(waitInFlight(c.stop == Stop::Paused ? 5 : 6));
            if (c.stop == Stop::Paused) {
                queue->onPauseDownload();
                ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
            } else {
                // The server is sending image 6 when the process ends.
                ASSERT_TRUE(waitUntil([&] { return imagesServed(id).size() == 6; }));
                ASSERT_TRUE(queue->isTransferring());
            }
        }
        // The old series pointer is released before restart closes its store; a fresh one is
        // fetched afterwards.
        s.reset();
        restart();
        server->clearFaults();
        // sentBefore marks where the restarted engine's requests begin in the server log.
        const int sentBefore = int(imagesServed(id).size());
        const QList<int> before = withoutRetries(imagesServed(id), 6);
        alerts.codes.clear();
        queue->ResumeDownload();
        // After the kill the queue carries on without an alert; after a failure or a pause it
        // raises ResumeDownloads and waits in a boot pause until onResumeDownload.
        if (c.stop == Stop::Killed) {
            EXPECT_TRUE(alerts.codes.isEmpty());
        } else {
            EXPECT_EQ(alerts.codes, QList<int>{alert::ResumeDownloads});
            EXPECT_TRUE(queue->bootPause());
            queue->onResumeDownload();
        }
        ASSERT_TRUE(waitIdle());
        const QList<int> after = imagesServed(id).mid(sentBefore);
        ASSERT_FALSE(after.isEmpty());
        EXPECT_EQ(after.first(), c.next);
        // The image that broke off counts as sent by the server; it was not stored.
        EXPECT_EQ(before.size(), c.stop == Stop::Paused ? 5 : 6);
        // Joins the images stored before the stop with those asked for after it, [1..5] + [6..10];
        // any gap or repeat breaks the match with 1 to 10.
        EXPECT_EQ(before.mid(0, c.next - 1) + after, oneTo(10)) << "no image skipped, none stored twice";
        s = store->getCurrentSeries(id);
        expectComplete(s, 10);
    }
}

TEST_F(Engine, CancellingTheHeadKeepsItsImagesAndStartsTheNext)
{
    const auto served = servedSeries(10);
    const SeriesPtr head = addSeries(*served[0], 10);
    const SeriesPtr next = addSeries(*served[1]);
    const SeriesPtr last = addSeries(*served[2]);
    // Image 3 is slowed so both cancels happen while the head is mid-series.
    server->setFault(Endpoint::RetrieveImage, slowAfter(2, 60));
    for (const SeriesPtr &s : {head, next, last})
        queueSeries(s);
    ASSERT_TRUE(waitInFlight(3));

    // A waiting series: only its entry goes.
    queue->onCancelDownload(last->seriesId());
    // Cancelling a waiting series removes only its entry and tells the view to drop its row; the
    // head keeps downloading.
    EXPECT_EQ(queue->queueSize(), 2);
    EXPECT_EQ(readOuts.removed, QStringList{last->seriesId()});
    EXPECT_TRUE(queue->isSeriesBeingDownloaded(head->seriesId()));

    // Cancelling the head mid-image clears its downloading flag, leaves it incomplete, keeps its
    // stored images and moves straight to the next series.
    queue->onCancelDownload(head->seriesId());
    EXPECT_FALSE(head->isDownloading());
    EXPECT_FALSE(head->downloadComplete());
    EXPECT_TRUE(QFile::exists(imageFile(head, 2))) << "stored images stay";
    EXPECT_EQ(queue->currentSerieID(), next->seriesId());
    EXPECT_TRUE(readOuts.activityLines.contains("Downloading next series in queue..."));
    ASSERT_TRUE(waitIdle());
    expectComplete(next, next->numSeriesRelatedInstance().toInt());
    // The cancelled last series was never asked for.
    EXPECT_TRUE(imagesServed(last->seriesId()).isEmpty());
}

TEST_F(Engine, AnEntryWhoseSeriesIsGoneIsDroppedAndTheQueueGoesOn)
{
    const auto served = servedSeries(10);
    const SeriesPtr gone = addSeries(*served[0]);
    const SeriesPtr other = addSeries(*served[2]);
    // The first is paused after its first image, the second waits; then the first study is
    // cleaned up.
    queueSeries(gone);
    // Paused right after queueing, the first series stops after its first image, as the final
    // check on it shows.
    queue->onPauseDownload();
    ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
    queueSeries(other);
    EXPECT_EQ(queue->queueSize(), 2);
    const QString goneId = gone->seriesId();
    // Removing the owning study leaves a queue entry naming a series no longer in the store.
    store->remove(gone->owner());
    ASSERT_TRUE(store->save());

    Log::Capture log;
    // Resuming finds the entry's series gone, logs and drops the entry, then downloads the other
    // series.
    queue->onPauseDownload();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(log.contains("Queue entry of a deleted series removed: " + goneId));
    expectComplete(other, other->numSeriesRelatedInstance().toInt());
    EXPECT_EQ(imagesServed(goneId), QList<int>{1});
}

TEST_F(Engine, AnImageThatCannotBeWrittenPausesWithoutAnInstance)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 10);
    // A file stands where image 3 is written (root ignores permissions, not this).
    QDir().mkpath(imageFile(s, 3) + "/blocked");
    QSignalSpy errors(queue.get(), &DownloadQueue::saveError);
    queueSeries(s);
    ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors.first().at(0).toString(), "Save DICOM Error");
    EXPECT_TRUE(errors.first().at(1).toString().startsWith("Failed to save slice 3, error: "));
    EXPECT_TRUE(queue->pauseDownload());
    // Images 1 and 2 have Instances; image 3, whose path is a directory, gets none.
    EXPECT_EQ(s->instanceCount(), 2) << "no Instance for an image that is not on disk";
    EXPECT_TRUE(readOuts.activityLines.contains("There was an error saving the current downloaded file..."));

    // With the directory removed, resuming writes image 3 and the series completes.
    QDir(imageFile(s, 3)).removeRecursively();
    queue->onPauseDownload();
    ASSERT_TRUE(waitIdle());
    expectComplete(s, 10);
}

TEST_F(Engine, RequeuingACompleteSeriesDownloadsItAfresh)
{
    const SeriesPtr s = addSeries(*servedSeries(10)[0], 4);
    queueSeries(s);
    ASSERT_TRUE(waitIdle());
    server->clearRequests();
    // Queuing a complete series again clears its complete flag at once.
    queueSeries(s);
    EXPECT_FALSE(s->downloadComplete());
    ASSERT_TRUE(waitIdle());
    // The request log was cleared after the first run, so 1 to 4 here means each image was asked
    // for once more.
    EXPECT_EQ(imagesServed(s->seriesId()), oneTo(4));
    expectComplete(s, 4);
}

// An image is stored on a worker while the next one is fetched; whatever ends the next one
// (an image, a refusal, a status outside 200-299, a transport failure), its result comes
// after the one of the image before it, as the queue's bookkeeping counts on.
TEST_F(Engine, ResultsComeInArrivalOrderWhateverEndsTheNextImage)
{
    // Image 1's bytes also serve as the body of the "an image" case.
    const auto *served = servedSeries(2)[0];
    const SeriesPtr s = addSeries(*served, 2);
    const QByteArray image = read(served->files[0]);
    ASSERT_FALSE(image.isEmpty());
    const auto answer = [](int status, const QByteArray &body) {
        FakeTransfer::Answer a;
        a.status = status;
        a.body = body;
        return a;
    };
    FakeTransfer::Answer refused;
    // A transport error with no HTTP status, as a refused connection gives.
    refused.error = TransferError{"QNetworkReply", 1, "Connection refused"};
    const struct Case {
        const char *name;
        FakeTransfer::Answer second;
        const char *outcome;
    } cases[] = {
        {"an image", answer(200, image), "stored"},
        {"a page sent with 200", answer(200, "<html>Service unavailable</html>"), "refused"},
        {"server error", answer(500, "oops"), "failed"},
        {"connection refused", refused, "failed"},
    };
    const auto name = [](ImageFetch::Outcome o) {
        switch (o) {
        case ImageFetch::Outcome::Stored: return "stored";
        case ImageFetch::Outcome::Refused: return "refused";
        case ImageFetch::Outcome::Failed: return "failed";
        default: return "other";
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransfer::install([&](const Transfer::Request &request) {
            // The trailing & keeps instanceNumber=10 and the like from matching instance 1; every
            // other request gets the case's answer.
            return request.url.contains("instanceNumber=1&") ? answer(200, image) : c.second;
        });
        ImageFetch fetch(*store);
        QStringList events;
        // Image 2 is started as soon as image 1 arrives, while image 1 may still be being stored.
        QObject::connect(&fetch, &ImageFetch::arrived, [&](int n) {
            events << QStringLiteral("arrived %1").arg(n);
            if (n == 1)
                fetch.start(s, 2);
        });
        QObject::connect(&fetch, &ImageFetch::result, [&](const ImageFetch::Result &r) {
            events << QStringLiteral("result %1 %2").arg(r.number).arg(name(r.outcome));
        });
        fetch.start(s, 1);
        ASSERT_TRUE(waitUntil([&] { return events.filter("result").size() == 2; }));
        QStringList expected{"arrived 1", "result 1 stored"};
        // A failed fetch never arrives, so "arrived 2" is expected only when image 2 is stored or
        // refused; a page sent with 200 arrives but is refused.
        if (std::string(c.outcome) != "failed")
            expected << "arrived 2";
        expected << QStringLiteral("result 2 %1").arg(c.outcome);
        // Exact list equality checks the order: result 1 must come before anything about image 2's
        // result.
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(fetch.isRunning());
        // Uninstalling each time leaves the next case without this case's fake.
        FakeTransfer::uninstall();
    }
}

}
