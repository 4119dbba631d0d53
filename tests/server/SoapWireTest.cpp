// The SOAP layer on the wire against a loopback server: what is sent, how answers, faults and
// failures come back.
#include "HttpStub.h"

#include "platform/Log.h"
#include "FakeReachability.h"
#include "server/Demographics.h"
#include "server/RecordLocator.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <future>

using namespace lumora;
using lumora::test::HttpStub;

namespace {

// Upper bound in milliseconds on every wait in this file.
constexpr int kWait = 10000;

// Start of every request envelope up to its namespace declarations. Tests append the service's own
// urn namespace and the closing '>' so that whole bodies can be compared byte for byte.
const std::string kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";

// A document list answer; `prefix` goes on every element of the answer.
std::string documentAnswer(const std::string &p, const std::string &between = "")
{
    // Wraps content in a prefixed element. For example, with p "ns2:", el("document_type",
    // "Report") gives <ns2:document_type>Report</ns2:document_type>.
    const auto el = [&p](const std::string &name, const std::string &content) {
        return "<" + p + name + ">" + content + "</" + p + name + ">";
    };
    // The declared name is the prefix without its trailing colon, so "ns2:" declares xmlns:ns2. An
    // empty prefix declares nothing.
    const std::string ns = p.empty() ? "" : " xmlns:" + p.substr(0, p.size() - 1) + "=\"urn:answer\"";
    // between is placed right after Body and again after the response's start tag, so tests can
    // put text where elements are expected. The answer holds two documents: one with every field
    // filled, and one with only a type and a title, so that absent fields can be tested.
    return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"" + ns + "><S:Body>"
        + between + "<" + p + "RetrieveDocumentSetResponse>" + between + "<" + p + "documents>"
        + "<" + p + "DocumentType>"
        + el("patient_id", el("patient_id", "P-17") + el("origination_id", "HOSP") + el("domain_id", "1.2.3"))
        + el("document_id", el("document_id", "1.2.840.99.1") + el("origination_id", "RAD"))
        + el("clinical_date", "20240102120000") + el("document_type", "ImageStudyManifest")
        + el("document_size", "2048") + el("document_title", "CT Chest") + el("patient_last_name", "Doe")
        + el("patient_first_name", "Jane") + el("number_image_series", "3")
        + "</" + p + "DocumentType>"
        + "<" + p + "DocumentType>" + el("document_type", "Report") + el("document_title", "Letter") + "</" + p
        + "DocumentType>"
        + "</" + p + "documents></" + p + "RetrieveDocumentSetResponse></S:Body></S:Envelope>";
}

// Collects every outcome a call delivers, in order of arrival.
struct Outcomes {
    std::vector<ServiceOutcome> list;
    Completion action()
    {
        // The action captures this, so an Outcomes must outlive every call it is handed to.
        return [this](const ServiceOutcome &o) { list.push_back(o); };
    }
};

class SoapWire : public ::testing::Test {
protected:
    // Each test starts with a fake backend that reports Wi-Fi reachability, so calls pass the
    // network and host checks unless the test changes the fake. TearDown restores the system
    // backend.
    void SetUp() override { fake = FakeReachability::install(Reachability::ReachableViaWiFi); }
    void TearDown() override { Reachability::setBackend(nullptr); }

    std::unique_ptr<VDXRecordLocatorService> locator(const QString &user = "doctor", const QString &password = "right")
    {
        auto service = VDXRecordLocatorService::serviceWithUsername(user, password);
        // This path comes back as the recorded request target in SearchEnvelopeIsExact.
        service->setServiceAddress(stub.base() + "/lumora/webservices/RecordLocatorService");
        return service;
    }

    // The search's request for `text` with only the document type.
    QPointer<ServiceCall> search(VDXRecordLocatorService &service, const QString &text)
    {
        VDXPatientIdRecordLocatorType who;
        who.set_patient_id(text);
        who.set_origination_id(QStringLiteral(""));
        who.set_domain_id(QStringLiteral(""));
        VDXDocumentSetFilterType filter;
        filter.set_document_type(QStringLiteral("ImageStudyManifest"));
        // Returned as a guarded pointer. The call deletes itself when it is over, and the QPointer
        // then turns null.
        return service.retrieveDocumentSet(&receiver, outcomes.action(), who, filter);
    }

