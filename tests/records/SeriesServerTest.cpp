// The series list against a server: the companion record server for real studies, and a stub
// for manifests it never writes (nested, attribute-less, broken, hostile).
#include "HttpStub.h"
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "records/RecordCell.h"
#include "records/SeriesCell.h"
#include "records/SeriesList.h"
#include "records/SeriesView.h"
#include "store/RecordFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <future>
#include <mutex>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

// A shared timeout of 20 s for every wait on a server answer or fetch.
constexpr int kWait = 20000;

// Each test gets a SeriesView over the fixture's store, reporting alerts to a recorder the test
// can read.
class SeriesOnline : public test::ServerFixture {
protected:
    void SetUp() override
    {
        test::ServerFixture::SetUp();
        view = std::make_unique<SeriesView>(*store, &alerts);
        view->resize(448, 900);
    }

    // Opens a study online and waits until its manifest fetch has ended.
    bool openOnline(const QString &studyId)
    {
        // The spy is attached before the load. A wait on the last loadingChanged being false also
        // needs at least one emission, so an initially idle state is not taken for an ended fetch.
        QSignalSpy loading(&view->seriesList(), &SeriesList::loadingChanged);
        view->loadOnlineSeries(studyId);
        return QTest::qWaitFor([&] { return !loading.isEmpty() && !loading.last().at(0).toBool(); }, kWait);
    }

    // The patient id is derived from the study id, so each study gets its own patient record.
    StudyPtr onlineStudy(const QString &id, const QString &source)
    {
        auto s = study(patient("MRN-" + id, "DOE, JANE"), id, source, "02/14/2024", "CT CHEST WITH CONTRAST", "CT - 2 series");
        save();
        return s;
    }

    // Falls back to the library's first study when none has CT with two series. The returned
    // reference points into the library, so it stays valid as long as the fixture does.
    const StudyEntry &ctStudy() const
    {
        for (const StudyEntry &s : library->library().studies())
            if (s.modalities().contains("CT") && s.series.size() >= 2)
                return s;
        return library->library().studies().first();
    }

    // The endpoint key is mapped to its route path, and requests are counted by prefix and status.
    // A request first answered 401 and then resent and answered 200 counts once at 200.
    int requestsTo(const RecordServer &server, const QString &key, int status = 200) const
    {
        const QString path = routeFor(server.endpointValue(*endpointFromKey(key))).path;
        int n = 0;
        // Answered ones: a first request may be asked for credentials and sent again.
        for (const auto &r : server.requests())
            n += r.target.startsWith(path) && r.status == status;
        return n;
    }

    // An empty table gives false, so a wait cannot pass before any row has been built.
    bool thumbnailsShown()
    {
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            if (view->cellAt(i)->thumbnail()->property("thumbnailPath").toString().isEmpty())
                return false;
        return view->seriesTable()->count() > 0;
    }

    test::AlertRecorder alerts;
    std::unique_ptr<SeriesView> view;
};

TEST_F(SeriesOnline, FirstOpeningFetchesTheManifestAndThumbnailsThenTheStoreServesAlone)
{
    serverAccount("acct-1", "Hospital", *library);
    const StudyEntry &entry = ctStudy();
    auto s = onlineStudy(entry.uid, "acct-1");
    ASSERT_TRUE(openOnline(entry.uid));
    EXPECT_TRUE(alerts.codes.isEmpty());
    // One row is expected per served series, each showing the series uid, description, file count
    // and the online indicator.
    ASSERT_EQ(view->seriesTable()->count(), entry.series.size());
    for (int i = 0; i < entry.series.size(); ++i) {
        SCOPED_TRACE(i);
        const SeriesEntry &served = entry.series[i];
        SeriesCell *cell = view->cellAt(i);
        EXPECT_EQ(cell->downloadButton()->sRecordId(), served.uid);
        EXPECT_EQ(cell->seriesDescLabel()->text(), served.description);
        EXPECT_EQ(cell->numSeriesRelLabel()->text(), QString::number(served.files.size()));
        EXPECT_EQ(Pictures::pictureName(cell->indicatorCircleImage()), "record-cell-indicator-online.png");
    }
    // The first opening stores both the manifest and one series object per served series.
    EXPECT_FALSE(s->manifest().isEmpty());
    EXPECT_EQ(s->series().size(), size_t(entry.series.size()));
    EXPECT_EQ(view->seriesList().modalitiesInStudy(), "CT");
    EXPECT_TRUE(view->downloadStudy()->isEnabled());

    // Each row fetches its thumbnail once and keeps it, owner-only, in the study's folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnailsShown(); }, kWait));
    for (const SeriesPtr &series : s->series()) {
        EXPECT_EQ(series->thumbnail(), RecordFiles::seriesThumbnailPath(entry.uid, series->seriesId()));
        QFile file(RecordFiles::absolute(series->thumbnail()));
        EXPECT_TRUE(file.exists());
        // The mask must leave no group or other read and write bits on the stored thumbnail.
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    }
    EXPECT_EQ(requestsTo(*library, "RetrieveDocument"), 1);
    EXPECT_EQ(requestsTo(*library, "RetrieveSeriesThumbnail"), entry.series.size());

    // Later openings, also after a restart of the store, ask the server nothing.
    library->clearRequests();
    view->clearTable();
    store.reset();
    store = RecordStore::open(RecordStore::defaultPath());
    view = std::make_unique<SeriesView>(*store, &alerts);
    ASSERT_TRUE(openOnline(entry.uid));
    EXPECT_EQ(view->seriesTable()->count(), entry.series.size());
    EXPECT_TRUE(thumbnailsShown());
    // Processing events lets any request the opening queued go out before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(library->requests().size(), 0);
}

