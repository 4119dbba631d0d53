// Slices fetched on demand from the companion record server (in process, 127.0.0.1).
#include "RecordServerForTests.h"
#include "RecordServer.h"
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/Transfer.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "viewer/MissingSlices.h"
#include "viewer/MprView.h"
#include "viewer/VantiroScrollView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// Runs an in-process record server over the sample files, finds the 40-slice CT's series uid and
// adds an account pointing at that server.
class FetchTest : public ViewerFixture {
public:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        server = startRecordServer(QStringLiteral(LUMORA_VIEWER_TEST_DATA) + QStringLiteral("/samples"), home() + QStringLiteral("/mailbox"));
        // An assertion failing inside startRecordServer only returns from that helper, so SetUp
        // stops here before the server is used.
        ASSERT_FALSE(HasFailure());
        // The 40-slice sample CT.
        for (const auto &s : server->library().studies())
            for (const auto &se : s.series)
                if (se.files.size() == 40)
                    ctSeries = se.uid;
        ASSERT_FALSE(ctSeries.isEmpty());
        addAccount(QStringLiteral("acct-1"), server->baseUrl());
    }
    void TearDown() override
    {
        // The server is stopped before the base fixture tears down.
        stopRecordServer(*server);
        ViewerFixture::TearDown();
    }

    // Image requests the server has answered, as instance numbers.
    QList<int> imageRequests() const
    {
        // Parses the instance number from each target, e.g.
        // "...RetrieveImage?instanceNumber=18&k=v" gives "18&k=v" after the marker and 18 before
        // the '&'; a target without the number counts as 0.
        QList<int> numbers;
        for (const auto &r : server->requests())
            // A request answered with a challenge is sent again with the credentials.
            if (r.target.contains(QLatin1String("RetrieveImage")) && r.status != 401)
                numbers << r.target.section(QStringLiteral("instanceNumber="), 1).section(QLatin1Char('&'), 0, 0).toInt();
        return numbers;
    }

    SeriesPtr ctPartial(int total, int stored) { return makeSeries(total, stored, 64, ctSeries); }

    std::unique_ptr<recordserver::RecordServer> server;
    QString ctSeries;
};

TEST_F(FetchTest, AMissingSliceIsFetchedStoredAndShown)
{
    auto series = ctPartial(40, 0);
    // Index 4 is zero-based, so instance number 5 is the one requested.
    auto view = open(ctSeries, 4);
    EXPECT_FALSE(view->imageReady());
    EXPECT_TRUE(view->loading()->isVisibleTo(view.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageReady(); }, 10000));
    EXPECT_EQ(imageRequests(), QList<int>{5});
    // The free-space check ran once, for this series id, before the fetch.
    EXPECT_EQ(spaceTests, QStringList{ctSeries});
    const QString path = slicePath(series, 5);
    ASSERT_TRUE(QFileInfo::exists(path));
    // The stored file must not be readable by group or others.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The shown slice may differ from the reference render by at most 1 per pixel.
    EXPECT_LE(maxDifference(view->scrollView()->imageView()->image(), referenceRender(path)), 1);
    ASSERT_EQ(series->instances().size(), 1u);
    EXPECT_EQ(series->instances()[0]->instanceId(), 5);
    EXPECT_EQ(series->instances()[0]->filePath(), RecordFiles::imagePath("study-1", ctSeries, 5));
    // One of forty instances is stored, so the series stays incomplete.
    EXPECT_FALSE(series->downloadComplete());
    EXPECT_TRUE(view->dicomButton()->isEnabled());
    EXPECT_TRUE(alerts.codes.isEmpty());
}

