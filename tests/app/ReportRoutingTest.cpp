// The main controller's radiology report routes and the split container's document popover,
// against the companion record server over the demo library.
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/Panels.h"
#include "platform/AlertCodes.h"
#include "platform/RecordButton.h"
#include "records/DocumentView.h"
#include "records/RadiologyReportDownloader.h"
#include "records/RadiologyReportView.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QTest>
#include <QTextBrowser>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

// Fixture over ServerFixture: its helpers put studies and documents from the demo library into the
// store, all owned by one patient under account "acct-1", and count the requests the record server
// logged.
class Routes : public test::ServerFixture {
protected:
    // Makes a study record for the library study at `index`, so index 0 and 1 need a library with
    // at least two studies; the account id and date string are fixed for every test.
    StudyPtr libraryStudy(int index)
    {
        const StudyEntry &entry = library->library().studies().at(index);
        return study(owner(), entry.uid, "acct-1", "02/14/2024");
    }

    // Returns the first library document whose mime type matches, copied into the store with the
    // library's title and type, or nullptr when none matches; callers that dereference the result
    // rely on the library holding that type.
    DocumentPtr libraryDocument(const QString &mimeType)
    {
        for (const DocumentEntry &entry : library->library().documents()) {
            if (entry.mimeType != mimeType)
                continue;
            DocumentPtr d = document(owner(), entry.id, "acct-1", "02/20/2024");
            d->setTitle(entry.title);
            d->setType(entry.mimeType);
            return d;
        }
        return nullptr;
    }

    // Made on first call and cached, so every study and document made in one test shares this one
    // patient.
    PatientPtr owner()
    {
        if (!patientRecord)
            patientRecord = patient("MRN10001", "DOE, JANE");
        return patientRecord;
    }

    // Counts each logged request whose target contains `endpoint` and whose answer was anything
    // but 401; for example, one fetch answered 401 and then 200 counts once.
    int requestsTo(const QString &endpoint) const
    {
        int n = 0;
        for (const RequestRecord &r : library->requests())
            n += r.target.contains(endpoint) && r.status != 401 ? 1 : 0; // not the sign-in round
        return n;
    }

    // What another store on the same file sees: what was really saved.
    std::unique_ptr<RecordStore> reopened() const { return RecordStore::open(RecordStore::defaultPath()); }

    // Null until owner() first runs; owner() is the only place it is set.
    PatientPtr patientRecord;
};

// Three download requests for two studies: the repeated request for study a does not start a
// second downloader, so two run, and reportDownloader() gives the most recent one, b's.
TEST_F(Routes, DownloadRequestsFetchEachReportOnceAndDropEndedDownloaders)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr a = libraryStudy(0);
    StudyPtr b = libraryStudy(1);
    save();
    LumoraViewController vc(store.get());
    vc.downloadRadReport(a->studyId());
    vc.downloadRadReport(a->studyId()); // a second request for the same study while the first runs
    vc.downloadRadReport(b->studyId()); // does not stop the first
    ASSERT_EQ(vc.reportDownloaders().size(), 2);
    ASSERT_TRUE(vc.reportDownloader());
    EXPECT_EQ(vc.reportDownloader()->studyId(), b->studyId());

    // Ended downloaders are dropped from the list, so an empty list means both finished; the
    // current downloader is cleared with them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.reportDownloaders().isEmpty(); }, 10000));
    EXPECT_EQ(vc.reportDownloader(), nullptr);
    // The store is read back from its file, so these checks see only what was written to disk, not
    // objects still in memory.
    auto saved = reopened();
    EXPECT_FALSE(saved->lookForExistingStudy(a->studyId())->report().isEmpty());
    EXPECT_FALSE(saved->lookForExistingStudy(b->studyId())->report().isEmpty());
    // Exactly one RetrieveReport per study, which shows the duplicate request for a fetched
    // nothing.
    EXPECT_EQ(requestsTo("RetrieveReport"), 2);

    // Stored now: later download requests ask nothing.
    library->clearRequests();
    // With a's report now stored, the request is answered from the store and no downloader is
    // made.
    vc.downloadRadReport(a->studyId());
    EXPECT_EQ(vc.reportDownloader(), nullptr);
    // Without this pause any request the call might post would not be logged yet, and the zero
    // count below would hold regardless.
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("RetrieveReport"), 0);
}

