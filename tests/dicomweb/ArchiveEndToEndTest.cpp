// Lumora against a real archive: Orthanc with its DICOMweb plugin and its DICOM port holds the
// demo library's images, reports (Structured Reports) and PDFs (Encapsulated PDF); the record
// server stands in front of it as a gateway, through DICOMweb or through DIMSE. The
// application's own panels, queue and fetches run unchanged.
#include "OrthancArchive.h"
#include "ArchiveCases.h"
#include "RecordServer.h"
#include "RecordServerForTests.h"
#include "ArchiveSource.h"
#include "DicomVariant.h"
#include "RecordsFixture.h"
#include "SplitHarness.h"
#include "FakeReachability.h"
#include "TestSupport.h"

#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/Panels.h"
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "platform/AlertCodes.h"
#include "platform/RecordButton.h"
#include "platform/Reachability.h"
#include "records/DocumentView.h"
#include "records/RadiologyReportDownloader.h"
#include "records/RecordCell.h"
#include "records/SeriesCell.h"
#include "records/SeriesView.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTest>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace lumora;
using namespace lumora::recordserver;
using lumora::test::dataDir;
using lumora::test::Kind;
using lumora::test::kindName;
using lumora::test::read;

namespace {

// Milliseconds, for each wait on the archive, the gateway or the UI. The full download waits twice
// this.
constexpr int kWait = 30000;

// Reads one tag of a DICOM file as Latin-1 text. It returns an empty string if the file fails to
// load or the tag is missing.
QString tag(const QString &file, const DcmTagKey &key)
{
    DcmFileFormat f;
    OFString value;
    if (f.loadFile(file.toLocal8Bit().constData()).bad() || f.getDataset()->findAndGetOFString(key, value).bad())
        return {};
    return QString::fromLatin1(value.c_str());
}

// A PDF the archive holds, as its DICOM file says.
struct ArchivedDocument {
    QString id;
    QString title;
    QString patientId;
};

// Runs each test against a started Orthanc with the library and documents uploaded, and a
// RecordServer gateway reaching it by the test's parameter, DICOMweb or DIMSE.
class ArchiveFixture : public test::RecordsFixture, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        network = FakeReachability::install(Reachability::ReachableViaWiFi);
        archive = std::make_unique<test::OrthancArchive>(test::home() + QStringLiteral("/orthanc"));
        // The DICOM port must be enabled before start(), because the archive is configured once
        // when it starts.
        if (GetParam() == Kind::Dimse)
            archive->enableDicom(QStringLiteral("LUMORA"));
        QString error;
        ASSERT_TRUE(archive->start(&error)) << error.toStdString();
        // Each upload must store at least one file; an empty folder stops the test here.
        ASSERT_GT(archive->uploadFolder(dataDir() + QStringLiteral("/library"), &error), 0) << error.toStdString();
        ASSERT_GT(archive->uploadFolder(dataDir() + QStringLiteral("/archive-documents"), &error), 0) << error.toStdString();
        // The same library as a folder: what the archive must give back.
        ASSERT_TRUE(folder.scan(dataDir() + QStringLiteral("/library"), &error)) << error.toStdString();
        QDirIterator it(dataDir() + QStringLiteral("/archive-documents"), {QStringLiteral("*_document.dcm")}, QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            // A document's id is derived from its study, series and SOP instance UIDs, the same
            // way the gateway lists it.
            documents << ArchivedDocument{ArchiveSource::documentId(tag(file, DCM_StudyInstanceUID), tag(file, DCM_SeriesInstanceUID),
                                                                     tag(file, DCM_SOPInstanceUID)),
                                          tag(file, DCM_DocumentTitle), tag(file, DCM_PatientID)};
        }
        ASSERT_FALSE(documents.isEmpty());

        ServerOptions options;
        if (GetParam() == Kind::Dimse) {
            // The gateway checks the clinicians a DIMSE archive cannot.
            options.dimse = archive->dimsePeer();
            options.usersFile = test::writeFile(QStringLiteral("clinicians"),
                                                (archive->user() + QLatin1Char(':') + archive->password()).toUtf8() + "\n");
        } else {
            options.dicomweb = archive->dicomWebUrl();
        }
        options.mailbox = test::home() + QStringLiteral("/mailbox");
        gateway = std::make_unique<RecordServer>(options);
        ASSERT_TRUE(gateway->load(&error)) << error.toStdString();
        // Port 0 lets the system pick a free port, which the account then reads from baseUrl().
        ASSERT_TRUE(gateway->start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    }