TEST_F(SeriesOnline, RefusedCredentialsAndServerErrorsStoreNothing)
{
    // Each case moves the same study to that case's account through setSource; the fault from the
    // case before is cleared first.
    const struct {
        const char *account;
        const char *password;
        int status;  // fault on the manifest, 0 for none
        int alert;
    } cases[] = {
        {"acct-1", "wrong", 0, alert::AuthenticationFailed},
        {"Demo Account", "wrong", 0, alert::DemoAuthenticationFailed},
        {"acct-2", "secret", 500, alert::FailedToConnect},  // an error page is not a manifest
        {"acct-3", "secret", 404, alert::FailedToConnect},
    };
    const StudyEntry &entry = ctStudy();
    auto s = onlineStudy(entry.uid, "none");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        serverAccount(c.account, c.account, *library, c.password);
        s->setSource(c.account);
        save();
        library->clearFaults();
        if (c.status)
            library->setFault(Endpoint::RetrieveDocument, Fault{.status = c.status});
        alerts.codes.clear();
        ASSERT_TRUE(openOnline(entry.uid));
        // Each case must give exactly its one alert, with no rows and neither the manifest nor
        // series stored.
        EXPECT_EQ(alerts.codes, QList<int>({c.alert}));
        EXPECT_EQ(view->seriesTable()->count(), 0);
        EXPECT_TRUE(s->manifest().isEmpty());
        EXPECT_TRUE(s->series().empty());
    }
}

TEST_F(SeriesOnline, ThumbnailErrorAnswerIsNotStored)
{
    serverAccount("acct-1", "Hospital", *library);
    const StudyEntry &entry = ctStudy();
    auto s = onlineStudy(entry.uid, "acct-1");
    // Every thumbnail request is answered 500, while the manifest fetch still succeeds.
    library->setFault(Endpoint::RetrieveSeriesThumbnail, Fault{.status = 500});
    ASSERT_TRUE(openOnline(entry.uid));
    ASSERT_EQ(view->seriesTable()->count(), entry.series.size());
    // The checks wait until each series has received its error answer and no cell is still
    // fetching, so they cannot run early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(*library, "RetrieveSeriesThumbnail", 500) == entry.series.size(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            if (view->cellAt(i)->isFetching())
                return false;
        return true;
    }, kWait));
    for (const SeriesPtr &series : s->series()) {
        EXPECT_TRUE(series->thumbnail().isEmpty());
        EXPECT_FALSE(QFile::exists(RecordFiles::absolute(RecordFiles::seriesThumbnailPath(entry.uid, series->seriesId()))));
    }
    EXPECT_TRUE(alerts.codes.isEmpty()) << "thumbnail failures are only logged";
}

// ---- manifests from a stub

class StubManifests : public test::RecordsFixture {
protected:
    // The account points at the stub's base address, so all manifests in this fixture come from
    // the handler set by serve().
    void SetUp() override
    {
        RecordsFixture::SetUp();
        account("acct-1", "Stub", stub.base());
        save();
        view = std::make_unique<SeriesView>(*store, &alerts);
    }