TEST_F(FetchTest, DraggingOverAPartialSeriesMovesOnlyTheBubbleAndFetchesOnRelease)
{
    ctPartial(40, 1);
    auto view = open(ctSeries);
    ASSERT_TRUE(view->imageReady());
    view->show();
    // Holding the slider down stands for a drag; the bubble shows the one-based slice, e.g. value
    // 3 shows "4".
    view->slider()->setSliderDown(true);
    for (int v : {3, 8, 17}) {
        view->slider()->setValue(v);
        EXPECT_TRUE(view->slicePopoverShown());
        EXPECT_EQ(view->sliceBubbleText(), QString::number(v + 1));
        EXPECT_EQ(view->sliceLabel()->text(), QStringLiteral("Slice %1 of 40").arg(v + 1));
    }
    // The 100 ms wait gives any request sent during the drag time to reach the server.
    QTest::qWait(100);
    EXPECT_TRUE(imageRequests().isEmpty());
    view->slider()->setSliderDown(false);   // the release
    EXPECT_FALSE(view->slicePopoverShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageReady(); }, 10000));
    // Only the released position is fetched: value 17 asks for instance 18.
    EXPECT_EQ(imageRequests(), QList<int>{18});
    EXPECT_EQ(view->index(), 17);
}

TEST_F(FetchTest, FetchingTheLastMissingSliceCompletesTheSeries)
{
    // Three slices with two stored; opening at index 2 asks for the one missing slice.
    auto series = ctPartial(3, 2);
    auto view = open(ctSeries, 2);
    // The track picture switches from partial to online once the last slice arrives.
    EXPECT_EQ(view->slider()->trackPicture(), "scrollbar-partial.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageReady(); }, 10000));
    EXPECT_TRUE(series->downloadComplete());
    EXPECT_EQ(view->slider()->trackPicture(), "scrollbar-online.png");
    // Saved: a fresh store sees the series complete with three instances.
    auto again = RecordStore::open(RecordStore::defaultPath());
    auto stored = again->getCurrentSeries(ctSeries);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->downloadComplete());
    EXPECT_EQ(stored->instanceCount(), 3);
}

TEST_F(FetchTest, AnInstanceRecordWithoutItsFileIsReused)
{
    auto series = ctPartial(40, 0);
    // A record with an id but no file path: the fetch must fill it in rather than add a second
    // Instance for slice 3.
    auto early = store->insertNew<Instance>();   // recorded before its fetch, as the grid does
    early->setInstanceId(3);
    series->addInstancesObject(early);
    store->save();
    auto view = open(ctSeries, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageReady(); }, 10000));
    ASSERT_EQ(series->instances().size(), 1u);
    EXPECT_EQ(series->instances()[0], early);
    EXPECT_EQ(early->filePath(), RecordFiles::imagePath("study-1", ctSeries, 3));
}

