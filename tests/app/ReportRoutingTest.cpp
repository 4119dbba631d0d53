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

class Routes : public test::ServerFixture {
protected:
    StudyPtr libraryStudy(int index)
    {
        const StudyEntry &entry = library->library().studies().at(index);
        return study(owner(), entry.uid, "acct-1", "02/14/2024");
    }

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

    PatientPtr owner()
    {
        if (!patientRecord)
            patientRecord = patient("MRN10001", "DOE, JANE");
        return patientRecord;
    }

    int requestsTo(const QString &endpoint) const
    {
        int n = 0;
        for (const RequestRecord &r : library->requests())
            n += r.target.contains(endpoint) && r.status != 401 ? 1 : 0; // not the sign-in round
        return n;
    }

    // What another store on the same file sees: what was really saved.
    std::unique_ptr<RecordStore> reopened() const { return RecordStore::open(RecordStore::defaultPath()); }

    PatientPtr patientRecord;
};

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

    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.reportDownloaders().isEmpty(); }, 10000));
    EXPECT_EQ(vc.reportDownloader(), nullptr);
    auto saved = reopened();
    EXPECT_FALSE(saved->lookForExistingStudy(a->studyId())->report().isEmpty());
    EXPECT_FALSE(saved->lookForExistingStudy(b->studyId())->report().isEmpty());
    EXPECT_EQ(requestsTo("RetrieveReport"), 2);

    // Stored now: later download requests ask nothing.
    library->clearRequests();
    vc.downloadRadReport(a->studyId());
    EXPECT_EQ(vc.reportDownloader(), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("RetrieveReport"), 0);
}

TEST_F(Routes, ReportPanelOpensFullScreenOverHomeAndClosesBackToIt)
{
    serverAccount("acct-1", "Hospital", *library);
    StudyPtr a = libraryStudy(0);
    a->setReport("IMPRESSION:\nNo acute abnormality.\n");
    save();
    LumoraViewController vc(store.get());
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
    EXPECT_TRUE(library->requests().isEmpty());
}

struct TappedDocument {
    const char *name;
    const char *mimeType;
};
void PrintTo(const TappedDocument &c, std::ostream *os) { *os << c.name; }

class DocumentPopover : public Routes, public ::testing::WithParamInterface<TappedDocument> {
protected:
    void SetUp() override
    {
        Routes::SetUp();
        serverAccount("acct-1", "Hospital", *library);
        split = std::make_unique<MasterDetailSplitController>(store.get(), MasterDetailSplitController::MasterRootFactory{});
        split->setAlerts(&alerts);
        split->resize(768, 1004);
        split->show();
    }

    void tap(const QString &documentId)
    {
        RecordButton button;
        button.setSRecordId(documentId);
        button.setProperty("bStudy", false);
        split->onRecordCell(&button);
    }

    test::AlertRecorder alerts;
    std::unique_ptr<MasterDetailSplitController> split;
};

// A document row opens the popover: fetched the first time without blocking, from the store after.
TEST_P(DocumentPopover, TappedDocumentIsFetchedOnceThenOpensFromTheStore)
{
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

    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isLoading(); }, 15000));
    EXPECT_TRUE(alerts.codes.isEmpty());
    const QString text = view->shownKind() == DocumentRendition::Kind::Pdf ? view->pdfDocument()->getAllText(0).text()
                                                                           : view->textView()->toPlainText();
    EXPECT_TRUE(text.contains(d->title())) << text.toStdString();
    EXPECT_FALSE(reopened()->lookForExistingDocument(d->documentId())->content().isEmpty());
    EXPECT_EQ(requestsTo("RetrieveDocument"), 1);

    // Dismissed, then tapped again: straight from the store.
    split->popoverController()->dismiss();
    EXPECT_EQ(split->popoverController(), nullptr);
    library->clearRequests();
    tap(d->documentId());
    ASSERT_TRUE(split->documentView());
    EXPECT_FALSE(split->isFetchingDocument());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->documentView()->isLoading(); }, 15000));
    EXPECT_EQ(split->documentView()->shownKind(), view->shownKind());
    QTest::qWait(50);
    EXPECT_TRUE(library->requests().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Types, DocumentPopover, ::testing::Values(
    TappedDocument{"Pdf", "application/pdf"},
    TappedDocument{"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}),
    [](const auto &info) { return std::string(info.param.name); });

using DocumentFetch = DocumentPopover;

TEST_F(DocumentFetch, ErrorAnswerStoresNothingAndRaisesAlert101)
{
    DocumentPtr d = libraryDocument("text/plain");
    save();
    Fault fault;
    fault.status = 404;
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
    store->getAccountForID("acct-1")->setPassword("wrong");
    DocumentPtr d = libraryDocument("text/plain");
    save();
    tap(d->documentId());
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

TEST_F(Screenshots, DISABLED_ReportAndDocumentsInThePopover)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "LUMORA_SCREENSHOT_DIR is not set";
    serverAccount("acct-1", "St. Elsewhere Radiology", *library);
    save();
    QSettings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
    LumoraViewController vc(store.get());
    registerAllPanels(vc);
    QSignalSpy home(&vc, &LumoraViewController::homeShown);
    vc.show();
    ASSERT_TRUE(home.wait(10000));
    QTest::qWait(1000);
    auto *sources = qobject_cast<PatientSearchMasterController *>(vc.accountsController()->masterRoot());
    ASSERT_TRUE(sources);
    QTest::keyClicks(sources->searchBar(), "*");
    QTest::keyClick(sources->searchBar(), Qt::Key_Return);
    auto *list = qobject_cast<RecordsView *>(vc.accountsController()->masterViewController());
    ASSERT_TRUE(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() > 0; }, 20000));
    QTest::qWait(1500);

    const auto openDocument = [&](const QString &type, const QString &file) {
        for (int row = 0; row < list->recordsTable()->count(); ++row) {
            RecordButton *button = list->cellAt(row)->recordButton();
            const DocumentPtr d = store->lookForExistingDocument(button->sRecordId());
            if (button->property("bStudy").toBool() || !d || d->type() != type)
                continue;
            list->recordsTable()->scrollToItem(list->recordsTable()->item(row));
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

    const StudyEntry &ct = *std::find_if(library->library().studies().begin(), library->library().studies().end(),
                                         [](const StudyEntry &s) { return s.description.startsWith("CT CHEST"); });
    vc.onRadiologyReport(ct.uid);
    auto *report = qobject_cast<RadiologyReportView *>(vc.radController());
    ASSERT_TRUE(report);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !report->isLoading(); }, 20000));
    QTest::qWait(500);
    ASSERT_TRUE(vc.grab().save(dir + "/report.png"));
}

}
