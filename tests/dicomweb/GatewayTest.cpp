// The record server's archive sources (DICOMweb, DIMSE), request by request, against Orthanc
// holding the demo library: what they answer must be what the folder source answers for the
// same studies.
#include "OrthancArchive.h"
#include "ArchiveCases.h"
#include "DicomWebSource.h"
#include "DicomVariant.h"
#include "DimseSource.h"
#include "RecordServer.h"
#include "SoapMessages.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

using namespace lumora;
using namespace lumora::recordserver;
using lumora::test::dataDir;
using lumora::test::Kind;
using lumora::test::kindName;
using lumora::test::read;
using lumora::test::newUid;
using lumora::test::variant;

namespace {

// Builds the SOAP body that the record locator endpoint receives, putting the five criteria in the
// order patient id, clinical date, modalities, body part and document type. Each value passes
// through xmlEscaped, so a criterion holding '<' or '&' stays inside its element. The patient id
// is wrapped twice, which is the same nesting that documentIds and captures later read back out of
// answers.
QByteArray searchEnvelope(const SearchCriteria &c)
{
    return QStringLiteral(
               "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
               "<ns:retrieveDocumentSet xmlns:ns=\"urn:v1.types.soap.webservices.recordlocator.lumora\">"
               "<patient_id><patient_id>%1</patient_id></patient_id><filter><clinical_date_criteria>%2</clinical_date_criteria>"
               "<modalities>%3</modalities><bodypart>%4</bodypart><document_type>%5</document_type></filter>"
               "</ns:retrieveDocumentSet></soap:Body></soap:Envelope>")
        .arg(xmlEscaped(c.patientId), xmlEscaped(c.clinicalDate), xmlEscaped(c.modalities), xmlEscaped(c.bodyPart),
             xmlEscaped(c.documentType))
        .toUtf8();
}

// Pulls every document id out of a search answer with a regular expression over the raw text
// rather than an XML parser. The set drops duplicates, so an id listed twice counts once. Any
// answer with no match, such as a fault or a 401 page, gives an empty set.
QSet<QString> documentIds(const std::string &body)
{
    QSet<QString> ids;
    // Static, so the pattern is compiled once for all calls. The capture stops at the next '<', so
    // an id holding an escaped character comes back still escaped.
    static const QRegularExpression id(QStringLiteral("<document_id><document_id>([^<]*)</document_id>"));
    auto it = id.globalMatch(QString::fromStdString(body));
    while (it.hasNext())
        ids << it.next().captured(1);
    return ids;
}

// Every test gets a fresh archive process loaded with the library and the archive documents. It
// also gets a folder source scanned from the same library, which gives the expected answers, and a
// gateway in front of the archive. SetUp calls the virtual kind(), so a subclass's choice of
// DICOMweb or DIMSE is already in force when the archive and gateway are built.
class Gateway : public ::testing::Test {
protected:
    // The default is DICOMweb, which is what the plain TEST_F(Gateway, ...) cases run against.
    // BothSources and DimseGateway override it.
    virtual Kind kind() const { return Kind::DicomWeb; }

    void SetUp() override
    {
        // The archive keeps its data under the test's home folder, which is why TearDown can kill
        // it instead of waiting for an orderly stop.
        archive = std::make_unique<test::OrthancArchive>(test::home() + QStringLiteral("/orthanc"));
        // DICOM has to be switched on before start. LUMORA is the calling title the archive will
        // accept, and every DIMSE gateway in this file calls with it unless a case deliberately
        // uses another.
        if (kind() == Kind::Dimse)
            archive->enableDicom(QStringLiteral("LUMORA"));
        QString error;
        ASSERT_TRUE(archive->start(&error)) << error.toStdString();
        // A count above zero shows the folder was found and taken in. The exact number is not
        // checked here.
        ASSERT_GT(archive->uploadFolder(dataDir() + QStringLiteral("/library"), &error), 0) << error.toStdString();
        ASSERT_GT(archive->uploadFolder(dataDir() + QStringLiteral("/archive-documents"), &error), 0) << error.toStdString();
        // Only the library is scanned, not archive-documents. So the PDFs and report objects
        // uploaded on the line before exist on the archive side alone, and the comparisons below
        // leave them out.
        ASSERT_TRUE(folder.scan(dataDir() + QStringLiteral("/library"), &error)) << error.toStdString();
        // Empty auth means no service account. In the DICOMweb case the clinician's own Basic
        // credentials are what the archive sees, which is why clinician() signs in as the
        // archive's user.
        gateway = startGateway({});
    }

    void TearDown() override
    {
        // gateway is still null when an ASSERT in SetUp returned before startGateway ran. The
        // archive pointer is set by then, so it is always killed.
        if (gateway)
            gateway->stop();
        // Killed: its data goes with the test's LUMORA_HOME, and Orthanc's own orderly stop
        // takes seconds (HTTP server, jobs engine).
        archive->kill();
    }

    // Builds server options for the fixture's kind. DIMSE carries no clinician credentials to the
    // archive, so that branch always sets a users file: the one given, or else a file holding the
    // archive's own user. In the DICOMweb case usersFile may stay empty, and auth selects an
    // optional service account.
    std::unique_ptr<RecordServer> startGateway(const QString &auth, const QString &usersFile = QString())
    {
        ServerOptions options;
        if (kind() == Kind::Dimse) {
            // DIMSE has no clinicians: the gateway checks them, here the archive's own user.
            options.dimse = archive->dimsePeer();
            options.usersFile = usersFile.isEmpty() ? clinicians() : usersFile;
        } else {
            options.dicomweb = archive->dicomWebUrl();
            options.dicomwebAuth = auth;
            options.usersFile = usersFile;
        }
        return serve(options);
    }