// The report is set before saving, so opening the panel needs no server: it shows the stored text
// at the full portrait size, and its close button returns to Home and drops the panel.
TEST_F(Routes, ReportPanelOpensFullScreenOverHomeAndClosesBackToIt)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr a = libraryStudy(0);
    a->setReport("IMPRESSION:\nNo acute abnormality.\n");
    save();
    LumoraViewController vc(store.get());
    // Without registered panels the controller has no panel to open for the report view.
    registerAllPanels(vc);
    vc.onRadiologyReport(a->studyId());
    EXPECT_EQ(vc.currentView(), LumoraViewController::RadiologyReport);
    auto *report = qobject_cast<RadiologyReportView *>(vc.radController());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->size(), QSize(768, 1004));
    EXPECT_EQ(report->webView()->toPlainText(), "IMPRESSION:\nNo acute abnormality.\n");
    QTest::mouseClick(report->closeButton(), Qt::LeftButton);
    EXPECT_EQ(vc.currentView(), LumoraViewController::Home);
    EXPECT_EQ(vc.radController(), nullptr);
    // No request at all, not even a sign-in, since the report came from the store.
    EXPECT_TRUE(library->requests().isEmpty());
}

// Test parameter: `name` suffixes the test names and is what PrintTo shows; `mimeType` picks the
// library document.
struct TappedDocument {
    const char *name;
    const char *mimeType;
};
// Found by googletest through argument lookup, so failure messages name the case instead of
// dumping the struct's bytes.
void PrintTo(const TappedDocument &c, std::ostream *os) { *os << c.name; }

// Runs a split container on its own, with an empty master root factory and the alerts it raises
// collected in `alerts`, sized to the full portrait window and shown.
class DocumentPopover : public Routes, public ::testing::WithParamInterface<TappedDocument> {
protected:
    void SetUp() override
    {
        Routes::SetUp();
        serverAccount("acct-1", "Hospital", *library);
        // With an empty factory the split container makes its own placeholder master root.
        split = std::make_unique<MasterDetailSplitController>(store.get(), MasterDetailSplitController::MasterRootFactory{});
        split->setAlerts(&alerts);
        split->resize(768, 1004);
        split->show();
    }

    // Acts like a tap on a document row: the button carries the record id, and "bStudy" false
    // marks the row as a document rather than a study before onRecordCell reads it.
    void tap(const QString &documentId)
    {
        RecordButton button;
        button.setSRecordId(documentId);
        button.setProperty("bStudy", false);
        split->onRecordCell(&button);
    }

    // Collects the alert codes the split container raises; tests compare its list for the exact
    // alerts and their count.
    test::AlertRecorder alerts;
    // Made in SetUp, after the server account exists, so every test starts from an open, shown
    // container.
    std::unique_ptr<MasterDetailSplitController> split;
};

