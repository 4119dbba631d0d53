/*
 * Turns record-locator SOAP requests into a SoapRequest and builds the answer envelopes, faults
 * and study manifests as UTF-8 XML. A request body goes through parseTree, which builds a small
 * element tree, and then parseSoapRequest checks the envelope and takes the operation from the
 * first child of Body. Answers are put together as strings. documentTypeElement describes one
 * library hit, a study or a document, and documentSetResponse and documentResponse wrap such
 * elements in an envelope. studyManifest writes the study XML, and documentTypeElement reports
 * that XML's byte size. element and attribute escape their text through xmlEscaped, while
 * already-built XML is inserted as it is.
 */
#include "SoapMessages.h"

#include <QXmlStreamReader>
#include <memory>
#include <vector>

namespace lumora::recordserver {

namespace {

// Compared exactly against the root element's namespace, so only SOAP 1.1 envelopes are accepted.
const char *const kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// Bound to the ns2 prefix when the request's operation element carried no namespace.
const char *const kDefaultNamespace = "urn:v1.types.soap.webservices.recordlocator.lumora";
// Who the records come from, when the headers do not say.
const char *const kFacility = "Lumora Record Server";
const char *const kDomain = "lumora.recordserver";

// Each parent owns its children through unique_ptr, so releasing the root frees the whole tree.
struct Node {
    QString name;       // local name
    QString namespaceUri;
    QString text;
    std::vector<std::unique_ptr<Node>> children;

    // Returns the first child whose local name matches, ignoring case and namespace. Returns
    // nullptr when there is none.
    const Node *child(QStringView local) const
    {
        for (const auto &c : children)
            if (c->name.compare(local, Qt::CaseInsensitive) == 0)
                return c.get();
        return nullptr;
    }
    // Own text, or for a wrapper element the text of its child of the same name.
    QString value() const
    {
        if (const Node *inner = child(name))
            return inner->value();
        return text.trimmed();
    }
};

// The stack holds raw pointers to the open elements, while the tree owns them. Text is appended to
// the innermost open element, so text split around child elements is joined. Whitespace is kept
// here and trimmed by readers.
std::unique_ptr<Node> parseTree(const QByteArray &body, QString *error)
{
    QXmlStreamReader xml(body);
    std::unique_ptr<Node> root;
    std::vector<Node *> stack;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            auto node = std::make_unique<Node>();
            node->name = xml.name().toString();
            node->namespaceUri = xml.namespaceUri().toString();
            Node *raw = node.get();
            if (stack.empty())
                root = std::move(node);
            else
                stack.back()->children.push_back(std::move(node));
            stack.push_back(raw);
        } else if (xml.isEndElement()) {
            stack.pop_back();
        } else if (xml.isCharacters() && !stack.empty()) {
            stack.back()->text += xml.text();
        }
    }
    // After a reader error, atEnd() ends the loop. The partly built tree is dropped along with it.
    if (xml.hasError()) {
        *error = QStringLiteral("malformed XML at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return nullptr;
    }
    // This covers a body that produced no element at all without the reader reporting an error.
    if (!root) {
        *error = QStringLiteral("empty request");
        return nullptr;
    }
    return root;
}

// Only the text is escaped; the name is inserted raw, so callers pass literals.
QString element(const char *name, const QString &text)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), xmlEscaped(text));
}

// The body is pre-built XML and goes in unescaped. The multi-argument arg() substitutes in one
// pass, so a "%1" inside escaped text is not replaced again.
QString envelope(const QString &namespaceUri, const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<soap:Envelope xmlns:soap=\"%1\" xmlns:ns2=\"%2\"><soap:Body>%3</soap:Body></soap:Envelope>")
        .arg(QLatin1String(kSoapNamespace),
             xmlEscaped(namespaceUri.isEmpty() ? QLatin1String(kDefaultNamespace) : namespaceUri), body);
}

// The leading space lets calls be chained directly after a tag name.
QString attribute(const char *name, const QString &value)
{
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), xmlEscaped(value));
}

}

// The apostrophe is left as is. That suffices because attribute values here are always in double
// quotes.
QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Turns "YYYYMMDD" into "YYYY-MM-DD". Any other length, including empty, comes back unchanged, and
// the characters are not checked to be digits.
QString dashedDate(const QString &date)
{
    if (date.size() != 8)
        return date;
    return date.left(4) + QLatin1Char('-') + date.mid(4, 2) + QLatin1Char('-') + date.mid(6, 2);
}