    void TearDown() override
    {
        // The gateway stops first, so it makes no more requests to the archive while the archive
        // is being killed.
        if (gateway)
            test::stopRecordServer(*gateway);
        // Killed: its data goes with the test's LUMORA_HOME, and Orthanc's own orderly stop
        // takes seconds (HTTP server, jobs engine).
        if (archive)
            archive->kill();
        // Clears the fake installed in SetUp so later tests see no network backend.
        Reachability::setBackend(nullptr);
    }

    // The clinician's account: the archive's user, through the gateway.
    AccountPtr gatewayAccount(const QString &password)
    {
        // The account's id "acct-1" matches the source set on the records the tests create. Its
        // URL is the gateway, never the archive.
        auto a = account(QStringLiteral("acct-1"), QStringLiteral("Hospital archive"), gateway->baseUrl());
        a->setUsername(archive->user());
        a->setPassword(password);
        return a;
    }

    const StudyEntry &ctStudy() const
    {
        const auto &studies = folder.studies();
        // The first study with a CT series and at least two series, so a study download covers
        // more than one series.
        const auto ct = std::find_if(studies.begin(), studies.end(),
                                     [](const StudyEntry &s) { return s.modalities().contains("CT") && s.series.size() >= 2; });
        EXPECT_NE(ct, studies.end());
        return *ct;
    }

    int answered(const QString &endpoint) const
    {
        int n = 0;
        for (const RequestRecord &r : gateway->requests())
            n += r.target.contains(endpoint) && r.status == 200 ? 1 : 0;
        return n;
    }

    // Each stored image of `series` is the archive's own file, in the folder's instance order.
    void expectImagesAsArchived(const QString &studyId, const SeriesEntry &series)
    {
        // Image numbers are 1-based in imagePath, while series.files is 0-based, hence the n − 1
        // below.
        for (int n = 1; n <= series.files.size(); ++n) {
            const QString path = RecordFiles::absolute(RecordFiles::imagePath(studyId, series.uid, n));
            const QByteArray stored = read(path);
            ASSERT_FALSE(stored.isEmpty()) << path.toStdString();
            // The archive's copy is found by the stored file's own SOP Instance UID. This ties
            // each local image to its archived bytes, whatever order they arrived in.
            const QByteArray archived = archive->storedFile(tag(path, DCM_SOPInstanceUID));
            EXPECT_FALSE(archived.isEmpty()) << "image " << n;
            EXPECT_EQ(stored, archived) << "image " << n;
            EXPECT_EQ(stored, read(series.files.at(n - 1))) << "image " << n << " in instance order";
        }
    }

    std::shared_ptr<FakeReachability> network;
    std::unique_ptr<test::OrthancArchive> archive;
    std::unique_ptr<RecordServer> gateway;
    RecordLibrary folder;
    QList<ArchivedDocument> documents;
};

using ArchiveRound = ArchiveFixture;
INSTANTIATE_TEST_SUITE_P(Sources, ArchiveRound, ::testing::Values(Kind::DicomWeb, Kind::Dimse), kindName);

