// Radiology reports against the companion record server: the background fetch of a download
// request and the report panel.
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "platform/AlertCodes.h"
#include "platform/Log.h"
#include "records/RadiologyReportDownloader.h"
#include "records/RadiologyReportView.h"
#include "records/ScratchFiles.h"

#include <QAbstractButton>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

class Reports : public test::ServerFixture {
protected:
    // A study of the demo library in the store, as the ingest leaves it, from account `accountId`.
    StudyPtr libraryStudy(int index, const QString &accountId = "acct-1")
    {
        // Takes the study at index in the served demo library. The patient is created once and
        // shared, so every study made here belongs to the same patient and carries the same date.
        const StudyEntry &entry = library->library().studies().at(index);
        if (!patientRecord)
            patientRecord = patient(entry.patientId, "DOE, JANE");
        return study(patientRecord, entry.uid, accountId, "02/14/2024");
    }

    QByteArray servedReport(const QString &studyId) const
    {
        QFile file(library->library().study(studyId)->reportFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int reportRequests() const
    {
        // Counts RetrieveReport requests, leaving out any answered 401, so the sign-in round does
        // not count as a report fetch.
        int n = 0;
        for (const RequestRecord &r : library->requests())
            n += r.target.contains("RetrieveReport") && r.status != 401 ? 1 : 0; // not the sign-in round
        return n;
    }

    // The report as another store on the same file sees it: what was really saved.
    QByteArray savedReport(const QString &studyId) const
    {
        // A second store opened on the same file reads what save wrote, not the objects held by
        // store. It yields a null array when opening fails or the study is unknown.
        auto other = RecordStore::open(RecordStore::defaultPath());
        const StudyPtr s = other ? other->lookForExistingStudy(studyId) : nullptr;
        return s ? s->report() : QByteArray();
    }

    static bool ended(RadiologyReportDownloader *downloader)
    {
        // Returns whether ended arrives within 10 s; false means the wait timed out.
        QSignalSpy spy(downloader, &RadiologyReportDownloader::ended);
        return spy.wait(10000);
    }

    PatientPtr patientRecord;
};

TEST_F(Reports, DownloadRequestForAStudyWithAStoredReportMakesNoRequest)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr s = libraryStudy(0);
    s->setReport("stored report");
    save();
    Log::Capture log;
    // A study that already holds a report gets no downloader, only a log line. The 50 ms wait then
    // shows that no request went out afterwards.
    EXPECT_EQ(RadiologyReportDownloader::downloadRadReport(*store, s->studyId()), nullptr);
    EXPECT_TRUE(log.contains("Radiology Report already downloaded for this Study..."));
    // A study the store does not know starts nothing either.
    EXPECT_EQ(RadiologyReportDownloader::downloadRadReport(*store, "no-such-study"), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(reportRequests(), 0);
    EXPECT_EQ(s->report(), "stored report");
}

TEST_F(Reports, TwoBackgroundFetchesAtOnceBothStoreTheirReport)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr a = libraryStudy(0);
    StudyPtr b = libraryStudy(1);
    save();
    // The unique_ptr owns each returned downloader.
    std::unique_ptr<RadiologyReportDownloader> first(RadiologyReportDownloader::downloadRadReport(*store, a->studyId()));
    std::unique_ptr<RadiologyReportDownloader> second(RadiologyReportDownloader::downloadRadReport(*store, b->studyId()));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isRunning()); // the second did not stop the first
    QSignalSpy firstEnded(first.get(), &RadiologyReportDownloader::ended);
    QSignalSpy secondEnded(second.get(), &RadiologyReportDownloader::ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstEnded.size() == 1 && secondEnded.size() == 1; }, 10000));
    EXPECT_FALSE(servedReport(a->studyId()).isEmpty());
    EXPECT_EQ(savedReport(a->studyId()), servedReport(a->studyId()));
    EXPECT_EQ(savedReport(b->studyId()), servedReport(b->studyId()));
    // Different served reports prove that each study stored its own report, not the other's.
    EXPECT_NE(servedReport(a->studyId()), servedReport(b->studyId()));
}

