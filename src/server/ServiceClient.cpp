/*
 * Builds SOAP 1.1 request envelopes, sends them as one-shot calls and turns the answers into
 * outcomes for a completion action or a receiver. A ServiceClient holds the address, namespace,
 * header entries, logging flag, credential and default receiver, and makeCall copies them into
 * each ServiceCall. Once sent, a call runs a network check, then a host check, then the HTTP
 * transfer. The answer is read by readServiceAnswer and routed to the action, the receiver or the
 * default receiver. After its single outcome the call marks itself over and deletes itself through
 * the event loop.
 */
#include "server/ServiceClient.h"

#include "platform/Log.h"
#include "platform/Reachability.h"
#include "server/FetchRules.h"

#include <QLocale>
#include <QUrl>

namespace lumora {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");

QString element(const QString &name, const QString &content)
{
    return QLatin1Char('<') + name + QLatin1Char('>') + content + QLatin1String("</") + name + QLatin1Char('>');
}

QString nilElement(const QString &name) { return QLatin1Char('<') + name + QLatin1String(" xsi:nil=\"true\"/>"); }

// Each variant gives its own shape: a map {"@id","7"},{"User","x"} under "Auth" becomes <Auth
// id="7"><User>x</User></Auth> with both values passed through xmlEscape, while a HeaderLiteral is
// inserted with no escaping at all.
QString headerEntry(const QString &name, const HeaderValue &value)
{
    if (std::holds_alternative<NilValue>(value))
        return nilElement(name);
    if (const auto *literal = std::get_if<HeaderLiteral>(&value))
        return literal->text;
    if (const auto *map = std::get_if<HeaderMap>(&value)) {
        QString attributes, children;
        for (const auto &[key, v] : *map) {
            if (key.startsWith(QLatin1Char('@')))
                attributes += QLatin1Char(' ') + key.mid(1) + QLatin1String("=\"") + xmlEscape(v) + QLatin1Char('"');
            else
                children += element(key, xmlEscape(v));
        }
        return QLatin1Char('<') + name + attributes + QLatin1Char('>') + children + QLatin1String("</") + name
            + QLatin1Char('>');
    }
    // The one remaining alternative is plain QString text, written escaped inside an element named
    // after the entry.
    return element(name, xmlEscape(std::get<QString>(value)));
}

QString parameterText(const CallParameter &p)
{
    return std::visit(
        [&p](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return nilElement(p.name);
            else if constexpr (std::is_same_v<T, QString>)
                return element(p.name, xmlEscape(v));
            else if constexpr (std::is_same_v<T, QDateTime>)
                return element(p.name, formatServiceDate(v));
            else if constexpr (std::is_same_v<T, QByteArray>)
                return element(p.name, QString::fromLatin1(v.toBase64()));
            else
                return v ? v->serialize(p.name) : nilElement(p.name);
        },
        p.value);
}

// The address as logged: never with a user name or password in it.
QString loggable(const QString &address)
{
    const QUrl url(address);
    return url.isValid() ? url.toString(QUrl::RemoveUserInfo) : address;
}

QVariant scalarValue(ResultType::Scalar type, const QString &text)
{
    switch (type) {
    // Only the text "true", in any letter case, gives true; "1" or " true" give false.
    case ResultType::Scalar::Bool: return text.toLower() == QLatin1String("true");
    case ResultType::Scalar::Int: return text.trimmed().toInt();
    case ResultType::Scalar::Long: return text.trimmed().toLongLong();
    case ResultType::Scalar::Double:
    case ResultType::Scalar::Decimal: return text.trimmed().toDouble();
    case ResultType::Scalar::Float: return text.trimmed().toFloat();
    case ResultType::Scalar::Date: return parseServiceDate(text);
    case ResultType::Scalar::Data: return QByteArray::fromBase64(text.toLatin1());
    case ResultType::Scalar::Text:
    // Text and None fall through and keep the answer text unchanged as a QString.
    case ResultType::Scalar::None: break;
    }
    return text;
}

}