// Search, a CT study's series, the study downloaded through the queue, its report, a PDF.
TEST_P(ArchiveRound, SearchSeriesDownloadReportAndPdfThroughTheGateway)
{
    // The returned account is not kept; save() below writes it to the store together with the
    // fixture's records.
    gatewayAccount(archive->password());
    save();
    QSettings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
    LumoraViewController vc(store.get());
    registerAllPanels(vc);
    QSignalSpy home(&vc, &LumoraViewController::homeShown);
    vc.show();
    ASSERT_TRUE(home.wait(kWait));
    auto *sources = qobject_cast<PatientSearchMasterController *>(vc.accountsController()->masterRoot());
    ASSERT_TRUE(sources);

    // "*" lists every study of the archive and every PDF it keeps.
    QTest::keyClicks(sources->searchBar(), "*");
    // "*" is typed into the search bar and submitted with Return, as a user would.
    QTest::keyClick(sources->searchBar(), Qt::Key_Return);
    auto *list = qobject_cast<RecordsView *>(vc.accountsController()->masterViewController());
    ASSERT_TRUE(list);
    QSet<QString> expected;
    for (const StudyEntry &s : folder.studies())
        expected << s.uid;
    for (const ArchivedDocument &d : documents)
        expected << d.id;
    // The list must reach exactly one row per study and document. Extra or missing rows would keep
    // the count from matching.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() == expected.size(); }, kWait)) << list->getNumRecords();
    QSet<QString> listed;
    for (int row = 0; row < list->recordsTable()->count(); ++row)
        listed << list->cellAt(row)->recordButton()->sRecordId();
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(vc.alertShown());
    // Returns the row's button for a record id, or nullptr if the list has no such row.
    const auto rowOf = [&](const QString &recordId) -> RecordButton * {
        for (int row = 0; row < list->recordsTable()->count(); ++row)
            if (list->cellAt(row)->recordButton()->sRecordId() == recordId)
                return list->cellAt(row)->recordButton();
        return nullptr;
    };

    // The CT study opened: its series from the archive, each with a thumbnail.
    const StudyEntry &ct = ctStudy();
    const int seriesCount = int(ct.series.size());
    RecordButton *studyRow = rowOf(ct.uid);
    ASSERT_TRUE(studyRow);
    studyRow->click();
    auto *view = qobject_cast<SeriesView *>(sources->detailViewController());
    ASSERT_TRUE(view);
    // Ready once there is one cell per series and each cell has a thumbnail path set.
    const auto thumbnailsShown = [&] {
        for (int i = 0; i < view->seriesTable()->count(); ++i)
            if (view->cellAt(i)->thumbnail()->property("thumbnailPath").toString().isEmpty())
                return false;
        return view->seriesTable()->count() == seriesCount;
    };
    ASSERT_TRUE(QTest::qWaitFor(thumbnailsShown, kWait)) << view->seriesTable()->count();
    // The store now holds the study created while listing its series; its series ids must be
    // exactly those the archive holds.
    const StudyPtr study = store->lookForExistingStudy(ct.uid);
    ASSERT_TRUE(study);
    QSet<QString> seriesShown, seriesServed;
    for (const SeriesPtr &series : study->series())
        seriesShown << series->seriesId();
    for (const SeriesEntry &series : ct.series)
        seriesServed << series.uid;
    EXPECT_EQ(seriesShown, seriesServed);

    // "Download Study": every image arrives, each the archive's own bytes.
    ASSERT_TRUE(view->downloadStudy()->isEnabled());
    view->downloadStudy()->click();
    // The download manager opening shows that the click queued the study.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.isDmVisible(); }, kWait));
    DownloadQueue *queue = vc.downloadQueue();
    const auto allComplete = [&] {
        if (queue->queueSize() != 0)
            return false;
        for (const SeriesPtr &series : study->series())
            if (!series->downloadComplete())
                return false;
        return true;
    };
    // Done only when the queue is empty and every series is marked complete. An empty queue alone
    // could still leave a series unfinished.
    ASSERT_TRUE(QTest::qWaitFor(allComplete, kWait * 2)) << queue->queueSize();
    EXPECT_FALSE(vc.alertShown());
    for (const SeriesEntry &series : ct.series)
        expectImagesAsArchived(ct.uid, series);

    // The report came with the download: the Structured Report's findings as text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.reportDownloaders().isEmpty(); }, kWait));
    // Reopening the store from its default path reads the report as it was saved, not an in-memory
    // copy.
    const QString report = RecordStore::open(RecordStore::defaultPath())->lookForExistingStudy(ct.uid)->report();
    const QString folderReport = QString::fromUtf8(read(ct.reportFile));
    // Takes the first line after "FINDINGS:" in the folder's report file, the text the report must
    // contain.
    const QString findings = folderReport.section(QStringLiteral("FINDINGS:\n"), 1).section(QLatin1Char('\n'), 0, 0);
    ASSERT_FALSE(findings.isEmpty());
    EXPECT_TRUE(report.contains(findings)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("IMPRESSION"))) << report.toStdString();
    vc.onCloseDM();

    // The patient's PDF tapped in the record list opens with its text.
    const auto pdf = std::find_if(documents.begin(), documents.end(), [&](const ArchivedDocument &d) { return d.patientId == ct.patientId; });
    ASSERT_NE(pdf, documents.end());
    RecordButton *documentRow = rowOf(pdf->id);
    ASSERT_TRUE(documentRow);
    // A document row, not a study row, so the click below opens the document view.
    ASSERT_FALSE(documentRow->property("bStudy").toBool());
    documentRow->click();
    MasterDetailSplitController *split = vc.accountsController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->documentView() && !split->documentView()->isLoading(); }, kWait));
    DocumentView *shown = split->documentView();
    EXPECT_EQ(shown->shownKind(), DocumentRendition::Kind::Pdf);
    EXPECT_TRUE(shown->pdfDocument()->getAllText(0).text().contains(pdf->title)) << pdf->title.toStdString();
    // The document came from a single request answered with status 200 to that endpoint and query.
    EXPECT_EQ(answered("RetrieveDocument?documentId=DOC-"), 1);
    EXPECT_FALSE(vc.alertShown());
}