    // Uses >= so the wait also ends if more outcomes arrived. Tests that need an exact count
    // assert the size afterwards.
    bool waitForOutcomes(size_t n) { return QTest::qWaitFor([&] { return outcomes.list.size() >= n; }, kWait); }
    // A call deletes itself once it is over; nothing is delivered after that.
    static bool waitUntilGone(const QPointer<ServiceCall> &call)
    {
        return QTest::qWaitFor([&] { return call.isNull(); }, kWait);
    }

    std::shared_ptr<FakeReachability> fake;
    HttpStub stub;
    QObject receiver;
    Outcomes outcomes;
};

}

TEST_F(SoapWire, SearchEnvelopeIsExact)
{
    stub.setHandler(HttpStub::answer(200, documentAnswer("")));
    auto service = locator();
    search(*service, "T");
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(stub.requestCount(), 1u);
    const auto seen = stub.requests().at(0);
    // The header holds the two entries the service adds by default. In the body, patient_id is
    // nested inside patient_id, and empty strings become empty elements rather than being left
    // out.
    const std::string expected = kEnvelopeStart
        + " xmlns:urn=\"urn:v1.types.soap.webservices.recordlocator.lumora\">"
          "<soap:Header><X-CUSTOM-CLIENTOID>1.2.840.277.8</X-CUSTOM-CLIENTOID>"
          "<X-CUSTOM-CLIENTTYPE>RecordLocator.VantiroIpad</X-CUSTOM-CLIENTTYPE></soap:Header>"
          "<soap:Body><urn:RetrieveDocumentSetRequest>"
          "<urn:patient_id><urn:patient_id>T</urn:patient_id><urn:origination_id></urn:origination_id>"
          "<urn:domain_id></urn:domain_id></urn:patient_id>"
          "<urn:filter><urn:document_type>ImageStudyManifest</urn:document_type></urn:filter>"
          "</urn:RetrieveDocumentSetRequest></soap:Body></soap:Envelope>";
    EXPECT_EQ(seen.body, expected);
    EXPECT_EQ(seen.method, "POST");
    // The SOAPAction header carries the operation name.
    EXPECT_EQ(seen.soapAction, "retrieveDocumentSet");
    EXPECT_EQ(seen.contentType, "text/xml");
    EXPECT_EQ(seen.target, "/lumora/webservices/RecordLocatorService");
}

TEST_F(SoapWire, SearchTextArrivesAsTypedAfterOneDecoding)
{
    stub.setHandler(HttpStub::answer(200, documentAnswer("")));
    auto service = locator();
    // Every XML special character, plus text that already looks like an entity; the entity must be
    // escaped again and not passed through.
    const QString typed = QStringLiteral("a&b<c\"d>e&amp;");
    search(*service, typed);
    ASSERT_TRUE(waitForOutcomes(1));
    const QString body = QString::fromStdString(stub.requests().at(0).body);
    // Each special character is escaped exactly once. & becomes &amp;, and the typed "&amp;"
    // becomes "&amp;amp;".
    EXPECT_TRUE(body.contains("<urn:patient_id>a&amp;b&lt;c&quot;d&gt;e&amp;amp;</urn:patient_id>")) << body.toStdString();
    // Decode the inner urn:patient_id (the one holding text) with an XML reader.
    QXmlStreamReader reader(body);
    QString decoded;
    bool inPatientId = false;
    // The outer urn:patient_id also sets the flag, but it has no text before the inner start tag.
    // Only the inner element's text is gathered, and the first end tag ends the loop.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            inPatientId = reader.qualifiedName() == u"urn:patient_id";
        else if (token == QXmlStreamReader::Characters && inPatientId)
            decoded += reader.text();
        else if (token == QXmlStreamReader::EndElement && inPatientId)
            break;
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // One decoding by a real XML reader gives back exactly what was typed.
    EXPECT_EQ(decoded, typed);
}