ServiceOutcome readServiceAnswer(const QByteArray &body, const ResultType &resultType, ServiceFault *fault)
{
    ServiceOutcome outcome;
    QString parseError;
    const std::optional<XmlNode> root = XmlNode::parse(body, &parseError);
    if (!root) {
        outcome.kind = ServiceOutcome::Kind::Error;
        outcome.error = {ServiceError::kXmlDomain, 1, parseError};
        return outcome;
    }

    // The search reaches a Fault element at any depth, and it is checked before Body. An answer
    // with a fault returns the default NoValue outcome and never reaches the result reading.
    if (const XmlNode *faultNode = root->element(QStringLiteral("Fault"))) {
        if (fault) {
            fault->faultcode = faultNode->value(QStringLiteral("faultcode")).value_or(QString());
            fault->faultstring = faultNode->value(QStringLiteral("faultstring")).value_or(QString());
            fault->faultactor = faultNode->value(QStringLiteral("faultactor")).value_or(QString());
            fault->detail = faultNode->value(QStringLiteral("detail")).value_or(QString());
            fault->hasFault = true;
        }
        return outcome;
    }

    outcome.kind = ServiceOutcome::Kind::Result;
    const XmlNode *body_ = root->element(QStringLiteral("Body"));
    // The result is taken as the first child of the first child of Body; any missing level leaves
    // `first` null.
    const XmlNode *response = body_ ? body_->firstChild() : nullptr;
    const XmlNode *first = response ? response->firstChild() : nullptr;
    // A message type always yields an object, left in its default state when there is no `first`
    // node. A scalar is read from the text of `first`'s own first child, so a missing node reads
    // as empty text.
    if (resultType.make) {
        outcome.object = resultType.make();
        if (first)
            outcome.object->initWithNode(*first);
    } else {
        const XmlNode *inner = first ? first->firstChild() : nullptr;
        outcome.value = scalarValue(resultType.scalar, inner ? inner->text() : QString());
    }
    return outcome;
}

QString ServiceFault::description() const
{
    return QStringLiteral("%1 %2\n%3").arg(faultcode, faultstring, detail);
}

// A fixed English/US locale keeps the digits and format the same whatever the user's locale is.
QString formatServiceDate(const QDateTime &date) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, kDateFormat); }

QDateTime parseServiceDate(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    // A date-only text gains T00:00:00.000, and a time without fraction gains .000, so that both
    // fit kDateFormat.
    if (!text.contains(QLatin1Char('T')))
        text += QLatin1String("T00:00:00.000");
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".000");
    QDateTime date = QLocale(QLocale::English, QLocale::UnitedStates).toDateTime(text, kDateFormat);
    // The fallback parses the trimmed input as given, not the padded text.
    if (!date.isValid())  // lenient: anything ISO 8601 will do
        date = QDateTime::fromString(input.trimmed(), Qt::ISODateWithMs);
    return date;
}

// ---- ServiceClient ----

ServiceClient::ServiceClient(const QString &address, const QString &namespaceURI)
    : m_address(address), m_namespace(namespaceURI)
{
}

// Replacing an entry keeps its place. Entries are written into envelopes in the order they were
// first set.
void ServiceClient::setHeader(const QString &name, const HeaderValue &value)
{
    for (auto &entry : m_headers) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_headers.emplace_back(name, value);
}

void ServiceClient::removeHeader(const QString &name)
{
    std::erase_if(m_headers, [&name](const auto &entry) { return entry.first == name; });
}

void ServiceClient::setCredentials(const QString &username, const QString &password)
{
    m_username = username;
    m_password = password;
}

QString ServiceClient::envelope(const QString &method, const QString &namespaceURI,
                                const std::vector<CallParameter> &parameters,
                                const std::vector<std::pair<QString, HeaderValue>> &headers)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<soap:Envelope"
                                 " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                                 " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
                                 " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                 " xmlns:urn=\"")
        + xmlEscape(namespaceURI) + QLatin1String("\">");
    // With no entries, the soap:Header element is left out entirely.
    if (!headers.empty()) {
        out += QLatin1String("<soap:Header>");
        for (const auto &[name, value] : headers)
            out += headerEntry(name, value);
        out += QLatin1String("</soap:Header>");
    }
    QString params;
    for (const CallParameter &p : parameters)
        params += parameterText(p);
    // The parameters become children of one element named after the method, inside soap:Body.
    out += QLatin1String("<soap:Body>") + element(method, params) + QLatin1String("</soap:Body></soap:Envelope>");
    return out;
}