// An error answer is a failed fetch: nothing stored, and the next download request tries again.
TEST_F(Reports, ErrorAnswerInTheBackgroundStoresNothingAndIsRetriedAtTheNextRequest)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr s = libraryStudy(0);
    save();
    // The fault applies to one request only, so the first fetch gets 404 and the retry is served
    // normally.
    Fault fault;
    fault.status = 404;
    fault.times = 1;
    library->setFault(Endpoint::RetrieveReport, fault);
    Log::Capture log;
    std::unique_ptr<RadiologyReportDownloader> failing(RadiologyReportDownloader::downloadRadReport(*store, s->studyId()));
    ASSERT_TRUE(failing);
    ASSERT_TRUE(ended(failing.get()));
    EXPECT_TRUE(s->report().isNull());
    EXPECT_TRUE(savedReport(s->studyId()).isNull());
    EXPECT_TRUE(log.contains("404"));

    std::unique_ptr<RadiologyReportDownloader> retry(RadiologyReportDownloader::downloadRadReport(*store, s->studyId()));
    ASSERT_TRUE(retry);
    ASSERT_TRUE(ended(retry.get()));
    EXPECT_EQ(savedReport(s->studyId()), servedReport(s->studyId()));
    // Two counted requests: the failed one and the retry.
    EXPECT_EQ(reportRequests(), 2);
}

TEST_F(Reports, PanelShowsAStoredReportFromItsScratchFileWithoutAnyRequest)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr s = libraryStudy(0);
    s->setReport("FINDINGS:\nNo acute abnormality.\n");
    save();
    test::AlertRecorder alerts;
    RadiologyReportView panel(*store, &alerts);
    QSignalSpy shown(&panel, &RadiologyReportView::reportShown);
    // A stored report is shown at once: reportShown has fired by the time showReport returns.
    panel.showReport(s->studyId());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(panel.webView()->toPlainText(), "FINDINGS:\nNo acute abnormality.\n");
    EXPECT_FALSE(panel.isLoading());
    QFile scratch(ScratchFiles::reportPath());
    ASSERT_TRUE(scratch.open(QIODevice::ReadOnly));
    EXPECT_EQ(scratch.readAll(), s->report());
    // The scratch file holds the report bytes and grants no read or write permission to group or
    // others.
    EXPECT_EQ(scratch.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    QTest::qWait(50);
    EXPECT_EQ(library->requests().size(), 0);
    EXPECT_TRUE(alerts.codes.isEmpty());
}

TEST_F(Reports, ReportFetchedInThePanelIsStoredSoTheNextOpeningNeedsNoRequest)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr s = libraryStudy(0);
    save();
    test::AlertRecorder alerts;
    {
        RadiologyReportView panel(*store, &alerts);
        QSignalSpy shown(&panel, &RadiologyReportView::reportShown);
        panel.showReport(s->studyId());
        // With no stored report the panel stays loading until reportShown, which comes from a
        // server round.
        EXPECT_TRUE(panel.isLoading());
        ASSERT_TRUE(shown.wait(10000));
        EXPECT_FALSE(panel.isLoading());
        EXPECT_TRUE(panel.webView()->toPlainText().contains("IMPRESSION:"));
    }
    EXPECT_EQ(savedReport(s->studyId()), servedReport(s->studyId()));
    // Clearing the request log makes the later zero count apply only to the second panel.
    library->clearRequests();
    RadiologyReportView again(*store, &alerts);
    again.showReport(s->studyId());
    EXPECT_TRUE(again.webView()->toPlainText().contains("IMPRESSION:"));
    QTest::qWait(50);
    EXPECT_EQ(library->requests().size(), 0);
    EXPECT_TRUE(alerts.codes.isEmpty());
}

