#include "platform/Transfer.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QMutex>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace lumora {

namespace {

std::atomic<int> g_plainTimeoutMs{0};
std::atomic<int> g_soapTimeoutMs{0};

const QString kDomain = QStringLiteral("TransferErrorDomain");
constexpr qint64 kReadBufferBytes = 1024 * 1024;

QMutex g_serverMutex;
Transfer::Server g_server;

Transfer::Server localServer()
{
    QMutexLocker lock(&g_serverMutex);
    return g_server;
}

// Qt reports HTTP error statuses as reply errors; the status of an answer is not examined
// here, so these count as answers with a body.
bool isHttpStatusError(QNetworkReply::NetworkError e)
{
    const int c = int(e);
    return (c >= 201 && c <= 299 && e != QNetworkReply::AuthenticationRequiredError) || (c >= 401 && c <= 499);
}

bool isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString sa = a.scheme().toLower();
    const QString sb = b.scheme().toLower();
    const auto defaultPort = [](const QString &scheme) { return scheme == QLatin1String("https") ? 443 : 80; };
    return sa == sb && a.host().toLower() == b.host().toLower()
        && a.port(defaultPort(sa)) == b.port(defaultPort(sb));
}

Transfer::Transfer(QObject *parent) : QObject(parent) {}

Transfer::~Transfer() { drop(); }

void Transfer::setCredentialProvider(CredentialProvider provider) { m_provider = std::move(provider); }

int Transfer::timeoutMs(Timeout timeout)
{
    if (timeout == Timeout::Soap) {
        const int t = g_soapTimeoutMs.load();
        return t > 0 ? t : 30000;
    }
    const int t = g_plainTimeoutMs.load();
    return t > 0 ? t : 60000;
}

void Transfer::setTimeoutsForTesting(int plainMs, int soapMs)
{
    g_plainTimeoutMs = plainMs;
    g_soapTimeoutMs = soapMs;
}

QNetworkAccessManager *Transfer::sharedManager()
{
    static thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *m = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            m->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, m, &QObject::deleteLater, Qt::DirectConnection);
        manager = m;
    }
    return manager;
}

bool Transfer::isRunning() const { return !m_reply.isNull() || m_servedLocally; }

void Transfer::setServerForTesting(Server server)
{
    QMutexLocker lock(&g_serverMutex);
    g_server = std::move(server);
}

bool Transfer::get(const QString &url, Timeout timeout)
{
    Request r;
    r.url = url;
    r.timeout = timeout;
    return start(r);
}

bool Transfer::start(const Request &request)
{
    drop();
    const quint64 generation = ++m_generation;
    m_url = QUrl(request.url, QUrl::StrictMode);
    m_body.clear();
    m_received = 0;
    m_maxBytes = request.maxBytes;
    m_streamed = request.streamed;
    m_status = 0;
    m_challenges = 0;
    m_answered = false;
    m_cancelledAuth = false;
    m_headEmitted = false;
    m_announced = -1;

    if (!isFetchable(m_url)) {
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                emit failed({kDomain, TransferError::kBadURL, QStringLiteral("unsupported URL")});
        }, Qt::QueuedConnection);
        return false;
    }

    if (const Server server = localServer()) {
        m_servedLocally = true;
        QMetaObject::invokeMethod(this, [this, server, request, generation] { serveLocally(server, request, generation); },
                                  Qt::QueuedConnection);
        return true;
    }

    m_request = request;
    m_redirectsLeft = kMaxRedirects;
    m_carried.reset();
    if (request.persistence == Credential::Persistence::Request && m_provider)
        m_carried = m_provider();
    if (request.persistence == Credential::Persistence::Connection)
        m_ownManager = std::make_unique<QNetworkAccessManager>();
    send(m_url, m_carried.has_value());
    return true;
}

