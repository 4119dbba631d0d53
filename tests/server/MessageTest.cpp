// Message types, envelope pieces, the element lookup rule and the endpoint table, without
// a network.
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "server/Demographics.h"
#include "server/Endpoints.h"
#include "server/RecordLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumora;

TEST(Messages, EmptyTextIsAnElementPairAndAbsentIsNothing)
{
    VDXPatientIdRecordLocatorType who;
    EXPECT_EQ(who.serialize("urn:patient_id"), "<urn:patient_id></urn:patient_id>");
    who.set_patient_id("T");
    // An empty but non-null string still writes an element pair, so unset and empty are kept
    // apart.
    who.set_domain_id(QStringLiteral(""));
    EXPECT_EQ(who.serialize("urn:patient_id"),
              "<urn:patient_id><urn:patient_id>T</urn:patient_id><urn:domain_id></urn:domain_id></urn:patient_id>");
    // A null QString unsets the field and drops it from the output, while domain_id stays.
    who.set_patient_id(QString());  // null clears
    EXPECT_EQ(who.serialize("x"), "<x><urn:domain_id></urn:domain_id></x>");
    // With no tag argument the wrapper is the type name PatientIdType.
    EXPECT_EQ(who.serialize(), "<PatientIdType><urn:domain_id></urn:domain_id></PatientIdType>");
}

TEST(Messages, FilterWritesOnlyWhatIsSetInFieldOrder)
{
    VDXDocumentSetFilterType filter;
    filter.set_document_type("ImageStudyManifest");
    EXPECT_EQ(filter.serialize("urn:filter"),
              "<urn:filter><urn:document_type>ImageStudyManifest</urn:document_type></urn:filter>");

    filter.set_bodypart("CHEST");
    filter.set_clinical_date_criteria("20240101-*");
    filter.set_modalities("CT,MR");
    // Fields come out in the type's own order (clinical date, modalities, bodypart, document
    // type), not in the order their setters ran.
    EXPECT_EQ(filter.serialize("f"),
              "<f><urn:clinical_date_criteria>20240101-*</urn:clinical_date_criteria><urn:modalities>CT,MR</urn:modalities>"
              "<urn:bodypart>CHEST</urn:bodypart><urn:document_type>ImageStudyManifest</urn:document_type></f>");

    auto facility = std::make_shared<VDXFacilityFilterType>();
    facility->set_facility_id("F1");
    // facility_filters() hands back a list held by the filter; after an append the list element is
    // written with each entry wrapped in its type name.
    filter.facility_filters()->append(facility);
    EXPECT_TRUE(filter.serialize("f").endsWith(
        "<urn:facility_filters><FacilityFilterType><urn:facility_id>F1</urn:facility_id></FacilityFilterType>"
        "</urn:facility_filters></f>"));
}

TEST(Messages, DocumentTypeAlwaysWritesItsSizeAndItsNestedIds)
{
    VDXDocumentType doc;
    // Even an empty document writes both nested id elements and a document_size of 0; the size is
    // also written when negative.
    EXPECT_EQ(doc.serialize(),
              "<DocumentType><patient_id></patient_id><document_id></document_id><document_size>0</document_size></DocumentType>");
    doc.set_document_size(-7);
    doc.document_id()->set_document_id("1.2");
    EXPECT_EQ(doc.serialize(),
              "<DocumentType><patient_id></patient_id><document_id><document_id>1.2</document_id></document_id>"
              "<document_size>-7</document_size></DocumentType>");
}

TEST(Messages, TextIsEscapedExactlyOnce)
{
    VDXDocumentType doc;
    // The input already holds "&amp;", which must become "&amp;amp;": text that looks escaped is
    // escaped again, not passed through.
    doc.set_document_title("a&b<c>d\"e&amp;");
    EXPECT_TRUE(doc.serialize().contains("<document_title>a&amp;b&lt;c&gt;d&quot;e&amp;amp;</document_title>"));
    // Apostrophes are left as they are.
    EXPECT_EQ(xmlEscape("plain 'text'"), "plain 'text'");
}