    // The common tail for every gateway in this file: a mailbox under the test home, load, then
    // start on loopback with port 0 so the system picks a free one. EXPECT is used instead of
    // ASSERT because gtest's ASSERT needs a void function. A failed load still returns a server,
    // and the test then fails at its first request.
    std::unique_ptr<RecordServer> serve(ServerOptions options)
    {
        options.mailbox = test::home() + QStringLiteral("/mailbox");
        auto server = std::make_unique<RecordServer>(options);
        QString error;
        EXPECT_TRUE(server->load(&error)) << error.toStdString();
        EXPECT_TRUE(server->start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
        return server;
    }

    // A 60-second read timeout gives archive round trips (C-GET, rendering) room before httplib
    // reports a failed Result.
    httplib::Client client(const RecordServer &server, const QString &user, const QString &password) const
    {
        httplib::Client c("127.0.0.1", server.port());
        c.set_basic_auth(user.toStdString(), password.toStdString());
        c.set_read_timeout(std::chrono::seconds(60));
        return c;
    }
    httplib::Client clinician() const { return client(*gateway, archive->user(), archive->password()); }
    // Writes one newline-terminated user:password line for the archive's account and returns the
    // file's path. Each call rewrites the same file name.
    QString clinicians() const
    {
        return test::writeFile(QStringLiteral("clinicians"), (archive->user() + QLatin1Char(':') + archive->password()).toUtf8() + "\n");
    }

    // Sends the envelope to the record locator endpoint as UTF-8 XML. The Result tests false on a
    // transport failure, so callers ASSERT_TRUE it before reading the status.
    httplib::Result search(httplib::Client &c, const SearchCriteria &criteria) const
    {
        const QByteArray body = searchEnvelope(criteria);
        return c.Post("/lumora/webservices/RecordLocatorService", body.constData(), size_t(body.size()), "text/xml; charset=utf-8");
    }

    // Owned here so TearDown can kill it even when a test has already stopped it.
    std::unique_ptr<test::OrthancArchive> archive;
    // The fixture's own gateway. Tests that need different options start extra servers and stop
    // those themselves.
    std::unique_ptr<RecordServer> gateway;
    // The reference source: its studies, manifests and search hits are the expected answers.
    RecordLibrary folder;
};

// The cases both sources answer alike.
class BothSources : public Gateway, public ::testing::WithParamInterface<Kind> {
protected:
    // The parameter is read on each call, so SetUp and startGateway see the instance's source
    // kind.
    Kind kind() const override { return GetParam(); }
};

// Every TEST_P below runs once against each source, with the instance names produced by kindName.
INSTANTIATE_TEST_SUITE_P(Sources, BothSources, ::testing::Values(Kind::DicomWeb, Kind::Dimse), kindName);

// Every study's manifest through the archive is the folder's, attribute for attribute.
TEST_P(BothSources, ManifestsAreTheFolderSourcesManifests)
{
    auto c = clinician();
    ASSERT_FALSE(folder.studies().isEmpty());
    for (const StudyEntry &study : folder.studies()) {
        SCOPED_TRACE(study.description.toStdString());
        // A study's document id is its Study Instance UID, the same string the folder source keys
        // it by.
        const auto answer = c.Get(("/lumora/RetrieveDocument?documentId=" + study.uid).toStdString());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        // Text equality with the manifest the folder source builds: every attribute the archive
        // returns must match, including its order.
        EXPECT_EQ(QString::fromStdString(answer->body), QString::fromUtf8(studyManifest(folder, study)));
    }
}

// The searches Lumora sends find the studies the folder source finds for the same criteria.
TEST_P(BothSources, SearchesFindTheStudiesTheFolderFinds)
{
    // Criteria fields are, in order, patient id, clinical date, modalities, body part and document
    // type. The cases cover a trailing '*' as a prefix wildcard, a family name in a different
    // case, date ranges in YYYYMMDD-YYYYMMDD form with an open end written as '*', comma-separated
    // modalities, and a body part spelled with different capitals.
    struct Case {
        const char *name;
        SearchCriteria criteria;
    } cases[] = {
        {"everyone", {"*", "", "", "", "ImageStudyManifest"}},
        {"one patient id", {"MRN10003", "", "", "", "ImageStudyManifest"}},
        {"an id prefix", {"MRN1000*", "", "", "", ""}},
        {"a family name in lower case", {"smith", "", "", "", ""}},
        {"a given name", {"Maria", "", "", "", ""}},
        {"a date range", {"*", "20220101-20231231", "", "", ""}},
        {"an open-ended date range", {"*", "20240101-*", "", "", ""}},
        {"one modality", {"*", "", "CT", "", ""}},
        {"two modalities", {"*", "", "CR,MR", "", ""}},
        {"a body part typed differently", {"*", "", "", "Chest", ""}},
        {"criteria together", {"MRN10003", "20200101-20251231", "MR,CT", "knee", ""}},
        {"nobody", {"MRN99999", "", "", "", ""}},
    };
    auto c = clinician();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QList<RecordLibrary::Hit> hits;
        QString error;
        // The folder search is the oracle. Only hits that carry a study add an expected id.
        ASSERT_TRUE(folder.search(k.criteria, &hits, &error));
        QSet<QString> expected;
        for (const auto &hit : hits)
            if (hit.study)
                expected << hit.study->uid;
        const auto answer = search(c, k.criteria);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        QSet<QString> studies;
        for (const QString &id : documentIds(answer->body))
            if (!id.startsWith(QLatin1String("DOC-")))
                studies << id;
        EXPECT_EQ(studies, expected);
    }
    // A date range the folder refuses is refused the same way.
    const auto bad = search(c, {"*", "2024-01-01", "", "", ""});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    EXPECT_NE(bad->body.find("Fault"), std::string::npos);
}

// Image N of a series is the folder's file N; anything else is 404 without reaching a file.
TEST_P(BothSources, ImagesByInstanceNumberAreTheArchivedFiles)
{
    auto c = clinician();
    // The first series of the first study. Its files are in instance-number order, which the loop
    // relies on.
    const SeriesEntry &series = folder.studies().first().series.first();
    // Instance numbers are 1-based: number n is files[n - 1].
    for (int n = 1; n <= series.files.size(); ++n) {
        const auto image = c.Get(QStringLiteral("/lumora/RetrieveImage?seriesId=%1&instanceNumber=%2").arg(series.uid).arg(n).toStdString());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200) << n;
        EXPECT_EQ(image->get_header_value("Content-Type"), "application/dicom");
        // Byte-for-byte equality with the file on disk, so the gateway must pass the stored object
        // through unchanged.
        EXPECT_EQ(QByteArray::fromStdString(image->body), read(series.files.at(n - 1))) << "image " << n;
    }
    // The "not a UID" case carries an encoded slash, so the series id decodes to a relative path.
    // It has to be refused like an unknown series.
    struct Case {
        const char *name;
        QString series;
        QString number;
    } missing[] = {
        {"number 0", series.uid, QStringLiteral("0")},
        {"past the last", series.uid, QString::number(series.files.size() + 1)},
        {"no number", series.uid, QStringLiteral("one")},
        {"unknown series", QStringLiteral("1.2.3.4"), QStringLiteral("1")},
        {"not a UID", QStringLiteral("..%2F..%2Fstudies"), QStringLiteral("1")},
    };
    for (const Case &k : missing) {
        const auto answer = c.Get(QStringLiteral("/lumora/RetrieveImage?seriesId=%1&instanceNumber=%2").arg(k.series, k.number).toStdString());
        ASSERT_TRUE(answer) << k.name;
        EXPECT_EQ(answer->status, 404) << k.name;
    }
}