// A study of one report and nothing else: listed as a document, it opens as the report's text.
TEST_P(ArchiveRound, AReportAloneOpensAsText)
{
    // The first report file found is copied with fresh UIDs and patient SR-1, so it becomes a
    // study that holds only this report.
    QDirIterator reports(dataDir() + QStringLiteral("/archive-documents"), {QStringLiteral("*_report.dcm")}, QDir::Files);
    const QString study = test::newUid(), series = test::newUid(), sop = test::newUid();
    test::variant(reports.next(), test::home() + QStringLiteral("/extra/report.dcm"),
                  {{DCM_StudyInstanceUID, study}, {DCM_SeriesInstanceUID, series}, {DCM_SOPInstanceUID, sop},
                   {DCM_PatientID, QStringLiteral("SR-1")}});
    QString error;
    // Exactly one file is uploaded: the new report.
    ASSERT_EQ(archive->uploadFolder(test::home() + QStringLiteral("/extra"), &error), 1) << error.toStdString();
    gatewayAccount(archive->password());
    const QString id = ArchiveSource::documentId(study, series, sop);
    DocumentPtr document = this->document(patient(QStringLiteral("SR-1"), QStringLiteral("PATIENT, ONE")), id, QStringLiteral("acct-1"),
                                          QStringLiteral("02/20/2024"));
    // The document is recorded as plain text, the type a report alone is shown as.
    document->setType(QStringLiteral("text/plain"));
    save();

    test::AlertRecorder alerts;
    MasterDetailSplitController split(store.get(), MasterDetailSplitController::MasterRootFactory{});
    split.setAlerts(&alerts);
    split.resize(768, 1004);
    split.show();
    RecordButton button;
    button.setSRecordId(id);
    button.setProperty("bStudy", false);
    // The button stands in for a tapped record row. With bStudy false it is treated as a document.
    split.onRecordCell(&button);
    // Waits until the view exists, has loaded and no fetch is pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return split.documentView() && !split.documentView()->isLoading() && !split.isFetchingDocument(); }, kWait));
    EXPECT_TRUE(alerts.codes.isEmpty());
    EXPECT_EQ(split.documentView()->shownKind(), DocumentRendition::Kind::Text);
    EXPECT_TRUE(split.documentView()->textView()->toPlainText().contains(QStringLiteral("FINDINGS:")))
        << split.documentView()->textView()->toPlainText().toStdString();
}

using ArchiveFailures = ArchiveFixture;
INSTANTIATE_TEST_SUITE_P(Sources, ArchiveFailures, ::testing::Values(Kind::DicomWeb, Kind::Dimse), kindName);

// The clinician's password is refused (by the archive, or by the gateway in front of a DIMSE
// archive): the search and a document fetch both raise alert 109, and nothing is stored.
TEST_P(ArchiveFailures, WrongCredentialsRaiseAlert109)
{
    // The account's password differs from the archive's, which fails both the search and the
    // document fetch below.
    gatewayAccount(QStringLiteral("not the password"));
    // The first archived PDF, recorded locally so its fetch goes through the gateway.
    const ArchivedDocument &d = documents.first();
    DocumentPtr document = this->document(patient(d.patientId, QStringLiteral("PATIENT, ONE")), d.id, QStringLiteral("acct-1"),
                                          QStringLiteral("02/20/2024"));
    document->setType(QStringLiteral("application/pdf"));
    save();

    {
        SCOPED_TRACE("search");
        test::AlertRecorder alerts;
        test::Split harness;
        auto *panel = new PatientSearchMasterController(*store, &alerts, harness.screen(), harness.host.get());
        harness.master.prepend(panel);
        harness.host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.host.get()));
        QTest::keyClicks(panel->searchBar(), "*");
        QTest::keyClick(panel->searchBar(), Qt::Key_Return);
        // Waits for the first alert; its code is checked below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.codes.isEmpty(); }, kWait));
        EXPECT_EQ(alerts.codes.first(), alert::AuthenticationFailed);
        // refresh() reloads from storage, so an empty study list shows the failed search stored
        // nothing.
        store->refresh();
        EXPECT_TRUE(store->studies().empty());
    }
    {
        SCOPED_TRACE("document");
        test::AlertRecorder alerts;
        MasterDetailSplitController split(store.get(), MasterDetailSplitController::MasterRootFactory{});
        split.setAlerts(&alerts);
        split.resize(768, 1004);
        split.show();
        RecordButton button;
        button.setSRecordId(d.id);
        button.setProperty("bStudy", false);
        split.onRecordCell(&button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !split.isFetchingDocument(); }, kWait));
        // Exactly one alert, the authentication one, for the fetch.
        EXPECT_EQ(alerts.codes, QList<int>{alert::AuthenticationFailed});
        // The document's content stays null: nothing was stored from the refused fetch.
        EXPECT_TRUE(document->content().isNull());
    }
    // Through DICOMweb the archive saw the wrong password: the gateway asked it, and passed
    // its refusal on (through DIMSE the gateway's users file refused it).
    bool refused = false;
    for (const RequestRecord &r : gateway->requests())
        refused = refused || (r.status == 401 && r.user == archive->user());
    EXPECT_EQ(refused, GetParam() == Kind::DicomWeb);
}