TEST_F(SoapWire, NoHeaderElementWithoutEntries)
{
    stub.setHandler(HttpStub::answer(200, documentAnswer("")));
    auto service = locator();
    // Removing both default entries leaves the header empty.
    service->removeHeader("X-CUSTOM-CLIENTOID");
    service->removeHeader("X-CUSTOM-CLIENTTYPE");
    search(*service, "T");
    ASSERT_TRUE(waitForOutcomes(1));
    const std::string body = stub.requests().at(0).body;
    EXPECT_EQ(body.find("Header"), std::string::npos) << body;
    // The Body must follow the Envelope's start tag directly, with no empty Header element in
    // between.
    EXPECT_NE(body.find("\"><soap:Body><urn:RetrieveDocumentSetRequest>"), std::string::npos) << body;
}

TEST_F(SoapWire, AnswersWithAnyPrefixReadTheSame)
{
    std::vector<QString> seen;
    // The same answer with no prefix and with two different prefixes must read the same.
    for (const std::string prefix : {"", "ns2:", "tns:"}) {
        SCOPED_TRACE(prefix);
        stub.setHandler(HttpStub::answer(200, documentAnswer(prefix)));
        // outcomes is shared across rounds, so it is cleared before each new search.
        outcomes.list.clear();
        auto service = locator();
        search(*service, "P-17");
        ASSERT_TRUE(waitForOutcomes(1));
        auto docs = outcomes.list.at(0).resultAs<VDXDocumentTypeList>();
        ASSERT_TRUE(docs);
        ASSERT_EQ(docs->count(), 2);
        const auto study = docs->at(0);
        EXPECT_EQ(study->patient_id()->patient_id(), "P-17");
        EXPECT_EQ(study->patient_id()->domain_id(), "1.2.3");
        EXPECT_EQ(study->document_id()->document_id(), "1.2.840.99.1");
        EXPECT_EQ(study->document_id()->origination_id(), "RAD");
        EXPECT_EQ(study->document_type(), "ImageStudyManifest");
        EXPECT_EQ(study->document_size(), 2048);
        EXPECT_EQ(study->patient_last_name(), "Doe");
        // isNull tells an absent element apart from an empty one.
        EXPECT_TRUE(study->patient_middle_name().isNull());  // absent: no value
        const auto other = docs->at(1);
        EXPECT_EQ(other->document_type(), "Report");
        EXPECT_EQ(other->document_size(), 0);  // absent size reads as 0
        // The serialised lists must match across all three rounds, which shows the prefix leaves
        // no trace in the parsed result.
        seen.push_back(docs->serialize());
    }
    EXPECT_EQ(seen.at(0), seen.at(1));
    EXPECT_EQ(seen.at(0), seen.at(2));
}

TEST_F(SoapWire, AnswersWithoutTheExpectedShapeGiveAnEmptyResult)
{
    const std::string bodies[] = {
        documentAnswer("", " "),     // white space after Body: its first child is text
        documentAnswer("", "\n  "),
        "<Envelope><Header/></Envelope>",  // no Body at all
        "<Envelope><Body/></Envelope>",    // a Body without a response
    };
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        stub.setHandler(HttpStub::answer(200, body));
        outcomes.list.clear();
        auto service = locator();
        search(*service, "P-17");
        ASSERT_TRUE(waitForOutcomes(1));
        // A Body whose first child is text, a missing Body and a Body without a response all give
        // a result, not an error, and the result holds an empty list.
        ASSERT_TRUE(outcomes.list.at(0).isResult());
        auto docs = outcomes.list.at(0).resultAs<VDXDocumentTypeList>();
        ASSERT_TRUE(docs);
        EXPECT_EQ(docs->count(), 0);
    }
}

TEST_F(SoapWire, FaultAnswersAreFaultsWhateverTheStatus)
{
    const std::string fault =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
        "<faultcode>soap:Client</faultcode><faultstring>bad patient id</faultstring>"
        "<detail><reason>malformed</reason></detail></soap:Fault></soap:Body></soap:Envelope>";
    // The status does not matter: a fault body is a fault under 500 and under 200 alike.
    for (const int status : {500, 200}) {
        SCOPED_TRACE(status);
        stub.setHandler(HttpStub::answer(status, fault));
        outcomes.list.clear();
        auto service = locator();
        QPointer<ServiceCall> call = search(*service, "T");
        ASSERT_TRUE(waitForOutcomes(1));
        // Waiting for the call to go before counting shows that no second outcome follows the
        // fault.
        ASSERT_TRUE(waitUntilGone(call));
        ASSERT_EQ(outcomes.list.size(), 1u);
        // With a completion action, a fault comes back as an outcome of kind NoValue.
        EXPECT_EQ(outcomes.list.at(0).kind, ServiceOutcome::Kind::NoValue);
    }
}

