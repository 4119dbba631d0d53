// The companion record server, in-process on 127.0.0.1 with a free port, over a small
// library of DICOM files written here with DCMTK.
#include "RecordServer.h"
#include "SoapMessages.h"
#include "TestSupport.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumora::recordserver;

// PrintTo sits in Qt's namespace so googletest finds it by argument-dependent lookup. Failing
// comparisons of QString then print readable quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The tests log in with these credentials, and the same pair is written to the users file in
// SetUp.
const char *const kUser = "clinician";
// The password holds a space and a colon. Basic authentication splits user from password only at
// the first colon, so the server must keep the rest of the string intact.
const char *const kPassword = "test-only pass:word";

// The header values of one DICOM file. Tests copy one Image and change single fields, so the files
// of a study share patient and study data.
struct Image {
    QString patientId, patientName, sex, birthDate;
    QString studyUid, studyDate, studyDescription;
    QString seriesUid;
    int seriesNumber;
    QString modality, bodyPart;
    int instanceNumber;
};

// Creates the parent folders, then writes a 24 x 16, 12-bit monochrome secondary capture with a
// freshly generated SOP instance UID. The result is saved as explicit little endian.
void writeDicom(const QString &path, const Image &im)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    // Each tag is written as a Latin-1 string. A failed insert is recorded as a fatal googletest
    // failure.
    const auto put = [ds](const DcmTagKey &tag, const QString &value) {
        ASSERT_TRUE(ds->putAndInsertString(tag, value.toLatin1().constData()).good());
    };
    char sop[100];
    dcmGenerateUniqueIdentifier(sop);
    put(DCM_SOPClassUID, QString::fromLatin1(UID_SecondaryCaptureImageStorage));
    put(DCM_SOPInstanceUID, QString::fromLatin1(sop));
    put(DCM_PatientID, im.patientId);
    put(DCM_PatientName, im.patientName);
    put(DCM_PatientSex, im.sex);
    put(DCM_PatientBirthDate, im.birthDate);
    put(DCM_StudyInstanceUID, im.studyUid);
    put(DCM_StudyDate, im.studyDate);
    put(DCM_StudyDescription, im.studyDescription);
    put(DCM_InstitutionName, QStringLiteral("Test General"));
    put(DCM_SeriesInstanceUID, im.seriesUid);
    put(DCM_SeriesNumber, QString::number(im.seriesNumber));
    put(DCM_SeriesDescription, QStringLiteral("Series %1").arg(im.seriesNumber));
    put(DCM_Modality, im.modality);
    put(DCM_BodyPartExamined, im.bodyPart);
    put(DCM_InstanceNumber, QString::number(im.instanceNumber));
    // Slice location and z position both grow by 5 per instance. For example, instance 3 gives 15
    // and "0\0\15".
    put(DCM_SliceLocation, QString::number(im.instanceNumber * 5));
    put(DCM_ImagePositionPatient, QStringLiteral("0\\0\\%1").arg(im.instanceNumber * 5));
    put(DCM_ImageOrientationPatient, QStringLiteral("1\\0\\0\\0\\1\\0"));
    put(DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2"));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, 16);
    ds->putAndInsertUint16(DCM_Columns, 24);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Pixel values are (i * 7 + instance * 100) % 4096, which stays inside the 12 stored bits. For
    // example, pixel 0 of instance 2 is 200, so files of different instances differ in their
    // bytes.
    Uint16 pixels[16 * 24];
    for (int i = 0; i < 16 * 24; ++i)
        pixels[i] = Uint16((i * 7 + im.instanceNumber * 100) % 4096);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels, 16 * 24);
    ASSERT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
}

// Creates the parent folders and writes the bytes unchanged. A file that cannot be opened is a
// fatal test failure.
void writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Two patients: DOE (a CT study with a report and two series, a CR study without report,
// two clinical documents) and SMITH (one MR study).
const QString kCt = QStringLiteral("1.2.826.0.1.3680043.9.7.1");
// Series UIDs are the study UID plus a suffix, so the CT study has two series, ".1" and ".2".
const QString kCtSeries1 = kCt + QStringLiteral(".1");
const QString kCtSeries2 = kCt + QStringLiteral(".2");
const QString kCr = QStringLiteral("1.2.826.0.1.3680043.9.7.2");
const QString kCrSeries = kCr + QStringLiteral(".1");
const QString kMr = QStringLiteral("1.2.826.0.1.3680043.9.7.3");
const QString kMrSeries = kMr + QStringLiteral(".1");
const QByteArray kReport = "RADIOLOGY REPORT\nFINDINGS: none.\n";
const QByteArray kNote = "Discharged home.\n";
// A minimal PDF byte string. The server is expected to return it unchanged with a PDF content
// type.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Lays out one folder per patient, then study folders, then series folders, under home()/library.
// Report and document files sit beside them, and the path to the root is returned.
QString writeLibrary()
{
    const QString root = lumora::test::home() + QStringLiteral("/library");
    const Image doe{QStringLiteral("MRN1"), QStringLiteral("DOE^JANE^ANN"), QStringLiteral("F"), QStringLiteral("19620517"),
                    kCt, QStringLiteral("20240214"), QStringLiteral("CT CHEST"), kCtSeries1, 1,
                    QStringLiteral("CT"), QStringLiteral("CHEST"), 0};
    // File names in the opposite order of the instance numbers: the server must go by the header.
    for (int n = 1; n <= 3; ++n) {
        Image im = doe;
        im.instanceNumber = n;
        // arg(4 - n) names instance 1 IM3.dcm, instance 2 IM2.dcm and instance 3 IM1.dcm.
        writeDicom(root + QStringLiteral("/MRN1/20240214_CT/series1/IM%1.dcm").arg(4 - n), im);
    }
    // The second CT series: 2 instances, series number 2. The CT study holds 5 instances in total.
    for (int n = 1; n <= 2; ++n) {
        Image im = doe;
        im.seriesUid = kCtSeries2;
        im.seriesNumber = 2;
        im.instanceNumber = n;
        writeDicom(root + QStringLiteral("/MRN1/20240214_CT/series2/IM%1.dcm").arg(n), im);
    }
    // A report.txt file in a study folder is what the tests later find as that study's reportFile.
    writeText(root + QStringLiteral("/MRN1/20240214_CT/report.txt"), kReport);
    // The CR study keeps DOE's patient fields and series number 1. It gets its own study and
    // series UIDs, date, modality and body part, and it has no report.
    Image cr = doe;
    cr.studyUid = kCr;
    cr.studyDate = QStringLiteral("20200101");
    cr.studyDescription = QStringLiteral("CR HAND");
    cr.seriesUid = kCrSeries;
    cr.modality = QStringLiteral("CR");
    cr.bodyPart = QStringLiteral("HAND");
    cr.instanceNumber = 1;
    writeDicom(root + QStringLiteral("/MRN1/20200101_CR/series1/IM1.dcm"), cr);
    // The tests expect the title "Discharge summary" and clinical date 20230501 to come from this
    // file name.
    writeText(root + QStringLiteral("/MRN1/documents/2023-05-01_Discharge_summary.txt"), kNote);
    writeText(root + QStringLiteral("/MRN1/documents/2019-03-02_Referral.pdf"), kPdf);

    // SMITH has one MR study of 2 instances. The folder names here differ from the CT layout.
    const Image smith{QStringLiteral("MRN2"), QStringLiteral("SMITH^JOHN"), QStringLiteral("M"), QStringLiteral("19700101"),
                      kMr, QStringLiteral("20250101"), QStringLiteral("MR BRAIN"), kMrSeries, 1,
                      QStringLiteral("MR"), QStringLiteral("BRAIN"), 0};
    for (int n = 1; n <= 2; ++n) {
        Image im = smith;
        im.instanceNumber = n;
        writeDicom(root + QStringLiteral("/MRN2/20250101_MR/s/IM%1.dcm").arg(n), im);
    }
    return root;
}

QString envelope(const QString &body)
{
    // Wraps a body in the SOAP envelope and header the application sends. The %1 placeholder takes
    // the body.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:urn=\"urn:v1.types.soap.webservices.recordlocator.test\"><soap:Header><X-CUSTOM-CLIENTOID>1.2.840.277.8"
               "</X-CUSTOM-CLIENTOID><X-CUSTOM-CLIENTTYPE>RecordLocator.VantiroIpad</X-CUSTOM-CLIENTTYPE></soap:Header>"
               "<soap:Body>%1</soap:Body></soap:Envelope>")
        .arg(body);
}

