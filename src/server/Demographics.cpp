/*
 * Defines the field tables of the person name and patient record messages, the two SOAP calls of
 * the patient demographics service, and VDXServices. VDXServices makes one client on first use and
 * keeps it in step with its settings. Each setter, and the first pdqPixService call, runs update.
 * update copies the logging flag and rebuilds the client's address from the built-in address with
 * the server swapped in. Settings made before the client exists are kept and applied when it is
 * made.
 */
#include "server/Demographics.h"

#include "platform/Deployment.h"
#include "platform/Log.h"

namespace lumora {

namespace {

using K = FieldDef::Kind;

// The entries must be in the same order as VDXPersonNameType::Field, because the enum values index
// this table. The static_asserts below check only the count.
const FieldDef kPersonName[] = {
    {"family_name"}, {"full_name"}, {"given_name"}, {"ideographic_name"},
    {"middle_name"}, {"phonetic_name"}, {"prefix"}, {"suffix"},
};

// Only the message and list fields name a factory. The other entries use FieldDef's defaults.
const FieldDef kPatientRecord[] = {
    {"patient_name", K::Message, &makeMessage<VDXPersonNameType>},
    {"patient_date_of_birth"}, {"patient_ssan"}, {"patient_gender"},
    {"known_patient_ids", K::List, &makeMessage<VDXPatientIdTypeList>},
};

static_assert(std::size(kPersonName) == VDXPersonNameType::FieldCount);
static_assert(std::size(kPatientRecord) == VDXPatientRecordType::FieldCount);

// The server part ("scheme://host[:port]") of an address.
QString serverOf(const QString &address)
{
    const int scheme = address.indexOf(QLatin1String("://"));
    const int path = address.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    return path < 0 ? address : address.left(path);
}

}

VDXPersonNameType::VDXPersonNameType() : FieldMessage(kPersonName) {}
VDXPatientRecordType::VDXPatientRecordType() : FieldMessage(kPatientRecord) {}

int VDXPatientRecordType::sortByLastName(const VDXPatientRecordType &other) const
{
    // A record without a patient_name compares as an empty family name.
    const QString a = patient_name() ? patient_name()->family_name() : QString();
    const QString b = other.patient_name() ? other.patient_name()->family_name() : QString();
    return QString::localeAwareCompare(a, b);
}

VDXPdqPixService::VDXPdqPixService() : ServiceClient(defaultAddress(), defaultNamespace()) {}

QString VDXPdqPixService::defaultAddress() { return QStringLiteral("http://localhost/vxs/webservices/PdqPixService"); }

QString VDXPdqPixService::defaultNamespace()
{
    // The suffix is read from the deployment settings each time this is called.
    return QStringLiteral("urn:v1.types.soap.webservices.pdq.") + Deployment::value("LUMORA_PDQ_NS_SUFFIX");
}

std::unique_ptr<VDXPdqPixService> VDXPdqPixService::service() { return std::make_unique<VDXPdqPixService>(); }

std::unique_ptr<VDXPdqPixService> VDXPdqPixService::serviceWithUsername(const QString &username, const QString &password)
{
    auto client = service();
    client->setCredentials(username, password);
    return client;
}

ServiceCall *VDXPdqPixService::lookupPatientDemographics(QObject *receiver, Completion action,
                                                        const CallParameter::Value &patient_name_criteria,
                                                        const CallParameter::Value &patient_id_criteria,
                                                        const CallParameter::Value &patient_ssn_criteria,
                                                        const CallParameter::Value &patient_date_of_birth_criteria,
                                                        const CallParameter::Value &patient_age_criteria,
                                                        const CallParameter::Value &patient_bed_id_criteria)
{
    // The method element and the six criteria element names all carry the "urn:" prefix. The
    // criteria go in the order the service expects.
    const QString body = envelope(QStringLiteral("urn:PatientDemographicsRequest"),
                                  {{QStringLiteral("urn:patient_name_criteria"), patient_name_criteria},
                                   {QStringLiteral("urn:patient_id_criteria"), patient_id_criteria},
                                   {QStringLiteral("urn:patient_ssn_criteria"), patient_ssn_criteria},
                                   {QStringLiteral("urn:patient_date_of_birth_criteria"), patient_date_of_birth_criteria},
                                   {QStringLiteral("urn:patient_age_criteria"), patient_age_criteria},
                                   {QStringLiteral("urn:patient_bed_id_criteria"), patient_bed_id_criteria}});
    // Only the byte length of the UTF-8 envelope is logged.
    LOG(QStringLiteral("REQUEST ***** %1 bytes"), body.toUtf8().size());   // the criteria are patient data
    ServiceCall *call = makeCall(receiver, std::move(action), QStringLiteral("lookupPatientDemographics"), body,
                                 ResultType::message<VDXPatientRecordTypeList>());
    // The call is sent before it is returned. The receiver and action given here get the result.
    call->send();
    return call;
}

ServiceCall *VDXPdqPixService::getTargetId(QObject *receiver, Completion action, const QString &source_id,
                                          const QString &source_domain_id, const QString &target_domain_id)
{
    // Unlike the lookup, these names carry no prefix, and each value is wrapped as plain text.
    const QString body = envelope(QStringLiteral("getTargetId"),
                                  {CallParameter::text(QStringLiteral("source_id"), source_id),
                                   CallParameter::text(QStringLiteral("source_domain_id"), source_domain_id),
                                   CallParameter::text(QStringLiteral("target_domain_id"), target_domain_id)});
    ServiceCall *call = makeCall(receiver, std::move(action), QStringLiteral("getTargetId"), body,
                                 ResultType::of(ResultType::Scalar::Text));
    call->send();
    return call;
}

VDXServices::VDXServices() : m_defaultServer(serverOf(VDXPdqPixService::defaultAddress())) {}

// Delegates first so the default server is set. setServer then runs update, which does nothing
// until a client exists.
VDXServices::VDXServices(const QString &server) : VDXServices() { setServer(server); }

std::unique_ptr<VDXServices> VDXServices::service() { return std::make_unique<VDXServices>(); }

std::unique_ptr<VDXServices> VDXServices::serviceWithServer(const QString &server)
{
    return std::make_unique<VDXServices>(server);
}

void VDXServices::setServer(const QString &server)
{
    m_server = server;
    update();
}

void VDXServices::setDefaultServer(const QString &defaultServer)
{
    m_defaultServer = defaultServer;
    update();
}

void VDXServices::setLogging(bool on)
{
    m_logging = on;
    update();
}

VDXPdqPixService *VDXServices::pdqPixService()
{
    // The client is made once. Running update right after applies any server and logging flag set
    // before this call.
    if (!m_pdqPixService) {
        m_pdqPixService = VDXPdqPixService::service();
        update();
    }
    // VDXServices keeps ownership. The pointer stays valid as long as this object does.
    return m_pdqPixService.get();
}

void VDXServices::update()
{
    if (!m_pdqPixService)
        return;
    m_pdqPixService->setLogging(m_logging);
    // Always from the built-in address, so that a second server replaces the first.
    if (!m_server.isEmpty() && !m_defaultServer.isEmpty()) {
        QString address = VDXPdqPixService::defaultAddress();
        m_pdqPixService->setServiceAddress(address.replace(m_defaultServer, m_server));
    }
}

}