    // Any target containing RetrieveDocument gets the given status and manifest, and every other
    // target gets 404, so thumbnails always fail here. A later call replaces the handler.
    void serve(int status, const QByteArray &manifest)
    {
        stub.setHandler([status, manifest](const httplib::Request &req, httplib::Response &res) {
            if (req.target.find("RetrieveDocument") != std::string::npos) {
                res.status = status;
                res.set_content(manifest.toStdString(), "text/xml");
            } else {
                res.status = 404;
                res.set_content("no thumbnail", "text/plain");
            }
        });
    }

    // Counts stub requests whose target contains the given text anywhere.
    int requestsFor(const char *part) const
    {
        int n = 0;
        for (const auto &r : stub.requests())
            n += r.target.find(part) != std::string::npos;
        return n;
    }

    bool openOnline(const QString &studyId)
    {
        QSignalSpy loading(&view->seriesList(), &SeriesList::loadingChanged);
        view->loadOnlineSeries(studyId);
        return QTest::qWaitFor([&] { return !loading.isEmpty() && !loading.last().at(0).toBool(); }, kWait);
    }

    test::HttpStub stub;
    test::AlertRecorder alerts;
    std::unique_ptr<SeriesView> view;
};

// a0 is "lol", and each later entity is ten references to the one before it, so a9 would expand to
// 10^9 copies, or 3·10^9 characters. The case expects no rows and no alert.
QByteArray billionLaughs()
{
    QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE Study [<!ENTITY a0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        xml += QStringLiteral("<!ENTITY a%1 \"%2\">").arg(i).arg(QStringLiteral("&a%1;").arg(i - 1).repeated(10)).toUtf8();
    return xml + "]><Study><Series InstanceUid=\"&a9;\" SeriesNumber=\"1\"/></Study>";
}

TEST_F(StubManifests, ManifestCases)
{
    // The entity names a SYSTEM resource on the stub itself; the check after the loop expects the
    // stub never to be asked for it.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE Study [<!ENTITY e SYSTEM \"" + stub.base().toUtf8()
        + "/external-entity\">]><Study><Series InstanceUid=\"x\" Description=\"&e;\"/></Study>";
    const struct {
        const char *name;
        QByteArray manifest;
        // Rows are expected in ascending series number: listing 2 before 1 still gives {1, 2}. For
        // "7a" and a missing number, the missing one gives 0 and 7a gives 7.
        QList<int> numbers;  // rows by series number
        QList<int> alerts;
        QString studyID;     // the panel's studyID after the walk
    } cases[] = {
        {"root study, series 2 listed before 1",
         "<Study InstanceUid=\"uid-from-manifest\" ModalitiesInStudy=\"CT\">"
         "<Series InstanceUid=\"s2\" SeriesNumber=\"2\"/><Series InstanceUid=\"s1\" SeriesNumber=\"1\"/></Study>",
         {1, 2}, {}, "uid-from-manifest"},
        {"nested series", "<A><B><C><Series InstanceUid=\"n\" SeriesNumber=\"3\"/></C></B></A>", {3}, {}, ""},
        {"attribute-less series skipped, its child read",
         "<Study><Series><Series InstanceUid=\"child\" SeriesNumber=\"4\"/></Series></Study>", {4}, {}, ""},
        {"7a and a missing number",
         "<Study><Series InstanceUid=\"a\" SeriesNumber=\"7a\"/><Series InstanceUid=\"b\"/></Study>", {0, 7}, {}, ""},
        {"no series", "<Study InstanceUid=\"u\"><Series/></Study>", {}, {alert::NoRecordsFound}, "u"},
        {"not XML", "this is not xml", {}, {}, ""},
        {"not UTF-8", QByteArray("<Study><Series InstanceUid=\"") + char(0xFF) + "\"/></Study>", {}, {}, ""},
        {"billion laughs", billionLaughs(), {}, {}, ""},
        {"external entity", external, {}, {}, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh study id for each case keeps series stored by an earlier case out of the next
        // one's counts.
        const QString id = QStringLiteral("study-%1").arg(++n);
        auto s = study(patient("MRN", "DOE, JANE"), id, "acct-1", "01/01/2020");
        save();
        serve(200, c.manifest);
        // Not clear(): Qt 6.4 compares a kept empty buffer with an empty list by memcmp(p, nullptr, 0).
        alerts.codes = {};
        ASSERT_TRUE(openOnline(id));
        QList<int> numbers;
        for (const SeriesPtr &series : view->seriesList().seriesArray())
            numbers << series->seriesNumber();
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(view->seriesTable()->count(), c.numbers.size());
        EXPECT_EQ(alerts.codes, c.alerts);
        EXPECT_EQ(s->series().size(), size_t(c.numbers.size())) << "series only for series found";
        // The manifest is stored only together with at least one series, so a manifest without
        // series is never stored.
        EXPECT_EQ(s->manifest().isEmpty(), c.numbers.isEmpty()) << "kept only when series were found";
        EXPECT_EQ(view->seriesList().studyID(), c.studyID.isEmpty() ? id : c.studyID);
    }
    EXPECT_EQ(requestsFor("external-entity"), 0);
}

// The new series and the manifest that lists them are written in one transaction: a crash
// between two writes would list the series twice at the next opening.
TEST_F(StubManifests, TheSeriesAndTheirManifestAreSavedTogether)
{
    study(patient("MRN", "DOE, JANE"), "s-1", "acct-1", "01/01/2020");
    save();
    serve(200, "<Study><Series InstanceUid=\"a\" SeriesNumber=\"1\"/><Series InstanceUid=\"b\" SeriesNumber=\"2\"/>"
               "<Series InstanceUid=\"c\" SeriesNumber=\"3\"/></Study>");
    // The commit counter is read just before the opening, so the difference counts only that
    // opening's writes.
    const quint64 before = store->commits();
    ASSERT_TRUE(openOnline("s-1"));
    EXPECT_EQ(store->commits() - before, 1u);
    // A second store opened from disk must see the manifest and all three series that the one
    // commit wrote.
    auto reopened = RecordStore::open(RecordStore::defaultPath());
    const StudyPtr stored = reopened->lookForExistingStudy("s-1");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->hasManifest());
    EXPECT_EQ(stored->series().size(), 3u);
}

TEST_F(StubManifests, ManifestWithoutSeriesIsFetchedAgainAtTheNextOpening)
{
    study(patient("MRN", "DOE, JANE"), "s-1", "acct-1", "01/01/2020");
    save();
    // An empty Study is not stored, so each opening fetches it again and raises NoRecordsFound
    // again.
    serve(200, "<Study/>");
    ASSERT_TRUE(openOnline("s-1"));
    ASSERT_TRUE(openOnline("s-1"));
    EXPECT_EQ(alerts.codes, QList<int>({alert::NoRecordsFound, alert::NoRecordsFound}));
    EXPECT_EQ(requestsFor("RetrieveDocument"), 2);

    // The first opening with this manifest is the third fetch; the second opening is served from
    // the store.
    serve(200, "<Study><Series InstanceUid=\"a\" SeriesNumber=\"1\"/></Study>");
    ASSERT_TRUE(openOnline("s-1"));
    ASSERT_TRUE(openOnline("s-1"));
    EXPECT_EQ(requestsFor("RetrieveDocument"), 3) << "a manifest with series is fetched once";
    EXPECT_EQ(view->seriesTable()->count(), 1);
}

TEST_F(StubManifests, ThumbnailIsStoredOnlyFromASuccessAnswer)
{
    // A 32 by 32 grey PNG is built in memory, so a body that is a real picture can be answered
    // with an error status.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    auto s = study(patient("MRN", "DOE, JANE"), "s-1", "acct-1", "01/01/2020");
    save();
    // The stub's handler reads this on the stub's own thread while the test changes it, hence the
    // atomic.
    std::atomic<int> thumbnailStatus{404};
    stub.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (req.target.find("RetrieveDocument") != std::string::npos) {
            res.set_content("<Study><Series InstanceUid=\"a\" SeriesNumber=\"1\"/></Study>", "text/xml");
            return;
        }
        res.status = thumbnailStatus; // a picture, but an error answer the first time
        res.set_content(png.toStdString(), "image/png");
    });
    ASSERT_TRUE(openOnline("s-1"));
    ASSERT_EQ(view->seriesTable()->count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsFor("RetrieveSeriesThumbnail") == 1 && !view->cellAt(0)->isFetching(); }, kWait));
    const SeriesPtr series = s->series().front();
    EXPECT_TRUE(series->thumbnail().isEmpty());
    EXPECT_FALSE(QFile::exists(RecordFiles::absolute(RecordFiles::seriesThumbnailPath("s-1", "a"))));

    thumbnailStatus = 200;
    // The second load finds the manifest in the store, so RetrieveDocument stays at one request
    // while the thumbnail is asked for again.
    view->loadOnlineSeries("s-1"); // from the store now: the row asks for its thumbnail again
    ASSERT_TRUE(QTest::qWaitFor([&] { return series->thumbnail() == RecordFiles::seriesThumbnailPath("s-1", "a"); }, kWait));
    EXPECT_TRUE(QFile::exists(RecordFiles::absolute(series->thumbnail())));
    EXPECT_EQ(requestsFor("RetrieveDocument"), 1);
}

