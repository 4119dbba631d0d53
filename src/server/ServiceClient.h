#pragma once
#include "platform/Transfer.h"
#include "server/MessageObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace lumora {

class ServiceCall;

// A header entry or parameter written as <name xsi:nil="true"/>.
struct NilValue {};
// A header entry written as its text, unchanged.
struct HeaderLiteral {
    QString text;
};
// A header entry with child elements; a key beginning with "@" is an attribute instead.
using HeaderMap = std::vector<std::pair<QString, QString>>;
using HeaderValue = std::variant<QString, HeaderLiteral, HeaderMap, NilValue>;

// One parameter of an operation. The name may carry the "urn:" prefix. Without a value
// (monostate) it is a nil parameter.
struct CallParameter {
    using Value = std::variant<std::monostate, QString, QDateTime, QByteArray, std::shared_ptr<const MessageObject>>;
    QString name;
    Value value;

    static CallParameter nil(const QString &name) { return {name, std::monostate{}}; }
    static CallParameter text(const QString &name, const QString &value) { return {name, value}; }
    // Refers to `message` without owning it: the envelope is written at once.
    static CallParameter message(const QString &name, const MessageObject &message)
    {
        return {name, std::shared_ptr<const MessageObject>(std::shared_ptr<void>(), &message)};
    }
};

// Why a call failed: the pre-flight checks (400, 410), the call itself (403, 404), the
// transport (its own domain and code, -1012 for a cancelled authentication) or the XML
// reader (code 1).
struct ServiceError {
    static inline const QString kPreflightDomain = QStringLiteral("ServicePreflightErrorDomain");
    static inline const QString kCallDomain = QStringLiteral("ServiceCallErrorDomain");
    static inline const QString kXmlDomain = QStringLiteral("XMLParserErrorDomain");

    QString domain;
    int code = 0;
    QString description;
};

struct ServiceFault {
    QString faultcode;
    QString faultstring;
    QString faultactor;
    QString detail;
    bool hasFault = false;
    // "code string\ndetail"
    QString description() const;
};

// What a completion action receives: a result (a message object or a scalar value), an
// error, or no value (a SOAP fault).
struct ServiceOutcome {
    enum class Kind { Result, Error, NoValue };
    Kind kind = Kind::NoValue;
    MessagePtr object;  // message and list result types
    QVariant value;     // scalar result types
    ServiceError error;

    bool isResult() const { return kind == Kind::Result; }
    bool isError() const { return kind == Kind::Error; }
    template <typename T>
    std::shared_ptr<T> resultAs() const { return std::dynamic_pointer_cast<T>(object); }
};

// Receives the outcomes of calls made without a completion action, and (as a client's
// default receiver) the outcomes a call's receiver does not take.
class ServiceReceiver {
public:
    virtual ~ServiceReceiver() = default;
    virtual void serviceResult(ServiceCall *call, const ServiceOutcome &result) { (void)call; (void)result; }
    virtual void serviceError(ServiceCall *call, const ServiceError &error) { (void)call; (void)error; }
    virtual void serviceFault(ServiceCall *call, const ServiceFault &fault) { (void)call; (void)fault; }
};

// How an answer becomes a value: a message or list type, or a scalar type.
struct ResultType {
    enum class Scalar { None, Bool, Int, Long, Double, Float, Decimal, Date, Data, Text };
    std::function<MessagePtr()> make;
    Scalar scalar = Scalar::None;

    template <typename T>
    static ResultType message() { return {[] { return MessagePtr(std::make_shared<T>()); }, Scalar::None}; }
    static ResultType of(Scalar scalar) { return {nullptr, scalar}; }
};

// An answer body read as the outcome for `resultType`: a result, an XML reader error (code 1),
// or for a SOAP fault no value, with `fault` (when given) filled in.
ServiceOutcome readServiceAnswer(const QByteArray &body, const ResultType &resultType, ServiceFault *fault = nullptr);

using Completion = std::function<void(const ServiceOutcome &)>;

