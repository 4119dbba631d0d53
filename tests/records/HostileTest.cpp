// Searches, manifests, thumbnails and reports against a hostile or broken companion record
// server: the usual alert, nothing stored, memory bounded, the event loop turning.
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "Watchdogs.h"
#include "platform/AlertCodes.h"
#include "platform/Transfer.h"
#include "records/RadiologyReportView.h"
#include "records/RecordSearch.h"
#include "records/ScratchFiles.h"
#include "records/SeriesCell.h"
#include "records/SeriesList.h"
#include "records/SeriesView.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

// One mebibyte, 1,048,576 bytes.
constexpr qint64 MB = 1 << 20;

// Which request gets the fault and which client path runs it.
enum class Target { Search, Manifest, Thumbnail, Report };

struct Row {
    const char *name;
    Target target;
    // What the server does wrong on that target's endpoint.
    Fault fault;
    QList<int> alerts;       // what the user is shown
    bool stored = false;     // the fetched content ends up in the store
    qint64 memoryMB = 64;    // the most the process may grow
    int timeoutMs = 0;       // plain fetches' time-out, 0: the shipped one
    qint64 documentLimitMB = 0;  // reports and documents, 0: the shipped one
};
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

struct Outcome {
    QList<int> alerts;
    bool stored = false;
};

class HostileRecords : public test::ServerFixture, public ::testing::WithParamInterface<Row> {
protected:
    // The testing limits are reset before the fixture tears down, so each row starts from the
    // shipped values.
    void TearDown() override
    {
        Transfer::setTimeoutsForTesting(0, 0);
        fetch::setSizeLimitForTesting(fetch::Kind::Document, 0);
        ServerFixture::TearDown();
    }

    Endpoint endpointOf(Target target) const
    {
        // The manifest is fetched through the RetrieveDocument endpoint.
        switch (target) {
        case Target::Search: return Endpoint::RecordLocatorWebService;
        case Target::Manifest: return Endpoint::RetrieveDocument;
        case Target::Thumbnail: return Endpoint::RetrieveSeriesThumbnail;
        case Target::Report: return Endpoint::RetrieveReport;
        }
        // Reached only for a value outside the four enumerators.
        return Endpoint::RetrieveDocument;
    }

    // Picks the first study that has both a report and series, so one study serves the manifest,
    // thumbnail and report rows; otherwise it falls back to the first study.
    const StudyEntry &studyWithReport() const
    {
        for (const StudyEntry &s : library->library().studies())
            if (!s.reportFile.isEmpty() && !s.series.isEmpty())
                return s;
        return library->library().studies().first();
    }

    StudyPtr storedStudy(const StudyEntry &entry)
    {
        // The study is stored under acct-1, the account each test sets up against the library.
        auto s = study(patient(entry.patientId, "DOE, JANE"), entry.uid, "acct-1", "02/14/2024");
        save();
        return s;
    }

    Outcome search()
    {
        RecordSearch search(*store);
        // Both local and online, so the wildcard search reaches the server.
        search.bLocal = search.bOnline = true;
        QSignalSpy alerts(&search, &RecordSearch::showAlert);
        QSignalSpy ended(&search, &RecordSearch::searchEnded);
        search.handleSearchForTerm("*");
        // searchEnded may already have fired; otherwise the search gets up to 60 seconds.
        EXPECT_TRUE(ended.count() > 0 || ended.wait(60000));
        Outcome out;
        for (const auto &a : alerts)
            out.alerts << a.at(0).toInt();
        // Anything in the store, study or document, counts as stored.
        out.stored = !store->studies().empty() || !store->documents().empty();
        return out;
    }