// The call gets copies of the client's settings as they are now, so changes made to the client
// afterwards do not reach it.
ServiceCall *ServiceClient::makeCall(QObject *receiver, Completion action, const QString &soapAction,
                                     const QString &envelope, const ResultType &resultType) const
{
    auto *call = new ServiceCall(receiver, std::move(action), soapAction, envelope, resultType);
    call->m_address = m_address;
    call->m_defaultReceiver = m_defaultReceiver;
    call->m_logging = m_logging;
    call->m_username = m_username;
    call->m_password = m_password;
    return call;
}

// ---- ServiceCall ----

ServiceCall::ServiceCall(QObject *receiver, Completion action, const QString &soapAction, const QString &envelope,
                         const ResultType &resultType)
    : QObject(receiver),
      m_receiver(receiver),
      m_hasReceiver(receiver != nullptr),
      m_action(std::move(action)),
      m_resultType(resultType),
      m_soapAction(soapAction),
      m_envelope(envelope)
{
}

ServiceCall::~ServiceCall() = default;

// m_over is set first so that pending queued deliveries and the host check callback drop out.
// deleteLater defers deletion, so a call can finish from inside a Transfer signal.
void ServiceCall::finishLater()
{
    m_over = true;
    if (m_transfer)
        m_transfer->cancel();
    deleteLater();
}

void ServiceCall::fail(const ServiceError &error)
{
    // Outcomes never arrive from inside send(): the caller holds the call first.
    QPointer<ServiceCall> self(this);
    // The queued lambda re-checks `self` and m_over because the call may be cancelled or deleted
    // before it runs. deliverError can run receiver code that deletes the receiver and, as its
    // child, the call, so `self` is checked again afterwards.
    QMetaObject::invokeMethod(this, [self, error] {
        if (!self || self->m_over)
            return;
        self->deliverError(error);
        if (self)
            self->finishLater();
    }, Qt::QueuedConnection);
}

void ServiceCall::send()
{
    // A call that is transferring, checking its host or already over ignores further sends.
    if (m_transfer || m_checkingHost || m_over)
        return;  // a call is used once
    Reachability::Backend &reach = Reachability::backend();
    if (!reach.networkAvailable()) {
        fail({ServiceError::kPreflightDomain, 400, QStringLiteral("The network is not available")});
        return;
    }
    // The host check resolves a name: the call goes on when the answer arrives, so the
    // interface keeps running meanwhile.
    m_checkingHost = true;
    QPointer<ServiceCall> self(this);
    // The callback is tied to this call as context and also guards with a QPointer, so a call
    // cancelled during the lookup is never continued.
    reach.hostAvailable(QUrl(m_address).host(), this, [self](bool up) {
        if (!self || self->m_over)
            return;
        self->m_checkingHost = false;
        if (!up) {
            self->fail({ServiceError::kPreflightDomain, 410, QStringLiteral("The host is not available")});
            return;
        }
        self->startTransfer();
    });
}

void ServiceCall::startTransfer()
{
    if (m_logging)
        LOG(QStringLiteral("Loading: %1"), loggable(m_address));

    Transfer::Request request;
    request.url = m_address;
    request.timeout = Transfer::Timeout::Soap;
    request.persistence = Credential::Persistence::Connection;
    request.maxBytes = fetch::sizeLimit(fetch::Kind::Answer);
    if (!m_soapAction.isEmpty())
        request.headers.append(qMakePair(QByteArray("SOAPAction"), m_soapAction.toUtf8()));
    if (!m_envelope.isEmpty()) {
        request.method = Transfer::Method::Post;
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
        request.body = m_envelope.toUtf8();
        // Sizes only: envelopes and answers carry patient data.
        if (m_logging)
            LOG(QStringLiteral("Request %1: %2 bytes"), m_soapAction, request.body.size());
    }

    // As a child of the call, the transfer is deleted along with it.
    m_transfer = new Transfer(this);
    const QString user = m_username;
    const QString password = m_password;
    // The provider captures copies of the credential, so it does not refer back to the call.
    m_transfer->setCredentialProvider([user, password]() -> std::optional<Credential> {
        return Credential{user, password};
    });
    connect(m_transfer, &Transfer::finished, this, &ServiceCall::onFinished);
    connect(m_transfer, &Transfer::failed, this, &ServiceCall::onFailed);
    connect(m_transfer, &Transfer::authenticationCancelled, this, &ServiceCall::onAuthenticationCancelled);
    // When the transfer cannot start, it is cancelled, and the failure still arrives queued, like
    // every other outcome.
    if (!m_transfer->start(request)) {
        m_transfer->cancel();
        fail({ServiceError::kCallDomain, 404, QStringLiteral("Could not create connection")});
    }
}