void Transfer::send(const QUrl &url, bool withCredential)
{
    const Request &request = m_request;
    QNetworkRequest req(url);
    req.setTransferTimeout(timeoutMs(request.timeout));
    req.setMaximumRedirectsAllowed(std::max(0, m_redirectsLeft));
    // Answers come as sent: an inflated body could be any multiple of what arrives, and
    // Qt's inflating reader stalls a reply whose read buffer is bounded.
    req.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    if (withCredential) {
        const QByteArray pair = m_carried->user.toUtf8() + ':' + m_carried->password.toUtf8();
        req.setRawHeader("Authorization", "Basic " + pair.toBase64());
    }

    QNetworkAccessManager *manager = m_ownManager ? m_ownManager.get() : sharedManager();
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &Transfer::onAuthenticationRequired,
            Qt::UniqueConnection);
    m_connectedManager = manager;

    QNetworkReply *reply = request.method == Method::Post ? manager->post(req, request.body) : manager->get(req);
    m_reply = reply;
    // Read as it arrives: the network stack holds at most this much between reads.
    reply->setReadBufferSize(kReadBufferBytes);
    // A POST's reply ignores that bound until its body is sent (Qt 6.4 buffers a whole answer,
    // however large, and floods the event loop): set it again then, on every attempt.
    if (request.method == Method::Post)
        connect(reply, &QNetworkReply::uploadProgress, this, [reply](qint64 sent, qint64 total) {
            if (sent == total)
                reply->setReadBufferSize(kReadBufferBytes);
        });
    connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &Transfer::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    connect(reply, &QNetworkReply::redirected, this, &Transfer::onRedirected);
}

void Transfer::onRedirected(const QUrl &target)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    m_headEmitted = false;
    const QUrl next = reply->url().resolved(target);
    --m_redirectsLeft;
    // The network stack sends the followed request from the event loop, with this request's
    // headers: one that carries a credential to another host is stopped here and asked
    // again from scratch, without it.
    if (!reply->request().hasRawHeader("Authorization") || sameOrigin(next, m_url))
        return;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    send(next, false);
}

bool Transfer::cancel()
{
    const bool running = isRunning();
    ++m_generation;
    drop();
    return running;
}

void Transfer::drop()
{
    m_servedLocally = false;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_connectedManager)
        disconnect(m_connectedManager, &QNetworkAccessManager::authenticationRequired, this,
                   &Transfer::onAuthenticationRequired);
    m_connectedManager = nullptr;
    // The reply may be the sender of the signal being handled: delete both later.
    if (m_ownManager)
        m_ownManager.release()->deleteLater();
}

void Transfer::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != m_reply)
        return;
    ++m_challenges;
    // Asked although the request carried its credential, or asked again: refused. The shared
    // manager's challenges are never answered, so it keeps no credential of any account.
    const bool refused = m_challenges > 1 || m_answered || reply->request().hasRawHeader("Authorization");
    if (refused) {
        // The credential was refused: cancel (leave the authenticator unanswered).
        m_cancelledAuth = true;
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                emit authenticationCancelled();
        }, Qt::QueuedConnection);
        return;
    }
    // Never offer an account's credential to a host other than the one the request went to
    // (a redirect may lead elsewhere): that host's request for one is refused.
    if (!sameOrigin(reply->url(), m_url)) {
        m_cancelledAuth = true;
        return;
    }
    if (!m_ownManager || !m_provider)
        return;
    const std::optional<Credential> credential = m_provider();
    if (!credential)
        return;
    authenticator->setUser(credential->user);
    authenticator->setPassword(credential->password);
    m_answered = true;
}

void Transfer::emitResponseOnce()
{
    if (m_headEmitted || !m_reply)
        return;
    // The head of a redirect the network stack is about to follow is not the answer (one it
    // does not follow ends in an error).
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location") && !m_reply->isFinished())
        return;
    m_headEmitted = true;
    m_body.clear();
    m_received = 0;
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_announced = length.isValid() ? length.toLongLong() : -1;
    // Refused before a byte of the body is read.
    if (exceedsLimit(m_announced)) {
        failTooLarge(m_announced);
        return;
    }
    // One allocation within the limit instead of a buffer doubling as the body grows.
    if (!m_streamed && m_announced > 0)
        m_body.reserve(m_announced);
    emit response(m_announced, m_status);
}

void Transfer::failTooLarge(qint64 bytes)
{
    ++m_generation;
    drop();
    m_body.clear();
    emit failed({kDomain, TransferError::kTooLarge,
                 QStringLiteral("The answer is larger than the %1 bytes allowed (%2 bytes or more)").arg(m_maxBytes).arg(bytes)});
}