// Without a completion action the fault reaches the receiver's fault operation, filled in.
TEST_F(SoapWire, FaultWithoutCompletionActionGoesToTheReceiver)
{
    // A receiver that records only faults; serviceFault is the only operation it overrides.
    struct Receiver : QObject, ServiceReceiver {
        std::vector<ServiceFault> faults;
        void serviceFault(ServiceCall *, const ServiceFault &f) override { faults.push_back(f); }
    } r;
    stub.setHandler(HttpStub::answer(500,
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault><faultcode>e:Server</faultcode>"
        "<faultstring>down</faultstring><faultactor>locator</faultactor><detail>try later</detail></e:Fault></e:Body></e:Envelope>"));
    auto service = locator();
    VDXPatientIdRecordLocatorType who;
    who.set_patient_id("T");
    // The overload without a completion action, given a default-built filter.
    service->retrieveDocumentSet(&r, who, VDXDocumentSetFilterType());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.faults.empty(); }, kWait));
    const ServiceFault &f = r.faults.at(0);
    EXPECT_TRUE(f.hasFault);
    EXPECT_EQ(f.faultcode, "e:Server");
    EXPECT_EQ(f.faultstring, "down");
    EXPECT_EQ(f.faultactor, "locator");
    // The description joins faultcode and faultstring with a space and puts the detail text on a
    // new line; faultactor is left out.
    EXPECT_EQ(f.description(), "e:Server down\ntry later");
}

TEST_F(SoapWire, MalformedOrEmptyAnswerIsParseErrorOne)
{
    // A truncated document, an empty body and text that is not XML each give an error in the XML
    // domain with code 1, even though the status is 200.
    for (const std::string body : {"<soap:Envelope><soap:Body>", "", "not xml at all"}) {
        SCOPED_TRACE(body);
        stub.setHandler(HttpStub::answer(200, body));
        outcomes.list.clear();
        auto service = locator();
        search(*service, "T");
        ASSERT_TRUE(waitForOutcomes(1));
        const ServiceOutcome &o = outcomes.list.at(0);
        ASSERT_TRUE(o.isError());
        EXPECT_EQ(o.error.domain, ServiceError::kXmlDomain);
        EXPECT_EQ(o.error.code, 1);
    }
}

TEST_F(SoapWire, NetworkDownGivesExactlyOne400AndSendsNothing)
{
    fake->setNetworkAvailable(false);
    auto service = locator();
    QPointer<ServiceCall> call = search(*service, "T");
    // Checked as soon as search returns: the 400 must come later from the event loop, not from
    // inside the call.
    EXPECT_TRUE(outcomes.list.empty()) << "delivered from inside send()";
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_TRUE(waitUntilGone(call));
    ASSERT_EQ(outcomes.list.size(), 1u);
    EXPECT_EQ(outcomes.list.at(0).error.code, 400);
    EXPECT_EQ(outcomes.list.at(0).error.description, "The network is not available");
    // No request reaches the stub, so the network check happens before anything is sent.
    EXPECT_EQ(stub.requestCount(), 0u);
}

TEST_F(SoapWire, UnreachableHostGives410AndSendsNothing)
{
    // Only the loopback host is marked down and the network stays up, so the 410 comes from the
    // host check alone.
    fake->setHostAvailable("127.0.0.1", false);
    auto service = locator();
    search(*service, "T");
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes.list.at(0).error.code, 410);
    EXPECT_EQ(outcomes.list.at(0).error.description, "The host is not available");
    EXPECT_EQ(stub.requestCount(), 0u);
}

// A host check that answers only when the test says so, as a slow name server would.
class HeldHostCheck : public FakeReachability {
public:
    // Stores the answer and does not deliver it. The test calls pending to answer, and the
    // QPointer drops that answer if the context object has been deleted by then.
    void hostAvailable(const QString &, QObject *context, std::function<void(bool)> done) override
    {
        pending = [context = QPointer<QObject>(context), done](bool up) {
            if (context)
                done(up);
        };
    }
    std::function<void(bool)> pending;
};