TEST_F(FetchTest, FailuresRaiseTheirAlertAndLeaveTheSliceEmpty)
{
    struct Case {
        const char *what;
        std::function<void(FetchTest &)> arrange;
        int alert;
    } cases[] = {
        // Each request carries the account's credential as the store holds it then.
        {"refused password", [](FetchTest &t) { t.study->account()->setPassword("wrong"); }, alert::AuthenticationFailed},
        {"refused demo password", [](FetchTest &t) { t.addAccount("Demo Account", t.server->baseUrl()); t.study->account()->setPassword("wrong"); },
         alert::DemoAuthenticationFailed},
        {"error status", [](FetchTest &t) {
             recordserver::Fault f;
             f.status = 500;
             t.server->setFault(recordserver::Endpoint::RetrieveImage, f);
         }, alert::FailedToConnect},
        {"no network", [](FetchTest &t) { t.study->account()->setServer("http://127.0.0.1:1"); }, alert::FailedToConnect},
        // Hostile servers: cut off at the image limit (lowered to reach it quickly), a loop,
        // another host asking for the credential.
        {"endless body", [](FetchTest &t) {
             // 8 << 20 is 8 MiB, so the endless body reaches the limit quickly.
             fetch::setSizeLimitForTesting(fetch::Kind::Image, 8 << 20);
             t.server->setFault(recordserver::Endpoint::RetrieveImage, recordserver::Fault{.endless = true});
         }, alert::FailedToConnect},
        {"redirect loop", [](FetchTest &t) {
             t.server->setFault(recordserver::Endpoint::RetrieveImage, recordserver::Fault{.redirect = recordserver::Fault::Redirect::Loop});
         }, alert::FailedToConnect},
        // The other host's request for credentials is refused (the study is the demo
        // account's since the second row).
        {"redirect to another host", [](FetchTest &t) {
             t.server->setFault(recordserver::Endpoint::RetrieveImage,
                                recordserver::Fault{.redirect = recordserver::Fault::Redirect::OtherHost});
         }, alert::DemoAuthenticationFailed},
        // Answers with status 200 that are no image: refused, nothing stored.
        {"200 with an empty body", [](FetchTest &t) {
             t.server->setFault(recordserver::Endpoint::RetrieveImage, recordserver::Fault{.body = recordserver::Fault::Body::Empty});
         }, alert::InvalidResponse},
        {"200 with an HTML page", [](FetchTest &t) {
             t.server->setFault(recordserver::Endpoint::RetrieveImage, recordserver::Fault{.body = recordserver::Fault::Body::Html});
         }, alert::InvalidResponse},
        {"truncated DICOM", [](FetchTest &t) {
             t.server->setFault(recordserver::Endpoint::RetrieveImage, recordserver::Fault{.body = recordserver::Fault::Body::Truncated});
         }, alert::InvalidResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from cleared faults, a size-limit call with 0, the server's address,
        // the right password and no alerts, because arrangements change the shared server and
        // account.
        server->clearFaults();
        fetch::setSizeLimitForTesting(fetch::Kind::Image, 0);
        // Only the address and password are reset; the study keeps the demo account given to it in
        // the second row, so the later redirect case expects the demo alert.
        study->account()->setServer(server->baseUrl());
        study->account()->setPassword("secret");
        alerts.codes.clear();
        c.arrange(*this);
        auto series = ctPartial(40, 0);
        auto view = open(series->seriesId());
        // Waits for the first alert, then requires exactly one with the case's code.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.codes.isEmpty(); }, 10000));
        EXPECT_EQ(alerts.codes, QList<int>{c.alert});
        EXPECT_FALSE(view->imageReady());
        EXPECT_FALSE(view->scrollView()->imageView());
        EXPECT_FALSE(view->loading()->isVisibleTo(view.get()));
        EXPECT_FALSE(QFileInfo::exists(slicePath(series, 1)));
        // No file matching *.dcm* may remain beside the slice's path after the failure.
        EXPECT_TRUE(QDir(QFileInfo(slicePath(series, 1)).path()).entryList({"*.dcm*"}, QDir::Files).isEmpty())
            << "no temporary file is left";
        EXPECT_TRUE(series->instances().empty());
        // The view is destroyed before its series is removed, and the store is saved so the next
        // case's ctPartial starts from an empty store.
        view.reset();
        store->remove(series);
        ASSERT_TRUE(store->save());
    }
}

// The server was reached and has no such slice: the panel says so, and no connection alert.
TEST_F(FetchTest, ASliceTheServerDoesNotHaveIsSaidInThePanel)
{
    recordserver::Fault f;
    f.status = 404;
    // A 404 means the server answered but has no such slice, which the test expects in the label
    // rather than as an alert.
    server->setFault(recordserver::Endpoint::RetrieveImage, f);
    auto series = ctPartial(40, 0);
    auto view = open(series->seriesId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sliceLabel()->text().contains("no such image"); }, 10000))
        << view->sliceLabel()->text().toStdString();
    EXPECT_TRUE(alerts.codes.isEmpty());
    EXPECT_FALSE(view->loading()->isVisibleTo(view.get()));
    EXPECT_FALSE(QFileInfo::exists(slicePath(series, 1)));
    EXPECT_TRUE(series->instances().empty());
}

TEST_F(FetchTest, AnAnswerThatCannotBeWrittenRaisesTheSaveAlertAndRecordsNothing)
{
    // A study id that is not one plain file name never becomes a path.
    study->setStudyId("../elsewhere");
    auto series = ctPartial(40, 0);
    auto view = open(ctSeries, 1);
    // The wait ends with no image on the canvas; the save failure appears only in sinkAlerts, and
    // no Instance is recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageReady(); }, 10000));
    EXPECT_EQ(sinkAlerts, QStringList{"Save DICOM Error"});
    EXPECT_TRUE(series->instances().empty());
    EXPECT_FALSE(view->scrollView()->imageView());
    EXPECT_TRUE(alerts.codes.isEmpty());
}

