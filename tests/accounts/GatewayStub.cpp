#include "GatewayStub.h"

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <httplib.h>
#include <thread>

namespace lumora::test {

// Shared by the server thread's handlers, which capture a raw pointer to it, and by the test
// thread's setters.
struct GatewayStub::State {
    httplib::Server server;
    std::thread thread;
    // Guards every field below. It is mutable so that the const requests() can lock it.
    mutable std::mutex mutex;
    std::vector<Seen> seen;
    std::string user = "user";
    std::string password = "secret";
    int unauthenticatedStatus = 401;
    int patientsStatus = 200;
    std::string patientsBody = R"({"patients":[]})";
    int demoStatus = 200;
    std::string demoBody;

    // Takes the lock and releases it on return. Handlers call this before taking the lock
    // themselves, because std::mutex cannot be locked twice by the same thread.
    void record(const httplib::Request &req)
    {
        std::lock_guard lock(mutex);
        seen.push_back({QString::fromStdString(req.method), QString::fromStdString(req.path),
                        QByteArray::fromStdString(req.body), QByteArray::fromStdString(req.get_header_value("Content-Type")),
                        QByteArray::fromStdString(req.get_header_value("Connection")),
                        QByteArray::fromStdString(req.get_header_value("Authorization")),
                        QString::fromStdString(req.get_param_value("version"))});
    }
};

GatewayStub::GatewayStub() : m_state(std::make_shared<State>())
{
    State *s = m_state.get();
    // With no Authorization header, answers the configured status, adding the Basic challenge only
    // when that status is 401. A header that does not exactly match "Basic " plus Base64 of
    // user:password gets a 401 challenge. A match gets "OK".
    s->server.Get("/lumora/VerifyCredentials", [s](const httplib::Request &req, httplib::Response &res) {
        s->record(req);
        std::lock_guard lock(s->mutex);
        const std::string auth = req.get_header_value("Authorization");
        if (auth.empty()) {
            res.status = s->unauthenticatedStatus;
            if (res.status == 401)
                res.set_header("WWW-Authenticate", "Basic realm=\"lumora\"");
            res.set_content("no", "text/plain");
            return;
        }
        // Compared as exact bytes, so a different case in "Basic", extra spaces or a different
        // user name are all rejected.
        const QByteArray expected = "Basic " + QByteArray::fromStdString(s->user + ":" + s->password).toBase64();
        if (QByteArray::fromStdString(auth) != expected) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"lumora\"");
            return;
        }
        res.set_content("OK", "text/plain");
    });
    // Both demo handlers answer whatever status and body were last set, whatever the request
    // holds.
    s->server.Post("/demo/RetrieveDemoPatients", [s](const httplib::Request &req, httplib::Response &res) {
        s->record(req);
        std::lock_guard lock(s->mutex);
        res.status = s->patientsStatus;
        res.set_content(s->patientsBody, "application/json");
    });
    s->server.Post("/demo/RequestDemo", [s](const httplib::Request &req, httplib::Response &res) {
        s->record(req);
        std::lock_guard lock(s->mutex);
        res.status = s->demoStatus;
        res.set_content(s->demoBody, "application/json");
    });
    // One request per connection, so stopping never waits for an idle keep-alive.
    s->server.set_keep_alive_max_count(1);
    // The system picks a free port; the URLs below are built from it.
    m_port = s->server.bind_to_any_port("127.0.0.1");
    // Blocks in the listening thread until stop() is called in the destructor.
    s->thread = std::thread([s] { s->server.listen_after_bind(); });

    // A resources folder of its own: the shipped files, and an endpoint table of the stub.
    const QString shipped = Paths::resourcesDir();
    // Inside the test home, the shipped files are linked one by one.
    const QString resources = QDir(home()).filePath(QStringLiteral("stub-resources"));
    QDir().mkpath(resources);
    for (const QFileInfo &file : QDir(shipped).entryInfoList(QDir::Files))
        QFile::link(file.absoluteFilePath(), resources + QLatin1Char('/') + file.fileName());
    // Removes the link to the shipped table, so the table saved next is a file of its own and the
    // shipped one is never written to.
    QFile::remove(resources + QStringLiteral("/ServerEndpoints.plist"));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    m_table = resources + QStringLiteral("/ServerEndpoints.plist");
    // The credentials entry is only a path with a query and no host, while the two demo entries
    // carry the stub's full base URL.
    PropertyList::save(m_table,
                       {{QStringLiteral("VerifyCredentials"), QStringLiteral("/lumora/VerifyCredentials?version=")},
                        {QStringLiteral("RetrieveDemoPatients"), base + QStringLiteral("/demo/RetrieveDemoPatients")},
                        {QStringLiteral("RequestDemo"), base + QStringLiteral("/demo/RequestDemo")}});
    // Applies to the whole test process from here on, so any code that looks up resources
    // afterwards reads this table.
    qputenv("LUMORA_RESOURCES", resources.toUtf8());
}

GatewayStub::~GatewayStub()
{
    // Stops the listening loop so that the join can return; the thread uses State, so it must end
    // before m_state is released.
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

QString GatewayStub::address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

void GatewayStub::setCredentials(const QString &user, const QString &password)
{
    std::lock_guard lock(m_state->mutex);
    m_state->user = user.toStdString();
    m_state->password = password.toStdString();
}

void GatewayStub::setUnauthenticatedStatus(int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->unauthenticatedStatus = status;
}

void GatewayStub::setPatientsReply(int status, const QByteArray &body)
{
    std::lock_guard lock(m_state->mutex);
    m_state->patientsStatus = status;
    m_state->patientsBody = body.toStdString();
}

void GatewayStub::setDemoReply(int status, const QByteArray &body)
{
    std::lock_guard lock(m_state->mutex);
    m_state->demoStatus = status;
    m_state->demoBody = body.toStdString();
}

// Loads, edits and saves the table on the test thread without the mutex, because the server thread
// never reads this file. If the load fails, the saved table holds only this key.
void GatewayStub::setEndpoint(const QString &key, const QString &value)
{
    QVariantMap table = PropertyList::load(m_table).value_or(QVariantMap());
    table.insert(key, value);
    PropertyList::save(m_table, table);
}

// Returns a copy taken under the lock, so the caller can go through it while the server keeps
// recording.
std::vector<GatewayStub::Seen> GatewayStub::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen;
}

// Counts by path prefix; for example "/demo" counts both RequestDemo and RetrieveDemoPatients
// calls.
int GatewayStub::count(const QString &pathPrefix) const
{
    int n = 0;
    for (const Seen &s : requests())
        n += s.path.startsWith(pathPrefix);
    return n;
}

}