TEST_F(SoapWire, CallWaitsForTheHostCheckWithoutHoldingTheLoop)
{
    stub.setHandler(HttpStub::answer(200, documentAnswer("")));
    for (const bool cancelWhileChecking : {false, true}) {
        SCOPED_TRACE(cancelWhileChecking);
        // A fresh backend in each round, so pending always belongs to this round's call.
        auto held = std::make_shared<HeldHostCheck>();
        Reachability::setBackend(held);
        outcomes.list.clear();
        const size_t before = stub.requestCount();
        auto service = locator();
        QPointer<ServiceCall> call = search(*service, "T");
        // pending being set shows that search() asked about the host before returning.
        ASSERT_TRUE(held->pending) << "the host check was not asked";
        // The loop turns while the check is open; nothing goes to the server meanwhile.
        bool turned = false;
        // A zero-delay timer fires only if the event loop turns, so this wait ending shows the
        // call is not blocking the loop while it waits.
        QTimer::singleShot(0, [&turned] { turned = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, kWait));
        EXPECT_EQ(stub.requestCount(), before);
        EXPECT_TRUE(outcomes.list.empty());
        if (cancelWhileChecking) {
            // cancel reports true for a call that is still checking its host. Answering the check
            // after the cancel must neither send the request nor deliver an outcome.
            EXPECT_TRUE(call->cancel()) << "a call checking its host is under way";
            held->pending(true);
            EXPECT_TRUE(waitUntilGone(call));
            EXPECT_EQ(stub.requestCount(), before);
            EXPECT_TRUE(outcomes.list.empty());
            continue;
        }
        held->pending(true);
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_TRUE(outcomes.list.at(0).isResult());
        EXPECT_EQ(stub.requestCount(), before + 1);
    }
}

TEST_F(SoapWire, RejectedCredentialsGive403Then1012AfterTwoRequests)
{
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, documentAnswer(""))));
    auto service = locator("doctor", "wrong");
    QPointer<ServiceCall> call = search(*service, "T");
    // The server sees two requests in all. The call delivers 403 and then -1012, and stops there.
    ASSERT_TRUE(waitForOutcomes(2));
    ASSERT_TRUE(waitUntilGone(call));
    ASSERT_EQ(outcomes.list.size(), 2u);
    EXPECT_EQ(outcomes.list.at(0).error.code, 403);
    EXPECT_EQ(outcomes.list.at(0).error.description, "Could not authenticate this request");
    EXPECT_EQ(outcomes.list.at(1).error.code, -1012);
    EXPECT_TRUE(outcomes.list.at(1).error.description.contains("-1012"));
    EXPECT_EQ(stub.requestCount(), 2u);
}

TEST_F(SoapWire, AcceptedCredentialsAreAnsweredForThisCallOnly)
{
    stub.setHandler(HttpStub::basicAuth("doctor", "right", HttpStub::answer(200, documentAnswer(""))));
    auto service = locator();
    search(*service, "T");
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_TRUE(outcomes.list.at(0).resultAs<VDXDocumentTypeList>());
    EXPECT_EQ(outcomes.list.at(0).resultAs<VDXDocumentTypeList>()->count(), 2);
    // A plain fetch afterwards does not inherit the call's credential.
    Transfer t;
    QSignalSpy failed(&t, &Transfer::failed);
    t.get(stub.base() + "/lumora/RetrieveThumbnail?studyId=1");
    ASSERT_TRUE(failed.wait(kWait));
    // No Authorization header was sent, so the call's credential was not kept for the host.
    EXPECT_TRUE(stub.requests().back().authorization.empty());
}

TEST_F(SoapWire, CancelledCallDeliversNothing)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks its server thread until it is released, which holds the call open so that
    // it can be cancelled mid-flight.
    stub.setHandler([released](const httplib::Request &, httplib::Response &res) {
        released.wait();
        res.set_content(documentAnswer(""), "text/xml");
    });
    auto service = locator();
    QPointer<ServiceCall> call = search(*service, "T");
    // Destroying the service does not end the call, which outlives its client.
    service.reset();  // the client may go as soon as the call exists
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requestCount() == 1; }, kWait));
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->cancel());
    // The answer is released only after the cancel, so it reaches a call that has already been
    // cancelled.
    release.set_value();
    // Outcomes arrive through the call: once it is gone, none can come.
    EXPECT_TRUE(waitUntilGone(call));
    EXPECT_TRUE(outcomes.list.empty());
}

