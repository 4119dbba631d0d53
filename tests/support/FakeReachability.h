#pragma once
#include "platform/Reachability.h"

#include <QHash>
#include <QStringList>
#include <memory>

namespace lumora {

// While installed, every monitor and pre-flight check sees the state set here. Every answer
// comes from the event loop, as the system's do.
class FakeReachability : public Reachability::Backend {
public:
    static std::shared_ptr<FakeReachability> install(Reachability::Status status = Reachability::ReachableViaWiFi);

    void setStatus(Reachability::Status status) { m_status = status; }
    void setNetworkAvailable(bool up) { m_network = up; }
    // Hosts not listed are available exactly when the status is not NotReachable.
    void setHostAvailable(const QString &host, bool up);

    int probes() const { return m_probes; }
    QStringList probedHosts() const { return m_probed; }

    bool networkAvailable() override;
    void hostAvailable(const QString &host, QObject *context, std::function<void(bool)> done) override;
    void probe(const QString &host, QObject *context, std::function<void(Reachability::Status)> done) override;

private:
    bool isHostUp(const QString &host) const;

    Reachability::Status m_status = Reachability::ReachableViaWiFi;
    bool m_network = true;
    QHash<QString, bool> m_hosts;
    int m_probes = 0;
    QStringList m_probed;
};

}
