#pragma once
#include "server/MessageObject.h"
#include "server/RecordLocator.h"
#include "server/ServiceClient.h"

#include <memory>

namespace lumora {

// Default element "PersonNameType".
class VDXPersonNameType : public FieldMessage {
public:
    enum Field { FamilyName, FullName, GivenName, IdeographicName, MiddleName, PhoneticName, Prefix, Suffix, FieldCount };
    VDXPersonNameType();
    QString defaultElementName() const override { return QStringLiteral("PersonNameType"); }
    LUMORA_TEXT_FIELD(FamilyName, family_name)
    LUMORA_TEXT_FIELD(FullName, full_name)
    LUMORA_TEXT_FIELD(GivenName, given_name)
    LUMORA_TEXT_FIELD(IdeographicName, ideographic_name)
    LUMORA_TEXT_FIELD(MiddleName, middle_name)
    LUMORA_TEXT_FIELD(PhoneticName, phonetic_name)
    LUMORA_TEXT_FIELD(Prefix, prefix)
    LUMORA_TEXT_FIELD(Suffix, suffix)
};

// Items written as "PatientIdType".
class VDXPatientIdTypeList : public TypedMessageList<VDXPatientIdType> {
public:
    QString defaultElementName() const override { return QStringLiteral("PatientIdTypeList"); }

protected:
    QString itemElementName() const override { return QStringLiteral("PatientIdType"); }
};

// Default element "PatientRecordType"; known_patient_ids is written only when not empty.
class VDXPatientRecordType : public FieldMessage {
public:
    enum Field { PatientName, PatientDateOfBirth, PatientSsan, PatientGender, KnownPatientIds, FieldCount };
    VDXPatientRecordType();
    QString defaultElementName() const override { return QStringLiteral("PatientRecordType"); }
    std::shared_ptr<VDXPersonNameType> patient_name() const { return child<VDXPersonNameType>(PatientName); }
    LUMORA_TEXT_FIELD(PatientDateOfBirth, patient_date_of_birth)
    LUMORA_TEXT_FIELD(PatientSsan, patient_ssan)
    LUMORA_TEXT_FIELD(PatientGender, patient_gender)
    std::shared_ptr<VDXPatientIdTypeList> known_patient_ids() const { return child<VDXPatientIdTypeList>(KnownPatientIds); }

    // Orders records by the family names of their patient_name, in the locale's order
    // (negative, zero, positive).
    int sortByLastName(const VDXPatientRecordType &other) const;
};

// Items written as "PatientRecordType".
class VDXPatientRecordTypeList : public TypedMessageList<VDXPatientRecordType> {
public:
    QString defaultElementName() const override { return QStringLiteral("PatientRecordTypeList"); }

protected:
    QString itemElementName() const override { return QStringLiteral("PatientRecordType"); }
};

// The patient demographics service. Defaults: address
// "http://localhost/vxs/webservices/PdqPixService", namespace
// "urn:v1.types.soap.webservices.pdq." + LUMORA_PDQ_NS_SUFFIX, no header entries, logging off.
class VDXPdqPixService : public ServiceClient {
public:
    VDXPdqPixService();
    static std::unique_ptr<VDXPdqPixService> service();
    static std::unique_ptr<VDXPdqPixService> serviceWithUsername(const QString &username, const QString &password);
    static QString defaultAddress();
    static QString defaultNamespace();

    // SOAPAction "lookupPatientDemographics", method "urn:PatientDemographicsRequest", six
    // criteria in order (each a CallParameter::Value: nil when absent, text, date or a
    // message such as VDXPersonNameType); result VDXPatientRecordTypeList. Logs the envelope
    // ("REQUEST ***** ...") before sending.
    ServiceCall *lookupPatientDemographics(QObject *receiver, Completion action,
                                           const CallParameter::Value &patient_name_criteria,
                                           const CallParameter::Value &patient_id_criteria,
                                           const CallParameter::Value &patient_ssn_criteria,
                                           const CallParameter::Value &patient_date_of_birth_criteria,
                                           const CallParameter::Value &patient_age_criteria,
                                           const CallParameter::Value &patient_bed_id_criteria);
    // SOAPAction and method "getTargetId"; result: the text of the first child of the
    // response element's first child.
    ServiceCall *getTargetId(QObject *receiver, Completion action, const QString &source_id,
                             const QString &source_domain_id, const QString &target_domain_id);
};

// Holds the server of the demographics service and one lazily made client.
class VDXServices {
public:
    VDXServices();
    // initWithServer
    explicit VDXServices(const QString &server);
    static std::unique_ptr<VDXServices> service();
    static std::unique_ptr<VDXServices> serviceWithServer(const QString &server);

    QString server() const { return m_server; }
    void setServer(const QString &server);
    // The server part of the client's built-in address ("http://localhost").
    QString defaultServer() const { return m_defaultServer; }
    void setDefaultServer(const QString &defaultServer);
    bool logging() const { return m_logging; }
    void setLogging(bool on);

    // The client, made on first use, with the server put in place of the default server in
    // its address and the logging flag copied.
    VDXPdqPixService *pdqPixService();

private:
    void update();
    QString m_server;
    QString m_defaultServer;
    bool m_logging = false;
    std::unique_ptr<VDXPdqPixService> m_pdqPixService;
};

}