// The record list's study thumbnail comes through the same fetch: only a picture answered
// with a status in 200-299 is stored, and the request carries the study account's user.
TEST_F(StubManifests, AStudyThumbnailIsStoredOnlyWhenItIsAPictureAnsweredWithSuccess)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    const struct {
        const char *name;
        int status;
        QByteArray body;
        bool stored;
    } rows[] = {
        {"a picture with 404", 404, png, false},
        {"a picture with 500", 500, png, false},
        {"a page with 200", 200, "<html><body>Not found</body></html>", false},
        {"an empty body with 200", 200, "", false},
        {"a picture with 200", 200, png, true},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = QStringLiteral("t-%1").arg(++n);
        auto s = study(patient("MRN", "DOE, JANE"), id, "acct-1", "01/01/2020");
        // The study's thumbnail is set to the stub URL, which is kept when nothing is stored and
        // replaced by the local path only when the picture is stored.
        const QString url = stub.base() + "/RetrieveThumbnail?studyId=" + id;
        s->setThumbnail(url);
        save();
        stub.setHandler([row](const httplib::Request &, httplib::Response &res) {
            res.status = row.status;
            res.set_content(row.body.toStdString(), "image/png");
        });
        RecordCell cell(*store);
        QSignalSpy stored(&cell, &RecordCell::thumbnailStored);
        cell.loadImageFromURL(url, RecordFiles::studyThumbnailPath(id), s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cell.isFetching(); }, kWait));
        // A zero wait processes pending events, so a queued thumbnailStored emission is counted
        // before the check.
        QTest::qWait(0);
        EXPECT_EQ(stored.count(), row.stored ? 1 : 0);
        EXPECT_EQ(QFile::exists(RecordFiles::absolute(RecordFiles::studyThumbnailPath(id))), row.stored);
        EXPECT_EQ(s->thumbnail(), row.stored ? RecordFiles::studyThumbnailPath(id) : url);
        // Every row's request must carry an authorization header built from the study account.
        EXPECT_FALSE(stub.requests().back().authorization.empty());
    }
}