// Thumbnails are PNG pictures in the grid's box; reports are the SR's text; documents the PDF.
TEST_P(BothSources, ThumbnailsReportsAndDocuments)
{
    auto c = clinician();
    const StudyEntry &study = folder.studies().first();
    // The study thumbnail and the thumbnail of the study's last series, checked the same way.
    for (const std::string &target : {"/lumora/RetrieveThumbnail?studyId=" + study.uid.toStdString(),
                                      "/lumora/RetrieveSeriesThumbnail?seriesId=" + study.series.last().uid.toStdString()}) {
        const auto answer = c.Get(target);
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->status, 200) << target;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
        const QImage picture = QImage::fromData(QByteArray::fromStdString(answer->body), "PNG");
        ASSERT_FALSE(picture.isNull()) << target;
        // The picture must fit in 192 by 180 and reach one of those two edges, i.e. it is scaled
        // to fit with its aspect kept. For example, a 512x512 source scales by min(192/512,
        // 180/512) and comes out 180x180, meeting the height.
        EXPECT_LE(picture.width(), 192);
        EXPECT_LE(picture.height(), 180);
        EXPECT_TRUE(picture.width() == 192 || picture.height() == 180) << picture.width() << "x" << picture.height();
    }

    const auto report = c.Get(("/lumora/RetrieveReport?studyId=" + study.uid).toStdString());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    const QString folderReport = QString::fromUtf8(read(study.reportFile));
    // For each heading, the first line after it in the folder's report file must follow that
    // heading in the gateway's report. For example, "FINDINGS:\nX\n..." requires "FINDINGS:\nX" to
    // appear.
    for (const char *section : {"FINDINGS:\n", "IMPRESSION:\n"}) {
        const QString text = folderReport.section(QLatin1String(section), 1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(QString::fromStdString(report->body).contains(QLatin1String(section) + text)) << report->body;
    }
    // A syntactically valid UID that names no study.
    const auto noStudy = c.Get("/lumora/RetrieveReport?studyId=1.2.3");
    ASSERT_TRUE(noStudy);
    EXPECT_EQ(noStudy->status, 404);

    // A search for everyone, made only to collect the DOC- ids.
    const auto all = search(c, {"*", "", "", "", ""});
    ASSERT_TRUE(all);
    int pdfs = 0;
    for (const QString &id : documentIds(all->body)) {
        if (!id.startsWith(QLatin1String("DOC-")))
            continue;
        ++pdfs;
        const auto document = c.Get(("/lumora/RetrieveDocument?documentId=" + id).toStdString());
        ASSERT_TRUE(document);
        EXPECT_EQ(document->status, 200);
        EXPECT_EQ(document->get_header_value("Content-Type"), "application/pdf");
        // rfind from position 0 is a starts-with test for the PDF header.
        EXPECT_EQ(document->body.rfind("%PDF-", 0), 0u);
        // Trailing whitespace is trimmed first, so a file ending in "%%EOF\n" still passes.
        EXPECT_EQ(QByteArray::fromStdString(document->body).trimmed().right(5), "%%EOF");
    }
    EXPECT_EQ(pdfs, 5) << "one PDF per library patient";
}

