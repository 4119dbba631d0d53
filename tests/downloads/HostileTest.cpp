// The download queue against a hostile or broken server: each fault ends in the usual alert
// with nothing stored, memory stays flat and the event loop keeps turning; a very large image
// streams to its file.
#include "DownloadsFixture.h"
#include "Watchdogs.h"
#include "platform/AlertCodes.h"
#include "platform/Transfer.h"
#include "server/FetchRules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <csignal>
#include <sys/resource.h>

using namespace lumora;
using lumora::recordserver::Endpoint;
using lumora::recordserver::Fault;

namespace {

class HostileImages : public test::DownloadsFixture {
protected:
    void TearDown() override
    {
        fetch::setSizeLimitForTesting(fetch::Kind::Image, 0);
        Transfer::setTimeoutsForTesting(0, 0);
        DownloadsFixture::TearDown();
    }

    // The series' files in its study folder: images and temporaries.
    static QStringList filesOf(const SeriesPtr &series)
    {
        return QDir(RecordFiles::recordFolder(series->owner()->studyId())).entryList({series->seriesId() + "*"}, QDir::Files);
    }

    // Requests for images of the series after the first answer that sent the client elsewhere.
    QList<recordserver::RequestRecord> afterRedirect(const QString &seriesUid) const
    {
        QList<recordserver::RequestRecord> after;
        bool redirected = false;
        for (const auto &r : server->requests()) {
            if (!r.target.contains(seriesUid))
                continue;
            if (redirected)
                after << r;
            redirected = redirected || r.status == 302;
        }
        return after;
    }
};

struct Row {
    const char *name;
    Fault fault;
    qint64 imageLimit;  // 0: the shipped one
    int plainTimeoutMs; // 0: the shipped one
};

TEST_F(HostileImages, EachFaultPausesWithTheUsualAlertAndStoresNothing)
{
    const Row rows[] = {
        // Cut off at the limit (lowered here: the shipped 4 GB would take minutes to reach).
        {"endless body", Fault{.endless = true}, 32 << 20, 0},
        // Within the image limit: the client waits for bytes that never come and gives up.
        {"2 GB announced, little sent", Fault{.announceBytes = 2LL << 30}, 0, 1000},
        {"redirect loop", Fault{.redirect = Fault::Redirect::Loop}, 0, 0},
        // The other host asks for credentials and gets none.
        {"redirect to another host", Fault{.redirect = Fault::Redirect::OtherHost}, 0, 0},
    };
    const auto served = servedSeries(3);
    ASSERT_GE(served.size(), int(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        fetch::setSizeLimitForTesting(fetch::Kind::Image, row.imageLimit);
        Transfer::setTimeoutsForTesting(row.plainTimeoutMs, 0);
        const SeriesPtr s = addSeries(*served[int(i)], 3);
        alerts.codes.clear();
        server->clearFaults();
        server->clearRequests();
        server->setFault(Endpoint::RetrieveImage, row.fault);

        const test::MemoryWatch memory;
        const test::LoopWatch loop;
        queueSeries(s);
        ASSERT_TRUE(waitUntil([&] { return queue->pauseDownload() && !queue->bDownloading(); }));
        EXPECT_EQ(alerts.codes, QList<int>{alert::FailedToConnect});
        EXPECT_EQ(readOuts.activityLines.last(), "Connection with server failed...");
        EXPECT_TRUE(filesOf(s).isEmpty()) << filesOf(s).join(' ').toStdString();
        EXPECT_EQ(s->instanceCount(), 0);
        EXPECT_LT(memory.growth(), 64 << 20);
        EXPECT_LT(loop.longestGapMs(), 500);
        RecordProperty(row.name, QStringLiteral("growth %1 MB, longest gap %2 ms")
                                     .arg(memory.growth() / MB).arg(loop.longestGapMs()).toStdString());
        if (row.fault.redirect == Fault::Redirect::OtherHost) {
            const auto after = afterRedirect(s->seriesId());
            ASSERT_FALSE(after.isEmpty()) << "the redirect was not followed";
            for (const auto &r : after)
                EXPECT_TRUE(r.user.isEmpty()) << "the account's credential went to the other host";
        }
        if (row.fault.redirect == Fault::Redirect::Loop) {
            int redirects = 0;
            for (const auto &r : server->requests())
                redirects += r.status == 302;
            EXPECT_EQ(redirects, Transfer::kMaxRedirects + 1) << "followed as far as allowed, then given up";
        }

        // Resuming against a sound server fetches the series whole.
        server->clearFaults();
        fetch::setSizeLimitForTesting(fetch::Kind::Image, 0);
        queue->onPauseDownload();
        ASSERT_TRUE(waitIdle());
        expectComplete(s, 3);
    }
}

// The surplus of a body longer than announced is never read as the image (nor as the next
// answer on the connection): the series arrives byte for byte.
TEST_F(HostileImages, ABodyFarLongerThanAnnouncedStoresOnlyTheAnnouncedImage)
{
    const auto served = servedSeries(4);
    ASSERT_FALSE(served.isEmpty());
    const SeriesPtr s = addSeries(*served.first(), 4);
    Fault fault;
    fault.overrunBytes = 64 << 20;
    fault.after = 1;
    fault.times = 2;
    server->setFault(Endpoint::RetrieveImage, fault);
    const test::MemoryWatch memory;
    const test::LoopWatch loop;
    queueSeries(s);
    ASSERT_TRUE(waitIdle());
    expectComplete(s, 4);
    EXPECT_TRUE(alerts.codes.isEmpty());
    EXPECT_LT(memory.growth(), 64 << 20);
    EXPECT_LT(loop.longestGapMs(), 500);
    RecordProperty("growthMB", QString::number(memory.growth() / MB).toStdString());
    RecordProperty("longestGapMs", QString::number(loop.longestGapMs()).toStdString());
}

// A very large multi-frame image goes to its file as it arrives: memory stays flat, the event
// loop turns, and the file is the server's byte for byte. 256 MB by default, four times the
// memory allowed; LUMORA_LARGE_IMAGE_MB=1024 runs the gigabyte (about 10 s on an idle machine).
TEST_F(HostileImages, AVeryLargeImageStreamsToItsFileWithFlatMemory)
{
    const qint64 megabytes = qEnvironmentVariableIsSet("LUMORA_LARGE_IMAGE_MB") ? qEnvironmentVariableIntValue("LUMORA_LARGE_IMAGE_MB") : 256;
    const qint64 kSize = megabytes * MB;
    const auto served = servedSeries(1);
    ASSERT_FALSE(served.isEmpty());
    const SeriesPtr s = addSeries(*served.first(), 1);
    server->setFault(Endpoint::RetrieveImage, Fault{.largeBytes = kSize});

    const test::MemoryWatch memory;
    const test::LoopWatch loop;
    QElapsedTimer clock;
    clock.start();
    queueSeries(s);
    ASSERT_TRUE(waitUntil([&] { return queue->queueSize() == 0 && !queue->bDownloading(); }, 120000));
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(alerts.codes.isEmpty());
    EXPECT_LT(memory.growth(), 64 << 20) << "the image was held in memory";
    EXPECT_LT(loop.longestGapMs(), 500);
    EXPECT_GT(loop.ticks(), took / 50);

    const QString path = imageFile(s, 1);
    EXPECT_EQ(QFileInfo(path).size(), kSize);
    EXPECT_EQ(filesOf(s), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left";
    // Byte N of the served body is N % 251: samples at the start, across the middle, at the end.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const qint64 at : {qint64(0), kSize / 2 - 1000, kSize - 4096}) {
        ASSERT_TRUE(file.seek(at));
        const QByteArray part = file.read(4096);
        ASSERT_EQ(part.size(), 4096);
        for (qsizetype k = 0; k < part.size(); ++k)
            ASSERT_EQ(quint8(part[k]), quint8((at + k) % 251)) << "at " << at + k;
    }
    EXPECT_TRUE(s->downloadComplete());
    RecordProperty("seconds", QString::number(double(took) / 1000.0, 'f', 1).toStdString());
    RecordProperty("growthMB", QString::number(memory.growth() / MB).toStdString());
    RecordProperty("longestGapMs", QString::number(loop.longestGapMs()).toStdString());
}


// An image the disk refuses part way (the process may write no file past 8 MB, as a full
// disk would refuse it) stops fetching at the refused part: the queue pauses with the save
// error long before the 256 MB body has arrived.
TEST_F(HostileImages, AnImageTheDiskRefusesIsNotFetchedToTheEnd)
{
    const auto served = servedSeries(1);
    ASSERT_FALSE(served.isEmpty());
    const SeriesPtr s = addSeries(*served.first(), 1);
    constexpr qint64 kSize = 256 * MB;
    server->setFault(Endpoint::RetrieveImage, Fault{.largeBytes = kSize});

    struct FileSizeLimit {
        rlimit before{};
        explicit FileSizeLimit(rlim_t bytes)
        {
            std::signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead
            getrlimit(RLIMIT_FSIZE, &before);
            rlimit limit = before;
            limit.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
    } limit(8 * MB);

    QSignalSpy errors(queue.get(), &DownloadQueue::saveError);
    queueSeries(s);
    ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }, 60000));
    EXPECT_EQ(errors.first().at(0).toString(), "Save DICOM Error");
    EXPECT_TRUE(queue->pauseDownload());
    EXPECT_LT(readOuts.imageBar, 0.1) << "the image went on arriving after the disk refused it";
    EXPECT_EQ(s->instanceCount(), 0);
    EXPECT_EQ(filesOf(s), QStringList()) << "no part of the image is left";
}
}