TEST_F(SoapWire, ReceiverGoneMeansCallGone)
{
    stub.setHandler(HttpStub::answer(200, documentAnswer("")));
    auto service = locator();
    auto owner = std::make_unique<QObject>();
    VDXPatientIdRecordLocatorType who;
    who.set_patient_id("T");
    // owner is the call's receiver. Deleting it deletes the call at once.
    QPointer<ServiceCall> call = service->retrieveDocumentSet(owner.get(), outcomes.action(), who, VDXDocumentSetFilterType());
    owner.reset();
    // Null straight away, without the event loop turning.
    EXPECT_TRUE(call.isNull());
    // A later call made the same way goes the whole way; the first delivered nothing by then.
    Outcomes later;
    service->retrieveDocumentSet(&receiver, later.action(), who, VDXDocumentSetFilterType());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !later.list.empty(); }, kWait));
    EXPECT_TRUE(later.list.at(0).isResult());
    // The first call's outcomes are still empty after the second call's whole round trip.
    EXPECT_TRUE(outcomes.list.empty());
}

TEST_F(SoapWire, LoggingShowsAddressSizesAndStatusButNoBodiesOrPassword)
{
    stub.setHandler(HttpStub::basicAuth("doctor", "s3cret-pw", HttpStub::answer(200, documentAnswer(""))));
    Log::Capture log;
    auto service = locator("doctor", "s3cret-pw");
    service->setLogging(true);
    search(*service, "MRN-4471");
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_TRUE(log.contains("Loading: " + stub.base() + "/lumora/webservices/RecordLocatorService"));
    EXPECT_TRUE(log.contains("Request retrieveDocumentSet: "));
    EXPECT_TRUE(log.contains("Answer: HTTP 200, "));
    // Request and answer bodies, the search text, answer contents, the password and the encoded
    // Basic value must all be missing from the log; only the address, sizes and status may appear.
    for (const QString &secret : {QString("<urn:RetrieveDocumentSetRequest>"), QString("RetrieveDocumentSetResponse"),
                                  QString("MRN-4471"), QString("P-17"), QString("Doe"), QString("CT Chest"), QString("s3cret-pw"),
                                  QString::fromLatin1(QByteArray("doctor:s3cret-pw").toBase64())})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

TEST_F(SoapWire, RetrieveDocumentReadsOneDocument)
{
    stub.setHandler(HttpStub::answer(200,
        "<Envelope><Body><retrieveDocumentResponse><DocumentType><document_title>CT</document_title>"
        "<document_id><document_id>D1</document_id></document_id></DocumentType></retrieveDocumentResponse></Body></Envelope>"));
    auto service = locator();
    // Unlike the search request, the request body built here carries no namespace prefix.
    service->retrieveDocument(&receiver, outcomes.action(), "D1");
    ASSERT_TRUE(waitForOutcomes(1));
    // This answer holds a single DocumentType, read as one object rather than a list.
    auto doc = outcomes.list.at(0).resultAs<VDXDocumentType>();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->document_title(), "CT");
    EXPECT_EQ(doc->document_id()->document_id(), "D1");
    const auto seen = stub.requests().at(0);
    EXPECT_EQ(seen.soapAction, "retrieveDocument");
    EXPECT_NE(seen.body.find("<soap:Body><retrieveDocument><document_id>D1</document_id></retrieveDocument></soap:Body>"),
              std::string::npos);
}