// Like documentIds, but it keeps order and duplicates and takes any pattern, compiling it on each
// call. Tests use it to count and compare values.
QStringList captures(const std::string &body, const QString &pattern)
{
    QStringList out;
    auto it = QRegularExpression(pattern).globalMatch(QString::fromStdString(body));
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

// What real archives hold and the demo library does not: patients without an id, the old
// dotted date form, no institution, a study of one report, an image held under two patients,
// names outside Latin-1.
TEST_P(BothSources, ArchivesAsTheyAreFound)
{
    // All five extra objects below are made from this one library image, or from one report.
    const SeriesEntry &original = folder.studies().first().series.first();
    const QString image = original.files.first();
    const QString extra = test::home() + QStringLiteral("/extra");
    const QString withoutId = newUid(), dotted = newUid(), greek = newUid(), reportOnly = newUid();
    const QString reportSeries = newUid(), reportSop = newUid();
    // Each study gets fresh study, series and SOP UIDs, so every variant is a separate object in
    // the archive. An empty patientId makes variant delete the Patient ID attribute.
    const auto study = [&](const QString &uid, const char *name, const QString &patientId) {
        return QList<QPair<DcmTagKey, QString>>{{DCM_StudyInstanceUID, uid}, {DCM_SeriesInstanceUID, newUid()}, {DCM_SOPInstanceUID, newUid()},
                                                {DCM_PatientName, QString::fromUtf8(name)}, {DCM_PatientID, patientId}};
    };
    variant(image, extra + QStringLiteral("/1.dcm"), study(withoutId, "NOBODY^ONE", QString()));
    // No patient id, a dotted date, and Institution Name deleted (an empty value removes it).
    variant(image, extra + QStringLiteral("/2.dcm"),
            study(dotted, "NOBODY^TWO", QString()) + QList<QPair<DcmTagKey, QString>>{{DCM_StudyDate, QStringLiteral("2019.05.06")},
                                                                                       {DCM_InstitutionName, QString()}});
    // ISO_IR 192 declares UTF-8, so the Greek name is stored and read as UTF-8.
    variant(image, extra + QStringLiteral("/3.dcm"),
            study(greek, "ΠΑΠΑΔΟΠΟΥΛΟΥ^ΕΛΕΝΗ", QStringLiteral("GR-1")) + QList<QPair<DcmTagKey, QString>>{{DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192")}});
    // next() is called without hasNext(), so the documents folder has to hold at least one
    // *_report.dcm.
    QDirIterator reports(dataDir() + QStringLiteral("/archive-documents"), {QStringLiteral("*_report.dcm")}, QDir::Files);
    variant(reports.next(), extra + QStringLiteral("/4.dcm"),
            {{DCM_StudyInstanceUID, reportOnly}, {DCM_SeriesInstanceUID, reportSeries}, {DCM_SOPInstanceUID, reportSop},
             {DCM_PatientID, QStringLiteral("SR-1")}});
    // The first library image again, under a second patient: same study, series and image UIDs.
    variant(image, extra + QStringLiteral("/5.dcm"), {{DCM_PatientID, QStringLiteral("SOMEONE-ELSE")}});
    QString error;
    // Exactly five: the duplicate image keeps its UIDs under another Patient ID and must still be
    // stored as a separate upload.
    ASSERT_EQ(archive->uploadFolder(extra, &error), 5) << error.toStdString();

    auto c = clinician();
    {
        SCOPED_TRACE("two patients without an id");
        // NOBODY is the family name of both id-less patients.
        const auto found = search(c, {"NOBODY", "", "", "", ""});
        ASSERT_TRUE(found);
        ASSERT_EQ(found->status, 200) << found->body;
        EXPECT_EQ(documentIds(found->body), (QSet<QString>{withoutId, dotted}));
        // The gateway must give each id-less patient a non-empty id of its own and must not merge
        // the two into one patient.
        const QStringList patients = captures(found->body, QStringLiteral("<patient_id><patient_id>([^<]*)</patient_id>"));
        ASSERT_EQ(patients.size(), 2);
        EXPECT_NE(patients[0], patients[1]);
        EXPECT_FALSE(patients[0].isEmpty());
        // A lower-case "two" matches the given name TWO of the dotted-date study only.
        const auto one = search(c, {"two", "", "", "", ""});
        ASSERT_TRUE(one);
        EXPECT_EQ(documentIds(one->body), QSet<QString>{dotted});
        // 2019.05.06 comes back in the YYYYMMDD form, 20190506.
        EXPECT_EQ(captures(one->body, QStringLiteral("<clinical_date>([^<]*)</clinical_date>")), QStringList{QStringLiteral("20190506")});
        // No institution: no facility (the gateway is none).
        EXPECT_EQ(captures(one->body, QStringLiteral("</document_id><origination_id>([^<]*)</origination_id>")), QStringList{QString()});
    }
    {
        SCOPED_TRACE("a name outside Latin-1");
        const auto found = search(c, {"GR-1", "", "", "", ""});
        ASSERT_TRUE(found);
        // The family name must come back decoded from UTF-8, not as bytes read in Latin-1.
        EXPECT_EQ(captures(found->body, QStringLiteral("<patient_last_name>([^<]*)</patient_last_name>")),
                  QStringList{QString::fromUtf8("ΠΑΠΑΔΟΠΟΥΛΟΥ")});
    }
    {
        SCOPED_TRACE("a study of one report");
        const auto found = search(c, {"SR-1", "", "", "", ""});
        ASSERT_TRUE(found);
        // A study made only of a report is listed by the DOC- id built from its three UIDs, not by
        // the study UID.
        const QString id = ArchiveSource::documentId(reportOnly, reportSeries, reportSop);
        EXPECT_EQ(documentIds(found->body), QSet<QString>{id});
        const auto report = c.Get(("/lumora/RetrieveDocument?documentId=" + id).toStdString());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, 200);
        // The report is served as UTF-8 plain text and contains the SR's findings section.
        EXPECT_EQ(report->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_NE(report->body.find("FINDINGS:\n"), std::string::npos) << report->body;
    }
    {
        SCOPED_TRACE("an image held under two patients");
        const StudyEntry &first = folder.studies().first();
        const auto manifest = c.Get(("/lumora/RetrieveDocument?documentId=" + first.uid).toStdString());
        ASSERT_TRUE(manifest);
        // original.uid is the series UID. Even though the archive holds two copies, the manifest
        // must name the series exactly once.
        EXPECT_EQ(QString::fromStdString(manifest->body).count(QStringLiteral("InstanceUid=\"%1\"").arg(original.uid)), 1);
        const auto fetched = c.Get(QStringLiteral("/lumora/RetrieveImage?seriesId=%1&instanceNumber=1").arg(original.uid).toStdString());
        ASSERT_TRUE(fetched);
        // C-GET takes one of the copies; Orthanc's DICOMweb locates neither (404 to WADO-URI
        // and WADO-RS alike), which is the archive's failure, not a missing image.
        EXPECT_EQ(fetched->status, kind() == Kind::Dimse ? 200 : 502);
        // One past the last library file is still 404, which shows the second copy did not raise
        // the image count.
        const auto past = c.Get(QStringLiteral("/lumora/RetrieveImage?seriesId=%1&instanceNumber=%2").arg(original.uid).arg(original.files.size() + 1).toStdString());
        ASSERT_TRUE(past);
        EXPECT_EQ(past->status, 404) << "the image counts once";
    }
}

// Orthanc renders the thumbnails: the gateway's request is one it accepts.
TEST_F(Gateway, ThumbnailsAreRenderedByTheArchive)
{
    // A DICOMweb source used directly, with no gateway, so its render counter can be read.
    DicomWebOptions options;
    options.url = archive->dicomWebUrl();
    DicomWebSource source(options);
    QString error;
    ASSERT_TRUE(source.load(&error)) << error.toStdString();
    // A standard HTTP Basic header built from the archive's user and password.
    const Caller caller{"Basic " + (archive->user() + QLatin1Char(':') + archive->password()).toUtf8().toBase64()};
    for (const SeriesEntry &series : folder.studies().first().series)
        EXPECT_EQ(source.seriesThumbnail(series.uid, caller).status, 200);
    // Zero local renders means every thumbnail came from the archive's rendering.
    EXPECT_EQ(source.thumbnailsRenderedHere(), 0);
}

// What the archive's failures become at the gateway, and so in Lumora: a refused password is
// asked for again (109), no archive is a gateway failure (101 for fetches; a search answer
// that is no SOAP is 114).
TEST_F(Gateway, ArchiveFailuresBecomeAnswersLumoraUnderstands)
{
    const QString series = folder.studies().first().series.first().uid;
    const std::string image = ("/lumora/RetrieveImage?seriesId=" + series + "&instanceNumber=1").toStdString();
    {
        SCOPED_TRACE("wrong password");
        auto c = client(*gateway, archive->user(), QStringLiteral("wrong"));
        // A fetch and the credentials check both have to answer 401 with this realm, so the client
        // asks for the password again.
        for (const std::string &target : {image, std::string("/lumora/VerifyCredentials?version=1")}) {
            const auto answer = c.Get(target);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401) << target;
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Basic realm=\"Lumora Record Server\"");
        }
        const auto found = search(c, {"*", "", "", "", ""});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 401);
    }
    {
        SCOPED_TRACE("no credentials");
        // No set_basic_auth, so the request carries no Authorization header at all.
        httplib::Client c("127.0.0.1", gateway->port());
        const auto answer = c.Get(image);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
    }
    {
        SCOPED_TRACE("archive stopped");
        // Stopping the archive while the gateway stays up makes every later request reach an
        // unreachable archive.
        archive->stop();
        auto c = clinician();
        const auto fetched = c.Get(image);
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->status, 502);
        const auto found = search(c, {"*", "", "", "", ""});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 502);
        // No XML prolog: the 502 body is not a SOAP envelope, which is what the class comment's
        // 114 relies on.
        EXPECT_EQ(found->body.find("<?xml"), std::string::npos);
    }
}