TEST_F(FetchTest, NoFreeSpaceFetchesNothing)
{
    // The fixture's space check now refuses, and the alert is checked right after open, without
    // waiting.
    enoughSpace = false;
    ctPartial(40, 0);
    auto view = open(ctSeries);
    EXPECT_EQ(alerts.codes, QList<int>{105});
    QTest::qWait(100);
    // After 100 ms, still no image request has reached the server.
    EXPECT_TRUE(imageRequests().isEmpty());
    EXPECT_FALSE(view->imageReady());
}

TEST_F(FetchTest, TheSlideshowWaitsForEachFetchedSlice)
{
    recordserver::Fault slow;
    // A 700 ms delay on each image, much longer than the slideshow's 0.2 s tick.
    slow.delayMs = 700;
    server->setFault(recordserver::Endpoint::RetrieveImage, slow);
    auto series = ctPartial(40, 1);
    auto view = open(ctSeries);
    view->onPlay();
    // With one slice stored, the slideshow reaches index 1, whose slice must be fetched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 1; }, 3000));
    // Ticks come every 0.2 s, but the slice asked for is not on the canvas yet.
    QTest::qWait(400);
    EXPECT_EQ(view->index(), 1);
    EXPECT_FALSE(view->imageReady());
    // The step to index 2 comes only after the delayed slice 2 has been fetched and stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->index() == 2; }, 5000));
    EXPECT_TRUE(QFileInfo::exists(slicePath(series, 2)));
    view->stopPlay();
}

TEST_F(FetchTest, ASliceFetchedAfterTheUserMovedOnIsStoredButNotShown)
{
    recordserver::Fault slow;
    // The 500 ms delay leaves time to step back before slice 2 arrives.
    slow.delayMs = 500;
    server->setFault(recordserver::Endpoint::RetrieveImage, slow);
    auto series = ctPartial(40, 1);
    auto view = open(ctSeries, 1);   // slice 2 is fetched
    view->onPrevious();              // slice 1 is on disk and shown at once
    ASSERT_TRUE(view->imageReady());
    const QImage shown = view->scrollView()->imageView()->image();
    // After slice 2's file appears, the 50 ms wait gives a late display time to happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(slicePath(series, 2)); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(view->index(), 0);
    EXPECT_EQ(view->scrollView()->imageView()->image(), shown);
    // Both the stored slice and the late fetched one are recorded.
    EXPECT_EQ(series->instances().size(), 2u);
}

// ---------------------------------------------------------------- reformats

class MprFetchTest : public FetchTest {
public:
    // The sample CT with its first `stored` slices put in place as a download would have left
    // them; the panel over all its slices, fetching the rest first.
    std::unique_ptr<MprView> openMpr(int stored)
    {
        // No Instance records are made; the stored slices exist only as files.
        series = ctPartial(40, 0);
        QStringList served;
        for (const auto &s : server->library().studies())
            for (const auto &se : s.series)
                if (se.uid == ctSeries)
                    served = se.files;
        // Paths for slices 1 to 40; the nth served file is copied to slice n's path for n up to
        // `stored`.
        for (int n = 1; n <= 40; ++n) {
            files << slicePath(series, n);
            if (n <= stored) {
                QDir().mkpath(QFileInfo(files.back()).path());
                EXPECT_TRUE(QFile::copy(served[n - 1], files.back()));
            }
        }
        // The space callback records each series id it is asked about and answers with
        // enoughSpace.
        missing = new MissingSlices(*store, series, [this](const QString &id) {
            spaceTests << id;
            return enoughSpace;
        });
        // The spy is made before the view, so it can see a failure raised while the view is being
        // built.
        failures = std::make_unique<QSignalSpy>(missing, &MissingSlices::failed);
        return std::make_unique<MprView>(files, Orientation::Landscape, nullptr, missing);
    }

    SeriesPtr series;
    QStringList files;
    MissingSlices *missing = nullptr;
    std::unique_ptr<QSignalSpy> failures;
};