bool Transfer::take(const QByteArray &chunk)
{
    if (exceedsLimit(m_received + chunk.size())) {
        failTooLarge(m_received + chunk.size());
        return false;
    }
    m_received += chunk.size();
    if (!m_streamed)
        m_body.append(chunk);
    const quint64 generation = m_generation;
    emit dataReceived(chunk);
    return generation == m_generation;
}

void Transfer::onMetaData()
{
    if (sender() != m_reply)
        return;
    // Heads of challenges are handled inside the network stack; a status of 401 still
    // arriving here is a final answer.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        emitResponseOnce();
}

void Transfer::onReadyRead()
{
    if (sender() != m_reply)
        return;
    const quint64 generation = m_generation;
    emitResponseOnce();
    if (generation != m_generation || !m_reply)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (!chunk.isEmpty())
        take(chunk);
}

void Transfer::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || sender() != reply)
        return;
    const quint64 generation = m_generation;
    const QNetworkReply::NetworkError error = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();

    if (error == QNetworkReply::NoError || (hasStatus && isHttpStatusError(error))) {
        emitResponseOnce();
        if (generation != m_generation)
            return;
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && !take(rest))
            return;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
        // A body that is not the announced length is broken: when a GET breaks off, the
        // network stack may ask again by itself and hand over both attempts as one body.
        if (m_announced >= 0 && m_received != m_announced) {
            const TransferError broken{kDomain, int(QNetworkReply::RemoteHostClosedError),
                                       QStringLiteral("The answer arrived with %1 of %2 bytes").arg(m_received).arg(m_announced)};
            m_body.clear();
            emit failed(broken);
            return;
        }
        emit finished(m_body);
        return;
    }

    TransferError failure;
    if (error == QNetworkReply::AuthenticationRequiredError && (m_cancelledAuth || m_answered)) {
        failure = {kDomain, TransferError::kCancelledAuthentication,
                   QStringLiteral("The authentication was cancelled (error -1012).")};
    } else {
        failure = {QStringLiteral("QNetworkReply"), int(error), reply->errorString()};
        if (failure.description.isEmpty())
            failure.description = QStringLiteral("Network error %1").arg(int(error));
    }
    m_body.clear();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    emit failed(failure);
}

void Transfer::serveLocally(const Server &server, const Request &request, quint64 generation)
{
    if (generation != m_generation)
        return;
    Exchange exchange(this, generation);
    server(request, exchange);
}

Transfer *Transfer::Exchange::live() const
{
    return m_transfer && m_transfer->m_generation == m_generation ? m_transfer.data() : nullptr;
}

bool Transfer::Exchange::alive() const { return live() != nullptr; }

std::optional<Credential> Transfer::Exchange::challenge()
{
    Transfer *t = live();
    if (!t)
        return std::nullopt;
    ++t->m_challenges;
    return t->m_provider ? t->m_provider() : std::nullopt;
}

void Transfer::Exchange::refuse()
{
    Transfer *t = live();
    if (!t)
        return;
    ++t->m_challenges;
    emit t->authenticationCancelled();
    fail({kDomain, TransferError::kCancelledAuthentication,
          QStringLiteral("The authentication was cancelled (error -1012).")});
}

void Transfer::Exchange::answer(int status, const QByteArray &body)
{
    Transfer *t = live();
    if (!t)
        return;
    t->m_status = status;
    t->m_headEmitted = true;
    if (t->exceedsLimit(body.size())) {
        t->m_servedLocally = false;
        t->failTooLarge(body.size());
        return;
    }
    emit t->response(body.size(), status);
    if (!(t = live()))
        return;
    if (!body.isEmpty() && !t->take(body))
        return;
    if (!(t = live()))
        return;
    t->m_servedLocally = false;
    emit t->finished(t->m_body);
}

void Transfer::Exchange::fail(const TransferError &error)
{
    Transfer *t = live();
    if (!t)
        return;
    t->m_servedLocally = false;
    t->m_body.clear();
    emit t->failed(error);
}

}
