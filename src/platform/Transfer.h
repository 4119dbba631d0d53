#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

namespace lumora {

// Why a transfer failed. `code` is the QNetworkReply::NetworkError, except for a challenge
// we cancelled (kCancelledAuthentication); `description` is never empty for a real failure.
struct TransferError {
    static constexpr int kCancelledAuthentication = -1012;
    static constexpr int kBadURL = -1000;
    static constexpr int kTooLarge = -1103;  // the answer is longer than the request allows

    QString domain;
    int code = 0;
    QString description;
};

// A user name and password of one account.
struct Credential {
    enum class Persistence {
        // Sent with the request itself (HTTP Basic) and kept nowhere: each request carries its
        // own account's credential, so two accounts on one host never share one, and a
        // deleted or edited account's next request carries what the store holds then.
        Request,
        // Offered when the server asks, on a network manager of this transfer's own that goes
        // with it (checks of a credential typed in a form, SOAP calls).
        Connection,
    };
    QString user;
    QString password;
};

// One HTTP request at a time for the object that owns it. Every event arrives on the thread
// that made the Transfer, in order: response, data..., then finished or failed. Starting a
// new request drops the previous one without any further event from it.
//
// Requests share one QNetworkAccessManager per thread for connection reuse; it never holds a
// credential (no authenticator of it is ever answered). A request whose provider gives a
// credential carries it; a server that still asks has refused it, and the request fails with
// -1012. A Transfer whose credentials are for the connection only uses a manager of its own.
class Transfer : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Post };
    enum class Timeout { Plain, Soap };

    // The most a body may hold unless a request says otherwise.
    static constexpr qint64 kDefaultMaxBytes = 64LL * 1024 * 1024;
    // Redirects followed per request; one more fails the request (a loop ends here).
    static constexpr int kMaxRedirects = 5;

    struct Request {
        QString url{};  // a text that does not parse as an http(s) URL makes no request
        Method method = Method::Get;
        QByteArray body{};
        QList<QPair<QByteArray, QByteArray>> headers{};
        Timeout timeout = Timeout::Plain;
        Credential::Persistence persistence = Credential::Persistence::Request;
        // A longer body fails with kTooLarge: at once when the head announces it, else as
        // soon as the bytes received pass it. 0: no limit (only for a streamed body).
        qint64 maxBytes = kDefaultMaxBytes;
        // The body is handed over by dataReceived() only and never kept: body() and
        // finished() carry nothing, so memory stays flat whatever the size.
        bool streamed = false;
    };

    // The credential of a transfer: asked once as each request starts (Persistence::Request)
    // or when the server first asks (Persistence::Connection); nothing to go without one (a
    // server that asks then fails the transfer unauthenticated). Only ever given to the host
    // the request was sent to: a redirect elsewhere is followed without it.
    using CredentialProvider = std::function<std::optional<Credential>()>;

    explicit Transfer(QObject *parent = nullptr);
    ~Transfer() override;

    void setCredentialProvider(CredentialProvider provider);

    // Starts `request`, dropping the running one. Returns false when the URL does not parse:
    // no request is made and failed() follows from the event loop (code kBadURL), so callers
    // may handle every failure in one place.
    bool start(const Request &request);
    bool get(const QString &url, Timeout timeout = Timeout::Plain);
    // Stops the running transfer; nothing more is delivered. True when one was running.
    bool cancel();
    bool isRunning() const;

    // The body received since the last response head (empty for a streamed one).
    QByteArray body() const { return m_body; }
    qint64 bytesReceived() const { return m_received; }
    int statusCode() const { return m_status; }
    QUrl url() const { return m_url; }
    // True once the server has asked this transfer for credentials.
    bool wasChallenged() const { return m_challenges > 0; }

    // Time-outs in milliseconds: 60 s for plain fetches, 30 s for SOAP calls.
    static int timeoutMs(Timeout timeout);
    // Tests shorten the time-outs; 0 restores the defaults.
    static void setTimeoutsForTesting(int plainMs, int soapMs);

    // The network manager shared by the transfers of the calling thread.
    static QNetworkAccessManager *sharedManager();

    // One request served in place of the network. The server side calls it in the order a
    // network reply would arrive; it turns each call into the transfer's usual events.
    class Exchange {
    public:
        // False once the transfer was restarted, cancelled or deleted: stop answering.
        bool alive() const;
        // The server asks for credentials: what the transfer's provider offers, if anything.
        std::optional<Credential> challenge();
        // The offered credential was refused: authenticationCancelled(), then failed(-1012).
        void refuse();
        // A complete answer: response(), dataReceived() when there is a body, finished().
        void answer(int status, const QByteArray &body);
        void fail(const TransferError &error);

    private:
        friend class Transfer;
        Exchange(Transfer *transfer, quint64 generation) : m_transfer(transfer), m_generation(generation) {}
        Transfer *live() const;
        QPointer<Transfer> m_transfer;
        quint64 m_generation;
    };
    // Serves requests instead of the network (tests install one). Every request started while
    // one is installed goes to it from the event loop, on the transfer's thread.
    using Server = std::function<void(const Request &request, Exchange &exchange)>;
    static void setServerForTesting(Server server);

signals:
    // A response head: the length the server announced, or -1 when it announced none.
    void response(qint64 expectedLength, int statusCode);
    void dataReceived(const QByteArray &chunk);
    void finished(const QByteArray &body);
    void failed(const lumora::TransferError &error);
    // The second request for credentials was cancelled; failed() with -1012 follows.
    void authenticationCancelled();

private:
    void drop();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void emitResponseOnce();
    void serveLocally(const Server &server, const Request &request, quint64 generation);
    void send(const QUrl &url, bool withCredential);
    void onRedirected(const QUrl &url);
    bool exceedsLimit(qint64 bytes) const { return m_maxBytes > 0 && bytes > m_maxBytes; }
    // Ends the transfer with kTooLarge; nothing more is delivered.
    void failTooLarge(qint64 bytes);
    // Takes a chunk of the body; false once the transfer failed or was restarted.
    bool take(const QByteArray &chunk);

    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QPointer<QNetworkAccessManager> m_connectedManager;
    CredentialProvider m_provider;
    QUrl m_url;
    QByteArray m_body;
    qint64 m_received = 0;
    qint64 m_maxBytes = kDefaultMaxBytes;
    bool m_streamed = false;
    int m_status = 0;
    int m_challenges = 0;
    bool m_answered = false;
    bool m_cancelledAuth = false;
    bool m_headEmitted = false;
    qint64 m_announced = -1;   // the length the last response head announced, -1 for none
    bool m_servedLocally = false;
    quint64 m_generation = 0;
    Request m_request;
    // Persistence::Request: what this request carries, asked of the provider at its start.
    std::optional<Credential> m_carried;
    int m_redirectsLeft = kMaxRedirects;
};

// Credential offered only to `host:port` of `url` (scheme, host and port must match).
bool sameOrigin(const QUrl &a, const QUrl &b);

}

Q_DECLARE_METATYPE(lumora::TransferError)