// A SOAP 1.1 client of one service: address, namespace (bound to the prefix "urn"), header
// entries written into every call, logging, and the credential answered to the service.
// Operations of the subclasses build the envelope, make a ServiceCall and send it.
class ServiceClient {
public:
    ServiceClient(const QString &address, const QString &namespaceURI);
    virtual ~ServiceClient() = default;

    QString serviceAddress() const { return m_address; }
    void setServiceAddress(const QString &address) { m_address = address; }
    QString namespaceURI() const { return m_namespace; }

    const std::vector<std::pair<QString, HeaderValue>> &headers() const { return m_headers; }
    // Sets (or replaces) the header entry `name`.
    void setHeader(const QString &name, const HeaderValue &value);
    void removeHeader(const QString &name);

    bool logging() const { return m_logging; }
    void setLogging(bool on) { m_logging = on; }

    QString username() const { return m_username; }
    QString password() const { return m_password; }
    void setCredentials(const QString &username, const QString &password);

    ServiceReceiver *defaultReceiver() const { return m_defaultReceiver; }
    void setDefaultReceiver(ServiceReceiver *receiver) { m_defaultReceiver = receiver; }

    // The envelope text, one line, escaping every text exactly once.
    static QString envelope(const QString &method, const QString &namespaceURI,
                            const std::vector<CallParameter> &parameters,
                            const std::vector<std::pair<QString, HeaderValue>> &headers);
    QString envelope(const QString &method, const std::vector<CallParameter> &parameters) const
    {
        return envelope(method, m_namespace, parameters, m_headers);
    }

    // Makes a call carrying this client's address, default receiver, logging and credential.
    // The caller sends it.
    ServiceCall *makeCall(QObject *receiver, Completion action, const QString &soapAction,
                          const QString &envelope, const ResultType &resultType) const;

private:
    QString m_address;
    QString m_namespace;
    std::vector<std::pair<QString, HeaderValue>> m_headers;
    bool m_logging = false;
    QString m_username;
    QString m_password;
    ServiceReceiver *m_defaultReceiver = nullptr;
};

// One call of an operation. It runs on the thread that made it; every outcome arrives there
// from the event loop, never from inside send().
//
// Ownership: a call with a receiver is a child of it, so it is cancelled and goes with its
// receiver; otherwise it deletes itself. In both cases it deletes itself once it is over
// (completed or cancelled). Keep it in a QPointer to cancel it.
class ServiceCall : public QObject {
    Q_OBJECT
public:
    ~ServiceCall() override;

    QString address() const { return m_address; }
    QString soapAction() const { return m_soapAction; }
    QString envelope() const { return m_envelope; }

    // Starts the call: pre-flight checks, then the request. Returns at once.
    void send();
    // Stops the call; nothing is delivered afterwards. True when it was under way (checking
    // the host or transferring).
    bool cancel();

private:
    friend class ServiceClient;
    ServiceCall(QObject *receiver, Completion action, const QString &soapAction, const QString &envelope,
                const ResultType &resultType);

    void fail(const ServiceError &error);
    void startTransfer();
    void deliverError(const ServiceError &error);
    void onFinished(const QByteArray &body);
    void onFailed(const TransferError &error);
    void onAuthenticationCancelled();
    void complete(const QByteArray &body);
    void finishLater();

    QPointer<QObject> m_receiver;
    bool m_hasReceiver = false;
    Completion m_action;
    ResultType m_resultType;
    QString m_address;
    QString m_soapAction;
    QString m_envelope;
    ServiceReceiver *m_defaultReceiver = nullptr;
    bool m_logging = false;
    QString m_username;
    QString m_password;
    Transfer *m_transfer = nullptr;
    bool m_over = false;
    bool m_checkingHost = false;
};

// Dates on the wire: "yyyy-MM-dd'T'HH:mm:ss.SSS". Reading appends a missing time or
// fraction first; empty text gives an invalid date.
QString formatServiceDate(const QDateTime &date);
QDateTime parseServiceDate(const QString &text);

}