// With its own account the gateway checks the clinicians itself and signs in to the archive
// as itself; a refused gateway account is the gateway's failure, not the clinician's.
TEST_F(Gateway, ServiceAccountSignsInForEveryClinician)
{
    // This users file is the gateway's own list of clinicians. It is separate from the archive's
    // account, which is given by user name plus password file.
    const QString users = test::writeFile(QStringLiteral("users"), "dr-who:tardis\n");
    const QString right = test::writeFile(QStringLiteral("archive-password"), archive->password().toUtf8() + "\n");
    const QString wrong = test::writeFile(QStringLiteral("wrong-password"), "nope\n");
    // The auth form is basic:USER:PASSWORDFILE. One gateway gets the right archive password and
    // one a wrong one, and both share the same users file.
    auto own = startGateway(QStringLiteral("basic:%1:%2").arg(archive->user(), right), users);
    auto refused = startGateway(QStringLiteral("basic:%1:%2").arg(archive->user(), wrong), users);
    struct Case {
        const char *name;
        RecordServer *server;
        QString user, password;
        int status;
    } cases[] = {
        {"a clinician of the users file", own.get(), QStringLiteral("dr-who"), QStringLiteral("tardis"), 200},
        {"a wrong clinician password", own.get(), QStringLiteral("dr-who"), QStringLiteral("dalek"), 401},
        {"the archive's own user is no clinician", own.get(), archive->user(), archive->password(), 401},
        {"the archive refuses the gateway", refused.get(), QStringLiteral("dr-who"), QStringLiteral("tardis"), 502},
    };
    for (const Case &k : cases) {
        auto c = client(*k.server, k.user, k.password);
        const auto answer = c.Get("/lumora/VerifyCredentials?version=1");
        ASSERT_TRUE(answer) << k.name;
        EXPECT_EQ(answer->status, k.status) << k.name;
        // The search must end with the same status as the credentials check for each case.
        const auto found = search(c, {"MRN10001", "", "", "", ""});
        ASSERT_TRUE(found) << k.name;
        EXPECT_EQ(found->status, k.status == 200 ? 200 : k.status) << k.name;
    }
    // The fixture only stops its own gateway, so these two servers are stopped here.
    own->stop();
    refused->stop();
}