// Orthanc stops while the queue downloads a series: alert 101, the queue pauses, nothing
// broken is stored; Orthanc back, the queue resumes and the series completes as archived.
TEST_P(ArchiveFailures, ArchiveStoppedMidDownloadRaises101AndTheQueueResumes)
{
    gatewayAccount(archive->password());
    const StudyEntry &ct = ctStudy();
    const SeriesEntry &served = ct.series.first();
    auto owner = patient(ct.patientId, QStringLiteral("DOE, JANE"));
    // The study and its one series are created by hand with the archive's UIDs, so the queue
    // downloads them without a search.
    StudyPtr study = store->insertNew<Study>();
    study->setStudyId(ct.uid);
    study->setSource(QStringLiteral("acct-1"));
    study->setCreatedDate(RecordFormats::createdDate(QDateTime(QDate(2024, 1, 2), QTime(10, 0))));
    study->setOwner(owner);
    RecordFiles::createRecordFolder(ct.uid);
    SeriesPtr series = store->insertNew<Series>();
    series->setSeriesId(served.uid);
    series->setSeriesDesc(served.description);
    // The expected instance count is stored as text, and completion is judged against it.
    series->setNumSeriesRelatedInstance(QString::number(served.files.size()));
    series->setOwner(study);
    save();

    test::AlertRecorder alerts;
    // Every path reports 10 GiB free (10,737,418,240 bytes). The product is built in qint64 so it
    // cannot overflow int.
    StorageLimits limits(*store, [](const QString &) { return qint64(10) * 1024 * 1024 * 1024; });
    DownloadQueue queue(*store, limits, &alerts);
    // Images come slowly enough that the archive stops with most of the series still to come.
    Fault slow;
    slow.delayMs = 100;
    // Each image is answered after a 100 ms delay.
    gateway->setFault(Endpoint::RetrieveImage, slow);
    // Marked as downloading before saveDICOM queues the series.
    series->setIsDownloading(true);
    queue.saveDICOM(served.uid);
    // Stops the archive after at least three images have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered("RetrieveImage") >= 3; }, kWait));
    archive->stop();

    // The queue has paused itself and has no transfer in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.pauseDownload() && !queue.bDownloading(); }, kWait));
    EXPECT_EQ(alerts.codes, QList<int>{alert::FailedToConnect});
    // Images stored before the stop are kept. The next number must not exist, so no failed answer
    // was saved as an image.
    const int stored = series->instanceCount();
    EXPECT_LT(stored, int(served.files.size()));
    EXPECT_FALSE(series->downloadComplete());
    EXPECT_FALSE(QFile::exists(RecordFiles::absolute(RecordFiles::imagePath(ct.uid, served.uid, stored + 1))))
        << "no error page stored as an image";
    bool gatewayFailed = false;
    for (const RequestRecord &r : gateway->requests())
        // 502 when the archive refused the connection, 504 when it went away mid-answer.
        gatewayFailed = gatewayFailed || (r.target.contains("RetrieveImage") && (r.status == 502 || r.status == 504));
    EXPECT_TRUE(gatewayFailed);

    QString error;
    ASSERT_TRUE(archive->start(&error)) << error.toStdString();
    // Faults are cleared, so images come at full speed after the restart.
    gateway->clearFaults();
    // Calling onPauseDownload on the paused queue resumes it; the wait below needs the queue to
    // finish.
    queue.onPauseDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.queueSize() == 0 && !queue.bDownloading(); }, kWait));
    EXPECT_TRUE(series->downloadComplete());
    // Still one alert: resuming and completing raise none.
    EXPECT_EQ(alerts.codes, QList<int>{alert::FailedToConnect});
    expectImagesAsArchived(ct.uid, served);
}

}