bool ServiceCall::cancel()
{
    if (m_over)
        return false;
    // Computed before finishLater, which cancels the transfer.
    const bool running = m_checkingHost || (m_transfer && m_transfer->isRunning());
    finishLater();
    return running;
}

void ServiceCall::deliverError(const ServiceError &error)
{
    if (m_logging)
        LOG(QStringLiteral("Error: %1"), error.description);
    // A call with an action delivers to it, unless a receiver was given and has since been
    // deleted; in that case it falls through to the default receiver. A call without an action
    // delivers to its receiver when it is a ServiceReceiver, otherwise to the default receiver.
    if (m_action) {
        if (!m_hasReceiver || m_receiver) {
            ServiceOutcome outcome;
            outcome.kind = ServiceOutcome::Kind::Error;
            outcome.error = error;
            m_action(outcome);
            return;
        }
    } else if (auto *receiver = dynamic_cast<ServiceReceiver *>(m_receiver.data())) {
        receiver->serviceError(this, error);
        return;
    }
    if (m_defaultReceiver)
        m_defaultReceiver->serviceError(this, error);
}

void ServiceCall::onAuthenticationCancelled()
{
    // The second request for credentials: the credential was refused. The transfer's own
    // -1012 failure follows as a second error.
    deliverError({ServiceError::kCallDomain, 403, QStringLiteral("Could not authenticate this request")});
}

void ServiceCall::onFailed(const TransferError &error)
{
    // The QPointer guards against the error handler deleting the call, for example by deleting its
    // receiver.
    QPointer<ServiceCall> self(this);
    deliverError({error.domain, error.code, error.description});
    if (self)
        self->finishLater();
}

void ServiceCall::onFinished(const QByteArray &body)
{
    // complete may run receiver code that deletes the call, so finishLater is only reached through
    // the QPointer.
    QPointer<ServiceCall> self(this);
    complete(body);
    if (self)
        self->finishLater();
}

void ServiceCall::complete(const QByteArray &body)
{
    if (m_logging)
        LOG(QStringLiteral("Answer: HTTP %1, %2 bytes"), m_transfer ? m_transfer->statusCode() : 0, body.size());

    ServiceFault fault;
    const ServiceOutcome outcome = readServiceAnswer(body, m_resultType, &fault);
    // Only XML reader errors come back as an error outcome here; transport failures arrive through
    // onFailed.
    if (outcome.isError()) {
        deliverError(outcome.error);
        return;
    }

    // With an action, a fault arrives as an empty NoValue outcome and never reaches a receiver. If
    // the receiver is gone, the fault is only logged, and this happens even with logging off.
    if (fault.hasFault) {
        if (m_action) {
            if (!m_hasReceiver || m_receiver)
                m_action(ServiceOutcome{});
            else
                LOG(QStringLiteral("SOAP Fault: %1"), fault.faultcode);
            return;
        }
        if (m_logging)
            LOG(QStringLiteral("Fault: %1"), fault.faultcode);
        if (auto *receiver = dynamic_cast<ServiceReceiver *>(m_receiver.data()))
            receiver->serviceFault(this, fault);
        else if (m_defaultReceiver)
            m_defaultReceiver->serviceFault(this, fault);
        return;
    }

    // Results follow the same routing as errors in deliverError.
    if (m_action && (!m_hasReceiver || m_receiver)) {
        m_action(outcome);
        return;
    }
    if (!m_action)
        if (auto *receiver = dynamic_cast<ServiceReceiver *>(m_receiver.data())) {
            receiver->serviceResult(this, outcome);
            return;
        }
    if (m_defaultReceiver)
        m_defaultReceiver->serviceResult(this, outcome);
}

}