// A document row opens the popover: fetched the first time without blocking, from the store after.
TEST_P(DocumentPopover, TappedDocumentIsFetchedOnceThenOpensFromTheStore)
{
    // First document of the parameter's type, saved with no content, so the first tap has to fetch
    // it.
    DocumentPtr d = libraryDocument(GetParam().mimeType);
    ASSERT_TRUE(d);
    save();
    tap(d->documentId());
    // The tap returned before the answer: the popover waits with its indicator running.
    ASSERT_TRUE(split->popoverController());
    EXPECT_EQ(split->popoverController()->size(), QSize(748, 748));
    EXPECT_TRUE(split->isFetchingDocument());
    DocumentView *view = split->documentView();
    ASSERT_TRUE(view && view->isLoading());
    EXPECT_EQ(split->dDocument(), d);
    EXPECT_EQ(split->pPatient(), d->owner());

    // Waits up to 15 s for the document to render.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isLoading(); }, 15000));
    EXPECT_TRUE(alerts.codes.isEmpty());
    // A PDF's text is read from page 0 through QPdfDocument; any other rendition, such as the DOCX
    // case, is read from the text view.
    const QString text = view->shownKind() == DocumentRendition::Kind::Pdf ? view->pdfDocument()->getAllText(0).text()
                                                                           : view->textView()->toPlainText();
    EXPECT_TRUE(text.contains(d->title())) << text.toStdString();
    // Checked through a freshly opened store, so the fetched content was saved to the file and not
    // only kept in memory.
    EXPECT_FALSE(reopened()->lookForExistingDocument(d->documentId())->content().isEmpty());
    // One RetrieveDocument, not counting the sign-in round.
    EXPECT_EQ(requestsTo("RetrieveDocument"), 1);

    // Dismissed, then tapped again: straight from the store.
    split->popoverController()->dismiss();
    // Dismissing clears the popover pointer at once.
    EXPECT_EQ(split->popoverController(), nullptr);
    // Cleared so the second tap's traffic is counted on its own.
    library->clearRequests();
    tap(d->documentId());
    ASSERT_TRUE(split->documentView());
    // The content is already stored, so the second tap starts no fetch, and the view renders the
    // same kind as before.
    EXPECT_FALSE(split->isFetchingDocument());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->documentView()->isLoading(); }, 15000));
    EXPECT_EQ(split->documentView()->shownKind(), view->shownKind());
    // Gives any posted request time to reach the log before the empty log is checked.
    QTest::qWait(50);
    EXPECT_TRUE(library->requests().isEmpty());
}

// Two cases, named Pdf and Docx from each parameter's name field.
INSTANTIATE_TEST_SUITE_P(Types, DocumentPopover, ::testing::Values(
    TappedDocument{"Pdf", "application/pdf"},
    TappedDocument{"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}),
    [](const auto &info) { return std::string(info.param.name); });

using DocumentFetch = DocumentPopover;

// A 404 answer to RetrieveDocument ends the fetch with exactly one FailedToConnect alert, closes
// the popover and leaves the content null both in memory and on disk.
TEST_F(DocumentFetch, ErrorAnswerStoresNothingAndRaisesAlert101)
{
    DocumentPtr d = libraryDocument("text/plain");
    save();
    Fault fault;
    fault.status = 404;
    // The fault applies only to RetrieveDocument; the sign-in and other endpoints still answer
    // normally.
    library->setFault(Endpoint::RetrieveDocument, fault);
    tap(d->documentId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isFetchingDocument(); }, 10000));
    EXPECT_EQ(alerts.codes, QList<int>{alert::FailedToConnect});
    EXPECT_EQ(split->popoverController(), nullptr);
    EXPECT_TRUE(d->content().isNull());
    EXPECT_TRUE(reopened()->lookForExistingDocument(d->documentId())->content().isNull());
}

TEST_F(DocumentFetch, WrongPasswordRaisesAlert109)
{
    // Changed before save(), so the stored account carries the wrong password when the fetch signs
    // in.
    store->getAccountForID("acct-1")->setPassword("wrong");
    DocumentPtr d = libraryDocument("text/plain");
    save();
    tap(d->documentId());
    // Waits for the fetch to end; only then can the single alert below be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isFetchingDocument(); }, 10000));
    EXPECT_EQ(alerts.codes, QList<int>{alert::AuthenticationFailed});
    EXPECT_TRUE(d->content().isNull());
}

}

// Pictures of the report panel and of documents in the popover for docs/screenshots. Not part
// of the normal run:
//   test_app --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// with LUMORA_SCREENSHOT_DIR set to the folder the pictures go to.
#include "records/PatientSearchMasterController.h"
#include "records/RecordCell.h"
#include "records/RecordsView.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>