TEST_F(MprFetchTest, SlicesNotDownloadedAreFetchedBeforeTheVolumeIsBuilt)
{
    auto view = openMpr(30);
    EXPECT_TRUE(view->isFetching());
    QSignalSpy ready(view.get(), &MprView::volumeReady);
    ASSERT_TRUE(ready.wait(20000));
    ASSERT_NE(view->frame(), nullptr) << view->refusal().toStdString();
    EXPECT_EQ(view->frame()->volume().depth(), 40);
    // Only the ten missing ones were asked for, each stored and recorded as the queue does.
    const QList<int> asked = imageRequests();
    // Exactly slices 31 to 40, asked for in order.
    EXPECT_EQ(asked, (QList<int>{31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
    for (const QString &f : files)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // Ten Instances: only the fetched slices are recorded, not the thirty copied files.
    EXPECT_EQ(series->instances().size(), 10u);
    EXPECT_TRUE(failures->isEmpty());
}

struct MprFetchFailureCase {
    const char *what;
    int status;        // the image endpoint's answer; 0: as usual
    bool noSpace;
    const char *says;
    int alert;
};

// gtest prints each case by its name.
void PrintTo(const MprFetchFailureCase &c, std::ostream *os) { *os << c.what; }

class MprFetchFailure : public MprFetchTest, public ::testing::WithParamInterface<MprFetchFailureCase> {};

TEST_P(MprFetchFailure, SaysWhyAndBuildsNothing)
{
    const MprFetchFailureCase &c = GetParam();
    // A status of 0 leaves the image endpoint answering normally.
    if (c.status) {
        recordserver::Fault f;
        f.status = c.status;
        server->setFault(recordserver::Endpoint::RetrieveImage, f);
    }
    enoughSpace = !c.noSpace;
    // 35 slices are stored, so slice 36 is the first to fetch.
    auto view = openMpr(35);
    QSignalSpy ready(view.get(), &MprView::volumeReady);
    // A refusal may already be set when the view is built, so the test waits for volumeReady only
    // when it is still empty.
    ASSERT_TRUE(!view->refusal().isEmpty() || ready.wait(10000));
    EXPECT_FALSE(view->isFetching());
    EXPECT_EQ(view->frame(), nullptr);
    EXPECT_EQ(view->refusal(), QString::fromLatin1(c.says));
    ASSERT_EQ(failures->count(), 1);
    // The failed signal's second argument is the alert code; 0 for a slice the server lacks.
    EXPECT_EQ(failures->at(0).at(1).toInt(), c.alert);
    // files[35] is slice 36, which must not be on disk.
    EXPECT_FALSE(QFileInfo::exists(files[35]));
    EXPECT_TRUE(series->instances().empty());
}

// The test name suffix comes from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, MprFetchFailure,
    ::testing::Values(MprFetchFailureCase{"ErrorStatus", 500, false, "Slice 36 could not be fetched from the server.", alert::FailedToConnect},
                      MprFetchFailureCase{"NoSuchImage", 404, false, "The server has no slice 36 of this series.", 0},
                      MprFetchFailureCase{"NoFreeSpace", 0, true, "There is not enough free space for the missing slices.", alert::NoFreeSpace}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(MprFetchTest, CancelStopsTheFetching)
{
    auto view = openMpr(30);
    auto *cancel = view->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    ASSERT_TRUE(cancel);
    QSignalSpy ready(view.get(), &MprView::volumeReady);
    // Cancelled as the first fetched slice arrives: the next one is never asked for.
    QObject::connect(missing, &MissingSlices::progress, cancel, &QPushButton::click);
    // volumeReady is still emitted on cancel, with a refusal and no frame.
    ASSERT_TRUE(ready.wait(10000));
    EXPECT_EQ(view->refusal(), QStringLiteral("Cancelled"));
    EXPECT_FALSE(view->isFetching());
    EXPECT_EQ(view->frame(), nullptr);
    EXPECT_EQ(imageRequests(), QList<int>{31});
    // files[30] is slice 31, fetched and kept; files[31] is slice 32, never fetched.
    EXPECT_TRUE(QFileInfo::exists(files[30]));
    EXPECT_FALSE(QFileInfo::exists(files[31]));
}

}
