#pragma once
#include "server/MessageObject.h"
#include "server/ServiceClient.h"

#include <memory>

namespace lumora {

// ---- Request types (element names carry the "urn:" prefix; written, never read back) ----

// Whose records: default element "PatientIdType".
class VDXPatientIdRecordLocatorType : public FieldMessage {
public:
    enum Field { PatientId, OriginationId, DomainId, FieldCount };
    VDXPatientIdRecordLocatorType();
    QString defaultElementName() const override { return QStringLiteral("PatientIdType"); }
    LUMORA_TEXT_FIELD(PatientId, patient_id)
    LUMORA_TEXT_FIELD(OriginationId, origination_id)
    LUMORA_TEXT_FIELD(DomainId, domain_id)
};

// Default element "FacilityFilterType".
class VDXFacilityFilterType : public FieldMessage {
public:
    enum Field { FacilityId, FacilityDomain, FilterType, FieldCount };
    VDXFacilityFilterType();
    QString defaultElementName() const override { return QStringLiteral("FacilityFilterType"); }
    LUMORA_TEXT_FIELD(FacilityId, facility_id)
    LUMORA_TEXT_FIELD(FacilityDomain, facility_domain)
    LUMORA_TEXT_FIELD(FilterType, filter_type)
};

class VDXFacilityFilterTypeList : public TypedMessageList<VDXFacilityFilterType> {
public:
    QString defaultElementName() const override { return QStringLiteral("FacilityFilterTypeList"); }

protected:
    QString itemElementName() const override { return QStringLiteral("FacilityFilterType"); }
};

// Which documents: default element "DocumentSetFilterType". A new filter has no text values
// and an empty facility list (which is then not written).
class VDXDocumentSetFilterType : public FieldMessage {
public:
    enum Field {
        DocumentOriginationId, DocumentDomainId, ClinicalDateCriteria, Modalities, Bodypart,
        CreatedDateCriteria, DocumentType, DocumentMimeType, FacilityFilters, FieldCount
    };
    VDXDocumentSetFilterType();
    QString defaultElementName() const override { return QStringLiteral("DocumentSetFilterType"); }
    LUMORA_TEXT_FIELD(DocumentOriginationId, document_origination_id)
    LUMORA_TEXT_FIELD(DocumentDomainId, document_domain_id)
    // "yyyyMMdd-yyyyMMdd", "*" for an open end
    LUMORA_TEXT_FIELD(ClinicalDateCriteria, clinical_date_criteria)
    // codes joined by ","
    LUMORA_TEXT_FIELD(Modalities, modalities)
    LUMORA_TEXT_FIELD(Bodypart, bodypart)
    LUMORA_TEXT_FIELD(CreatedDateCriteria, created_date_criteria)
    LUMORA_TEXT_FIELD(DocumentType, document_type)
    LUMORA_TEXT_FIELD(DocumentMimeType, document_mime_type)
    std::shared_ptr<VDXFacilityFilterTypeList> facility_filters() const { return child<VDXFacilityFilterTypeList>(FacilityFilters); }
};

// ---- Answer types ----

// Nested: default element "PatientIdType".
class VDXPatientIdType : public FieldMessage {
public:
    enum Field { PatientId, OriginationId, DomainId, FieldCount };
    VDXPatientIdType();
    QString defaultElementName() const override { return QStringLiteral("PatientIdType"); }
    LUMORA_TEXT_FIELD(PatientId, patient_id)
    LUMORA_TEXT_FIELD(OriginationId, origination_id)
    LUMORA_TEXT_FIELD(DomainId, domain_id)
};

// Nested: default element "DocumentIdType".
class VDXDocumentIdType : public FieldMessage {
public:
    enum Field { DocumentId, OriginationId, DomainId, FieldCount };
    VDXDocumentIdType();
    QString defaultElementName() const override { return QStringLiteral("DocumentIdType"); }
    LUMORA_TEXT_FIELD(DocumentId, document_id)
    // the facility that produced the document
    LUMORA_TEXT_FIELD(OriginationId, origination_id)
    LUMORA_TEXT_FIELD(DomainId, domain_id)
};

// One document of an answer: default element "DocumentType". A new one holds an empty
// patient id and document id; every other field has no value (document_size 0).
class VDXDocumentType : public FieldMessage {
public:
    enum Field {
        PatientIdField, DocumentIdField, ClinicalDate, CreatedDate, DocumentType, DocumentMimeType,
        DocumentSize, DocumentTitle, DocumentDescription, PatientSsn, PatientSex, PatientDob,
        PatientFirstName, PatientLastName, PatientMiddleName, NumberImageSeries, NumberImageInstances,
        FieldCount
    };
    VDXDocumentType();
    QString defaultElementName() const override { return QStringLiteral("DocumentType"); }