// The program in front of the archive, as docs/recordserver.md runs it by hand.
TEST_P(BothSources, ProgramServesTheArchive)
{
    // Runs the built server program that sits next to the test binary, not an in-process
    // RecordServer.
    QProcess program;
    // The program's stderr goes straight to the test's output. Only stdout is read for the startup
    // lines.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The DIMSE form needs a calling title and a users file. The DICOMweb form needs only the
    // archive URL.
    const QStringList source = kind() == Kind::Dimse
                                   ? QStringList{QStringLiteral("--dimse"), archive->dimsePeer(), QStringLiteral("--calling-aet"),
                                                 QStringLiteral("LUMORA"), QStringLiteral("--users"), clinicians()}
                                   : QStringList{QStringLiteral("--dicomweb"), archive->dicomWebUrl()};
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-recordserver"),
                  source + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--mailbox"),
                                       test::home() + QStringLiteral("/mail")});
    QByteArray out;
    // Reads stdout until "Listening on" appears, or until 15 seconds pass with no new output.
    while (!out.contains("Listening on") && program.waitForReadyRead(15000))
        out += program.readAllStandardOutput();
    // Port 0 was asked for, so the real port is taken from the startup line.
    const QRegularExpressionMatch listening = QRegularExpression(QStringLiteral("Listening on http://127.0.0.1:(\\d+)\n")).match(QString::fromUtf8(out));
    ASSERT_TRUE(listening.hasMatch()) << out.toStdString();
    const QByteArray serving = kind() == Kind::Dimse
                                   ? "Serving the DIMSE archive " + archive->dicomAet().toUtf8() + " at 127.0.0.1:"
                                         + QByteArray::number(archive->dicomPort())
                                   : "Serving the DICOMweb archive at " + archive->dicomWebUrl().toUtf8();
    EXPECT_TRUE(out.contains(serving)) << out.toStdString();
    httplib::Client c("127.0.0.1", listening.captured(1).toInt());
    c.set_basic_auth(archive->user().toStdString(), archive->password().toStdString());
    const StudyEntry &study = folder.studies().first();
    const auto manifest = c.Get(("/lumora/RetrieveDocument?documentId=" + study.uid).toStdString());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(QString::fromStdString(manifest->body), QString::fromUtf8(studyManifest(folder, study)));
    // On Unix, terminate sends SIGTERM. The program has to finish within 10 seconds with exit code
    // 0.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

// Always DIMSE, plus a helper for gateways whose peer or calling title differs from the fixture's.
class DimseGateway : public Gateway {
protected:
    Kind kind() const override { return Kind::Dimse; }

    // The users file still names the archive's account, so only the DIMSE side of each case can
    // fail.
    std::unique_ptr<RecordServer> startDimse(const QString &peer, const QString &callingAet)
    {
        ServerOptions options;
        options.dimse = peer;
        options.callingAet = callingAet;
        options.usersFile = clinicians();
        return serve(options);
    }
};

// What failures of the DIMSE archive become: the answers the DICOMweb source gives for its
// archive's failures (502: 101 for fetches, 114 for a search), and the gateway's own check of
// the clinicians (401: 109).
TEST_F(DimseGateway, ArchiveFailuresBecomeAnswersLumoraUnderstands)
{
    const QString series = folder.studies().first().series.first().uid;
    const std::string image = ("/lumora/RetrieveImage?seriesId=" + series + "&instanceNumber=1").toStdString();
    const std::string verify = "/lumora/VerifyCredentials?version=1";
    // Any ASSERT inside this lambda returns from the lambda only, and the case loop goes on to the
    // next case.
    const auto expectFailure = [&](RecordServer &server, int status) {
        auto c = client(server, archive->user(), archive->password());
        for (const std::string &target : {image, verify}) {
            const auto answer = c.Get(target);
            ASSERT_TRUE(answer) << target;
            EXPECT_EQ(answer->status, status) << target;
        }
        const auto found = search(c, {"*", "", "", "", ""});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, status);
        EXPECT_EQ(found->body.find("<?xml"), std::string::npos);
    };
    // The port was free a moment ago and is closed again, so nothing should be listening there
    // when the gateway tries it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int nobody = closed.serverPort();
    closed.close();
    struct Case {
        const char *name;
        QString peer;
        QString callingAet;
    } cases[] = {
        {"a wrong called AE title (the association is rejected)", QStringLiteral("SOMEONE-ELSE@127.0.0.1:%1").arg(archive->dicomPort()),
         QStringLiteral("LUMORA")},
        {"a calling AE title the archive does not know (it aborts)", archive->dimsePeer(), QStringLiteral("STRANGER")},
        {"no archive on the port", QStringLiteral("%1@127.0.0.1:%2").arg(archive->dicomAet()).arg(nobody), QStringLiteral("LUMORA")},
    };
    // Each case gets its own gateway, started and stopped inside the loop.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto server = startDimse(k.peer, k.callingAet);
        expectFailure(*server, 502);
        server->stop();
    }
    {
        SCOPED_TRACE("a wrong clinician password");
        auto c = client(*gateway, archive->user(), QStringLiteral("wrong"));
        const auto answer = c.Get(image);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Basic realm=\"Lumora Record Server\"");
    }
    {
        SCOPED_TRACE("the archive stopped");
        auto c = clinician();
        // The fixture gateway works before the stop, so the 502s that follow can only come from
        // the archive being gone.
        for (const std::string &target : {image, verify})
            ASSERT_EQ(c.Get(target)->status, 200) << target;
        archive->stop();
        expectFailure(*gateway, 502);
    }
}