TEST_F(StubManifests, OpeningAnotherStudyCancelsTheFetchUnderWay)
{
    study(patient("MRN", "DOE, JANE"), "slow", "acct-1", "01/01/2020");
    auto other = study(patient("MRN2", "ROE, RICHARD"), "other", "Local", "01/01/2020");
    other->setManifest("<Study/>");
    save();
    // The handler blocks on the shared future until the test releases it, and flags its arrival,
    // so the fetch is provably under way when the other study is opened.
    std::atomic<bool> arrived{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag once;
    // call_once sets the promise only once, although both the explicit release and the scope guard
    // call this.
    auto letGo = [&] { std::call_once(once, [&] { release.set_value(); }); };
    const auto guard = qScopeGuard(letGo); // the stub's thread never outlives a failed check
    stub.setHandler([&arrived, released](const httplib::Request &, httplib::Response &res) {
        arrived = true;
        released.wait();
        res.set_content("<Study><Series InstanceUid=\"late\" SeriesNumber=\"1\"/></Study>", "text/xml");
    });
    view->loadOnlineSeries("slow");
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.load(); }, kWait));
    // Opening a local study while the online fetch is still waiting must end that fetch at once.
    view->loadLocalSeries("other");
    EXPECT_FALSE(view->seriesList().isFetching());
    letGo();
    // Once released, the late answer can arrive, but it must leave the panel on the other study
    // and store no series for the slow one.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->seriesList().studyID(), "other");
    EXPECT_EQ(view->seriesTable()->count(), 0);
    EXPECT_TRUE(store->lookForExistingStudy("slow")->series().empty());
}

}