namespace {

using Screenshots = Routes;

// Drives the full app against the server and saves window grabs of a PDF and a DOCX in the popover
// and of a CT CHEST report; the test is skipped when LUMORA_SCREENSHOT_DIR is empty.
TEST_F(Screenshots, DISABLED_ReportAndDocumentsInThePopover)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    serverAccount("acct-1", "St. Elsewhere Radiology", *library);
    save();
    // A stored "firstRun" makes the start go to Home instead of the welcome panel.
    QSettings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
    LumoraViewController vc(store.get());
    registerAllPanels(vc);
    // Armed before show() so the homeShown signal cannot be missed.
    QSignalSpy home(&vc, &LumoraViewController::homeShown);
    vc.show();
    ASSERT_TRUE(home.wait(10000));
    // Fixed pauses before each grab let the screen settle.
    QTest::qWait(1000);
    auto *sources = qobject_cast<PatientSearchMasterController *>(vc.accountsController()->masterRoot());
    ASSERT_TRUE(sources);
    // "*" lists the whole library in the record list.
    QTest::keyClicks(sources->searchBar(), "*");
    QTest::keyClick(sources->searchBar(), Qt::Key_Return);
    auto *list = qobject_cast<RecordsView *>(vc.accountsController()->masterViewController());
    ASSERT_TRUE(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() > 0; }, 20000));
    QTest::qWait(1500);

    // Walks the record rows and skips studies, rows with no stored document and documents of
    // another type; it clicks the first match, waits for its view to finish loading, saves a grab
    // and dismisses the popover. An ASSERT inside the lambda returns only from the lambda, so the
    // next call still runs.
    const auto openDocument = [&](const QString &type, const QString &file) {
        for (int row = 0; row < list->recordsTable()->count(); ++row) {
            RecordButton *button = list->cellAt(row)->recordButton();
            const DocumentPtr d = store->lookForExistingDocument(button->sRecordId());
            if (button->property("bStudy").toBool() || !d || d->type() != type)
                continue;
            list->recordsTable()->ensureRowVisible(row);
            QTest::qWait(200);
            button->click();
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return vc.accountsController()->documentView() && !vc.accountsController()->documentView()->isLoading();
            }, 20000));
            QTest::qWait(500);
            ASSERT_TRUE(vc.grab().save(dir + "/" + file));
            vc.accountsController()->popoverController()->dismiss();
            return;
        }
        FAIL() << "no document of type " << type.toStdString();
    };
    openDocument("application/pdf", "document-pdf.png");
    openDocument("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document-docx.png");

    // First library study whose description begins with "CT CHEST".
    const StudyEntry &ct = *std::find_if(library->library().studies().begin(), library->library().studies().end(),
                                         [](const StudyEntry &s) { return s.description.startsWith("CT CHEST"); });
    // This report was not stored beforehand, so the panel fetches it and the grab waits until
    // loading ends.
    vc.onRadiologyReport(ct.uid);
    auto *report = qobject_cast<RadiologyReportView *>(vc.radController());
    ASSERT_TRUE(report);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !report->isLoading(); }, 20000));
    QTest::qWait(500);
    ASSERT_TRUE(vc.grab().save(dir + "/report.png"));
}

}

// A clinician's whole round through the real panels and the main controller, against the
// companion record server: search, a CT study's series, the study downloaded through the queue,
// then the report offline and two documents from the record list.
#include "FakeReachability.h"
#include "downloads/DownloadQueue.h"
#include "platform/Pictures.h"
#include "platform/Reachability.h"
#include "records/SeriesCell.h"
#include "records/SeriesView.h"
#include "store/RecordFiles.h"

namespace {

// Timeout in milliseconds for every wait in the round.
constexpr int kWait = 20000;

// Adds a fake network state reporting WiFi to the server fixture, so the app behaves as if online.
class Round : public Routes {
protected:
    void SetUp() override
    {
        Routes::SetUp();
        // The fake stays installed while `network` holds it.
        network = FakeReachability::install(Reachability::ReachableViaWiFi);
    }
    void TearDown() override
    {
        // The backend is cleared before the parent teardown, so no later test sees this fake.
        Reachability::setBackend(nullptr);
        Routes::TearDown();
    }

