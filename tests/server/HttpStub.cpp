#include "HttpStub.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace lumora::test {

HttpStub::HttpStub() : m_server(std::make_unique<httplib::Server>()) { start(); }

HttpStub::HttpStub(const std::string &certFile, const std::string &keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), m_tls(true)
{
    start();
}

void HttpStub::start()
{
    m_handler = answer(200, "ok", "text/plain");
    // The log entry is written and the handler copied under the lock, but the handler runs after
    // the lock is released. A slow handler therefore never blocks setHandler() or requests(), and
    // a handler replaced mid-request still finishes with its copy.
    auto route = [this](const httplib::Request &req, httplib::Response &res) {
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({req.method, req.target, req.get_header_value("Authorization"),
                                  req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), req.body});
            handler = m_handler;
        }
        handler(req, res);
    };
    // One request per connection: a kept-alive idle connection would hold the server's worker
    // (and so the test's end) for the whole keep-alive time-out.
    m_server->set_keep_alive_max_count(1);
    // ".*" matches every target, so any GET or POST path reaches the same route and is logged.
    m_server->Get(".*", route);
    m_server->Post(".*", route);
    // The bound port is stored here; the destructor only waits for the loop when it is positive.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait in the backlog until the loop runs.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

HttpStub::~HttpStub()
{
    // stop() only works once the accept loop runs; it starts at once, wait for it.
    while (m_port > 0 && !m_server->is_running())
        std::this_thread::yield();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void HttpStub::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

QString HttpStub::base(const QString &host) const
{
    return QStringLiteral("%1://%2:%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), host).arg(m_port);
}

std::vector<SeenRequest> HttpStub::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t HttpStub::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

HttpStub::Handler HttpStub::answer(int status, const std::string &body, const std::string &type)
{
    return [status, body, type](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_content(body, type.c_str());
    };
}

HttpStub::Handler HttpStub::basicAuth(const std::string &user, const std::string &password, Handler inner)
{
    // Basic credentials are the base64 of "user:password"; for example "u" and "p" give the header
    // "Basic dTpw".
    const QByteArray token = QByteArray::fromStdString(user + ":" + password).toBase64();
    const std::string expected = "Basic " + token.toStdString();
    return [expected, inner](const httplib::Request &req, httplib::Response &res) {
        // The header is compared as an exact string, so different case or spacing also gets the
        // 401 challenge.
        if (req.get_header_value("Authorization") != expected) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"lumora\"");
            res.set_content("authentication required", "text/plain");
            return;
        }
        inner(req, res);
    };
}

SelfSignedCertificate SelfSignedCertificate::make(const QString &folder)
{
    SelfSignedCertificate out{(folder + QStringLiteral("/cert.pem")).toStdString(),
                              (folder + QStringLiteral("/key.pem")).toStdString()};
    // A fresh P-256 key on each call; the certificate's version value 2 means X.509 v3, and it is
    // valid from one hour before now to one hour after.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject and the certificate is signed with its own key, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    // If a file cannot be opened it is simply not written, and make() still returns both paths.
    if (FILE *f = std::fopen(out.certFile.c_str(), "wb")) {
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
    if (FILE *f = std::fopen(out.keyFile.c_str(), "wb")) {
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

}
