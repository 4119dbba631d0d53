/*
 * Answers reachability questions through one process-wide backend, shared under a mutex and made
 * lazily as the system backend unless a test installs another. For a monitor, start() hands its
 * host to the backend's probe. The system backend takes the host name from the text and resolves
 * it in a HostLookup owned by the caller's context. It then asks the kernel for a route to each
 * address and maps success to WWAN or WiFi from the transport medium. probeOnce wraps this in a
 * monitor that deletes itself after its one report.
 */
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

// A connected UDP socket sends nothing; connect() fails when the kernel has no route.
bool hasRoute(const QHostAddress &address)
{
    // Stays false when socket() fails and for an address that is neither IPv4 nor IPv6, such as a
    // null QHostAddress.
    bool ok = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Any port would do here: only the route to the address matters.
        sa.sin_port = htons(80);
        // toIPv4Address() gives host byte order, so it is converted before going into the socket
        // address.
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
    // Order inside each group is kept: [v6a, v4a, v6b, v4b] becomes [v4a, v4b, v6a, v6b].
    return v4 + other;
}

// True at the first address with a route; an empty list, as from a name with no addresses, gives
// false.
bool anyRoute(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &a : ordered(addresses))
        if (hasRoute(a))
            return true;
    return false;
}

// Called only once the host was found reachable, so any medium other than cellular reports WiFi.
// So does every case where no backend loaded or no instance exists.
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

// One name resolved on Qt's lookup thread (an address literal comes back without asking
// DNS), answered on the context's thread unless the context has gone. A slot by name:
// Qt 6.4 never frees the function object of a lookup whose context dies first.
class HostLookup : public QObject {
    Q_OBJECT
public:
    HostLookup(const QString &host, QObject *context, std::function<void(bool)> done)
        : QObject(context), m_done(std::move(done))
    {
        // The lookup answers this object, a child of the context on the context's thread, so
        // deleting the context deletes the lookup with its pending answer.
        m_id = QHostInfo::lookupHost(host, this, SLOT(lookedUp(QHostInfo)));
    }
    // m_done is still set only while no answer has come, so a finished lookup is not aborted.
    ~HostLookup() override
    {
        if (m_done)
            QHostInfo::abortHostLookup(m_id);
    }

private slots:
    void lookedUp(const QHostInfo &info)
    {
        // Emptied before the call, so the destructor run by deleteLater skips the abort and a
        // second answer finds nothing to call.
        const std::function<void(bool)> done = std::move(m_done);
        m_done = nullptr;
        deleteLater();
        if (done)
            done(info.error() == QHostInfo::NoError && anyRoute(info.addresses()));
    }

private:
    std::function<void(bool)> m_done;
    int m_id = -1;
};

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

    void hostAvailable(const QString &text, QObject *context, std::function<void(bool)> done) override
    {
        const QString host = Reachability::hostName(text);
        if (host.isEmpty()) {
            // An empty host is still answered on the event loop, so hostAvailable never reports
            // from inside the call.
            QMetaObject::invokeMethod(context, [done] { done(false); }, Qt::QueuedConnection);
            return;
        }
        // Owned by the context and deleted after it answers, so nothing keeps the pointer.
        new HostLookup(host, context, std::move(done));
    }

    void probe(const QString &text, QObject *context, std::function<void(Reachability::Status)> done) override
    {
        hostAvailable(text, context, [done](bool up) { done(up ? linkStatus() : Reachability::NotReachable); });
    }
};

QMutex g_mutex;
std::shared_ptr<Reachability::Backend> g_backend;

}

// The reference stays valid until setBackend replaces this backend and the last shared_ptr to it
// goes.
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
    // After nullptr, the next backend() call makes a new system backend.
    g_backend = std::move(backend);
}

QString Reachability::hostName(const QString &text)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1String("://")))
        return QUrl(t).host();
    const QUrl url(QStringLiteral("http://") + t);
    return url.isValid() && !url.host().isEmpty() ? url.host() : t;
}

QString Reachability::publicHost() { return Deployment::value("LUMORA_REACHABILITY_HOST"); }

Reachability::Reachability(const QString &host, QObject *parent) : QObject(parent), m_host(host) {}

void Reachability::start()
{
    if (m_started)
        return;
    m_started = true;
    // Lets an answer from a backend that outlives the monitor skip a monitor deleted in the
    // meantime.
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
    // Keeps one pending probe per context.
    dropProbe(context);
    auto *monitor = new Reachability(host, context);
    // Marks the monitor so dropProbe deletes only monitors made here, not other Reachability
    // children of the context.
    monitor->m_probe = true;
    connect(monitor, &Reachability::changed, context, [monitor, context, done = std::move(done)](Status status) {
        // Let the monitor go before acting: the caller may start another probe or drop its
        // context from `done`. Disconnecting frees this lambda, so `done` is copied first.
        const auto report = done;
        monitor->disconnect(context);
        // Unparented so that deleting the context from `done` does not delete the monitor a second
        // time; deleteLater frees it.
        monitor->setParent(nullptr);
        monitor->deleteLater();
        report(status);
    });
    monitor->start();
}

void Reachability::dropProbe(QObject *context)
{
    // Direct children only, so probes held by the context's own children are left alone. Deleting
    // a monitor also deletes its HostLookup child, which aborts the lookup.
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
    // Also the text for any value outside the enum.
    return QStringLiteral("The internet is down.");
}

}

#include "Reachability.moc"