    Outcome openSeries(Target target)
    {
        const StudyEntry &entry = studyWithReport();
        const StudyPtr s = storedStudy(entry);
        test::AlertRecorder alerts;
        SeriesView view(*store, &alerts);
        QSignalSpy loading(&view.seriesList(), &SeriesList::loadingChanged);
        view.loadOnlineSeries(entry.uid);
        // Waits until the last loadingChanged reports false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !loading.isEmpty() && !loading.last().at(0).toBool(); }, 60000));
        Outcome out;
        if (target == Target::Manifest) {
            out.stored = !s->manifest().isEmpty() || !s->series().empty();
        } else {
            // Every thumbnail asked for (and answered, or given up), then no cell fetching.
            const QString path = routeFor(library->endpointValue(Endpoint::RetrieveSeriesThumbnail)).path;
            EXPECT_TRUE(QTest::qWaitFor([&] {
                int asked = 0;
                for (const auto &r : library->requests())
                    asked += r.target.startsWith(path) && r.status != 401;
                for (int i = 0; i < view.seriesTable()->count(); ++i)
                    if (view.cellAt(i)->isFetching())
                        return false;
                return asked >= int(entry.series.size());
            }, 60000));
            // A thumbnail counts as stored if it is in the record or the file exists on disk.
            for (const SeriesPtr &series : s->series())
                out.stored = out.stored || !series->thumbnail().isEmpty()
                    || QFile::exists(RecordFiles::absolute(RecordFiles::seriesThumbnailPath(entry.uid, series->seriesId())));
        }
        out.alerts = alerts.codes;
        return out;
    }

    Outcome report()
    {
        const StudyPtr s = storedStudy(studyWithReport());
        test::AlertRecorder alerts;
        RadiologyReportView panel(*store, &alerts);
        panel.showReport(s->studyId());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isLoading(); }, 60000));
        // The report counts as stored if the study holds one or the scratch report file exists.
        return {alerts.codes, !s->report().isNull() || QFile::exists(ScratchFiles::reportPath())};
    }

    // Requests the server answered after sending the client elsewhere.
    QList<RequestRecord> afterRedirect() const
    {
        QList<RequestRecord> after;
        bool redirected = false;
        for (const auto &r : library->requests()) {
            if (redirected)
                after << r;
            // The flag is set after the check, so the first 302 itself is left out and only later
            // requests are collected.
            redirected = redirected || r.status == 302;
        }
        return after;
    }
};

TEST_P(HostileRecords, EndInTheUsualAlertWithBoundedMemoryAndATurningEventLoop)
{
    const Row &row = GetParam();
    serverAccount("acct-1", "Hospital", *library);
    save();
    // A time-out of 0 keeps the shipped one; a documentLimitMB of 0 passes a size of 0, the
    // shipped limit.
    Transfer::setTimeoutsForTesting(row.timeoutMs, 0);
    fetch::setSizeLimitForTesting(fetch::Kind::Document, row.documentLimitMB * MB);
    library->setFault(endpointOf(row.target), row.fault);

    // The watches start just before the action, so growth and the longest loop gap cover only this
    // row.
    const test::MemoryWatch memory;
    const test::LoopWatch loop;
    QElapsedTimer clock;
    clock.start();
    Outcome out;
    switch (row.target) {
    case Target::Search: out = search(); break;
    case Target::Manifest:
    case Target::Thumbnail: out = openSeries(row.target); break;
    case Target::Report: out = report(); break;
    }
    EXPECT_EQ(out.alerts, row.alerts);
    EXPECT_EQ(out.stored, row.stored);
    // The default allows 64 MB of growth; the endless search and manifest rows allow 3 × 64 = 192
    // MB.
    EXPECT_LT(memory.growth(), row.memoryMB * MB);
    // Generous: CI machines are shared; a fetch that blocks the loop stops it for seconds.
    EXPECT_LT(loop.longestGapMs(), 1500);
    RecordProperty("seconds", QString::number(double(clock.elapsed()) / 1000.0, 'f', 2).toStdString());
    RecordProperty("growthMB", QString::number(memory.growth() / MB).toStdString());
    RecordProperty("longestGapMs", QString::number(loop.longestGapMs()).toStdString());
    // A row that announces a huge body and stores nothing must end within 5 seconds.
    if (row.fault.announceBytes > 0 && !row.stored)
        EXPECT_LT(clock.elapsed(), 5000) << "refused on the head, not after waiting for the body";
    // Each request after the redirect must carry no user name.
    if (row.fault.redirect == Fault::Redirect::OtherHost) {
        const auto after = afterRedirect();
        ASSERT_FALSE(after.isEmpty()) << "the redirect was not followed";
        for (const auto &r : after)
            EXPECT_TRUE(r.user.isEmpty()) << "the account's credential went to the other host";
    }
}