// A report that is not valid UTF-8 is shown as far as it decodes.
TEST_F(Reports, PanelShowsAReportWithInvalidEncodingAsFarAsItDecodes)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr s = libraryStudy(0);
    static const char raw[] = "FINDINGS: lesion \xc3\x28 measured \xff\xfe\xfd 18 mm\n\0tail";
    // sizeof raw - 1 drops only the literal's terminator, so the embedded \0 and the text after it
    // stay in the report.
    s->setReport(QByteArray(raw, sizeof raw - 1));
    save();
    RadiologyReportView panel(*store, nullptr);
    panel.showReport(s->studyId());
    const QString text = panel.webView()->toPlainText();
    EXPECT_TRUE(text.startsWith("FINDINGS: lesion ")) << text.toStdString();
    EXPECT_TRUE(text.contains("measured")) << text.toStdString();
    EXPECT_TRUE(text.contains("18 mm")) << text.toStdString();
    EXPECT_TRUE(text.contains("tail")) << text.toStdString();
}

TEST_F(Reports, EveryControlOfThePanelHasAnAccessibleName)
{
    RadiologyReportView panel(*store, nullptr);
    int named = 0;
    // Only buttons and text browsers are checked, and exactly two exist.
    for (QWidget *w : panel.findChildren<QWidget *>()) {
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QTextBrowser *>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            ++named;
        }
    }
    EXPECT_EQ(named, 2); // the close button and the report text
}

// One failing case of the report panel.
struct PanelFailure {
    const char *name;
    const char *accountId;   // empty: the study's account is not in the store
    const char *password;
    int faultStatus;         // 0: none
    int alert;               // 0: none
    const char *text = "";   // what the panel says instead
};
// Lets gtest print a case by its name.
void PrintTo(const PanelFailure &c, std::ostream *os) { *os << c.name; }

class ReportPanelFailures : public Reports, public ::testing::WithParamInterface<PanelFailure> {};

TEST_P(ReportPanelFailures, RaiseTheirAlertAndStoreNothing)
{
    const PanelFailure &c = GetParam();
    // An empty accountId creates no account. The study then belongs to account "gone", which the
    // store does not hold.
    if (*c.accountId)
        serverAccount(c.accountId, "Hospital", *library, c.password);
    StudyPtr s = libraryStudy(0, *c.accountId ? c.accountId : "gone");
    save();
    if (c.faultStatus) {
        Fault fault;
        fault.status = c.faultStatus;
        library->setFault(Endpoint::RetrieveReport, fault);
    }
    test::AlertRecorder alerts;
    RadiologyReportView panel(*store, &alerts);
    panel.showReport(s->studyId());
    // Waits until the panel stops loading, then checks for exactly one alert or none, nothing
    // stored in memory or on disk, the expected panel text and no scratch file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isLoading(); }, 10000));
    EXPECT_EQ(alerts.codes, c.alert ? QList<int>{c.alert} : QList<int>{});
    EXPECT_TRUE(s->report().isNull());
    EXPECT_TRUE(savedReport(s->studyId()).isNull());
    EXPECT_EQ(panel.webView()->toPlainText(), QString::fromLatin1(c.text));
    EXPECT_FALSE(QFile::exists(ScratchFiles::reportPath()));
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Table, ReportPanelFailures, ::testing::Values(
    // A refused password on the demo account, and on any other.
    PanelFailure{"DemoAccountWrongPassword", "Demo Account", "wrong", 0, alert::DemoAuthenticationFailed},
    PanelFailure{"OtherAccountWrongPassword", "acct-1", "wrong", 0, alert::AuthenticationFailed},
    // The server was reached and has no report: the panel says so, no connection alert.
    PanelFailure{"NotFound", "acct-1", "secret", 404, 0, "The server has no radiology report for this study."},
    PanelFailure{"Gone", "acct-1", "secret", 410, 0, "The server has no radiology report for this study."},
    // An error page is a failed fetch, not a report.
    PanelFailure{"ServerError", "acct-1", "secret", 500, alert::FailedToConnect},
    // No account: no server to ask.
    PanelFailure{"NoAccount", "", "", 0, alert::FailedToConnect}),
    [](const auto &info) { return std::string(info.param.name); });

}
