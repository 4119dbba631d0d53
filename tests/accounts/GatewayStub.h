#pragma once
#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace lumora::test {

// A small HTTP server on 127.0.0.1 (port chosen by the system) that plays the record
// server's credentials check behind Basic authentication and the demo gateway, and
// records what it was sent. Writes an endpoint table pointing at itself and makes it the
// resources folder of this test process.
class GatewayStub {
public:
    struct Seen {
        QString method;
        QString path;
        QByteArray body;
        QByteArray contentType;
        QByteArray connection;
        QByteArray authorization;
        QString version;   // the "version" query item
    };

    GatewayStub();
    ~GatewayStub();

    int port() const { return m_port; }
    QString address() const;   // "127.0.0.1:<port>"

    // Credentials check: user and password accepted (the user name as sent, spaces kept).
    void setCredentials(const QString &user, const QString &password);
    // Status answered to a request that carries no Authorization header; 401 asks for one.
    void setUnauthenticatedStatus(int status);

    // Demo gateway replies.
    void setPatientsReply(int status, const QByteArray &body);
    void setDemoReply(int status, const QByteArray &body);
    // Replaces one value of the endpoint table (for instance a URL nobody answers).
    void setEndpoint(const QString &key, const QString &value);

    std::vector<Seen> requests() const;
    int count(const QString &pathPrefix) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    int m_port = 0;
    QString m_table;
};

}