TEST(Messages, EqualityAndHashFollowTheWrittenText)
{
    VDXDocumentType a, b;
    a.set_document_title("X");
    b.set_document_title("X");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    // An empty title differs from "X" in both equality and hash, because each follows the
    // serialized text.
    b.set_document_title(QStringLiteral(""));
    EXPECT_FALSE(a == b);
    EXPECT_NE(a.hash(), b.hash());
}

TEST(Messages, KnownPatientIdsOnlyWhenNotEmpty)
{
    VDXPatientRecordType record;
    record.patient_name()->set_family_name("Doe");
    // With no ids the known_patient_ids element is left out entirely; one id brings it in, with
    // each id wrapped as PatientIdType.
    EXPECT_EQ(record.serialize(),
              "<PatientRecordType><patient_name><family_name>Doe</family_name></patient_name></PatientRecordType>");
    auto id = std::make_shared<VDXPatientIdType>();
    id->set_patient_id("P1");
    record.known_patient_ids()->append(id);
    EXPECT_TRUE(record.serialize().endsWith(
        "<known_patient_ids><PatientIdType><patient_id>P1</patient_id></PatientIdType></known_patient_ids></PatientRecordType>"));
}

TEST(Messages, SortByLastName)
{
    VDXPatientRecordType a, b;
    a.patient_name()->set_family_name("Adams");
    b.patient_name()->set_family_name("Baker");
    // sortByLastName compares family names, negative when the receiver comes first and zero
    // against itself.
    EXPECT_LT(a.sortByLastName(b), 0);
    EXPECT_GT(b.sortByLastName(a), 0);
    EXPECT_EQ(a.sortByLastName(a), 0);
}

TEST(Envelope, HeaderEntriesOfEveryKind)
{
    // One header of each kind: plain text is escaped, NilValue becomes a self-closing xsi:nil
    // element, HeaderLiteral is inserted unchanged, and in a HeaderMap an "@" key becomes an
    // attribute while other keys become escaped child elements.
    const std::vector<std::pair<QString, HeaderValue>> headers = {
        {"Plain", QStringLiteral("a<b")},
        {"Nothing", NilValue{}},
        {"Raw", HeaderLiteral{"<Raw attr=\"1\">kept & unchanged</Raw>"}},
        {"Security", HeaderMap{{"@mustUnderstand", "1"}, {"Token", "x&y"}}},
    };
    // With no parameters the body is an empty element pair named after the method.
    const QString e = ServiceClient::envelope("m", "urn:test", {}, headers);
    EXPECT_TRUE(e.contains("<soap:Header><Plain>a&lt;b</Plain><Nothing xsi:nil=\"true\"/>"
                           "<Raw attr=\"1\">kept & unchanged</Raw>"
                           "<Security mustUnderstand=\"1\"><Token>x&amp;y</Token></Security></soap:Header>"))
        << e.toStdString();
    EXPECT_TRUE(e.endsWith("<soap:Body><m></m></soap:Body></soap:Envelope>"));
}

TEST(Envelope, ParametersOfEveryKind)
{
    VDXPersonNameType name;
    name.set_given_name("Jo");
    // One parameter of each kind: nil gives a self-closing xsi:nil element, text is escaped, a
    // QDateTime is written ISO style with three-digit milliseconds (9 ms as ".009"), a QByteArray
    // as base64 ("hi" as "aGk="), and a message as its serialized fields inside the given element
    // name.
    const QString e = ServiceClient::envelope(
        "urn:Op", "urn:test",
        {CallParameter::nil("urn:a"), CallParameter::text("b", "x\"y"),
         {"c", QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7, 9))}, {"d", QByteArray("hi")},
         CallParameter::message("urn:e", name)},
        {});
    EXPECT_TRUE(e.endsWith("<soap:Body><urn:Op><urn:a xsi:nil=\"true\"/><b>x&quot;y</b><c>2024-02-29T13:05:07.009</c>"
                           "<d>aGk=</d><urn:e><given_name>Jo</given_name></urn:e></urn:Op></soap:Body></soap:Envelope>"))
        << e.toStdString();
}