// On failure, `error` is set, but `request` may already hold the namespace and operation.
bool parseSoapRequest(const QByteArray &body, SoapRequest *request, QString *error)
{
    const auto root = parseTree(body, error);
    if (!root)
        return false;
    // The name and namespace comparison is case-sensitive, unlike the case-insensitive child
    // lookups below.
    if (root->name != QLatin1String("Envelope") || root->namespaceUri != QLatin1String(kSoapNamespace)) {
        *error = QStringLiteral("not a SOAP 1.1 envelope");
        return false;
    }
    const Node *soapBody = root->child(u"Body");
    if (!soapBody || soapBody->children.empty()) {
        *error = QStringLiteral("the envelope has no operation in its Body");
        return false;
    }
    // Only the first element in Body is treated as the operation; any later siblings are ignored.
    const Node *method = soapBody->children.front().get();
    request->namespaceUri = method->namespaceUri;
    if (method->name.compare(QLatin1String("RetrieveDocumentSetRequest"), Qt::CaseInsensitive) == 0
        || method->name.compare(QLatin1String("retrieveDocumentSet"), Qt::CaseInsensitive) == 0) {
        request->operation = SoapRequest::Operation::RetrieveDocumentSet;
        const Node *patient = method->child(u"patient_id");
        if (!patient) {
            *error = QStringLiteral("retrieveDocumentSet needs a patient_id");
            return false;
        }
        // Reset so that filter values from an earlier use of the same request object do not carry
        // over.
        request->criteria = SearchCriteria{};
        request->criteria.patientId = patient->value();
        if (const Node *filter = method->child(u"filter")) {
            // Filter fields read only their own trimmed text, not value(). A wrapped filter value
            // therefore reads as empty.
            const auto text = [&](QStringView name) {
                const Node *n = filter->child(name);
                return n ? n->text.trimmed() : QString();
            };
            request->criteria.clinicalDate = text(u"clinical_date_criteria");
            request->criteria.modalities = text(u"modalities");
            request->criteria.bodyPart = text(u"bodypart");
            request->criteria.documentType = text(u"document_type");
        }
        return true;
    }
    if (method->name.compare(QLatin1String("retrieveDocument"), Qt::CaseInsensitive) == 0
        || method->name.compare(QLatin1String("RetrieveDocumentRequest"), Qt::CaseInsensitive) == 0) {
        request->operation = SoapRequest::Operation::RetrieveDocument;
        const Node *id = method->child(u"document_id");
        // A missing element and an empty one are both rejected by the check below.
        request->documentId = id ? id->value() : QString();
        if (request->documentId.isEmpty()) {
            *error = QStringLiteral("retrieveDocument needs a document_id");
            return false;
        }
        return true;
    }
    *error = QStringLiteral("unknown operation \"%1\"").arg(method->name);
    return false;
}

// Uses the study when the hit has one, otherwise the document. An unknown patient yields empty
// patient fields through the default-constructed entry.
QByteArray documentTypeElement(const RecordLibrary &library, const RecordLibrary::Hit &hit)
{
    const QString patientId = hit.study ? hit.study->patientId : hit.document->patientId;
    const PatientEntry *patient = library.patient(patientId);
    const PatientEntry none;
    const PatientEntry &p = patient ? *patient : none;
    // A study's facility is its institution, or none: the server is no facility.
    const QString facility = hit.study ? hit.study->institution : QLatin1String(kFacility);

    QString out = QStringLiteral("<DocumentType>");
    // The outer element wraps a same-named inner one, the shape that Node::value() unwraps when
    // the server reads such messages.
    out += QStringLiteral("<patient_id>") + element("patient_id", patientId) + element("origination_id", QLatin1String(kFacility))
        + element("domain_id", QLatin1String(kDomain)) + QStringLiteral("</patient_id>");
    const QString id = hit.study ? hit.study->uid : hit.document->id;
    out += QStringLiteral("<document_id>") + element("document_id", id) + element("origination_id", facility)
        + element("domain_id", QLatin1String(kDomain)) + QStringLiteral("</document_id>");
    if (hit.study) {
        const StudyEntry &s = *hit.study;
        // The manifest is built here only to report its UTF-8 byte size, which matches what the
        // document endpoint serves from studyManifest.
        const QByteArray manifest = studyManifest(library, s);
        const QStringList modalities = s.modalities();
        // For modalities CT and MR with 3 series, the description reads "CT/MR - 3 series". Dates
        // stay undashed here, unlike in the manifest.
        out += element("clinical_date", s.date) + element("created_date", s.date)
            + element("document_type", QStringLiteral("ImageStudyManifest"))
            + element("document_mime_type", QStringLiteral("text/xml"))
            + element("document_size", QString::number(manifest.size()))
            + element("document_title", s.description.isEmpty() ? QStringLiteral("Imaging study") : s.description)
            + element("document_description", QStringLiteral("%1 - %2 series").arg(modalities.join(QLatin1Char('/'))).arg(s.series.size()));
    } else {
        const DocumentEntry &d = *hit.document;
        out += element("clinical_date", d.date) + element("created_date", d.date)
            + element("document_type", d.mimeType) + element("document_mime_type", d.mimeType)
            + element("document_size", QString::number(d.size)) + element("document_title", d.title)
            + element("document_description", QStringLiteral("Clinical document"));
    }
    // patient_ssn is always sent empty. A document hit reports 0 series and 0 instances.
    out += element("patient_ssn", QString()) + element("patient_sex", p.sex) + element("patient_dob", p.birthDate)
        + element("patient_first_name", p.givenName()) + element("patient_last_name", p.familyName())
        + element("patient_middle_name", p.middleName())
        + element("number_image_series", QString::number(hit.study ? hit.study->series.size() : 0))
        + element("number_image_instances", QString::number(hit.study ? hit.study->instanceCount() : 0));
    out += QStringLiteral("</DocumentType>");
    return out.toUtf8();
}