// The search the application sends: patient id T and the filter's criteria.
QString searchEnvelope(const QString &term, const QString &filter = QString())
{
    // The term is XML-escaped, but the filter is inserted as given, so callers pass whole criteria
    // elements such as <urn:modalities>.
    return envelope(QStringLiteral("<urn:RetrieveDocumentSetRequest><urn:patient_id><urn:patient_id>%1</urn:patient_id>"
                                   "<urn:origination_id></urn:origination_id><urn:domain_id></urn:domain_id></urn:patient_id>"
                                   "<urn:filter>%2<urn:document_type>ImageStudyManifest</urn:document_type></urn:filter>"
                                   "</urn:RetrieveDocumentSetRequest>")
                        .arg(xmlEscaped(term), filter));
}

// Each DocumentType of an answer as "path/inside/it" -> text.
QList<QMap<QString, QString>> documents(const QByteArray &answer)
{
    // Flattens each DocumentType element of an answer into a map from the path of element names
    // inside it to the text found there. For example,
    // <document_id><document_id>X</document_id></document_id> becomes "document_id/document_id" ->
    // "X".
    QList<QMap<QString, QString>> out;
    QXmlStreamReader xml(answer);
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // A new DocumentType starts a new map and resets the path. Elements before the first
            // DocumentType are never recorded.
            if (xml.name() == QLatin1String("DocumentType")) {
                out.append(QMap<QString, QString>());
                path.clear();
            } else if (!out.isEmpty()) {
                path << xml.name().toString();
            }
        } else if (xml.isEndElement()) {
            // The guard keeps end tags outside a DocumentType, whose start tags were never pushed,
            // from popping an empty path.
            if (!path.isEmpty())
                path.removeLast();
        } else if (xml.isCharacters() && !out.isEmpty() && !path.isEmpty()) {
            // Text is appended rather than assigned, so a value split over several character
            // tokens is joined into one string.
            out.last()[path.join(QLatin1Char('/'))] += xml.text().toString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// Collects the document ids. Duplicates collapse in the set, and an entry without an id adds an
// empty string.
QSet<QString> ids(const QList<QMap<QString, QString>> &docs)
{
    QSet<QString> set;
    for (const auto &d : docs)
        set.insert(d.value(QStringLiteral("document_id/document_id")));
    return set;
}

class RecordServerTest : public ::testing::Test {
protected:
    // Builds a fresh library and users file, loads the server and starts it on port 0. The system
    // then picks a free port, which port() reports afterwards.
    void SetUp() override
    {
        root = library();
        // The users file holds a comment line and one "user:password" line.
        const QString users = lumora::test::writeFile(QStringLiteral("users"),
                                                      QByteArray("# test users\n") + kUser + ':' + kPassword + "\n");
        ServerOptions options;
        options.root = root;
        options.usersFile = users;
        options.mailbox = lumora::test::home() + QStringLiteral("/mailbox");
        // The mailbox folder is where demo-request mails and crash reports are expected to appear.
        server = std::make_unique<RecordServer>(options);
        QString error;
        ASSERT_TRUE(server->load(&error)) << error.toStdString();
        ASSERT_TRUE(server->start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
        ASSERT_GT(server->port(), 0);
    }

    // Virtual so that a derived fixture can serve a library of its own. It is called from SetUp
    // before the server loads.
    virtual QString library() { return writeLibrary(); }

    // A new client for each call, with a 5 second read timeout. signIn decides whether basic
    // credentials are attached.
    std::unique_ptr<httplib::Client> client(bool signIn = true)
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        c->set_read_timeout(5, 0);
        if (signIn)
            c->set_basic_auth(kUser, kPassword);
        return c;
    }

    // The endpoint table value with the id appended. For example, a value ending in "?seriesId="
    // plus a series UID gives the whole request target.
    std::string path(Endpoint e, const QString &id = QString()) { return (server->endpointValue(e) + id).toStdString(); }
    // Extra query parameters ask for the given instance number as DICOM at full quality.
    std::string imagePath(const QString &series, int n)
    {
        return path(Endpoint::RetrieveImage, series)
            + QStringLiteral("&instanceNumber=%1&imagequality=100&contentType=application/dicom").arg(n).toStdString();
    }

    httplib::Result search(const QString &envelopeText)
    {
        // The SOAPAction header names the search operation. The envelope decides which operation
        // the server performs.
        return client()->Post(path(Endpoint::RecordLocatorWebService), {{"SOAPAction", "retrieveDocumentSet"}},
                              envelopeText.toStdString(), "text/xml");
    }

    httplib::Result postJson(Endpoint e, const QJsonObject &body)
    {
        const QString url = server->endpointValue(e);
        return client(false)->Post(url.mid(url.indexOf(QLatin1Char('/'), 8)).toStdString(),
                                   QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                   "application/json; encoding=utf-8");
    }

    // The library's files of a series in instance order, read straight from disk.
    QByteArray stored(const QString &relative)
    {
        // Reads a file relative to the library root. A file that cannot be opened records a
        // failure and gives empty bytes.
        QFile f(root + QLatin1Char('/') + relative);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QString root;
    std::unique_ptr<RecordServer> server;
};

TEST_F(RecordServerTest, IndexesPatientsStudiesSeriesReportsAndDocuments)
{
    const RecordLibrary &lib = server->library();
    // 2 patients and 3 studies. The 4 series are the two CT series, one CR series and one MR
    // series.
    EXPECT_EQ(lib.patients().size(), 2);
    EXPECT_EQ(lib.studies().size(), 3);
    EXPECT_EQ(lib.seriesCount(), 4);
    EXPECT_EQ(lib.documents().size(), 2);
    ASSERT_TRUE(lib.study(kCt));
    EXPECT_TRUE(lib.study(kCt)->reportFile.endsWith(QLatin1String("20240214_CT/report.txt")));
    EXPECT_TRUE(lib.study(kCr)->reportFile.isEmpty());
    ASSERT_TRUE(lib.series(kCtSeries1));
    // The first file is the one holding instance 1, which is named IM3.dcm. This shows the order
    // comes from the header, not from the file name.
    EXPECT_EQ(lib.series(kCtSeries1)->files.size(), 3);
    // Instance 1 is the file named IM3.dcm.
    EXPECT_TRUE(lib.series(kCtSeries1)->files.first().endsWith(QLatin1String("series1/IM3.dcm")));
}

TEST_F(RecordServerTest, CredentialsDecideBetween401And200)
{
    // Each case is tried on three GET endpoints. Every refusal must answer 401 with a Basic
    // challenge.
    struct Case {
        const char *name;
        bool sendAuth;
        const char *user;
        const char *password;
        int status;
    } cases[] = {
        {"no credentials", false, "", "", 401},
        {"wrong password", true, kUser, "wrong", 401},
        {"password with a different case", true, kUser, "TEST-ONLY PASS:WORD", 401},
        {"unknown user", true, "nobody", kPassword, 401},
        {"right credentials (password holding a colon)", true, kUser, kPassword, 200},
    };
    for (Endpoint e : {Endpoint::VerifyCredentials, Endpoint::RetrieveDocument, Endpoint::RetrieveImage}) {
        for (const Case &c : cases) {
            // A fresh client per case, so no credentials carry over from an earlier case.
            httplib::Client cli("127.0.0.1", server->port());
            if (c.sendAuth)
                cli.set_basic_auth(c.user, c.password);
            // The image endpoint needs a series and an instance, VerifyCredentials takes a version
            // string, and RetrieveDocument takes the CT study id.
            const std::string target = e == Endpoint::RetrieveImage ? imagePath(kCtSeries1, 1)
                                                                      : path(e, e == Endpoint::VerifyCredentials ? QStringLiteral("1.0.0") : kCt);
            auto res = cli.Get(target);
            ASSERT_TRUE(res) << c.name;
            EXPECT_EQ(res->status, c.status) << c.name << " on " << endpointKey(e).toStdString();
            if (c.status == 401) {
                // rfind with start 0 only finds a match at position 0, so this checks that the
                // challenge header begins with "Basic realm=".
                EXPECT_EQ(res->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u) << c.name;
            }
        }
    }
    // The SOAP service is protected as well.
    auto res = client(false)->Post(path(Endpoint::RecordLocatorWebService), searchEnvelope(QStringLiteral("*")).toStdString(), "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
}

TEST_F(RecordServerTest, SearchAnswersTheMatchingDocuments)
{
    const QString ctDate = QStringLiteral("<urn:clinical_date_criteria>%1</urn:clinical_date_criteria>");
    // Document ids are assigned by the server, so the expected sets read them from the loaded
    // library instead of writing them out.
    const QString doc1 = server->library().documents().at(0).id;
    const QString doc2 = server->library().documents().at(1).id;
    // The date criterion is "FROM-TO" with "*" as an open end, and the bounds are inclusive.
    // "20190101-20230501" keeps the CR study (20200101), the discharge summary (20230501) and the
    // referral (20190302). A modality or body part filter leaves out the clinical documents.
    struct Case {
        const char *name;
        QString term;
        QString filter;
        QSet<QString> expected;
    } cases[] = {
        {"all patients", QStringLiteral("*"), {}, {kCt, kCr, kMr, doc1, doc2}},
        {"exact id", QStringLiteral("MRN2"), {}, {kMr}},
        {"id of another patient", QStringLiteral("MRN1"), {}, {kCt, kCr, doc1, doc2}},
        {"a part of an id is not an id", QStringLiteral("MRN"), {}, {}},
        {"unknown id", QStringLiteral("NOPE"), {}, {}},
        {"given name, any case", QStringLiteral("jane"), {}, {kCt, kCr, doc1, doc2}},
        {"id prefix with wildcard", QStringLiteral("MRN*"), {}, {kCt, kCr, kMr, doc1, doc2}},
        {"modality", QStringLiteral("*"), QStringLiteral("<urn:modalities>CR,MR</urn:modalities>"), {kCr, kMr}},
        {"body part as typed in the filter", QStringLiteral("*"), QStringLiteral("<urn:bodypart>Chest</urn:bodypart>"), {kCt}},
        {"open-ended date range", QStringLiteral("*"), ctDate.arg(QStringLiteral("20230601-*")), {kCt, kMr}},
        {"closed date range", QStringLiteral("MRN1"), ctDate.arg(QStringLiteral("20190101-20230501")), {kCr, doc1, doc2}},
        {"date range and modality", QStringLiteral("*"),
         ctDate.arg(QStringLiteral("20210101-*")) + QStringLiteral("<urn:modalities>CT</urn:modalities>"), {kCt}},
    };
    // Only forwards to ids.
    const auto documentIds = [&](const QList<QMap<QString, QString>> &docs) {
        QSet<QString> set = ids(docs);
        return set;
    };
    for (const Case &c : cases) {
        auto res = search(searchEnvelope(c.term, c.filter));
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 200) << c.name;
        // Each answer is parsed into entries and reduced to the set of ids, so order and
        // duplicates do not affect the comparison.
        const QSet<QString> got = documentIds(documents(QByteArray::fromStdString(res->body)));
        EXPECT_EQ(got, c.expected) << c.name << ": got " << QStringList(got.values()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(RecordServerTest, DocumentEntriesCarryEveryFieldAndTheResultIsTheFirstChild)
{
    auto res = search(searchEnvelope(QStringLiteral("MRN1")));
    ASSERT_TRUE(res);
    const QByteArray body = QByteArray::fromStdString(res->body);
    // The client takes the first child node of the response element as the list: no white
    // space may stand between Body, the response and the list.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<soap:Body><[^>]+><DocumentSet><DocumentType>")).match(QString::fromUtf8(body)).hasMatch());
    // Entries keyed by id, so each study or document can be checked on its own.
    QMap<QString, QMap<QString, QString>> byId;
    for (const auto &d : documents(body))
        byId.insert(d.value(QStringLiteral("document_id/document_id")), d);
    const QMap<QString, QString> ct = byId.value(kCt);
    // The description counts the series, and the instance count is 3 + 2 = 5. The name
    // DOE^JANE^ANN is split at "^" into last, first and middle names.
    const QMap<QString, QString> expected{
        {QStringLiteral("patient_id/patient_id"), QStringLiteral("MRN1")},
        {QStringLiteral("document_id/origination_id"), QStringLiteral("Test General")},
        {QStringLiteral("clinical_date"), QStringLiteral("20240214")},
        {QStringLiteral("document_type"), QStringLiteral("ImageStudyManifest")},
        {QStringLiteral("document_title"), QStringLiteral("CT CHEST")},
        {QStringLiteral("document_description"), QStringLiteral("CT - 2 series")},
        {QStringLiteral("patient_sex"), QStringLiteral("F")},
        {QStringLiteral("patient_dob"), QStringLiteral("19620517")},
        {QStringLiteral("patient_first_name"), QStringLiteral("JANE")},
        {QStringLiteral("patient_last_name"), QStringLiteral("DOE")},
        {QStringLiteral("patient_middle_name"), QStringLiteral("ANN")},
        {QStringLiteral("number_image_series"), QStringLiteral("2")},
        {QStringLiteral("number_image_instances"), QStringLiteral("5")},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(ct.value(it.key()), it.value()) << it.key().toStdString();
    // The exact size of a manifest entry is not fixed here, only that it is positive.
    EXPECT_GT(ct.value(QStringLiteral("document_size")).toInt(), 0);

    // Clinical documents: the type is the MIME type the document viewer picks its way by.
    const DocumentEntry *note = nullptr;
    // The text document is looked up among the library's documents because its id is assigned by
    // the server.
    for (const DocumentEntry &d : server->library().documents())
        if (d.file.endsWith(QLatin1String(".txt")))
            note = &d;
    ASSERT_TRUE(note);
    const QMap<QString, QString> doc = byId.value(note->id);
    EXPECT_EQ(doc.value(QStringLiteral("document_type")), QStringLiteral("text/plain"));
    EXPECT_EQ(doc.value(QStringLiteral("document_mime_type")), QStringLiteral("text/plain"));
    EXPECT_EQ(doc.value(QStringLiteral("document_title")), QStringLiteral("Discharge summary"));
    EXPECT_EQ(doc.value(QStringLiteral("clinical_date")), QStringLiteral("20230501"));
    // For a clinical document, the size is the byte count of the file, which here is kNote.size().
    EXPECT_EQ(doc.value(QStringLiteral("document_size")), QString::number(kNote.size()));
}

TEST_F(RecordServerTest, RetrieveDocumentAnswersOneEntry)
{
    // A retrieveDocument request for the MR study. Exactly one entry is expected back, and it
    // carries SMITH's patient id.
    auto res = client()->Post(path(Endpoint::RecordLocatorWebService), {{"SOAPAction", "retrieveDocument"}},
                              envelope(QStringLiteral("<retrieveDocument><document_id>%1</document_id></retrieveDocument>").arg(kMr)).toStdString(),
                              "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto docs = documents(QByteArray::fromStdString(res->body));
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs.first().value(QStringLiteral("patient_id/patient_id")), QStringLiteral("MRN2"));
}

TEST_F(RecordServerTest, MalformedRequestsGetASoapFault)
{
    // Every case goes through search(), so the SOAPAction header always names retrieveDocumentSet.
    // The fault must come from parsing the envelope.
    struct Case {
        const char *name;
        QString body;
    } cases[] = {
        {"not XML", QStringLiteral("hello")},
        {"unclosed element", searchEnvelope(QStringLiteral("*")).chopped(20)},
        {"not an envelope", QStringLiteral("<a><b/></a>")},
        {"unknown operation", envelope(QStringLiteral("<urn:DeleteEverything/>"))},
        {"search without patient", envelope(QStringLiteral("<urn:RetrieveDocumentSetRequest><urn:filter/></urn:RetrieveDocumentSetRequest>"))},
        {"date range that is no range", searchEnvelope(QStringLiteral("*"), QStringLiteral("<urn:clinical_date_criteria>yesterday</urn:clinical_date_criteria>"))},
        {"unknown document", envelope(QStringLiteral("<retrieveDocument><document_id>1.2.3</document_id></retrieveDocument>"))},
    };
    // Each body, whether broken or valid XML, must get HTTP 500 with a SOAP fault whose code is
    // soap:Client.
    for (const Case &c : cases) {
        auto res = search(c.body);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 500) << c.name;
        const QString body = QString::fromStdString(res->body);
        EXPECT_TRUE(body.contains(QLatin1String("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>"))) << c.name << ": " << res->body;
    }
}

TEST_F(RecordServerTest, ManifestListsTheSeriesWithTheirCounts)
{
    // RetrieveDocument with a study UID answers an XML manifest. Only start elements are read, and
    // their attributes are collected.
    auto res = client()->Get(path(Endpoint::RetrieveDocument, kCt));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    QXmlStreamReader xml(QByteArray::fromStdString(res->body));
    QStringList series;
    QString study, patient;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("Study"))
            study = a.value(QLatin1String("InstanceUid")).toString() + QLatin1Char(' ') + a.value(QLatin1String("NumberStudyRelatedInstances")).toString();
        else if (xml.name() == QLatin1String("PatientTrait"))
            patient = a.value(QLatin1String("Name")).toString() + QLatin1Char(' ') + a.value(QLatin1String("DateOfBirth")).toString();
        else if (xml.name() == QLatin1String("Series"))
            series << QStringList{a.value(QLatin1String("InstanceUid")).toString(), a.value(QLatin1String("SeriesNumber")).toString(),
                                  a.value(QLatin1String("Modality")).toString(), a.value(QLatin1String("BodyPartExamined")).toString(),
                                  a.value(QLatin1String("NumberSeriesRelatedInstances")).toString()}
                                      .join(QLatin1Char(' '));
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The study attribute holds the UID and the total instance count, 5.
    EXPECT_EQ(study, kCt + QStringLiteral(" 5"));
    // The birth date is reformatted from 19620517 in the header to 1962-05-17 in the manifest.
    EXPECT_EQ(patient, QStringLiteral("DOE^JANE^ANN 1962-05-17"));
    // Each series lists UID, number, modality, body part and instance count, in series-number
    // order.
    EXPECT_EQ(series, (QStringList{kCtSeries1 + QStringLiteral(" 1 CT CHEST 3"), kCtSeries2 + QStringLiteral(" 2 CT CHEST 2")}));
}

TEST_F(RecordServerTest, ImagesAreTheStoredBytesByInstanceNumber)
{
    struct Case {
        QString series;
        int instance;
        // A case with an empty file expects a 404. Instances 0 and 4 lie outside 1..3, and series
        // 9.9.9 does not exist.
        QString file;   // empty: no such image
    } cases[] = {
        {kCtSeries1, 1, QStringLiteral("MRN1/20240214_CT/series1/IM3.dcm")},
        {kCtSeries1, 2, QStringLiteral("MRN1/20240214_CT/series1/IM2.dcm")},
        {kCtSeries1, 3, QStringLiteral("MRN1/20240214_CT/series1/IM1.dcm")},
        {kMrSeries, 2, QStringLiteral("MRN2/20250101_MR/s/IM2.dcm")},
        {kCtSeries1, 4, {}},
        {kCtSeries1, 0, {}},
        {QStringLiteral("9.9.9"), 1, {}},
    };
    auto cli = client();
    for (const Case &c : cases) {
        auto res = cli->Get(imagePath(c.series, c.instance));
        ASSERT_TRUE(res);
        if (c.file.isEmpty()) {
            EXPECT_EQ(res->status, 404) << c.instance;
            continue;
        }
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/dicom");
        // The answer must be the stored file byte for byte, for example instance 1 of series 1 is
        // IM3.dcm.
        EXPECT_TRUE(QByteArray::fromStdString(res->body) == stored(c.file)) << c.file.toStdString();
    }
}

TEST_F(RecordServerTest, ThumbnailsArePngPictures)
{
    auto cli = client();
    // The series thumbnail is asked for twice, so a repeated request must give the same PNG as the
    // first.
    for (const auto &target : {path(Endpoint::RetrieveThumbnail, kCt), path(Endpoint::RetrieveSeriesThumbnail, kCtSeries2),
                               path(Endpoint::RetrieveSeriesThumbnail, kCtSeries2)}) {
        auto res = cli->Get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        QImage image;
        // The 24 x 16 image is scaled by min(192 / 24, 180 / 16) = min(8, 11.25) = 8, which gives
        // 192 x 128.
        ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(res->body), "PNG")) << target;
        // 24 x 16 fitted into 192 x 180.
        EXPECT_EQ(image.size(), QSize(192, 128));
    }
    // An unknown study UID gets 404.
    auto missing = cli->Get(path(Endpoint::RetrieveThumbnail, QStringLiteral("1.2.3")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(RecordServerTest, ReportsAndDocumentsAreServedAsStored)
{
    // The PDF's id is assigned by the server, so it is looked up by file extension.
    const DocumentEntry *pdf = nullptr;
    for (const DocumentEntry &d : server->library().documents())
        if (d.file.endsWith(QLatin1String(".pdf")))
            pdf = &d;
    ASSERT_TRUE(pdf);
    // The report comes as UTF-8 plain text, and the CR study has no report file, so it gets 404.
    // An unknown document id also gets 404.
    struct Case {
        std::string target;
        int status;
        QByteArray body;
        std::string type;
    } cases[] = {
        {path(Endpoint::RetrieveReport, kCt), 200, kReport, "text/plain; charset=utf-8"},
        {path(Endpoint::RetrieveReport, kCr), 404, {}, {}},
        {path(Endpoint::RetrieveDocument, pdf->id), 200, kPdf, "application/pdf"},
        {path(Endpoint::RetrieveDocument, QStringLiteral("DOC-unknown")), 404, {}, {}},
    };
    auto cli = client();
    for (const Case &c : cases) {
        auto res = cli->Get(c.target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.target;
        // Body and content type are checked only for the 200 cases.
        if (c.status != 200)
            continue;
        EXPECT_EQ(QByteArray::fromStdString(res->body), c.body) << c.target;
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
}

// Identifiers holding the characters that end a query value, add a parameter, start a
// fragment, mean a space or split a path: the application's addresses carry them to the
// server, which reads back the very same identifier. (DCMTK drops spaces from UIDs, so a
// space in an id is covered by the address tests of the server module.)
const QString kOddStudy = QStringLiteral("1.2&studyId=9#x+y/w");
// The series id holds "&instanceNumber=2". A server that read it as a query parameter would serve
// instance 2 instead of the one asked for.
const QString kOddSeries = QStringLiteral("S&instanceNumber=2#f+g/i");

class OddIdentifiers : public RecordServerTest {
protected:
    // One patient, id "MRN&9", with one study and one series of two instances, both using the odd
    // identifiers. The study also has a report.
    QString library() override
    {
        const QString root = lumora::test::home() + QStringLiteral("/odd");
        for (int n = 1; n <= 2; ++n) {
            const Image im{QStringLiteral("MRN&9"), QStringLiteral("ODD^IDA"), QStringLiteral("F"), QStringLiteral("19900101"),
                           kOddStudy, QStringLiteral("20240214"), QStringLiteral("CT HEAD"), kOddSeries, 1,
                           QStringLiteral("CT"), QStringLiteral("HEAD"), n};
            writeDicom(root + QStringLiteral("/p/study/s/IM%1.dcm").arg(n), im);
        }
        writeText(root + QStringLiteral("/p/study/report.txt"), kReport);
        return root;
    }

    // A fetch the way the application makes it: Transfer with the account's credentials.
    std::pair<int, QByteArray> fetch(const QString &url)
    {
        // Fetches through the application's Transfer class with fixed credentials. It waits up to
        // 10 seconds for finished or failed, then returns the status code and body.
        lumora::Transfer t;
        t.setCredentialProvider(lumora::fetch::fixedCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
        QSignalSpy finished(&t, &lumora::Transfer::finished);
        QSignalSpy failed(&t, &lumora::Transfer::failed);
        EXPECT_TRUE(t.get(url)) << url.toStdString();
        // qWaitFor keeps the event loop running, which lets the Transfer deliver its signals.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000)) << url.toStdString();
        return {t.statusCode(), t.body()};
    }
};

TEST_F(OddIdentifiers, ReachTheServerUnchanged)
{
    ASSERT_TRUE(server->library().study(kOddStudy));
    ASSERT_TRUE(server->library().series(kOddSeries));
    const QString base = server->baseUrl();

    // Each URL is built by the application's Endpoints helpers, so this checks their encoding
    // together with the server's decoding.
    const auto report = fetch(lumora::Endpoints::reportURL(base, kOddStudy));
    EXPECT_EQ(report.first, 200);
    EXPECT_EQ(report.second, kReport);

    // The id's own "&instanceNumber=2" must not replace the instance asked for.
    const auto image = fetch(lumora::Endpoints::imageURL(base, kOddSeries, 1));
    // Instance 1 must be IM1.dcm, even though the series id carries its own instanceNumber value.
    EXPECT_EQ(image.first, 200);
    EXPECT_TRUE(image.second == stored(QStringLiteral("p/study/s/IM1.dcm")));

    // The manifest answer only has to mention ImageStudyManifest.
    const auto manifest = fetch(lumora::Endpoints::documentURL(base, kOddStudy));
    EXPECT_EQ(manifest.first, 200);
    EXPECT_TRUE(manifest.second.contains("ImageStudyManifest"));

    for (const QString &url : {lumora::Endpoints::thumbnailURL(base, kOddStudy),
                               lumora::Endpoints::seriesThumbnailURL(base, kOddSeries)}) {
        const auto thumbnail = fetch(url);
        EXPECT_EQ(thumbnail.first, 200) << url.toStdString();
        // A width above zero shows the body decoded as a PNG.
        EXPECT_TRUE(QImage::fromData(thumbnail.second, "PNG").width() > 0) << url.toStdString();
    }

    // Cut at the first "&" or "#", or with "+" read as a space, the id names nothing.
    for (const QString &wrong : {QStringLiteral("1.2"), QStringLiteral("1.2&studyId=9"), QStringLiteral("1.2&studyId=9#x y/w")}) {
        // These are the id as it would look after wrong decoding: cut at "&", cut at "#", or with
        // "+" turned into a space. None of them may match a study.
        EXPECT_EQ(fetch(lumora::Endpoints::reportURL(base, wrong)).first, 404) << wrong.toStdString();
    }
}

TEST_F(RecordServerTest, RequestDemoMailsAPasswordThatSignsIn)
{
    const QString email = QStringLiteral("jane.tester@example.org");
    // The demo request goes in as JSON without credentials. A success reply names the endpoints
    // the client should use.
    auto res = postJson(Endpoint::RequestDemo, {{QStringLiteral("CompanyName"), QStringLiteral("ACME")},
                                                {QStringLiteral("EmailAddress"), email},
                                                {QStringLiteral("FirstName"), QStringLiteral("Jane")},
                                                {QStringLiteral("LastName"), QStringLiteral("Tester")}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
    EXPECT_EQ(reply.value(QStringLiteral("Status")).toString(), QStringLiteral("Success"));
    // The WS endpoint is "localhost:" plus the port the server actually bound.
    EXPECT_EQ(reply.value(QStringLiteral("EndpointWS")).toString(), QStringLiteral("localhost:%1").arg(server->port()));
    // Over plain http, the secure flag is the string "false". The TLS test expects "true".
    EXPECT_EQ(reply.value(QStringLiteral("EndpointWebSecure")).toString(), QStringLiteral("false"));
    EXPECT_TRUE(reply.contains(QStringLiteral("EndPointWSSecure")));
    EXPECT_FALSE(reply.value(QStringLiteral("EndpointWeb")).toString().isEmpty());

    // Exactly one mail file is expected in the mailbox.
    const QFileInfoList mails = QDir(lumora::test::home() + QStringLiteral("/mailbox")).entryInfoList({QStringLiteral("*.txt")}, QDir::Files);
    ASSERT_EQ(mails.size(), 1);
    // The mail holds a password, so it must not be readable by group or others.
    EXPECT_EQ(mails.first().permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile mail(mails.first().absoluteFilePath());
    ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(mail.readAll());
    // The password is the first run of non-space characters after "Password:" and any spaces. It
    // must be 12 characters long.
    const QString password = QRegularExpression(QStringLiteral("Password: +(\\S+)")).match(text).captured(1);
    ASSERT_EQ(password.size(), 12) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("To: ") + email));

    struct Case {
        QString password;
        int status;
    } cases[] = {{password, 200}, {password + QLatin1Char('x'), 401}};
    // The mailed password signs the address in. The same password with an extra "x" gets 401.
    for (const Case &c : cases) {
        httplib::Client cli("127.0.0.1", server->port());
        cli.set_basic_auth(email.toStdString(), c.password.toStdString());
        auto check = cli.Get(path(Endpoint::VerifyCredentials, QStringLiteral("1.0.0")));
        ASSERT_TRUE(check);
        EXPECT_EQ(check->status, c.status);
    }

    // The demo patients of that account; an unknown account gets none.
    auto patients = postJson(Endpoint::RetrieveDemoPatients, {{QStringLiteral("EmailAddress"), email}, {QStringLiteral("SendEmail"), QStringLiteral("0")}});
    // SendEmail "0" asks for the account's demo patients.
    ASSERT_TRUE(patients);
    EXPECT_EQ(patients->status, 200);
    const QJsonObject list = QJsonDocument::fromJson(QByteArray::fromStdString(patients->body)).object();
    const QJsonArray array = list.value(QStringLiteral("patients")).toArray();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject doe = array.at(0).toObject();
    // The name is shown as "LAST, FIRST" without the middle name, and the birth date as
    // MM/DD/YYYY.
    EXPECT_EQ(doe.value(QStringLiteral("PatientName")).toString(), QStringLiteral("DOE, JANE"));
    EXPECT_EQ(doe.value(QStringLiteral("MRN")).toString(), QStringLiteral("MRN1"));
    EXPECT_EQ(doe.value(QStringLiteral("Gender")).toString(), QStringLiteral("F"));
    EXPECT_EQ(doe.value(QStringLiteral("DOB")).toString(), QStringLiteral("05/17/1962"));
    // DOE's 4 records are the CT and CR studies plus the two clinical documents.
    EXPECT_EQ(doe.value(QStringLiteral("RecordCount")).toInt(), 4);

    // An address that never asked for a demo gets Status "Failed".
    auto unknown = postJson(Endpoint::RetrieveDemoPatients, {{QStringLiteral("EmailAddress"), QStringLiteral("who@example.org")}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(unknown->body)).object().value(QStringLiteral("Status")).toString(),
              QStringLiteral("Failed"));
}

TEST_F(RecordServerTest, RequestDemoRefusesBadAddressesAndConfiguredUsers)
{
    // Only unreadable JSON gets 400. The other refusals answer 200, and every case has Status
    // "Failed" in the body.
    struct Case {
        const char *name;
        QByteArray body;
        int status;
    } cases[] = {
        {"not JSON", "{oops", 400},
        {"no address", R"({"FirstName":"A"})", 200},
        {"address with a colon", R"({"EmailAddress":"a:b@example.org"})", 200},
        {"address of a configured user", R"({"EmailAddress":"admin@example.org"})", 200},
    };
    // The user is added before the requests, so its address already belongs to a configured
    // account.
    server->addUser(QStringLiteral("admin@example.org"), QStringLiteral("keep-me"));
    const QString url = server->endpointValue(Endpoint::RequestDemo);
    for (const Case &c : cases) {
        // The endpoint value is cut to its path in the same way postJson does it.
        auto res = client(false)->Post(url.mid(url.indexOf(QLatin1Char('/'), 8)).toStdString(), c.body.toStdString(), "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value(QStringLiteral("Status")).toString(),
                  QStringLiteral("Failed"))
            << c.name;
    }
    // No refused request may leave a mail behind.
    EXPECT_TRUE(QDir(lumora::test::home() + QStringLiteral("/mailbox")).entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty());
    httplib::Client cli("127.0.0.1", server->port());
    cli.set_basic_auth("admin@example.org", "keep-me");
    // The configured user still signs in with "keep-me", so a refused demo request did not replace
    // that password.
    auto res = cli.Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(RecordServerTest, InjectedFaultsDoWhatTheySay)
{
    const std::string image = imagePath(kCtSeries1, 1);
    const QByteArray stored = this->stored(QStringLiteral("MRN1/20240214_CT/series1/IM3.dcm"));

    // An error status, only for the next answer.
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 503, false, 1});
    // Fault fields in order: delay ms, drop after bytes (-1 for none), status, malformed, times.
    // Here a 503 is given once, and the next request gets the image.
    auto cli = client();
    auto res = cli->Get(image);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    res = cli->Get(image);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(res->body), stored);

    // A malformed body: a SOAP answer no XML reader accepts.
    server->setFault(Endpoint::RecordLocatorWebService, Fault{0, -1, 0, true, 1});
    // A malformed fault keeps status 200 but sends a body that XML parsing rejects.
    res = search(searchEnvelope(QStringLiteral("*")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    QXmlStreamReader xml(QByteArray::fromStdString(res->body));
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_TRUE(xml.hasError());

    // A dropped connection: the length is announced, 100 bytes arrive, then nothing.
    server->setFault(Endpoint::RetrieveImage, Fault{0, 100, 0, false, 1});
    // The header handler stores Content-Length, and the content receiver collects whatever bytes
    // arrive.
    std::string received;
    size_t announced = 0;
    res = client()->Get(
        image, [&](const httplib::Response &r) {
            announced = std::stoul(r.get_header_value("Content-Length"));
            return true;
        },
        [&](const char *data, size_t n) {
            received.append(data, n);
            return true;
        });
    // The connection ends after 100 bytes while the full length was announced, so httplib reports
    // no result.
    EXPECT_FALSE(res);
    EXPECT_EQ(announced, size_t(stored.size()));
    EXPECT_EQ(received.size(), 100u);
    EXPECT_EQ(QByteArray::fromStdString(received), stored.left(100));

    // A fault that lets two answers pass, then breaks one: the third image only.
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 500, false, 1, 2, 0});
    // Fields six and seven are after and slow ms. after = 2 lets two answers through, times = 1
    // breaks the third, and the fourth is normal again.
    for (int expected : {200, 200, 500, 200}) {
        res = cli->Get(image);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, expected);
    }

    // A slow body: the whole length announced, the bytes in eight parts with pauses between.
    server->setFault(Endpoint::RetrieveImage, Fault{0, -1, 0, false, 1, 0, 30});
    // With slow = 30, the body comes in eight parts. Seven pauses between them make at least 7 *
    // 30 = 210 ms.
    int parts = 0;
    std::string slowBody;
    QElapsedTimer slow;
    slow.start();
    res = client()->Get(image, [&](const char *data, size_t n) {
        ++parts;
        slowBody.append(data, n);
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(QByteArray::fromStdString(slowBody), stored);
    EXPECT_GE(parts, 8);
    EXPECT_GE(slow.elapsed(), 7 * 30);

    // A delay, for every endpoint.
    server->setFaultForAll(Fault{300, -1, 0, false, 1});
    // setFaultForAll applies the 300 ms delay to every endpoint, including VerifyCredentials.
    QElapsedTimer timer;
    timer.start();
    res = client()->Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_GE(timer.elapsed(), 300);

    // A refused sign-in is never faulted: the client must see the challenge.
    server->setFaultForAll(Fault{0, -1, 500, false, 0});
    // A 500 fault is set for all endpoints, yet a request without credentials still gets 401.
    res = client(false)->Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // After clearFaults the same check with credentials succeeds.
    server->clearFaults();
    res = client()->Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// What a hostile server sends, read off the socket: the head as sent and every byte of the
// body, up to `limit` bytes or until nothing came for `idleMs`.
struct RawAnswer {
    // The status line and headers, without the blank line that ends them.
    QByteArray head;
    // The raw bytes after the head. For a chunked answer this includes the chunk framing.
    QByteArray body;
    bool closed = false;  // the server ended the connection
    // Matches a header name at the start of a line without regard to case. It returns the first
    // match with the value trimmed, which also drops the trailing "\r". The result is empty if the
    // header is missing.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// A hand-written HTTP/1.1 GET over a plain socket. The answer is read raw, without the parsing and
// limits an HTTP client would apply.
RawAnswer rawGet(int port, const std::string &target, qint64 limit, int idleMs)
{
    RawAnswer out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket() fails, the || skips connect, and the test records a failure with an empty
    // answer.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect";
        return out;
    }
    // The request carries the test credentials as basic authentication and asks the server to
    // close afterwards.
    const QByteArray request = "GET " + QByteArray::fromStdString(target) + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(port) + "\r\nAuthorization: Basic " + (QByteArray(kUser) + ':' + kPassword).toBase64()
        + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    QByteArray all;
    std::vector<char> buffer(1 << 16);
    // The limit is checked before each read, so up to one 64 KiB buffer beyond it may still
    // arrive.
    while (all.size() < limit) {
        pollfd p{fd, POLLIN, 0};
        // If nothing arrives within idleMs, reading stops. The connection then counts as still
        // open.
        if (::poll(&p, 1, idleMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // recv returning 0 or an error means the server closed the connection.
        if (n <= 0) {
            out.closed = true;
            break;
        }
        all.append(buffer.data(), n);
    }
    ::close(fd);
    // The head ends at the first blank line. If there is none, left(-1) keeps everything as head
    // and the body stays empty.
    const qsizetype end = all.indexOf("\r\n\r\n");
    out.head = all.left(end);
    out.body = end < 0 ? QByteArray() : all.mid(end + 4);
    return out;
}

// Byte N of a body the server makes is N % 251.
bool isMadeBody(const QByteArray &bytes, qint64 from = 0)
{
    // Offsets count from the start of the made body. For example, with from = 300 the first byte
    // must be 300 % 251 = 49.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (quint8(bytes[i]) != quint8((from + i) % 251))
            return false;
    return true;
}

TEST_F(RecordServerTest, HostileBodiesDoWhatTheySay)
{
    const std::string image = imagePath(kCtSeries1, 1);
    const QByteArray stored = this->stored(QStringLiteral("MRN1/20240214_CT/series1/IM3.dcm"));
    // Clears faults first, so each case has only its own fault on the image endpoint.
    const auto hostile = [&](const Fault &fault) {
        server->clearFaults();
        server->setFault(Endpoint::RetrieveImage, fault);
    };

    // Without end: no length announced, made bytes for as long as the client reads.
    hostile(Fault{.endless = true});
    // Reading stops after 8 MiB or after 2 s of silence. At least 7 MiB must arrive, and the
    // server must not have closed the connection.
    RawAnswer a = rawGet(server->port(), image, 8 << 20, 2000);
    EXPECT_TRUE(a.header("Content-Length").isEmpty());
    EXPECT_EQ(a.header("Transfer-Encoding"), "chunked");
    EXPECT_GE(a.body.size(), 7 << 20);
    EXPECT_FALSE(a.closed);

    // Far more than announced: the announced image, then the surplus.
    hostile(Fault{.overrunBytes = 4 << 20});
    // The announced length is the image size, but the image is followed by 4 MiB of made bytes
    // counted from offset 0.
    a = rawGet(server->port(), image, 64 << 20, 2000);
    EXPECT_EQ(a.header("Content-Length").toLongLong(), stored.size());
    EXPECT_EQ(a.body.size(), stored.size() + (4 << 20));
    EXPECT_EQ(a.body.left(stored.size()), stored);
    EXPECT_TRUE(isMadeBody(a.body.mid(stored.size())));

    // 2 GB announced: the image arrives, the rest never does and the connection stays open.
    hostile(Fault{.announceBytes = 2LL << 30});
    // The server announces 2 GiB (2 << 30) and sends only the image. The read therefore ends on
    // the 1 second idle timeout, which is why at least 1000 ms must pass.
    QElapsedTimer clock;
    clock.start();
    a = rawGet(server->port(), image, 64 << 20, 1000);
    EXPECT_EQ(a.header("Content-Length").toLongLong(), 2LL << 30);
    EXPECT_EQ(a.body, stored);
    EXPECT_FALSE(a.closed);
    EXPECT_GE(clock.elapsed(), 1000);

    // A trickle: 64 bytes at a time.
    hostile(Fault{.trickleMs = 2});
    // With trickle = 2, the body comes in small pieces. At least half of size / 64 callbacks are
    // expected, since pieces may merge on the way.
    int parts = 0;
    std::string trickled;
    auto res = client()->Get(image, [&](const char *data, size_t n) {
        ++parts;
        trickled.append(data, n);
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(QByteArray::fromStdString(trickled), stored);
    EXPECT_GE(parts, int(stored.size() / 64) / 2) << "parts may merge on the way, not by much";

    // A large body made while it is sent: a DICOM head, then the made bytes as its pixel data.
    hostile(Fault{.largeBytes = 50'000'000});
    // The 50,000,000 bytes are checked as they stream in, without being kept.
    qint64 received = 0;
    bool pattern = true;
    QByteArray head;
    // The first 4096 bytes are treated as the head and are not checked against the pattern.
    constexpr qint64 kHead = 4096;   // the head is far shorter
    res = client()->Get(image, [&](const char *data, size_t n) {
        // fromRawData does not copy, so each part is only used inside this callback.
        const QByteArray part = QByteArray::fromRawData(data, qsizetype(n));
        if (received < kHead)
            head += part.left(kHead - received);
        // skip is how much of this part still falls inside the head. For example, a 10000-byte
        // first part has skip 4096, and its pattern check starts at offset 4096. Past the head,
        // skip is 0.
        const qint64 skip = std::max<qint64>(0, kHead - received);
        if (skip < qint64(n))
            pattern = pattern && isMadeBody(part.mid(skip), received + skip);
        received += qint64(n);
        return true;
    });
    ASSERT_TRUE(res);
    // The full length is announced up front, unlike the endless case.
    EXPECT_EQ(res->get_header_value("Content-Length"), "50000000");
    EXPECT_EQ(received, 50'000'000);
    // A DICOM file has a 128-byte preamble followed by "DICM".
    EXPECT_EQ(head.mid(128, 4), "DICM");
    EXPECT_TRUE(pattern);

    // XML nested without end, and a search answer of many documents.
    server->clearFaults();
    // With depth = 5000, the search answer is only 5000 nested <a> elements, with nothing around
    // them.
    server->setFault(Endpoint::RecordLocatorWebService, Fault{.depth = 5000});
    res = search(searchEnvelope(QStringLiteral("*")));
    ASSERT_TRUE(res);
    EXPECT_EQ(QByteArray::fromStdString(res->body), QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000));
    // With documents = 3000, the answer holds 3000 entries, each with a distinct id.
    server->setFault(Endpoint::RecordLocatorWebService, Fault{.documents = 3000});
    res = search(searchEnvelope(QStringLiteral("*")));
    ASSERT_TRUE(res);
    const QList<QMap<QString, QString>> docs = documents(QByteArray::fromStdString(res->body));
    EXPECT_EQ(docs.size(), 3000);
    EXPECT_EQ(ids(docs).size(), 3000) << "each document has an id of its own";

    // Redirects: back to the same address, or to the same path under the other loopback name.
    struct Row {
        Fault::Redirect kind;
        const char *host;
    } rows[] = {{Fault::Redirect::Loop, "127.0.0.1"}, {Fault::Redirect::OtherHost, "localhost"}};
    for (const Row &row : rows) {
        hostile(Fault{.redirect = row.kind});
        res = client()->Get(image);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 302);
        EXPECT_EQ(QString::fromStdString(res->get_header_value("Location")),
                  QStringLiteral("http://%1:%2").arg(QLatin1String(row.host)).arg(server->port()) + QString::fromStdString(image));
    }
}

TEST_F(RecordServerTest, ServesTheSitePagesAndKeepsCrashReports)
{
    // The site pages are served without credentials. Paths reaching out of /site, GET on /crash
    // and unknown paths all get 404.
    struct Case {
        const char *method;
        const char *path;
        int status;
    } cases[] = {
        {"GET", "/site", 200},
        {"GET", "/site/support.html", 200},
        {"GET", "/site/contact.html", 200},
        {"GET", "/site/../users", 404},
        {"GET", "/crash", 404},
        {"GET", "/elsewhere", 404},
    };
    auto cli = client(false);
    for (const Case &c : cases) {
        auto res = cli->Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.method << ' ' << c.path;
    }

    // Crash reports: only with the crash credential, only whole reports, at most 1 MiB.
    server->setCrashToken(QStringLiteral("crash-credential"));
    // A report that is accepted. It is also the exact content later expected in the stored file.
    const std::string report = "Lumora crash report 1\nreason: signal SIGSEGV (11)\nframes:\nend of report\n";
    std::string huge = "Lumora crash report 1\n";
    // The payload alone is kMaxCrashReportBytes long, so with its head and end lines the body is
    // over the limit.
    huge += std::string(size_t(RecordServer::kMaxCrashReportBytes), 'x') + "\nend of report\n";
    // This text lacks the report's first and last lines, so it is refused with 400.
    const std::string notAReport = "report text";
    // A clinician's Basic credentials, which the crash endpoint must refuse.
    const std::string signIn = "Basic " + (QByteArray(kUser) + ':' + kPassword).toBase64().toStdString();
    struct Post {
        const char *authorization;
        const std::string *body;
        int status;
    } posts[] = {
        {nullptr, &report, 401},
        {"Bearer wrong", &report, 401},
        {signIn.c_str(), &report, 401},   // a clinician's sign-in is not the crash credential
        {"Bearer crash-credential", &huge, 413},
        {"Bearer crash-credential", &notAReport, 400},
        {"Bearer crash-credential", &report, 200},
    };
    // Each post must get its expected status, including 401 for a missing or wrong credential.
    for (const Post &p : posts) {
        httplib::Headers headers;
        if (p.authorization)
            headers.emplace("Authorization", p.authorization);
        auto res = cli->Post("/crash", headers, *p.body, "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, p.status) << (p.authorization ? p.authorization : "no credential") << ", " << p.body->size() << " bytes";
    }
    const QString folder = lumora::test::home() + QStringLiteral("/mailbox/crash-reports");
    const QStringList reports = QDir(folder).entryList(QDir::Files);
    // Of all the posts, only the one accepted with 200 leaves a file in mailbox/crash-reports.
    ASSERT_EQ(reports.size(), 1);
    QFile kept(folder + QLatin1Char('/') + reports.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray::fromStdString(report));
}

TEST_F(RecordServerTest, RecordsTheRequestsItSaw)
{
    // Earlier requests, from SetUp and other fixture calls, are cleared, so exactly these two are
    // counted.
    server->clearRequests();
    client(false)->Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    client()->Get(path(Endpoint::VerifyCredentials, QStringLiteral("1")));
    const QList<RequestRecord> seen = server->requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].status, 401);
    EXPECT_TRUE(seen[0].user.isEmpty());
    EXPECT_EQ(seen[1].status, 200);
    EXPECT_EQ(seen[1].user, QString::fromLatin1(kUser));
    // The recorded target is the endpoint value with the id appended.
    EXPECT_EQ(seen[1].target, server->endpointValue(Endpoint::VerifyCredentials) + QStringLiteral("1"));
}

// A server running for weeks keeps neither what it was sent (search criteria, demo-request
// mails) nor more than the latest few thousand requests.
TEST_F(RecordServerTest, KeepsNoBodiesAndOnlyTheLatestRequests)
{
    server->clearRequests();
    auto c = client();
    // The search body holds a patient id. The request is recorded, but its body must be empty.
    c->Post(path(Endpoint::RecordLocatorWebService), "<patient_id>MRN-4711</patient_id>", "text/xml");
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_TRUE(server->requests().first().body.isEmpty());
    // Together with the POST, 4201 requests are made. Only the latest 4096 are kept, the newest
    // last, so the final one ends in "4199".
    for (int i = 0; i < 4200; ++i)
        c->Get(path(Endpoint::VerifyCredentials, QString::number(i)));
    const QList<RequestRecord> seen = server->requests();
    EXPECT_EQ(seen.size(), 4096);
    EXPECT_TRUE(seen.last().target.endsWith(QStringLiteral("4199")));
}

TEST(RecordServerTls, ServesHttpsWithTheGivenCertificate)
{
    const QString dir = lumora::test::home();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

    // With certificate and key files set, start() serves HTTPS on the same port.
    ServerOptions options;
    options.root = writeLibrary();
    options.mailbox = dir + QStringLiteral("/mailbox");
    options.certFile = dir + QStringLiteral("/cert.pem");
    options.keyFile = dir + QStringLiteral("/key.pem");
    RecordServer server(options);
    QString error;
    ASSERT_TRUE(server.load(&error)) << error.toStdString();
    ASSERT_TRUE(server.start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    // No users file is given here, so the user is added in code after the server starts.
    server.addUser(QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_TRUE(server.isSecure());
    EXPECT_TRUE(server.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));

    httplib::SSLClient tls("127.0.0.1", server.port());
    // The certificate is self-signed, so the client does not verify it.
    tls.enable_server_certificate_verification(false);
    tls.set_basic_auth("u", "p");
    auto res = tls.Get(server.endpointValue(Endpoint::VerifyCredentials).toStdString() + "1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The demo gateway tells the client to use https.
    const QString url = server.endpointValue(Endpoint::RequestDemo);
    // QUrl reduces the endpoint value to its path for the TLS client.
    res = tls.Post(QUrl(url).path().toStdString(), R"({"EmailAddress":"t@example.org"})", "application/json");
    ASSERT_TRUE(res);
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
    EXPECT_EQ(reply.value(QStringLiteral("EndpointWebSecure")).toString(), QStringLiteral("true"));
    EXPECT_EQ(reply.value(QStringLiteral("EndPointWSSecure")).toString(), QStringLiteral("true"));

    // Plain http to the https port gets no answer.
    httplib::Client plain("127.0.0.1", server.port());
    plain.set_read_timeout(2, 0);
    auto none = plain.Get("/lumora/VerifyCredentials?version=1");
    // Plain HTTP sent to the TLS port must not succeed: there is either no result at all or a
    // non-200 status.
    EXPECT_TRUE(!none || none->status != 200);

    // A key that does not exist: no server.
    ServerOptions bad = options;
    // The same options, but the key file does not exist.
    bad.keyFile = dir + QStringLiteral("/missing.pem");
    RecordServer broken(bad);
    // load() only indexes the library, so it still succeeds. start() must fail with an error that
    // mentions the certificate.
    ASSERT_TRUE(broken.load(&error));
    EXPECT_FALSE(broken.start(QStringLiteral("127.0.0.1"), 0, &error));
    EXPECT_TRUE(error.contains(QLatin1String("certificate")));
}

// The server program is expected beside the test executable.
QString serverProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-recordserver"); }

TEST(RecordServerProgram, RefusesBadCommandLines)
{
    const QString root = writeLibrary();
    // Each command line must make the program exit with code 1 and print a message containing the
    // given text on standard error.
    struct Case {
        const char *name;
        QStringList arguments;
        const char *message;
    } cases[] = {
        {"no root", {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, "--root"},
        {"root that is no folder", {QStringLiteral("--root"), root + QStringLiteral("/nothing")}, "not a folder"},
        {"port out of range", {QStringLiteral("--root"), root, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:70000")}, "HOST:PORT"},
        {"no port", {QStringLiteral("--root"), root, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}, "HOST:PORT"},
        {"unknown fault", {QStringLiteral("--root"), root, QStringLiteral("--fault"), QStringLiteral("RetrieveImage:explode")}, "unknown kind"},
        {"certificate without key", {QStringLiteral("--root"), root, QStringLiteral("--tls-cert"), QStringLiteral("c.pem")}, "go together"},
        {"missing users file", {QStringLiteral("--root"), root, QStringLiteral("--users"), root + QStringLiteral("/none")}, "users file"},
        {"a folder and an archive", {QStringLiteral("--root"), root, QStringLiteral("--dicomweb"), QStringLiteral("http://127.0.0.1:1/dicom-web")},
         "exclude each other"},
        {"an archive that is no URL", {QStringLiteral("--dicomweb"), QStringLiteral("archive")}, "--dicomweb expects"},
        {"archive auth without a password file",
         {QStringLiteral("--dicomweb"), QStringLiteral("http://127.0.0.1:1/dicom-web"), QStringLiteral("--dicomweb-auth"), QStringLiteral("basic:u")},
         "basic:USER:PASSWORD-FILE"},
        {"no threads", {QStringLiteral("--root"), root, QStringLiteral("--threads"), QStringLiteral("0")}, "--threads"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.start(serverProgram(), c.arguments);
        ASSERT_TRUE(p.waitForFinished(10000)) << c.name;
        EXPECT_EQ(p.exitCode(), 1) << c.name;
        EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.name;
    }
}

TEST(RecordServerProgram, PrintsWhatItServesAndWhereThenStopsOnTerm)
{
    const QString root = writeLibrary();
    const QString users = lumora::test::writeFile(QStringLiteral("users"), "u:p\n");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program is started with a fault rule from the command line. Listening on port 0 means
    // the real port must be read from its output.
    p.start(serverProgram(), {QStringLiteral("--root"), root, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--users"), users, QStringLiteral("--mailbox"), lumora::test::home() + QStringLiteral("/mail"),
                              QStringLiteral("--fault"), QStringLiteral("RetrieveImage:status=503")});
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Output is read until the listening line appears, 15 seconds pass, or no more data arrives.
    while (!out.contains("Listening on") && timer.elapsed() < 15000 && p.waitForReadyRead(15000))
        out += p.readAllStandardOutput();
    // The bound port is taken from the "Listening on" line.
    const QRegularExpressionMatch listening = QRegularExpression(QStringLiteral("Listening on http://127.0.0.1:(\\d+)\n")).match(QString::fromUtf8(out));
    ASSERT_TRUE(listening.hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.contains("Serving 2 patients, 3 studies, 4 series, 2 documents from ")) << out.toStdString();

    httplib::Client cli("127.0.0.1", listening.captured(1).toInt());
    cli.set_basic_auth("u", "p");
    auto ok = cli.Get("/lumora/VerifyCredentials?version=1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // Only RetrieveImage carries the 503 fault, so VerifyCredentials above still answered 200.
    auto faulted = cli.Get(("/lumora/RetrieveImage?seriesId=" + kMrSeries + QStringLiteral("&instanceNumber=1")).toStdString());
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 503);

    // terminate() sends SIGTERM. The program must stop with a normal exit and code 0.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(RecordServerParts, FaultRules)
{
    // A rule is "ENDPOINT:option,option", with "*" for every endpoint. Bad kinds, values, negative
    // numbers, an empty or missing option list, or an unknown endpoint must fail with a non-empty
    // error.
    struct Case {
        const char *rule;
        bool ok;
        QString key;
        Fault fault;
    } cases[] = {
        {"RetrieveImage:drop=1000", true, QStringLiteral("RetrieveImage"), Fault{0, 1000, 0, false, 0}},
        {"*:delay=250,times=2", true, QStringLiteral("*"), Fault{250, -1, 0, false, 2}},
        {"RecordLocatorWebService:status=500,malformed", true, QStringLiteral("RecordLocatorWebService"), Fault{0, -1, 500, true, 0}},
        {"RetrieveImage:drop=10,after=5,times=1", true, QStringLiteral("RetrieveImage"), Fault{0, 10, 0, false, 1, 5, 0}},
        {"RetrieveImage:slow=40", true, QStringLiteral("RetrieveImage"), Fault{0, -1, 0, false, 0, 0, 40}},
        {"RetrieveImage:endless", true, QStringLiteral("RetrieveImage"), Fault{.endless = true}},
        {"RetrieveImage:overrun=1000000", true, QStringLiteral("RetrieveImage"), Fault{.overrunBytes = 1000000}},
        {"RetrieveReport:trickle=20", true, QStringLiteral("RetrieveReport"), Fault{.trickleMs = 20}},
        {"*:announce=2147483648", true, QStringLiteral("*"), Fault{.announceBytes = 2147483648LL}},
        {"RetrieveDocument:deep=100000", true, QStringLiteral("RetrieveDocument"), Fault{.depth = 100000}},
        {"RecordLocatorWebService:documents=100000", true, QStringLiteral("RecordLocatorWebService"), Fault{.documents = 100000}},
        {"RetrieveImage:redirect=loop", true, QStringLiteral("RetrieveImage"), Fault{.redirect = Fault::Redirect::Loop}},
        {"RetrieveImage:redirect=host,times=1", true, QStringLiteral("RetrieveImage"), Fault{.times = 1, .redirect = Fault::Redirect::OtherHost}},
        {"RetrieveImage:large=1073741824", true, QStringLiteral("RetrieveImage"), Fault{.largeBytes = 1073741824LL}},
        {"RetrieveImage:redirect=away", false, {}, {}},
        {"RetrieveImage:endless=5", false, {}, {}},
        {"RetrieveImage:large=-1", false, {}, {}},
        {"RetrieveImage:after=-1", false, {}, {}},
        {"RetrieveImage", false, {}, {}},
        {"RetrieveImage:", false, {}, {}},
        {"Nowhere:delay=1", false, {}, {}},
        {"RetrieveImage:delay=soon", false, {}, {}},
        {"RetrieveImage:status=42", false, {}, {}},
        {"RetrieveImage:explode", false, {}, {}},
    };
    // Each field of the parsed Fault is compared one by one.
    for (const Case &c : cases) {
        QString key, error;
        Fault f;
        EXPECT_EQ(parseFaultRule(QString::fromLatin1(c.rule), &key, &f, &error), c.ok) << c.rule;
        // For a refused rule, only the presence of an error message is checked.
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty()) << c.rule;
            continue;
        }
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(f.delayMs, c.fault.delayMs) << c.rule;
        EXPECT_EQ(f.dropAfterBytes, c.fault.dropAfterBytes) << c.rule;
        EXPECT_EQ(f.status, c.fault.status) << c.rule;
        EXPECT_EQ(f.malformed, c.fault.malformed) << c.rule;
        EXPECT_EQ(f.times, c.fault.times) << c.rule;
        EXPECT_EQ(f.after, c.fault.after) << c.rule;
        EXPECT_EQ(f.slowMs, c.fault.slowMs) << c.rule;
        EXPECT_EQ(f.endless, c.fault.endless) << c.rule;
        EXPECT_EQ(f.overrunBytes, c.fault.overrunBytes) << c.rule;
        EXPECT_EQ(f.trickleMs, c.fault.trickleMs) << c.rule;
        EXPECT_EQ(f.announceBytes, c.fault.announceBytes) << c.rule;
        EXPECT_EQ(f.depth, c.fault.depth) << c.rule;
        EXPECT_EQ(f.documents, c.fault.documents) << c.rule;
        EXPECT_EQ(f.redirect, c.fault.redirect) << c.rule;
        EXPECT_EQ(f.largeBytes, c.fault.largeBytes) << c.rule;
    }
}

TEST(RecordServerParts, RoutesFromTableValues)
{
    // routeFor splits a table value into the path to serve and the query parameter that carries
    // the id. A value ending in "=" gives the last parameter, a plain path gives no parameter, and
    // a whole URL is reduced to its path.
    struct Case {
        const char *value;
        const char *path;
        const char *parameter;
    } cases[] = {
        {"/lumora/RetrieveImage?seriesId=", "/lumora/RetrieveImage", "seriesId"},
        {"/img?size=full&series=", "/img", "series"},
        {"/vxs/thumbnail/", "/vxs/thumbnail/", ""},
        {"/vxs/webservices/RecordLocatorService", "/vxs/webservices/RecordLocatorService", ""},
        {"http://127.0.0.1:8042/demo/RequestDemo", "/demo/RequestDemo", ""},
    };
    for (const Case &c : cases) {
        const Route r = routeFor(QString::fromLatin1(c.value));
        EXPECT_EQ(r.path, QString::fromLatin1(c.path)) << c.value;
        EXPECT_EQ(r.idParameter, QString::fromLatin1(c.parameter)) << c.value;
    }
}

// Uses an endpoints table whose ids are appended to plain paths. A request to an endpoint's
// default path, absent from this table, gets 404.
TEST(RecordServerParts, ServesAPathPrefixTable)
{
    // Another deployment's table: identifiers appended to plain paths.
    const QString table = lumora::test::writeFile(
        QStringLiteral("endpoints.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>RetrieveDocument</key><string>/vxs/doc/</string>"
        "<key>RetrieveReport</key><string>/vxs/doc/report/</string>"
        "<key>VerifyCredentials</key><string>/vxs/verify/</string></dict></plist>");
    const QString root = writeLibrary();
    ServerOptions options;
    options.root = root;
    // Only the three endpoints in this table are served at the paths it gives.
    options.endpointsFile = table;
    RecordServer server(options);
    QString error;
    ASSERT_TRUE(server.load(&error)) << error.toStdString();
    ASSERT_TRUE(server.start(QStringLiteral("127.0.0.1"), 0, &error));
    server.addUser(QStringLiteral("u"), QStringLiteral("p"));
    httplib::Client cli("127.0.0.1", server.port());
    cli.set_basic_auth("u", "p");
    auto report = cli.Get(("/vxs/doc/report/" + kCt).toStdString());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(report->body), kReport);
    auto manifest = cli.Get(("/vxs/doc/" + kCt).toStdString());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_NE(manifest->body.find("<Series"), std::string::npos);
    // VerifyCredentials has moved to /vxs/verify/, so its default path is now unknown.
    auto missing = cli.Get("/lumora/VerifyCredentials?version=1");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

}