TEST(Dates, ReadingFillsMissingParts)
{
    // A missing time reads as midnight and missing milliseconds as zero; empty text gives a null
    // QDateTime.
    struct Row {
        const char *text;
        QDateTime expected;
    } rows[] = {
        {"2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"2024-03-05T10:11:12", QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12))},
        {"2024-03-05T10:11:12.345", QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12, 345))},
        {"", QDateTime()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parseServiceDate(QString::fromLatin1(r.text)), r.expected);
    }
}

namespace {
// A parse failure is recorded as a test failure, and a default XmlNode is returned so the row's
// lookup still runs.
XmlNode parsed(const char *xml)
{
    auto root = XmlNode::parse(QByteArray(xml));
    EXPECT_TRUE(root.has_value()) << xml;
    return root.value_or(XmlNode{});
}
}

TEST(LookupRule, AttributeThenDirectChildThenDepthFirst)
{
    struct Row {
        const char *xml;
        const char *name;
        std::optional<QString> value;
    } rows[] = {
        {"<e id=\"attr\"><id>child</id></e>", "id", QString("attr")},                        // attribute first
        {"<e><deep><id>deep</id></deep><id>direct</id></e>", "id", QString("direct")},       // direct child before deeper
        {"<e><a><b><id>first</id></b></a><c><id>second</id></c></e>", "id", QString("first")},  // depth first, in order
        {"<e><a x=\"1\"/><b id=\"inner-attr\"/></e>", "id", QString("inner-attr")},          // same rule in the children
        {"<p:e xmlns:p=\"urn:p\"><p:id>v</p:id></p:e>", "id", QString("v")},                 // prefixes ignored
        {"<e><id>v</id></e>", "urn:id", std::nullopt},                                        // a prefixed name never matches
        {"<e><id></id></e>", "id", std::nullopt},                                             // empty element: no value
        {"<e><other>v</other></e>", "id", std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.xml);
        // value() gives nullopt both when nothing matches and when the match is an empty element.
        EXPECT_EQ(parsed(r.xml).value(QString::fromLatin1(r.name)), r.value);
    }
}

// The tree as text: an element as name[attributes](children), a text node quoted, any
// other node as #.
QString shape(const XmlNode &node)
{
    // Text goes in single quotes, so adjacent text nodes stay visibly separate, e.g.
    // 'one''<two>''three'.
    if (node.type == XmlNode::Type::Text)
        return "'" + node.data + "'";
    // Comments and processing instructions both print as "#".
    if (!node.isElement())
        return "#";
    QString out = node.name;
    // Brackets appear only when there are attributes, so a bare element prints as "b()".
    if (!node.attributes.empty()) {
        QStringList pairs;
        for (const auto &[name, value] : node.attributes)
            pairs << name + "=" + value;
        out += "[" + pairs.join(',') + "]";
    }
    QString children;
    for (const XmlNode &c : node.children)
        children += shape(c);
    return out + "(" + children + ")";
}

TEST(LookupRule, ParsedTreeKeepsTextCommentsAndAttributesAsWritten)
{
    const struct {
        const char *xml;
        const char *shape;
    } rows[] = {
        {"<a>x &amp; y&#33;<b/>z</a>", "a('x & y!'b()'z')"},                        // references join their text
        {"<a>one<![CDATA[<two>]]>three</a>", "a('one''<two>''three')"},             // a CDATA section is a node of its own
        {"<a>p<!-- note -->q<?pi data?></a>", "a('p'#'q'#)"},                        // comments and instructions
        {"<s:a xmlns:s=\"urn:x\" s:k=\"1 &amp; 2\" j=\"&#65;&lt;\"><s:b>t</s:b></s:a>", "a[k=1 & 2,j=A<](b('t'))"},
        {"<a>\n  <b>1</b>\n  <b>2</b>\n</a>", "a('\n  'b('1')'\n  'b('2')'\n')"},  // indentation kept
        {"<!-- before --><a/><!-- after -->", "a()"},                                 // only the root element
    };
    // The fourth row shows prefixes stripped from element and attribute names, the xmlns
    // declaration not listed as an attribute, and references such as &#65; resolved inside
    // attribute values.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.xml);
        QString error;
        const auto root = XmlNode::parse(row.xml, &error);
        ASSERT_TRUE(root.has_value()) << error.toStdString();
        EXPECT_EQ(shape(*root), QString::fromUtf8(row.shape));
    }
}

