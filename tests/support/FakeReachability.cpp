/*
 * Lets a test dictate reachability. install() builds a fake with a starting status and registers
 * it as the Reachability backend, so later queries read the state set here. hostAvailable and
 * probe post their answers to `context` as queued calls, so callbacks run on a later event-loop
 * turn.
 */
#include "FakeReachability.h"

namespace lumora {

std::shared_ptr<FakeReachability> FakeReachability::install(Reachability::Status status)
{
    auto fake = std::make_shared<FakeReachability>();
    fake->setStatus(status);
    Reachability::setBackend(fake);
    return fake;
}

void FakeReachability::setHostAvailable(const QString &host, bool up) { m_hosts.insert(Reachability::hostName(host), up); }

bool FakeReachability::networkAvailable() { return m_network; }

bool FakeReachability::isHostUp(const QString &host) const
{
    const QString h = Reachability::hostName(host);
    // An explicit entry for the host wins over the status, whether it marks the host up or down.
    if (m_hosts.contains(h))
        return m_hosts.value(h);
    return m_status != Reachability::NotReachable;
}

void FakeReachability::hostAvailable(const QString &host, QObject *context, std::function<void(bool)> done)
{
    const bool up = isHostUp(host);
    QMetaObject::invokeMethod(context, [done, up] { done(up); }, Qt::QueuedConnection);
}

void FakeReachability::probe(const QString &host, QObject *context, std::function<void(Reachability::Status)> done)
{
    ++m_probes;
    m_probed.append(host);
    Reachability::Status status = m_status;
    const QString h = Reachability::hostName(host);
    // Unlike isHostUp, an entry marking the host up does not lift a NotReachable status. Only an
    // entry marking it down changes the result.
    if (m_hosts.contains(h) && !m_hosts.value(h))
        status = Reachability::NotReachable;
    QMetaObject::invokeMethod(context, [done, status] { done(status); }, Qt::QueuedConnection);
}

}
