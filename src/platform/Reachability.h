#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace lumora {

// Whether a host can be reached. A monitor is made for one host name, started once, and
// reports its status once, asynchronously, through changed() on its own thread. The checks
// behind it go through a replaceable backend so tests can take the network down. Nothing
// here waits for the network or a name server on the calling thread.
class Reachability : public QObject {
    Q_OBJECT
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
    Q_ENUM(Status)

    // What the monitors and the SOAP pre-flight checks consult.
    class Backend {
    public:
        virtual ~Backend() = default;
        // The device has a network route at all (synchronous).
        virtual bool networkAvailable() = 0;
        // Whether `host` resolves and a route to it exists, reported later through `done` on
        // the calling thread (never from inside the call: a name lookup may take seconds).
        virtual void hostAvailable(const QString &host, QObject *context, std::function<void(bool)> done) = 0;
        // The status of `host`, reported later through `done` on the calling thread.
        virtual void probe(const QString &host, QObject *context, std::function<void(Status)> done) = 0;
    };

    // The backend in use: the system's unless a test installed another.
    static Backend &backend();
    // Installs `backend`; nullptr restores the system's.
    static void setBackend(std::shared_ptr<Backend> backend);

    // The host name of "host", "host:port", "host:port/base" or a URL, as typed in an account.
    static QString hostName(const QString &text);

    // The public host of the network test before user-started actions (a deployment setting).
    static QString publicHost();

    explicit Reachability(const QString &host, QObject *parent = nullptr);
    // Starts the one test of this monitor; changed() follows from the event loop. Further
    // calls do nothing.
    void start();
    Status currentReachabilityStatus() const { return m_status; }
    QString host() const { return m_host; }

    // Log line of a status: "The internet is working via WIFI." / "... via WWAN." /
    // "The internet is down."
    static QString describe(Status status);
    // WiFi or WWAN.
    static bool isReachable(Status status) { return status == ReachableViaWiFi || status == ReachableViaWWAN; }

    // Starts a monitor for `host` that hands its one report to `done` in `context` and then
    // goes. A context has at most one pending probe: starting another drops the earlier one,
    // as do dropProbe(context) and deleting the context.
    static void probeOnce(const QString &host, QObject *context, std::function<void(Status)> done);
    static void dropProbe(QObject *context);

signals:
    // The reachability change notice ("kNetworkReachabilityChangedNotification").
    void changed(lumora::Reachability::Status status);

private:
    QString m_host;
    Status m_status = NotReachable;
    bool m_started = false;
    bool m_probe = false;
};

}