TEST(LookupRule, ParseRejectsWhatIsNotXml)
{
    // Empty, whitespace only, a mismatched closing tag and bare text must each fail with a
    // message.
    for (const char *bad : {"", "   ", "<a><b></a>", "text"}) {
        QString error;
        EXPECT_FALSE(XmlNode::parse(QByteArray(bad), &error).has_value()) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(LookupRule, ExternalEntitiesAreNotLoaded)
{
    QFile secret(QDir::temp().filePath("lumora-secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
    secret.close();
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file://"
        + QFileInfo(secret).absoluteFilePath().toUtf8() + "\">]><e><v>&x;</v></e>";
    auto root = XmlNode::parse(xml);
    // The parser may refuse the document or leave the entity unexpanded; in either case the file's
    // contents must not appear in the text.
    if (root) {
        EXPECT_FALSE(root->text().contains("TOPSECRET"));
    }
    secret.remove();
}

// ---- Endpoint table ----

// Nesting costs the parser, the tree and every search of it a stack frame per level: deep
// input is refused with a reason, never a crash, whether it is well formed or not.
TEST(LookupRule, DeeplyNestedXmlIsRefusedWithoutExhaustingTheStack)
{
    struct Row {
        int depth;
        bool closed;
        bool parses;
    } rows[] = {
        {100, true, true},
        {254, true, true},   // with "id" and its text: 256 levels
        {255, true, false},
        {1000, true, false},
        {100000, true, false},
        {100000, false, false},
        {1000000, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.depth);
        // The input is depth copies of "<a>", then an "<id>7</id>" leaf, then either the matching
        // closing tags or none. Without them the input is also not well formed and must still be
        // refused with a message.
        const QByteArray xml = QByteArray("<a>").repeated(row.depth) + "<id>7</id>"
            + (row.closed ? QByteArray("</a>").repeated(row.depth) : QByteArray());
        QString error;
        const auto root = XmlNode::parse(xml, &error);
        EXPECT_EQ(root.has_value(), row.parses) << error.toStdString();
        // When the document parses, value("id") has to reach the leaf through the full depth of
        // the tree.
        if (root)
            EXPECT_EQ(root->value("id"), QString("7"));
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Endpoints, ShippedTableHasTheNineKeysInTheirForms)
{
    // The shipped table is loaded from the resource folder by its file name and must hold nine
    // entries.
    const auto table = PropertyList::load(Paths::resource(Endpoints::fileName()));
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size(), 9);
    // Each of these seven values must start with '/', so it appends directly to a server base URL.
    for (const QString &key : {Endpoints::RecordLocatorWebService, Endpoints::RetrieveThumbnail,
                               Endpoints::RetrieveSeriesThumbnail, Endpoints::RetrieveDocument, Endpoints::RetrieveReport,
                               Endpoints::RetrieveImage, Endpoints::VerifyCredentials}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(Endpoints::value(key).startsWith('/'));
    }
    EXPECT_TRUE(Endpoints::value(Endpoints::RetrieveImage).contains('?'));  // ends inside a query string
    EXPECT_TRUE(Endpoints::demoPatientsURL().startsWith("http://127.0.0.1:8042/"));
    EXPECT_TRUE(Endpoints::requestDemoURL().startsWith("http://127.0.0.1:8042/"));
}

TEST(Endpoints, UrlsJoinTheTableValueAndTheEncodedIdentifier)
{
    // imageURL joins the server, the table value, the encoded id and a fixed query suffix, e.g. id
    // "1.2.3" with instance 17.
    const QString server = "https://host:8443/base";  // port and base path stay
    const QString image = Endpoints::value(Endpoints::RetrieveImage);
    EXPECT_EQ(Endpoints::imageURL(server, "1.2.3", 17),
              server + image + "1.2.3&instanceNumber=17&imagequality=100&contentType=application/dicom");
    EXPECT_EQ(Endpoints::reportURL(server, "9.8"), server + Endpoints::value(Endpoints::RetrieveReport) + "9.8");
    // A space in the identifier is written as %20.
    EXPECT_EQ(Endpoints::thumbnailURL(server, "a b"), server + Endpoints::value(Endpoints::RetrieveThumbnail) + "a%20b");
    EXPECT_EQ(Endpoints::seriesThumbnailURL(server, "s"), server + Endpoints::value(Endpoints::RetrieveSeriesThumbnail) + "s");
    EXPECT_EQ(Endpoints::documentURL(server, "d"), server + Endpoints::value(Endpoints::RetrieveDocument) + "d");
    EXPECT_EQ(Endpoints::serviceAddress(server), server + Endpoints::value(Endpoints::RecordLocatorWebService));
    // verifyCredentialsURL takes the scheme and the host with its path separately, joins them,
    // then appends the table value and the version.
    EXPECT_EQ(Endpoints::verifyCredentialsURL("http://", "host:80/x", "1.0.0"),
              "http://host:80/x" + Endpoints::value(Endpoints::VerifyCredentials) + "1.0.0");
}

TEST(Endpoints, IdentifiersCannotEndTheirValueOrAddParameters)
{
    // Unreserved characters stay, while &, =, #, +, /, % and ? are percent-encoded, so an id
    // cannot end its query value, add parameters, start a fragment or change the path. Non-ASCII
    // text is encoded as its UTF-8 bytes.
    const struct { const char *id, *encoded; } cases[] = {
        {"1.2.840.10008", "1.2.840.10008"},   // unreserved characters stay
        {"a&instanceNumber=9", "a%26instanceNumber%3D9"},
        {"x#frag", "x%23frag"},
        {"p+q", "p%2Bq"},
        {"two words", "two%20words"},
        {"../a/b", "..%2Fa%2Fb"},
        {"%41?", "%2541%3F"},
        {"\u00e9", "%C3%A9"},
    };
    const QString server = "http://h";
    const QString image = Endpoints::value(Endpoints::RetrieveImage);
    for (const auto &c : cases) {
        const QString id = QString::fromUtf8(c.id);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Endpoints::withIdentifier("base=", id), QString("base=") + c.encoded);
        EXPECT_EQ(Endpoints::imageURL(server, id, 3),
                  server + image + c.encoded + "&instanceNumber=3&imagequality=100&contentType=application/dicom");
        // Parsed strictly, the document URL must have no fragment and exactly one query item whose
        // fully decoded value is the original id.
        const QUrl url(Endpoints::documentURL(server, id), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid());
        EXPECT_FALSE(url.hasFragment());
        const QUrlQuery query(url);
        ASSERT_EQ(query.queryItems().size(), 1);
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).front().second, id);
    }
    // The version is encoded the same way, so its space and ampersand cannot add a parameter.
    EXPECT_EQ(Endpoints::verifyCredentialsURL("http://", "h", "1.0 beta&x"),
              "http://h" + Endpoints::value(Endpoints::VerifyCredentials) + "1.0%20beta%26x");
}

TEST(Endpoints, TableIsReadAgainAfterReplacement)
{
    QTemporaryDir dir;
    // LUMORA_RESOURCES points resource lookup at the temporary folder, so the table saved there is
    // the one Endpoints reads.
    qputenv("LUMORA_RESOURCES", dir.path().toUtf8());
    const QString file = dir.filePath(Endpoints::fileName());
    ASSERT_TRUE(PropertyList::save(file, {{"RetrieveImage", "/one?s="}}));
    EXPECT_EQ(Endpoints::imageURL("http://h", "7", 1), "http://h/one?s=7&instanceNumber=1&imagequality=100&contentType=application/dicom");
    ASSERT_TRUE(PropertyList::save(file, {{"RetrieveImage", "/two?series="}, {"RetrieveReport", "/r/"}}));
    // After the file is saved again, the next call must use "/two?series=", so the table cannot be
    // kept from the first read.
    EXPECT_EQ(Endpoints::imageURL("http://h", "7", 2), "http://h/two?series=7&instanceNumber=2&imagequality=100&contentType=application/dicom");
    EXPECT_EQ(Endpoints::reportURL("http://h", "7"), "http://h/r/7");
    // A missing key reads as empty: the URL is built without it.
    EXPECT_EQ(Endpoints::thumbnailURL("http://h", "7"), "http://h7");
}
