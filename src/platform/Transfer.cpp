#include "platform/Transfer.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QMutex>
#include <QThread>
#include <atomic>

namespace lumora {

namespace {

std::atomic<int> g_plainTimeoutMs{0};
std::atomic<int> g_soapTimeoutMs{0};

const QString kDomain = QStringLiteral("TransferErrorDomain");

QMutex g_fakeMutex;
FakeTransfer::Handler g_fake;
QList<Transfer::Request> g_fakeRequests;

FakeTransfer::Handler fakeHandler()
{
    QMutexLocker lock(&g_fakeMutex);
    return g_fake;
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

bool Transfer::isRunning() const { return !m_reply.isNull() || m_fakeRunning; }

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
    m_status = 0;
    m_challenges = 0;
    m_answered = false;
    m_cancelledAuth = false;
    m_headEmitted = false;

    if (!isFetchable(m_url)) {
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                emit failed({kDomain, TransferError::kBadURL, QStringLiteral("unsupported URL")});
        }, Qt::QueuedConnection);
        return false;
    }

    if (FakeTransfer::isInstalled()) {
        {
            QMutexLocker lock(&g_fakeMutex);
            g_fakeRequests.append(request);
        }
        m_fakeRunning = true;
        QMetaObject::invokeMethod(this, [this, request, generation] { answerFake(request, generation); },
                                  Qt::QueuedConnection);
        return true;
    }

    QNetworkRequest req(m_url);
    req.setTransferTimeout(timeoutMs(request.timeout));
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);

    QNetworkAccessManager *manager = sharedManager();
    if (request.persistence == Credential::Persistence::Connection) {
        m_ownManager = std::make_unique<QNetworkAccessManager>();
        manager = m_ownManager.get();
    }
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &Transfer::onAuthenticationRequired,
            Qt::UniqueConnection);
    m_connectedManager = manager;

    QNetworkReply *reply = request.method == Method::Post ? manager->post(req, request.body) : manager->get(req);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &Transfer::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &) { m_headEmitted = false; });
    return true;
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
    m_fakeRunning = false;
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
    if (m_challenges > 1 || m_answered) {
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
    // (a redirect may lead elsewhere).
    if (!sameOrigin(reply->url(), m_url) || !m_provider)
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
    m_headEmitted = true;
    m_body.clear();
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    emit response(length.isValid() ? length.toLongLong() : -1, m_status);
}

void Transfer::onMetaData()
{
    if (sender() != m_reply)
        return;
    // Heads of challenges and redirects are handled inside the network stack; a status of
    // 401 still arriving here is a final answer.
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
    if (chunk.isEmpty())
        return;
    m_body.append(chunk);
    emit dataReceived(chunk);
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
        if (!rest.isEmpty()) {
            m_body.append(rest);
            emit dataReceived(rest);
            if (generation != m_generation)
                return;
        }
        m_reply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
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

void Transfer::answerFake(const Request &request, quint64 generation)
{
    const FakeTransfer::Handler handler = fakeHandler();
    if (generation != m_generation || !handler)
        return;
    const FakeTransfer::Answer answer = handler(request);
    if (answer.requiredCredential) {
        const std::optional<Credential> offered = m_provider ? m_provider() : std::nullopt;
        m_challenges = 1;
        if (generation != m_generation)
            return;
        if (!offered) {
            m_fakeRunning = false;
            emit failed({QStringLiteral("QNetworkReply"), int(QNetworkReply::AuthenticationRequiredError),
                         QStringLiteral("Host requires authentication")});
            return;
        }
        if (offered->user != answer.requiredCredential->user || offered->password != answer.requiredCredential->password) {
            m_challenges = 2;
            emit authenticationCancelled();
            if (generation != m_generation)
                return;
            m_fakeRunning = false;
            emit failed({kDomain, TransferError::kCancelledAuthentication,
                         QStringLiteral("The authentication was cancelled (error -1012).")});
            return;
        }
    }
    if (answer.error) {
        m_fakeRunning = false;
        emit failed(*answer.error);
        return;
    }
    m_status = answer.status;
    m_headEmitted = true;
    emit response(answer.body.size(), answer.status);
    if (generation != m_generation)
        return;
    m_body = answer.body;
    if (!answer.body.isEmpty()) {
        emit dataReceived(answer.body);
        if (generation != m_generation)
            return;
    }
    m_fakeRunning = false;
    emit finished(m_body);
}

void FakeTransfer::install(Handler handler)
{
    QMutexLocker lock(&g_fakeMutex);
    g_fake = std::move(handler);
    g_fakeRequests.clear();
}

void FakeTransfer::uninstall()
{
    QMutexLocker lock(&g_fakeMutex);
    g_fake = nullptr;
}

bool FakeTransfer::isInstalled()
{
    QMutexLocker lock(&g_fakeMutex);
    return bool(g_fake);
}

QList<Transfer::Request> FakeTransfer::requests()
{
    QMutexLocker lock(&g_fakeMutex);
    return g_fakeRequests;
}

}
