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

// A fetch that reads or writes a body on the event loop stalls it for seconds; the scheduler
// of a machine running the whole suite at once has been seen to pause a test for 0.7 s.
constexpr qint64 kLongestGapMs = 1500;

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
        EXPECT_LT(loop.longestGapMs(), kLongestGapMs);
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
    EXPECT_LT(loop.longestGapMs(), kLongestGapMs);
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
    EXPECT_LT(loop.longestGapMs(), kLongestGapMs);
    EXPECT_GT(loop.ticks(), took / 50);

    const QString path = imageFile(s, 1);
    EXPECT_EQ(QFileInfo(path).size(), kSize);
    EXPECT_EQ(filesOf(s), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left";
    // A DICOM head, then byte N of the served body is N % 251: samples past the head, across
    // the middle, at the end.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(132).mid(128), "DICM");
    for (const qint64 at : {qint64(4096), kSize / 2 - 1000, kSize - 4096}) {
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

namespace {

// Answers a careless client would take for images, and counts no series can have: each ends
// in alert 114 with nothing stored or recorded, and the queue goes on with the next series.
struct NotAnImage {
    const char *name;
    Fault fault;           // on the images of the first series
    const char *count;     // the image count the series list left; empty: the served count
};

class NotAnImageAnswers : public HostileImages, public ::testing::WithParamInterface<NotAnImage> {};
void PrintTo(const NotAnImage &row, std::ostream *os) { *os << row.name; }

TEST_P(NotAnImageAnswers, AreRefusedWithTheAlertAndTheQueueGoesOn)
{
    const NotAnImage &row = GetParam();
    const auto served = servedSeries(3);
    ASSERT_GE(served.size(), 2);
    const SeriesPtr hostile = addSeries(*served[0], 3);
    if (*row.count)
        hostile->setNumSeriesRelatedInstance(QString::fromLatin1(row.count));
    const SeriesPtr sound = addSeries(*served[1], 2);
    ASSERT_TRUE(store->save());
    // The first image asked for is broken; every later answer is sound.
    if (row.fault.body != Fault::Body::AsIs) {
        Fault once = row.fault;
        once.times = 1;
        server->setFault(Endpoint::RetrieveImage, once);
    }

    const test::MemoryWatch memory;
    queueSeries(hostile);
    queueSeries(sound);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(alerts.codes, QList<int>{alert::InvalidResponse});
    EXPECT_TRUE(filesOf(hostile).isEmpty()) << filesOf(hostile).join(' ').toStdString();
    EXPECT_EQ(hostile->instanceCount(), 0);
    EXPECT_FALSE(hostile->downloadComplete());
    EXPECT_FALSE(hostile->isDownloading());
    expectComplete(sound, 2);
    EXPECT_LT(memory.growth(), 64 << 20);

    // Nothing of it survives a restart either.
    restart();
    const SeriesPtr again = store->getCurrentSeries(hostile->seriesId());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->instanceCount(), 0);
    EXPECT_EQ(queue->queueSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NotAnImageAnswers, ::testing::Values(
    NotAnImage{"EmptyBody", Fault{.body = Fault::Body::Empty}, ""},
    NotAnImage{"HtmlPage", Fault{.body = Fault::Body::Html}, ""},
    NotAnImage{"TruncatedDicom", Fault{.body = Fault::Body::Truncated}, ""},
    NotAnImage{"BillionsOfFrames", Fault{.body = Fault::Body::Frames, .frames = 1500000000}, ""},
    // A DICOMweb archive that leaves the count out: the head would block the queue for ever.
    NotAnImage{"NoImageCount", Fault{}, "0"},
    NotAnImage{"CountOf2To31", Fault{}, "2147483648"},
    NotAnImage{"CountNotANumber", Fault{}, "many"}),
    [](const auto &info) { return std::string(info.param.name); });

// Two accounts of different users on one server: each image request carries its own
// account's user, never the other's.
TEST_F(HostileImages, TwoAccountsOnOneHostEachFetchAsTheirOwnUser)
{
    server->addUser(QStringLiteral("nurse"), QStringLiteral("other"));
    auto second = store->insertNew<Account>();
    second->setAccountId(QStringLiteral("acct-2"));
    second->setName(QStringLiteral("Ward"));
    second->setServer(server->baseUrl());
    second->setUsername(QStringLiteral("nurse"));
    second->setPassword(QStringLiteral("other"));
    const auto served = firstSeriesOfStudies(2);
    ASSERT_EQ(served.size(), 2);
    const SeriesPtr mine = addSeries(*served[0], 2);
    const SeriesPtr theirs = addSeries(*served[1], 2);
    theirs->owner()->setSource(QStringLiteral("acct-2"));
    ASSERT_TRUE(store->save());
    server->clearRequests();
    // Interleaved: the first account's series, the second's, then the first's again.
    queueSeries(mine);
    ASSERT_TRUE(waitIdle());
    queueSeries(theirs);
    ASSERT_TRUE(waitIdle());
    const SeriesPtr mineAgain = addSeries(*servedSeries(2).last(), 2);
    queueSeries(mineAgain);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(alerts.codes.isEmpty());
    expectComplete(mine, 2);
    expectComplete(theirs, 2);
    for (const auto &r : server->requests()) {
        if (!r.target.contains(QStringLiteral("RetrieveImage")))
            continue;
        SCOPED_TRACE(r.target.toStdString());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.user, r.target.contains(theirs->seriesId()) ? "nurse" : "clinician");
    }
}

// A deleted account's fetches stop at once: no request after the deletion signs in with it.
TEST_F(HostileImages, ADeletedAccountsFetchesStop)
{
    const auto served = servedSeries(8);
    ASSERT_FALSE(served.isEmpty());
    const SeriesPtr s = addSeries(*served.first(), 8);
    server->setFault(Endpoint::RetrieveImage, Fault{.slowMs = 20});
    queueSeries(s);
    ASSERT_TRUE(waitInFlight(3));
    store->remove(store->getAccountForID(QStringLiteral("acct-1")));
    ASSERT_TRUE(store->save());
    ASSERT_TRUE(waitUntil([&] { return !queue->bDownloading(); }));
    ASSERT_TRUE(waitUntil([&] { return !queue->isTransferring(); }));
    // Image 3 was on its way with the credential; nothing after it signs in.
    for (const auto &r : server->requests()) {
        const int number = r.target.section(QStringLiteral("instanceNumber="), 1).section(QLatin1Char('&'), 0, 0).toInt();
        if (number > 3) {
            EXPECT_TRUE(r.user.isEmpty()) << r.target.toStdString();
        }
    }
    EXPECT_TRUE(alerts.codes.contains(alert::FailedToConnect));
    EXPECT_LT(s->instanceCount(), 8);
    EXPECT_FALSE(s->downloadComplete());
}

}