TEST_F(SoapWire, DemographicsLookupWithNoCriteriaSendsSixNils)
{
    stub.setHandler(HttpStub::answer(200,
        "<Envelope><Body><r><list><PatientRecordType><patient_name><family_name>Doe</family_name></patient_name>"
        "<patient_gender>F</patient_gender></PatientRecordType></list></r></Body></Envelope>"));
    // VDXServices builds each service's address from the base URL, and the demographics service
    // gets its own path.
    VDXServices services(stub.base());
    VDXPdqPixService *pdq = services.pdqPixService();
    EXPECT_EQ(pdq->serviceAddress(), stub.base() + "/vxs/webservices/PdqPixService");
    Log::Capture log;
    // Each of the six empty criteria is sent as an element with xsi:nil="true".
    pdq->lookupPatientDemographics(&receiver, outcomes.action(), {}, {}, {}, {}, {}, {});
    ASSERT_TRUE(waitForOutcomes(1));
    // Exactly one line of the captured log carries this request marker.
    EXPECT_EQ(log.count("REQUEST *****"), 1);
    const auto seen = stub.requests().at(0);
    EXPECT_EQ(seen.soapAction, "lookupPatientDemographics");
    const std::string expected = kEnvelopeStart
        + " xmlns:urn=\"urn:v1.types.soap.webservices.pdq.lumora\">"
          "<soap:Body><urn:PatientDemographicsRequest>"
          "<urn:patient_name_criteria xsi:nil=\"true\"/><urn:patient_id_criteria xsi:nil=\"true\"/>"
          "<urn:patient_ssn_criteria xsi:nil=\"true\"/><urn:patient_date_of_birth_criteria xsi:nil=\"true\"/>"
          "<urn:patient_age_criteria xsi:nil=\"true\"/><urn:patient_bed_id_criteria xsi:nil=\"true\"/>"
          "</urn:PatientDemographicsRequest></soap:Body></soap:Envelope>";
    EXPECT_EQ(seen.body, expected);
    // The answer wraps its list in elements named r and list, and the single PatientRecordType
    // under them is still read.
    auto records = outcomes.list.at(0).resultAs<VDXPatientRecordTypeList>();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->count(), 1);
    EXPECT_EQ(records->at(0)->patient_name()->family_name(), "Doe");
    EXPECT_EQ(records->at(0)->patient_gender(), "F");
}

TEST_F(SoapWire, GetTargetIdReturnsTheInnerText)
{
    stub.setHandler(HttpStub::answer(200,
        "<Envelope><Body><getTargetIdResponse><return>MRN-42</return></getTargetIdResponse></Body></Envelope>"));
    VDXServices services(stub.base());
    services.pdqPixService()->getTargetId(&receiver, outcomes.action(), "S1", "D1", "D2");
    ASSERT_TRUE(waitForOutcomes(1));
    // A scalar result arrives in value, not as an object.
    EXPECT_EQ(outcomes.list.at(0).value.toString(), "MRN-42");
    EXPECT_NE(stub.requests().at(0).body.find(
                  "<getTargetId><source_id>S1</source_id><source_domain_id>D1</source_domain_id>"
                  "<target_domain_id>D2</target_domain_id></getTargetId>"),
              std::string::npos);
}

TEST_F(SoapWire, ScalarResultTypes)
{
    // Each row gives the result type, the text placed in the answer, and the value expected back.
    struct Row {
        ResultType::Scalar type;
        const char *text;
        QVariant expected;
    } rows[] = {
        {ResultType::Scalar::Bool, "TRUE", true},
        {ResultType::Scalar::Bool, "yes", false},  // only "true" is true
        {ResultType::Scalar::Int, "42", 42},
        {ResultType::Scalar::Long, "8589934592", qlonglong(8589934592LL)},
        {ResultType::Scalar::Double, "2.5", 2.5},
        {ResultType::Scalar::Data, "aGk=", QByteArray("hi")},
        {ResultType::Scalar::Date, "2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {ResultType::Scalar::Text, "a&b", QString("a&b")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // Only the a&b row needs escaping. The stub sends a&amp;b, so the reader must decode it
        // back to a&b.
        stub.setHandler(HttpStub::answer(200, std::string("<E><Body><R><v>") + (std::string(r.text) == "a&b" ? "a&amp;b" : r.text)
                                                  + "</v></R></Body></E>"));
        outcomes.list.clear();
        auto service = locator();
        // A bare envelope for an operation called "op" with no parameters; the result type alone
        // decides how the returned text is converted.
        ServiceCall *call = service->makeCall(&receiver, outcomes.action(), "op", service->envelope("op", {}),
                                              ResultType::of(r.type));
        // makeCall does not send anything, so send is called separately.
        call->send();
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(outcomes.list.at(0).value, r.expected) << outcomes.list.at(0).value.toString().toStdString();
    }
}
