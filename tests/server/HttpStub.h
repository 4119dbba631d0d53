#pragma once
// A small HTTP(S) server on 127.0.0.1 (port 0) for the wire tests: it records every request
// and answers through a handler the test sets.
// Built against Debian's shared cpp-httplib: its feature macros come from pkg-config (CMakeLists.txt).
#include <httplib.h>

#include <QString>
#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string authorization;
    std::string soapAction;
    std::string contentType;
    std::string body;
};

class HttpStub {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Plain HTTP, or HTTPS with the given certificate and key files.
    HttpStub();
    HttpStub(const std::string &certFile, const std::string &keyFile);
    ~HttpStub();

    void setHandler(Handler handler);
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or https, or with another host name for the same server)
    QString base(const QString &host = QStringLiteral("127.0.0.1")) const;
    std::vector<SeenRequest> requests() const;
    size_t requestCount() const;

    // Canned answers.
    static Handler answer(int status, const std::string &body, const std::string &type = "text/xml");
    // 401 with a Basic challenge unless the request carries user:password.
    static Handler basicAuth(const std::string &user, const std::string &password, Handler inner);

private:
    void start();
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<SeenRequest> m_requests;
};

// A self-signed certificate for 127.0.0.1 in a temporary folder; nothing trusts it.
struct SelfSignedCertificate {
    std::string certFile;
    std::string keyFile;
    static SelfSignedCertificate make(const QString &folder);
};

}
