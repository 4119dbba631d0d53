#include "platform/Reachability.h"

#include "platform/Deployment.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora {

namespace {

// "host", "host:port" or "host:port/base" as typed in an account form: the host name alone.
QString hostPart(const QString &text)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1String("://"))) {
        const QUrl url(t);
        return url.host();
    }
    const QUrl url(QStringLiteral("http://") + t);
    return url.isValid() && !url.host().isEmpty() ? url.host() : t;
}

// A connected UDP socket sends nothing; connect() fails when the kernel has no route.
bool hasRoute(const QHostAddress &address)
{
    bool ok = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(80);
        sa.sin_addr.s_addr = htonl(address.toIPv4Address());
        ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        ::close(fd);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(80);
        const Q_IPV6ADDR a = address.toIPv6Address();
        memcpy(&sa.sin6_addr, &a, sizeof a);
        ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        ::close(fd);
    }
    return ok;
}

// IPv4 first, as the platform's host check resolves IPv4.
QList<QHostAddress> ordered(const QList<QHostAddress> &addresses)
{
    QList<QHostAddress> v4, other;
    for (const QHostAddress &a : addresses)
        (a.protocol() == QAbstractSocket::IPv4Protocol ? v4 : other).append(a);
    return v4 + other;
}

bool anyRoute(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &a : ordered(addresses))
        if (hasRoute(a))
            return true;
    return false;
}

Reachability::Status linkStatus()
{
    // The transport medium is only known where a system backend reports it; loading it is
    // tried once.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::TransportMedium);
    if (loaded && QNetworkInformation::instance()
        && QNetworkInformation::instance()->transportMedium() == QNetworkInformation::TransportMedium::Cellular)
        return Reachability::ReachableViaWWAN;
    return Reachability::ReachableViaWiFi;
}

class SystemBackend : public Reachability::Backend {
public:
    bool networkAvailable() override
    {
        // Loopback counts: a server on this machine is reachable without any other link.
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &i : interfaces)
            if (i.flags().testFlag(QNetworkInterface::IsUp) && i.flags().testFlag(QNetworkInterface::IsRunning))
                return true;
        return false;
    }

    bool hostAvailable(const QString &text) override
    {
        const QString host = hostPart(text);
        if (host.isEmpty())
            return false;
        QHostAddress literal;
        if (literal.setAddress(host))
            return hasRoute(literal);
        const QHostInfo info = QHostInfo::fromName(host);
        return info.error() == QHostInfo::NoError && anyRoute(info.addresses());
    }

    void probe(const QString &text, QObject *context, std::function<void(Reachability::Status)> done) override
    {
        const QString host = hostPart(text);
        if (host.isEmpty()) {
            QMetaObject::invokeMethod(context, [done] { done(Reachability::NotReachable); }, Qt::QueuedConnection);
            return;
        }
        QHostInfo::lookupHost(host, context, [done](const QHostInfo &info) {
            if (info.error() != QHostInfo::NoError || !anyRoute(info.addresses())) {
                done(Reachability::NotReachable);
                return;
            }
            done(linkStatus());
        });
    }
};

QMutex g_mutex;
std::shared_ptr<Reachability::Backend> g_backend;

}

Reachability::Backend &Reachability::backend()
{
    QMutexLocker lock(&g_mutex);
    if (!g_backend)
        g_backend = std::make_shared<SystemBackend>();
    return *g_backend;
}

void Reachability::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&g_mutex);
    g_backend = std::move(backend);
}

QString Reachability::publicHost() { return Deployment::value("LUMORA_REACHABILITY_HOST"); }

Reachability::Reachability(const QString &host, QObject *parent) : QObject(parent), m_host(host) {}

void Reachability::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<Reachability> self(this);
    backend().probe(m_host, this, [self](Status status) {
        if (!self)
            return;
        self->m_status = status;
        emit self->changed(status);
    });
}

void Reachability::probeOnce(const QString &host, QObject *context, std::function<void(Status)> done)
{
    dropProbe(context);
    auto *monitor = new Reachability(host, context);
    monitor->m_probe = true;
    connect(monitor, &Reachability::changed, context, [monitor, context, done = std::move(done)](Status status) {
        // Let the monitor go before acting: the caller may start another probe or drop its
        // context from `done`. Disconnecting frees this lambda, so `done` is copied first.
        const auto report = done;
        monitor->disconnect(context);
        monitor->setParent(nullptr);
        monitor->deleteLater();
        report(status);
    });
    monitor->start();
}

void Reachability::dropProbe(QObject *context)
{
    const auto monitors = context->findChildren<Reachability *>(Qt::FindDirectChildrenOnly);
    for (Reachability *monitor : monitors)
        if (monitor->m_probe)
            delete monitor;
}

QString Reachability::describe(Status status)
{
    switch (status) {
    case ReachableViaWiFi:
        return QStringLiteral("The internet is working via WIFI.");
    case ReachableViaWWAN:
        return QStringLiteral("The internet is working via WWAN.");
    case NotReachable:
        break;
    }
    return QStringLiteral("The internet is down.");
}

std::shared_ptr<FakeReachability> FakeReachability::install(Reachability::Status status)
{
    auto fake = std::make_shared<FakeReachability>();
    fake->setStatus(status);
    Reachability::setBackend(fake);
    return fake;
}

void FakeReachability::setHostAvailable(const QString &host, bool up) { m_hosts.insert(hostPart(host), up); }

bool FakeReachability::networkAvailable() { return m_network; }

bool FakeReachability::hostAvailable(const QString &host)
{
    const QString h = hostPart(host);
    if (m_hosts.contains(h))
        return m_hosts.value(h);
    return m_status != Reachability::NotReachable;
}

void FakeReachability::probe(const QString &host, QObject *context, std::function<void(Reachability::Status)> done)
{
    ++m_probes;
    m_probed.append(host);
    Reachability::Status status = m_status;
    const QString h = hostPart(host);
    if (m_hosts.contains(h) && !m_hosts.value(h))
        status = Reachability::NotReachable;
    QMetaObject::invokeMethod(context, [done, status] { done(status); }, Qt::QueuedConnection);
}

}