    std::shared_ptr<VDXPatientIdType> patient_id() const { return child<VDXPatientIdType>(PatientIdField); }
    std::shared_ptr<VDXDocumentIdType> document_id() const { return child<VDXDocumentIdType>(DocumentIdField); }
    // "yyyyMMdd" first
    LUMORA_TEXT_FIELD(ClinicalDate, clinical_date)
    LUMORA_TEXT_FIELD(CreatedDate, created_date)
    // "ImageStudyManifest" for an imaging study
    LUMORA_TEXT_FIELD(DocumentType, document_type)
    LUMORA_TEXT_FIELD(DocumentMimeType, document_mime_type)
    qint32 document_size() const { return number(DocumentSize); }
    void set_document_size(qint32 size) { setNumber(DocumentSize, size); }
    LUMORA_TEXT_FIELD(DocumentTitle, document_title)
    LUMORA_TEXT_FIELD(DocumentDescription, document_description)
    LUMORA_TEXT_FIELD(PatientSsn, patient_ssn)
    LUMORA_TEXT_FIELD(PatientSex, patient_sex)
    // "yyyyMMdd"
    LUMORA_TEXT_FIELD(PatientDob, patient_dob)
    LUMORA_TEXT_FIELD(PatientFirstName, patient_first_name)
    LUMORA_TEXT_FIELD(PatientLastName, patient_last_name)
    LUMORA_TEXT_FIELD(PatientMiddleName, patient_middle_name)
    // decimal text
    LUMORA_TEXT_FIELD(NumberImageSeries, number_image_series)
    LUMORA_TEXT_FIELD(NumberImageInstances, number_image_instances)
};

// The documents of a retrieveDocumentSet answer; items written as "DocumentType".
class VDXDocumentTypeList : public TypedMessageList<VDXDocumentType> {
public:
    QString defaultElementName() const override { return QStringLiteral("DocumentTypeList"); }

protected:
    QString itemElementName() const override { return QStringLiteral("DocumentType"); }
};

// The record locator service. Defaults: address "http://localhost/vxs/webservices/RecordLocatorService"
// (callers replace it with Endpoints::serviceAddress(account server)), namespace
// "urn:v1.types.soap.webservices.recordlocator." + LUMORA_RECORDLOCATOR_NS_SUFFIX, header
// entries X-CUSTOM-CLIENTOID and X-CUSTOM-CLIENTTYPE, logging off.
//
//   auto service = VDXRecordLocatorService::serviceWithUsername(account->username(), account->password());
//   service->setServiceAddress(Endpoints::serviceAddress(account->server()));
//   VDXPatientIdRecordLocatorType who;  who.set_patient_id(text); who.set_origination_id(""); who.set_domain_id("");
//   VDXDocumentSetFilterType filter;    filter.set_document_type("ImageStudyManifest");
//   QPointer<ServiceCall> call = service->retrieveDocumentSet(this, [this](const ServiceOutcome &o) {
//       if (auto list = o.resultAs<VDXDocumentTypeList>()) ...   // documents
//       else if (o.isError()) ...                                 // o.error.code: 400, 410, 403, 404, -1012, 1, ...
//       else ...                                                  // SOAP fault: no value
//   }, who, filter);
//   // `service` may be dropped now; the call runs on.
class VDXRecordLocatorService : public ServiceClient {
public:
    VDXRecordLocatorService();
    static std::unique_ptr<VDXRecordLocatorService> service();
    static std::unique_ptr<VDXRecordLocatorService> serviceWithUsername(const QString &username, const QString &password);
    static QString defaultNamespace();

    // SOAPAction "retrieveDocumentSet"; result VDXDocumentTypeList.
    ServiceCall *retrieveDocumentSet(QObject *receiver, Completion action, const VDXPatientIdRecordLocatorType &patient_id,
                                     const VDXDocumentSetFilterType &filter);
    ServiceCall *retrieveDocumentSet(QObject *receiver, const VDXPatientIdRecordLocatorType &patient_id,
                                     const VDXDocumentSetFilterType &filter);
    // SOAPAction "retrieveDocument"; result VDXDocumentType.
    ServiceCall *retrieveDocument(QObject *receiver, Completion action, const QString &document_id);
    ServiceCall *retrieveDocument(QObject *receiver, const QString &document_id);
};

}