    // Unlike requestsTo, counts only requests answered 200, so failed answers do not count.
    int answered(const QString &endpoint) const
    {
        int n = 0;
        for (const RequestRecord &r : library->requests())
            n += r.target.contains(endpoint) && r.status == 200 ? 1 : 0;
        return n;
    }

    // Keeps the installed fake alive for the whole test.
    std::shared_ptr<FakeReachability> network;
};

TEST_F(Round, SearchSeriesStudyDownloadOfflineReportAndDocuments)
{
    serverAccount("acct-1", "Hospital", *library);
    save();
    // Seeding "firstRun" sends the start to Home instead of the welcome panel.
    QSettings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
    LumoraViewController vc(store.get());
    registerAllPanels(vc);
    // The queue exists before the window is shown; the download step below uses it.
    ASSERT_TRUE(vc.downloadQueue());
    QSignalSpy home(&vc, &LumoraViewController::homeShown);
    vc.show();
    ASSERT_TRUE(home.wait(kWait));
    auto *sources = qobject_cast<PatientSearchMasterController *>(vc.accountsController()->masterRoot());
    ASSERT_TRUE(sources);

    // "*" over all record sources lists the whole library.
    QTest::keyClicks(sources->searchBar(), "*");
    QTest::keyClick(sources->searchBar(), Qt::Key_Return);
    auto *list = qobject_cast<RecordsView *>(vc.accountsController()->masterViewController());
    ASSERT_TRUE(list);
    // The row count the server's answer to "*" should produce.
    const int expected = test::ServerFixture::answerSize(*library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() == expected; }, kWait)) << list->getNumRecords();
    // Linear search through the list rows; returns nullptr when no row has that record id.
    const auto rowOf = [&](const QString &recordId) -> RecordButton * {
        for (int row = 0; row < list->recordsTable()->count(); ++row)
            if (list->cellAt(row)->recordButton()->sRecordId() == recordId)
                return list->cellAt(row)->recordButton();
        return nullptr;
    };

    // A CT study tapped in the record list: its series rows, each thumbnail fetched and stored once.
    const auto &studies = library->library().studies();
    // At least two series, so the per-series checks cover more than one row.
    const auto ct = std::find_if(studies.begin(), studies.end(),
                                 [](const StudyEntry &s) { return s.modalities().contains("CT") && s.series.size() >= 2; });
    ASSERT_NE(ct, studies.end());
    const int seriesCount = int(ct->series.size());
    RecordButton *studyRow = rowOf(ct->uid);
    ASSERT_TRUE(studyRow);
    studyRow->click();
    auto *view = qobject_cast<SeriesView *>(sources->detailViewController());
    ASSERT_TRUE(view);
    // True only when the table has one row per series and every row's thumbnail carries a stored
    // path.
    const auto thumbnailsShown = [&] {
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            if (view->cellAt(i)->thumbnail()->property("thumbnailPath").toString().isEmpty())
                return false;
        return view->seriesTable()->count() == seriesCount;
    };
    ASSERT_TRUE(QTest::qWaitFor(thumbnailsShown, kWait)) << view->seriesTable()->count();
    const StudyPtr study = store->lookForExistingStudy(ct->uid);
    ASSERT_TRUE(study);
    // Each series records its thumbnail under the path RecordFiles gives for it.
    for (const SeriesPtr &series : study->series())
        EXPECT_EQ(series->thumbnail(), RecordFiles::seriesThumbnailPath(ct->uid, series->seriesId()));
    for (int i = 0; i < seriesCount; ++i)
        EXPECT_EQ(Pictures::pictureName(view->cellAt(i)->indicatorCircleImage()), "record-cell-indicator-online.png") << i;
    // One answered thumbnail request per series.
    EXPECT_EQ(answered("RetrieveSeriesThumbnail"), seriesCount);

    // "Download Study": every series into the queue, the download manager opens, the queue runs out.
    ASSERT_EQ(view->downloadStudy()->accessibleName(), "Download Study");
    ASSERT_TRUE(view->downloadStudy()->isEnabled());
    view->downloadStudy()->click();
    // The download manager opens on its own after the button is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.isDmVisible(); }, kWait));
    DownloadQueue *queue = vc.downloadQueue();
    // Done only when the queue is empty and every series of the study reports a complete download;
    // neither condition alone is checked.
    const auto allComplete = [&] {
        if (queue->queueSize() != 0)
            return false;
        for (const SeriesPtr &series : study->series())
            if (!series->downloadComplete())
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(allComplete, kWait)) << queue->queueSize();
    EXPECT_FALSE(vc.alertShown());
    // Sum of the image files over all the study's series; each must have been answered exactly
    // once.
    int images = 0;
    for (const SeriesEntry &s : ct->series)
        images += int(s.files.size());
    EXPECT_EQ(answered("RetrieveImage"), images);

    // The rows show every series local; redrawing them fetched no thumbnail again.
    const auto allLocal = [&] {
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            if (Pictures::pictureName(view->cellAt(i)->indicatorCircleImage()) != "record-cell-indicator-local.png")
                return false;
        return view->seriesTable()->count() == seriesCount;
    };
    ASSERT_TRUE(QTest::qWaitFor(allLocal, kWait));
    // With every series local there is nothing left to download, so the button turns off.
    EXPECT_FALSE(view->downloadStudy()->isEnabled());
    // Same count as before the download, so redrawing the rows reused the stored thumbnails.
    EXPECT_EQ(answered("RetrieveSeriesThumbnail"), seriesCount);

    // The download request fetched the report in the background; the report panel then asks nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.reportDownloaders().isEmpty(); }, kWait));
    EXPECT_EQ(answered("RetrieveReport"), 1);
    const QString report = reopened()->lookForExistingStudy(ct->uid)->report();
    ASSERT_FALSE(report.isEmpty());
    // The download manager is closed first, and the log cleared, so only the report panel's own
    // traffic is checked.
    vc.onCloseDM();
    library->clearRequests();
    view->reportButton()->click();
    EXPECT_EQ(vc.currentView(), LumoraViewController::RadiologyReport);
    auto *reportView = qobject_cast<RadiologyReportView *>(vc.radController());
    ASSERT_TRUE(reportView);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reportView->isLoading(); }, kWait));
    // Compared trimmed, since the panel's text may differ from the stored report in leading or
    // trailing blanks.
    EXPECT_EQ(reportView->webView()->toPlainText().trimmed(), report.trimmed());
    QTest::mouseClick(reportView->closeButton(), Qt::LeftButton);
    EXPECT_EQ(vc.currentView(), LumoraViewController::Home);
    // Gives posted events one turn before the request log is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(library->requests().isEmpty()) << library->requests().size();

    // A PDF and a DOCX tapped in the record list open in the popover with their text.
    for (const QString &type : {QStringLiteral("application/pdf"),
                               QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")}) {
        SCOPED_TRACE(type.toStdString());
        const auto &documents = library->library().documents();
        const auto entry = std::find_if(documents.begin(), documents.end(), [&](const DocumentEntry &d) { return d.mimeType == type; });
        ASSERT_NE(entry, documents.end());
        RecordButton *documentRow = rowOf(entry->id);
        ASSERT_TRUE(documentRow);
        // The row must be a document row; a study row would open series instead.
        ASSERT_FALSE(documentRow->property("bStudy").toBool());
        documentRow->click();
        MasterDetailSplitController *split = vc.accountsController();
        ASSERT_TRUE(QTest::qWaitFor([&] { return split->documentView() && !split->documentView()->isLoading(); }, kWait));
        DocumentView *shown = split->documentView();
        const bool pdf = type == QLatin1String("application/pdf");
        EXPECT_EQ(shown->shownKind() == DocumentRendition::Kind::Pdf, pdf);
        const QString text = pdf ? shown->pdfDocument()->getAllText(0).text() : shown->textView()->toPlainText();
        EXPECT_TRUE(text.contains(entry->title)) << text.toStdString();
        EXPECT_EQ(answered("RetrieveDocument"), 1);
        library->clearRequests();
        split->popoverController()->dismiss();
    }
    // No alert was raised at any point in the round.
    EXPECT_FALSE(vc.alertShown());
}

}