// Hits appear in list order; an empty list gives an empty DocumentSet.
QByteArray documentSetResponse(const RecordLibrary &library, const QList<RecordLibrary::Hit> &hits, const QString &namespaceUri)
{
    QString items;
    for (const auto &hit : hits)
        items += QString::fromUtf8(documentTypeElement(library, hit));
    return envelope(namespaceUri, QStringLiteral("<ns2:RetrieveDocumentSetResponse><DocumentSet>%1</DocumentSet>"
                                                 "</ns2:RetrieveDocumentSetResponse>").arg(items))
        .toUtf8();
}

QByteArray documentResponse(const RecordLibrary &library, const RecordLibrary::Hit &hit, const QString &namespaceUri)
{
    return envelope(namespaceUri, QStringLiteral("<ns2:retrieveDocumentResponse>%1</ns2:retrieveDocumentResponse>")
                                      .arg(QString::fromUtf8(documentTypeElement(library, hit))))
        .toUtf8();
}

// The code gets the soap: prefix, so "Client" becomes soap:Client. The detail element is omitted
// when detail is empty, and no ns2 namespace is declared.
QByteArray soapFault(const QString &code, const QString &message, const QString &detail)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<soap:Envelope xmlns:soap=\"%1\"><soap:Body><soap:Fault>"
                          "<faultcode>soap:%2</faultcode><faultstring>%3</faultstring>%4"
                          "</soap:Fault></soap:Body></soap:Envelope>")
        .arg(QLatin1String(kSoapNamespace), xmlEscaped(code), xmlEscaped(message),
             detail.isEmpty() ? QString() : element("detail", detail))
        .toUtf8();
}

// PatientTrait is left out when the library does not know the patient. Modalities are joined with
// a backslash in the attribute but with "/" in the Document description.
QByteArray studyManifest(const RecordLibrary &library, const StudyEntry &study)
{
    const PatientEntry *patient = library.patient(study.patientId);
    const QString &facility = study.institution;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ImageStudyManifest>\n");
    if (patient)
        xml += QStringLiteral("  <PatientTrait") + attribute("PatientId", patient->id) + attribute("Sex", patient->sex)
            + attribute("DateOfBirth", dashedDate(patient->birthDate)) + attribute("Name", patient->name)
            + attribute("OriginationId", QLatin1String(kFacility)) + QStringLiteral("/>\n");
    xml += QStringLiteral("  <Study") + attribute("InstanceUid", study.uid)
        + attribute("ModalitiesInStudy", study.modalities().join(QLatin1Char('\\')))
        + attribute("StudyDate", dashedDate(study.date)) + attribute("OriginationId", facility)
        + attribute("NumberStudyRelatedSeries", QString::number(study.series.size()))
        + attribute("NumberStudyRelatedInstances", QString::number(study.instanceCount()))
        + attribute("Description", study.description) + QStringLiteral(">\n");
    xml += QStringLiteral("    <Document") + attribute("Title", study.description)
        + attribute("Description", QStringLiteral("%1 - %2 series").arg(study.modalities().join(QLatin1Char('/'))).arg(study.series.size()))
        + QStringLiteral("/>\n");
    // One Series element is written per entry, in the study's stored order.
    for (const SeriesEntry &s : study.series)
        xml += QStringLiteral("    <Series") + attribute("InstanceUid", s.uid) + attribute("SeriesNumber", QString::number(s.number))
            + attribute("Description", s.description) + attribute("BodyPartExamined", s.bodyPart)
            + attribute("Modality", s.modality) + attribute("NumberSeriesRelatedInstances", QString::number(s.instanceCount()))
            + QStringLiteral("/>\n");
    xml += QStringLiteral("  </Study>\n</ImageStudyManifest>\n");
    return xml.toUtf8();
}

}
