/*
 * Binds the record locator message types to their field tables and builds the service's SOAP
 * calls. Each table lists one type's fields in wire order, and the static_asserts tie each table's
 * length to that type's Field enum. The service constructor fills in the default address,
 * namespace and two header entries; each request method wraps its parameters in an envelope, makes
 * a call typed with the expected result, sends it and hands it back.
 */
#include "server/RecordLocator.h"

#include "platform/Deployment.h"

namespace lumora {

namespace {

using K = FieldDef::Kind;

// An entry giving only a name takes FieldDef's default Text kind and a null make; the request
// tables carry the "urn:" prefix in their element names.
const FieldDef kPatientIdRecordLocator[] = {
    {"urn:patient_id"}, {"urn:origination_id"}, {"urn:domain_id"},
};

const FieldDef kFacilityFilter[] = {
    {"urn:facility_id"}, {"urn:facility_domain"}, {"urn:filter_type"},
};

// facility_filters is a List with a make function, so every new filter owns an empty facility
// list, left unwritten until an item is appended.
const FieldDef kDocumentSetFilter[] = {
    {"urn:document_origination_id"}, {"urn:document_domain_id"}, {"urn:clinical_date_criteria"},
    {"urn:modalities"}, {"urn:bodypart"}, {"urn:created_date_criteria"}, {"urn:document_type"},
    {"urn:document_mime_type"}, {"urn:facility_filters", K::List, &makeMessage<VDXFacilityFilterTypeList>},
};

const FieldDef kPatientId[] = {
    {"patient_id"}, {"origination_id"}, {"domain_id"},
};

const FieldDef kDocumentId[] = {
    {"document_id"}, {"origination_id"}, {"domain_id"},
};

// Only document_size is an Int32; the image series and instance counts stay text.
const FieldDef kDocument[] = {
    {"patient_id", K::Message, &makeMessage<VDXPatientIdType>},
    {"document_id", K::Message, &makeMessage<VDXDocumentIdType>},
    {"clinical_date"}, {"created_date"}, {"document_type"}, {"document_mime_type"},
    {"document_size", K::Int32},
    {"document_title"}, {"document_description"}, {"patient_ssn"}, {"patient_sex"}, {"patient_dob"},
    {"patient_first_name"}, {"patient_last_name"}, {"patient_middle_name"},
    {"number_image_series"}, {"number_image_instances"},
};

// Only the counts are checked: a field added on one side fails to compile, but entries must still
// be kept in enum order by hand.
static_assert(std::size(kPatientIdRecordLocator) == VDXPatientIdRecordLocatorType::FieldCount);
static_assert(std::size(kFacilityFilter) == VDXFacilityFilterType::FieldCount);
static_assert(std::size(kDocumentSetFilter) == VDXDocumentSetFilterType::FieldCount);
static_assert(std::size(kPatientId) == VDXPatientIdType::FieldCount);
static_assert(std::size(kDocumentId) == VDXDocumentIdType::FieldCount);
static_assert(std::size(kDocument) == VDXDocumentType::FieldCount);

}

// FieldMessage keeps a span over the table, so the table must outlive every object;
// namespace-scope arrays have static storage.
VDXPatientIdRecordLocatorType::VDXPatientIdRecordLocatorType() : FieldMessage(kPatientIdRecordLocator) {}
VDXFacilityFilterType::VDXFacilityFilterType() : FieldMessage(kFacilityFilter) {}
VDXDocumentSetFilterType::VDXDocumentSetFilterType() : FieldMessage(kDocumentSetFilter) {}
VDXPatientIdType::VDXPatientIdType() : FieldMessage(kPatientId) {}
VDXDocumentIdType::VDXDocumentIdType() : FieldMessage(kDocumentId) {}
VDXDocumentType::VDXDocumentType() : FieldMessage(kDocument) {}

VDXRecordLocatorService::VDXRecordLocatorService()
    : ServiceClient(QStringLiteral("http://localhost/vxs/webservices/RecordLocatorService"), defaultNamespace())
{
    setHeader(QStringLiteral("X-CUSTOM-CLIENTOID"), QStringLiteral("1.2.840.277.8"));
    setHeader(QStringLiteral("X-CUSTOM-CLIENTTYPE"), QStringLiteral("RecordLocator.VantiroIpad"));
}

QString VDXRecordLocatorService::defaultNamespace()
{
    return QStringLiteral("urn:v1.types.soap.webservices.recordlocator.") + Deployment::value("LUMORA_RECORDLOCATOR_NS_SUFFIX");
}

std::unique_ptr<VDXRecordLocatorService> VDXRecordLocatorService::service()
{
    return std::make_unique<VDXRecordLocatorService>();
}

std::unique_ptr<VDXRecordLocatorService> VDXRecordLocatorService::serviceWithUsername(const QString &username,
                                                                                      const QString &password)
{
    // Built through service() so it carries the same defaults, then given the credentials.
    auto client = service();
    client->setCredentials(username, password);
    return client;
}

ServiceCall *VDXRecordLocatorService::retrieveDocumentSet(QObject *receiver, Completion action,
                                                          const VDXPatientIdRecordLocatorType &patient_id,
                                                          const VDXDocumentSetFilterType &filter)
{
    // The two messages go under "urn:patient_id" and "urn:filter" inside the request element; the
    // answer is read as a VDXDocumentTypeList.
    const QString body = envelope(QStringLiteral("urn:RetrieveDocumentSetRequest"),
                                  {CallParameter::message(QStringLiteral("urn:patient_id"), patient_id),
                                   CallParameter::message(QStringLiteral("urn:filter"), filter)});
    ServiceCall *call = makeCall(receiver, std::move(action), QStringLiteral("retrieveDocumentSet"), body,
                                 ResultType::message<VDXDocumentTypeList>());
    // The call is already sent when returned, so the caller only keeps the pointer to follow it.
    call->send();
    return call;
}

ServiceCall *VDXRecordLocatorService::retrieveDocumentSet(QObject *receiver, const VDXPatientIdRecordLocatorType &patient_id,
                                                          const VDXDocumentSetFilterType &filter)
{
    // Without a completion the action is null.
    return retrieveDocumentSet(receiver, nullptr, patient_id, filter);
}

ServiceCall *VDXRecordLocatorService::retrieveDocument(QObject *receiver, Completion action, const QString &document_id)
{
    // Unlike the set request, this element and its single text parameter carry no "urn:" prefix.
    const QString body = envelope(QStringLiteral("retrieveDocument"),
                                  {CallParameter::text(QStringLiteral("document_id"), document_id)});
    ServiceCall *call = makeCall(receiver, std::move(action), QStringLiteral("retrieveDocument"), body,
                                 ResultType::message<VDXDocumentType>());
    call->send();
    return call;
}

ServiceCall *VDXRecordLocatorService::retrieveDocument(QObject *receiver, const QString &document_id)
{
    return retrieveDocument(receiver, nullptr, document_id);
}

}