const QList<int> kFailed{alert::FailedToConnect};
// The other host's request for credentials is a second one in the transfer (the record server
// asked first): cancelled, so the credential rule's -1012 gives 109.
const QList<int> kRefused{alert::AuthenticationFailed};

// Unset fields keep their defaults: nothing stored, 64 MB growth, and the shipped time-out and
// size limit. ThumbnailTrickle sends a byte every 2 ms under a 300 ms time-out and is stored.
// ReportEndless lowers the limit to 16 MB so the endless body reaches it quickly.
INSTANTIATE_TEST_SUITE_P(Table, HostileRecords, ::testing::Values(
    // Record search (SOAP, 64 MB)
    Row{"SearchEndless", Target::Search, Fault{.endless = true}, kFailed, false, 3 * 64},
    Row{"Search100000Documents", Target::Search, Fault{.documents = 100000}, kFailed, false, 3 * 64},
    Row{"SearchAnnounced2GB", Target::Search, Fault{.announceBytes = 2LL << 30}, kFailed},
    Row{"SearchOverrun", Target::Search, Fault{.overrunBytes = 256 << 20}, {}, true},
    Row{"SearchDeepXml", Target::Search, Fault{.depth = 100000}, {alert::InvalidResponse}},
    Row{"SearchRedirectLoop", Target::Search, Fault{.redirect = Fault::Redirect::Loop}, kFailed},
    Row{"SearchRedirectToAnotherHost", Target::Search, Fault{.redirect = Fault::Redirect::OtherHost}, kRefused},
    // Study manifest (64 MB); an answer that is not a manifest is only logged
    Row{"ManifestEndless", Target::Manifest, Fault{.endless = true}, kFailed, false, 3 * 64},
    Row{"ManifestAnnounced2GB", Target::Manifest, Fault{.announceBytes = 2LL << 30}, kFailed},
    Row{"ManifestDeepXml", Target::Manifest, Fault{.depth = 100000}, {}},
    Row{"ManifestRedirectLoop", Target::Manifest, Fault{.redirect = Fault::Redirect::Loop}, kFailed},
    Row{"ManifestRedirectToAnotherHost", Target::Manifest, Fault{.redirect = Fault::Redirect::OtherHost}, kRefused},
    // Series thumbnails (8 MB); their failures are only logged
    Row{"ThumbnailEndless", Target::Thumbnail, Fault{.endless = true}, {}},
    Row{"ThumbnailAnnounced2GB", Target::Thumbnail, Fault{.announceBytes = 2LL << 30}, {}},
    Row{"ThumbnailRedirectLoop", Target::Thumbnail, Fault{.redirect = Fault::Redirect::Loop}, {}},
    Row{"ThumbnailTrickle", Target::Thumbnail, Fault{.trickleMs = 2}, {}, true, 64, 300},
    // Reports (256 MB, lowered here to reach it quickly)
    Row{"ReportEndless", Target::Report, Fault{.endless = true}, kFailed, false, 64, 0, 16},
    Row{"ReportAnnounced2GB", Target::Report, Fault{.announceBytes = 2LL << 30}, kFailed},
    Row{"ReportRedirectLoop", Target::Report, Fault{.redirect = Fault::Redirect::Loop}, kFailed},
    Row{"ReportRedirectToAnotherHost", Target::Report, Fault{.redirect = Fault::Redirect::OtherHost}, kRefused},
    // A byte every few milliseconds never trips the 300 ms time-out: the report arrives.
    Row{"ReportTrickle", Target::Report, Fault{.trickleMs = 20}, {}, true, 64, 300}),
    [](const auto &info) { return std::string(info.param.name); });

}