// Orthanc dies while it sends an image over C-GET: the gateway answers 502 (alert 101) and
// leaves nothing of the object behind.
TEST_F(DimseGateway, ArchiveDyingMidCGetLeavesNothing)
{
    // An image large enough (64 MB) to be caught in flight.
    const QString big = test::home() + QStringLiteral("/big/big.dcm");
    // A fresh series UID, so the C-GET below can ask for this one large image alone.
    const QString seriesUid = newUid();
    variant(folder.studies().first().series.first().files.first(), big,
            {{DCM_StudyInstanceUID, newUid()}, {DCM_SeriesInstanceUID, seriesUid}, {DCM_SOPInstanceUID, newUid()},
             {DCM_Rows, QStringLiteral("4096")}, {DCM_Columns, QStringLiteral("8192")}});
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(big.toLocal8Bit().constData()).good());
        // 4096 rows x 8192 columns of 16-bit values is 33,554,432 samples, or 67,108,864 bytes of
        // pixel data, all set to 1000.
        std::vector<Uint16> pixels(size_t(4096) * 8192, 1000);
        ASSERT_TRUE(file.getDataset()->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size())).good());
        ASSERT_TRUE(file.saveFile(big.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    }
    QString error;
    // The folder holds only big.dcm, so exactly one upload is expected.
    ASSERT_EQ(archive->uploadFolder(QFileInfo(big).path(), &error), 1) << error.toStdString();

    DimseOptions options;
    options.peer = archive->dimsePeer();
    // C-GET stores incoming objects under this folder. An empty folder afterwards is the evidence
    // that nothing was left behind.
    options.workFolder = test::home() + QStringLiteral("/cget");
    QDir().mkpath(options.workFolder);
    DimseSource source(options);
    ASSERT_TRUE(source.load(&error)) << error.toStdString();
    // True as soon as any file under the work folder has bytes in it, i.e. the object is arriving.
    const auto inFlight = [&] {
        QDirIterator it(options.workFolder, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() && QFileInfo(it.next()).size() > 0;
    };
    // The object may arrive whole before Orthanc is gone: then once more.
    bool caught = false;
    // At most three tries. An archive killed in a previous try is started again first.
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        if (!archive->isRunning())
            ASSERT_TRUE(archive->start(&error)) << error.toStdString();
        // The fetch runs on another thread, so this thread can watch the work folder and kill the
        // archive.
        auto answer = std::async(std::launch::async, [&] { return source.image(seriesUid, QStringLiteral("1"), Caller{}); });
        // Waits up to 30 seconds for either a partly written file or a finished fetch.
        QTest::qWaitFor([&] { return inFlight() || answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
        const bool started = inFlight();
        archive->kill();
        const Answer got = answer.get();
        // If nothing was seen in flight, the only acceptable outcome is a fetch that had already
        // finished with 200.
        ASSERT_TRUE(started || got.status == 200) << "the C-GET failed before Orthanc died: " << got.body.toStdString();
        caught = got.status != 200;
        if (caught)
            EXPECT_EQ(got.status, 502) << got.body.toStdString();
        else
            EXPECT_EQ(got.body.size(), QFileInfo(big).size()) << "an image is served whole or not at all";
        // Whether the fetch failed or finished, no partial object may remain in the work folder.
        EXPECT_TRUE(QDir(options.workFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) << "nothing half-stored";
    }
    EXPECT_TRUE(caught) << "the image always arrived before Orthanc died";
}

// The accepted form is AET@host:port. The refused forms are: no host, no port, an empty title,
// port 0, a port above 65535, a 17-character title (DICOM allows 16), a backslash in the title,
// and junk after the port.
TEST(DimseParts, PeerIsAnAeTitleAHostAndAPort)
{
    QString aet, host, error;
    int port = 0;
    ASSERT_TRUE(DimseSource::parsePeer(QStringLiteral("PACS@archive.hospital:11112"), &aet, &host, &port, &error));
    EXPECT_EQ(aet, "PACS");
    EXPECT_EQ(host, "archive.hospital");
    EXPECT_EQ(port, 11112);
    for (const char *bad : {"PACS", "PACS@host", "@host:104", "PACS@host:0", "PACS@host:70000", "SEVENTEEN-LETTERS@host:104",
                            "PA\\CS@host:104", "PACS@host:104x"})
        EXPECT_FALSE(DimseSource::parsePeer(QString::fromLatin1(bad), &aet, &host, &port, &error)) << bad;
    DimseOptions options;
    options.peer = QStringLiteral("PACS@127.0.0.1:104");
    // A 20-character title is too long. load must fail and name the command-line option to fix.
    options.callingAet = QStringLiteral("FAR-TOO-LONG-A-TITLE");
    DimseSource source(options);
    EXPECT_FALSE(source.load(&error));
    EXPECT_TRUE(error.contains(QLatin1String("--calling-aet"))) << error.toStdString();
}

// An https archive with a private certificate authority (a stub answering the credentials
// check's query): trusted with --dicomweb-ca, refused without it (a gateway failure, 502).
TEST(GatewayTls, PrivateCertificateAuthorityIsTrustedOnlyWhenGiven)
{
    const QString dir = test::home();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/ca.pem"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    httplib::SSLServer archive((dir + QStringLiteral("/ca.pem")).toLocal8Bit().constData(),
                               (dir + QStringLiteral("/key.pem")).toLocal8Bit().constData());
    ASSERT_TRUE(archive.is_valid());
    // Any other path on the stub returns httplib's default not-found answer.
    archive.Get("/dicom-web/studies", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("[]", "application/dicom+json");
    });
    // Binds first so the port is known before the accept loop starts on its own thread.
    const int port = archive.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { archive.listen_after_bind(); });
    // The accept loop has no signal of its own: a stop before it runs would be lost.
    for (int i = 0; i < 5000 && !archive.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    struct Case {
        const char *name;
        QString ca;
        int status;
    } cases[] = {
        {"the archive's authority given", dir + QStringLiteral("/ca.pem"), 200},
        {"no authority given", QString(), 502},
    };
    // Each case gets a new gateway. The credentials u/p are arbitrary, since the stub does not
    // check them.
    for (const Case &k : cases) {
        ServerOptions options;
        options.dicomweb = QStringLiteral("https://127.0.0.1:%1/dicom-web").arg(port);
        options.dicomwebCa = k.ca;
        options.mailbox = dir + QStringLiteral("/mailbox");
        RecordServer gateway(options);
        QString error;
        ASSERT_TRUE(gateway.load(&error)) << error.toStdString();
        ASSERT_TRUE(gateway.start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
        httplib::Client c("127.0.0.1", gateway.port());
        c.set_basic_auth("u", "p");
        const auto answer = c.Get("/lumora/VerifyCredentials?version=1");
        ASSERT_TRUE(answer) << k.name;
        EXPECT_EQ(answer->status, k.status) << k.name;
        gateway.stop();
    }
    // stop ends listen_after_bind on the serving thread, and join waits for it.
    archive.stop();
    serving.join();
}

// An archive that takes the connection and never answers: the gateway gives up after its
// read timeout with 504, it does not hang.
TEST(GatewayTimeouts, SilentArchiveIsAGatewayTimeout)
{
    // The socket is never read or answered, yet the kernel completes the TCP handshake from the
    // listen backlog. So the connection succeeds, and only the read timeout can end the request.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    DicomWebOptions options;
    options.url = QStringLiteral("http://127.0.0.1:%1/dicom-web").arg(silent.serverPort());
    // Half a second each. The five-second limit below leaves room for any retries inside the
    // source.
    options.connectTimeoutMs = 500;
    options.readTimeoutMs = 500;
    DicomWebSource source(options);
    QString error;
    ASSERT_TRUE(source.load(&error)) << error.toStdString();
    const Caller caller{"Basic dTpw"};
    const auto started = std::chrono::steady_clock::now();
    // The answer comes on this thread; the listening socket only has to accept.
    const Answer answer = source.image(QStringLiteral("1.2.3"), QStringLiteral("1"), caller);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.status, 504);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(GatewayParts, DocumentIdsCarryThreeUidsAndNothingElse)
{
    // A document id built from three UIDs must parse back to the same three.
    const QString id = DicomWebSource::documentId(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.4.5"));
    QString study, series, instance;
    ASSERT_TRUE(DicomWebSource::parseDocumentId(id, &study, &series, &instance));
    EXPECT_EQ(study, "1.2.3");
    EXPECT_EQ(series, "1.2.3.4");
    EXPECT_EQ(instance, "1.2.3.4.5");
    // The refused forms are: no DOC- prefix, too few or too many parts, path characters, query
    // characters, an empty part, and a 70-digit component, longer than the 64 characters DICOM
    // allows a UID.
    for (const char *bad : {"1.2.3", "DOC-1.2-3.4", "DOC-1.2-3.4-5.6-7", "DOC-1.2-../x-5", "DOC-1.2-3.4-5.6&x=1", "DOC-1.2--5.6",
                            "DOC-0123456789012345678901234567890123456789012345678901234567890123456789-1-2"})
        EXPECT_FALSE(DicomWebSource::parseDocumentId(QString::fromLatin1(bad), &study, &series, &instance)) << bad;
}

// The DicomWebOptions are initialised positionally in the cases below, in the order URL, WADO-URI,
// auth, CA file.
struct BadOptions {
    const char *name;
    DicomWebOptions options;
    const char *message;
};

TEST(GatewayParts, RefusesOptionsItCannotUse)
{
    const QString password = test::writeFile(QStringLiteral("pw"), "secret\n");
    // Each case pairs one unusable option with the text its error must contain, so the message
    // points at the option to fix.
    const BadOptions cases[] = {
        {"no URL", {QString(), {}, {}, {}}, "--dicomweb"},
        {"not http", {QStringLiteral("ftp://archive/dicom-web"), {}, {}, {}}, "--dicomweb"},
        {"bad WADO-URI", {QStringLiteral("http://127.0.0.1:1/dicom-web"), QStringLiteral("wado"), {}, {}}, "--wado-uri"},
        {"auth not basic", {QStringLiteral("http://127.0.0.1:1/dicom-web"), {}, QStringLiteral("bearer:x:") + password, {}}, "basic:USER"},
        {"auth without user", {QStringLiteral("http://127.0.0.1:1/dicom-web"), {}, QStringLiteral("basic::") + password, {}}, "basic:USER"},
        {"missing password file", {QStringLiteral("http://127.0.0.1:1/dicom-web"), {}, QStringLiteral("basic:u:/nonexistent"), {}}, "password file"},
        {"missing CA", {QStringLiteral("http://127.0.0.1:1/dicom-web"), {}, {}, QStringLiteral("/nonexistent.pem")}, "certificate authority"},
    };
    for (const BadOptions &k : cases) {
        // Construction alone is not checked. The options are only judged by load.
        DicomWebSource source(k.options);
        QString error;
        EXPECT_FALSE(source.load(&error)) << k.name;
        EXPECT_TRUE(error.contains(QLatin1String(k.message))) << k.name << ": " << error.toStdString();
    }
}

}
