/*
 * Runs an HTTP or HTTPS server that maps request paths, taken from an endpoint table, onto calls
 * to one record source, which is a folder, a DIMSE peer or a DICOMweb archive. It also handles
 * Basic sign-in, demo accounts, crash report uploads and faults injected by tests. load() builds
 * the routes, the accounts, the crash credential and the source, and it must run before start().
 * start() binds the socket and runs the accept loop on its own thread. Each request then goes
 * through handle(): match, authenticate, takeFault, then either answer() or a fault body, then the
 * request log, then the response, which may be streamed by hostile(). stateMutex guards the users,
 * faults, crash credential and request log that the worker threads share.
 */
#include "RecordServer.h"

#include "DicomWebSource.h"
#include "DimseSource.h"
#include "FolderSource.h"
#include "SoapMessages.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace lumora::recordserver {

namespace {

// The one list that ties each endpoint to its key. endpointKey, endpointFromKey and allEndpoints
// all walk it in order, so an endpoint left out of it gets no key, no table value and no route.
const QList<QPair<Endpoint, const char *>> &keyTable()
{
    // A function-local static, built once on the first call; C++ makes that first initialization
    // thread-safe.
    static const QList<QPair<Endpoint, const char *>> table{
        {Endpoint::RecordLocatorWebService, "RecordLocatorWebService"},
        {Endpoint::RetrieveThumbnail, "RetrieveThumbnail"},
        {Endpoint::RetrieveSeriesThumbnail, "RetrieveSeriesThumbnail"},
        {Endpoint::RetrieveDocument, "RetrieveDocument"},
        {Endpoint::RetrieveReport, "RetrieveReport"},
        {Endpoint::RetrieveImage, "RetrieveImage"},
        {Endpoint::VerifyCredentials, "VerifyCredentials"},
        {Endpoint::RetrieveDemoPatients, "RetrieveDemoPatients"},
        {Endpoint::RequestDemo, "RequestDemo"},
    };
    return table;
}

// Used when no endpoint table is found; the same paths as the table the application ships.
QString builtInValue(Endpoint endpoint)
{
    // The two gateway values are absolute URLs; routeFor strips the scheme and host, so only their
    // paths are matched.
    switch (endpoint) {
    case Endpoint::RecordLocatorWebService: return QStringLiteral("/lumora/webservices/RecordLocatorService");
    case Endpoint::RetrieveThumbnail: return QStringLiteral("/lumora/RetrieveThumbnail?studyId=");
    case Endpoint::RetrieveSeriesThumbnail: return QStringLiteral("/lumora/RetrieveSeriesThumbnail?seriesId=");
    case Endpoint::RetrieveDocument: return QStringLiteral("/lumora/RetrieveDocument?documentId=");
    case Endpoint::RetrieveReport: return QStringLiteral("/lumora/RetrieveReport?studyId=");
    case Endpoint::RetrieveImage: return QStringLiteral("/lumora/RetrieveImage?seriesId=");
    case Endpoint::VerifyCredentials: return QStringLiteral("/lumora/VerifyCredentials?version=");
    case Endpoint::RetrieveDemoPatients: return QStringLiteral("http://127.0.0.1:8042/demo/RetrieveDemoPatients");
    case Endpoint::RequestDemo: return QStringLiteral("http://127.0.0.1:8042/demo/RequestDemo");
    }
    // Reached only for a value outside the enum; the empty string becomes an empty route path,
    // which match skips.
    return {};
}

// Gateway endpoints skip authentication in handle, and endpointValue rewrites them to this
// server's own base URL.
bool isGateway(Endpoint e) { return e == Endpoint::RetrieveDemoPatients || e == Endpoint::RequestDemo; }
// answer() refuses with 405 any request whose method disagrees with this, and match compares these
// paths exactly instead of by prefix.
bool isPost(Endpoint e) { return isGateway(e) || e == Endpoint::RecordLocatorWebService; }

QString qs(const std::string &s) { return QString::fromStdString(s); }

Answer text(int status, const QString &message) { return Answer::text(status, message); }

// The fourth field is the list of extra headers, empty here.
Answer json(int status, const QJsonObject &object)
{
    return Answer{status, "application/json; charset=utf-8", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

// "user@example.org" -> a file name part that cannot leave the mailbox folder.
QString fileNamePart(const QString &text)
{
    QString out;
    for (QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('@') || c == QLatin1Char('.')
                        || c == QLatin1Char('-') || c == QLatin1Char('_')
                    ? c
                    : QLatin1Char('_');
    // Capped at 80 characters, although requestDemo accepts addresses of up to 254.
    return out.left(80);
}

QString randomPassword()
{
    // No look-alike characters: the password is typed from a mail.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // The alphabet has 56 characters (24 lower case, 24 upper case, 8 digits); sizeof counts the
    // closing NUL, so the -1 makes bounded() pick an index from 0 to 55.
    QString password;
    // 12 characters, each drawn from the system generator.
    for (int i = 0; i < 12; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

// Unkeyed SHA-256 of the salt followed by the UTF-8 password. Demo accounts use it because they
// are stored on disk and must still verify after a restart, when sessionKey, and with it digest(),
// has changed.
QByteArray saltedHash(const QByteArray &salt, const QString &password)
{
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
}

}

// A linear search of the table; an endpoint missing from it gives an empty key.
QString endpointKey(Endpoint endpoint)
{
    for (const auto &entry : keyTable())
        if (entry.first == endpoint)
            return QLatin1String(entry.second);
    return {};
}

// Case-sensitive exact match; parseFaultRule relies on the nullopt to reject unknown keys.
std::optional<Endpoint> endpointFromKey(const QString &key)
{
    for (const auto &entry : keyTable())
        if (key == QLatin1String(entry.second))
            return entry.first;
    return std::nullopt;
}

// Keeps the table's order; load() walks this list to fill values and routes.
QList<Endpoint> allEndpoints()
{
    QList<Endpoint> list;
    for (const auto &entry : keyTable())
        list << entry.first;
    return list;
}

// Splits a table value into the path to match and the query parameter that carries the id.
// "/lumora/RetrieveImage?seriesId=" gives path "/lumora/RetrieveImage" and parameter "seriesId". A
// value without '?' gives a path only, and match then treats it as a prefix.
Route routeFor(const QString &tableValue)
{
    // Whitespace around a table value would otherwise become part of the path.
    QString value = tableValue.trimmed();
    if (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"))) {
        const QUrl url(value);
        value = url.path() + (url.hasQuery() ? QLatin1Char('?') + url.query() : QString());
    }
    Route route;
    const qsizetype question = value.indexOf(QLatin1Char('?'));
    if (question < 0) {
        route.path = value;
        return route;
    }
    route.path = value.left(question);
    // The identifier is the value of the last parameter, the one the value ends inside.
    const QString query = value.mid(question + 1);
    // split always returns at least one element, so constLast is defined; "a=1&b=" gives "b=".
    const QString last = query.split(QLatin1Char('&')).constLast();
    // The part before the first '='; a piece without '=' is taken whole as the parameter name.
    route.idParameter = last.section(QLatin1Char('='), 0, 0);
    return route;
}

// Parses "KEY:kind[=value],...". "RetrieveImage:delay=200,times=3" gives key "RetrieveImage",
// delayMs 200 and times 3. It stops at the first bad item, and by then *key and parts of *fault
// may already be written.
bool parseFaultRule(const QString &rule, QString *key, Fault *fault, QString *error)
{
    const qsizetype colon = rule.indexOf(QLatin1Char(':'));
    // Rejects a rule with no colon and one whose key is empty (colon at index 0).
    if (colon <= 0) {
        *error = QStringLiteral("fault \"%1\": expected KEY:kind[=value],...").arg(rule);
        return false;
    }
    *key = rule.left(colon).trimmed();
    // "*" is the wildcard that takeFault tries after the endpoint's own key.
    if (*key != QLatin1String("*") && !endpointFromKey(*key)) {
        *error = QStringLiteral("fault \"%1\": unknown endpoint \"%2\"").arg(rule, *key);
        return false;
    }
    *fault = Fault{};
    // SkipEmptyParts lets "a,,b" and a trailing comma through.
    const QStringList items = rule.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        *error = QStringLiteral("fault \"%1\": no kind given").arg(rule);
        return false;
    }
    for (const QString &item : items) {
        const QString kind = item.section(QLatin1Char('='), 0, 0).trimmed();
        // section(1) keeps everything after the first '=', so a value may itself contain '='.
        const QString value = item.section(QLatin1Char('='), 1).trimmed();
        static const QStringList kinds{
            QStringLiteral("delay"), QStringLiteral("drop"), QStringLiteral("status"), QStringLiteral("times"),
            QStringLiteral("malformed"), QStringLiteral("after"), QStringLiteral("slow"), QStringLiteral("endless"),
            QStringLiteral("overrun"), QStringLiteral("trickle"), QStringLiteral("announce"), QStringLiteral("deep"),
            QStringLiteral("documents"), QStringLiteral("redirect"), QStringLiteral("large"), QStringLiteral("body"),
            QStringLiteral("frames")};
        if (!kinds.contains(kind)) {
            *error = QStringLiteral("fault \"%1\": unknown kind \"%2\"").arg(rule, item);
            return false;
        }
        // These two are plain flags; a value given to them is an error instead of being ignored.
        if ((kind == QLatin1String("malformed") || kind == QLatin1String("endless")) && !value.isEmpty()) {
            *error = QStringLiteral("fault \"%1\": \"%2\" takes no value").arg(rule, item);
            return false;
        }
        // The value is known to be empty here, because of the check above.
        if (kind == QLatin1String("malformed") && value.isEmpty()) {
            fault->malformed = true;
            continue;
        }
        if (kind == QLatin1String("endless") && value.isEmpty()) {
            fault->endless = true;
            continue;
        }
        // An unknown or missing body value is rejected; "frames" sets the fourth body kind below.
        if (kind == QLatin1String("body")) {
            static const QMap<QString, Fault::Body> bodies{{QStringLiteral("empty"), Fault::Body::Empty},
                                                          {QStringLiteral("html"), Fault::Body::Html},
                                                          {QStringLiteral("truncated"), Fault::Body::Truncated}};
            if (!bodies.contains(value)) {
                *error = QStringLiteral("fault \"%1\": \"%2\" needs empty, html or truncated").arg(rule, item);
                return false;
            }
            fault->body = bodies.value(value);
            continue;
        }
        // Only "loop" and "host" are accepted.
        if (kind == QLatin1String("redirect")) {
            if (value == QLatin1String("loop"))
                fault->redirect = Fault::Redirect::Loop;
            else if (value == QLatin1String("host"))
                fault->redirect = Fault::Redirect::OtherHost;
            else {
                *error = QStringLiteral("fault \"%1\": \"%2\" needs loop or host").arg(rule, item);
                return false;
            }
            continue;
        }
        // Every remaining kind needs a non-negative integer. A kind with no value fails
        // toLongLong, so a bare "delay" is rejected.
        bool ok = true;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < 0) {
            *error = QStringLiteral("fault \"%1\": \"%2\" needs a number").arg(rule, item);
            return false;
        }
        // depth and documents are capped at ten million because both decide how much the server
        // generates; "deep=20000000" gives depth 10000000.
        if (kind == QLatin1String("delay"))
            fault->delayMs = int(number);
        else if (kind == QLatin1String("drop"))
            fault->dropAfterBytes = number;
        else if (kind == QLatin1String("times"))
            fault->times = int(number);
        else if (kind == QLatin1String("after"))
            fault->after = int(number);
        else if (kind == QLatin1String("slow"))
            fault->slowMs = int(number);
        else if (kind == QLatin1String("overrun"))
            fault->overrunBytes = number;
        else if (kind == QLatin1String("trickle"))
            fault->trickleMs = int(number);
        else if (kind == QLatin1String("announce"))
            fault->announceBytes = number;
        else if (kind == QLatin1String("deep"))
            fault->depth = int(std::min<qint64>(number, 10'000'000));
        else if (kind == QLatin1String("documents"))
            fault->documents = int(std::min<qint64>(number, 10'000'000));
        else if (kind == QLatin1String("large"))
            fault->largeBytes = number;
        else if (kind == QLatin1String("frames")) {
            // frames also switches the body kind, so that notAnImage rewrites the frame count.
            fault->body = Fault::Body::Frames;
            fault->frames = number;
        }
        else if (kind == QLatin1String("status") && number >= 100 && number <= 599)
            fault->status = int(number);
        else {
            *error = QStringLiteral("fault \"%1\": \"%2\" is not a status code (100-599)").arg(rule, item);
            return false;
        }
    }
    return true;
}

// The server's state; RecordServer reaches it only through d.
struct RecordServer::Impl {
    ServerOptions options;
    std::unique_ptr<RecordSource> source;
    // Not owning: it points into source and is set only when load picks a folder source, and it
    // stays null for the DIMSE and DICOMweb sources.
    FolderSource *folder = nullptr;    // the source, when it is a folder
    // The raw table string of each endpoint; endpointValue returns these.
    QMap<Endpoint, QString> values;
    // Parsed from values by routeFor; match walks them in endpoint order.
    QMap<Endpoint, Route> routes;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // The bound port, or -1 when bind_to_port failed.
    int port = 0;
    QString host;
    // Set under runMutex by the listen thread once its accept loop has returned; stop() and wait()
    // wait for it on runDone.
    bool finished = false;
    // Atomic because the streaming lambdas read it on worker threads while stop() sets it.
    std::atomic<bool> stopping{false};  // ends the bodies that hold a connection
    std::mutex runMutex;
    std::condition_variable runDone;

    mutable std::mutex stateMutex;     // users, faults, requests
    // Random for each process. Keyed digests of passwords and of the crash credential therefore
    // match only within one run, and they are rebuilt from plain text at every load.
    QByteArray sessionKey = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // A value is either a 32-byte HMAC from digest(), or "demo:<salt hex>:<hash hex>" for a demo
    // account; authenticate tells them apart by the prefix.
    QMap<QString, QByteArray> users;   // user -> keyed digest of the password
    QMap<QString, Fault> faults;       // endpoint key or "*"
    QByteArray crashToken;             // keyed digest of the crash submission credential
    // handle trims this to the latest kKeptRequests entries after each append.
    QList<RequestRecord> requests;     // the latest kKeptRequests
    static constexpr qsizetype kKeptRequests = 4096;

    QByteArray digest(const QString &password) const
    {
        // HMAC-SHA256 of the UTF-8 password under sessionKey.
        return QMessageAuthenticationCode::hash(password.toUtf8(), sessionKey, QCryptographicHash::Sha256);
    }

    void setUser(const QString &user, const QString &password)
    {
        std::lock_guard lock(stateMutex);
        // insert replaces an existing entry, so a user named twice in the users file keeps the
        // later password.
        users.insert(user, digest(password));
    }

    bool crashAuthorized(const httplib::Request &req) const
    {
        // A missing header gives an empty string, which fails the prefix test.
        const QByteArray header = QByteArray::fromStdString(req.get_header_value("Authorization"));
        if (!header.startsWith("Bearer "))
            return false;
        // The text after "Bearer " (7 bytes) is digested the same way as setCrashToken digested
        // the configured credential, so only digests are compared.
        const QByteArray given = digest(QString::fromUtf8(header.mid(7).trimmed()));
        std::lock_guard lock(stateMutex);
        // An empty crashToken, meaning no credential was set, refuses every request. Lengths are
        // checked first because CRYPTO_memcmp compares a fixed count in constant time.
        return !crashToken.isEmpty() && crashToken.size() == given.size() &&
               CRYPTO_memcmp(crashToken.constData(), given.constData(), size_t(given.size())) == 0;
    }

    // The file that loadDemoUsers reads and requestDemo rewrites.
    QString demoUsersFile() const { return QDir(options.mailbox).filePath(QStringLiteral("demo-users")); }

    bool loadUsers(QString *error);
    void loadDemoUsers();
    QString authenticate(const httplib::Request &req) const;
    Caller caller(const httplib::Request &req) const;
    QPair<QByteArray, QByteArray> challenge() const
    {
        // The Basic challenge that makes a client ask for credentials again; the realm comes from
        // the options.
        return qMakePair(QByteArray("WWW-Authenticate"), QStringLiteral("Basic realm=\"%1\"").arg(options.realm).toUtf8());
    }
    std::optional<Endpoint> match(const httplib::Request &req, QString *id) const;
    Answer answer(Endpoint endpoint, const QString &id, const httplib::Request &req, const Caller &caller);
    Answer recordLocator(const httplib::Request &req, const Caller &caller);
    Answer requestDemo(const httplib::Request &req);
    Answer retrieveDemoPatients(const httplib::Request &req, const Caller &caller);
    Answer siteOrCrash(const httplib::Request &req);
    Answer manyDocuments(const httplib::Request &req, const Caller &caller);
    Answer redirect(const httplib::Request &req, Fault::Redirect kind);
    bool hostile(const Fault &fault, const Answer &out, httplib::Response &res);
    static void notAnImage(const Fault &fault, Answer &out);
    static QByteArray largeImageHead(qint64 total);
    std::optional<Fault> takeFault(Endpoint endpoint);
    void handle(const httplib::Request &req, httplib::Response &res);
    QString gatewayHost(const httplib::Request &req) const;
};

bool RecordServer::Impl::loadUsers(QString *error)
{
    // With no users file only demo accounts can sign in, unless the source checks credentials
    // itself.
    if (options.usersFile.isEmpty()) {
        Log::write(QStringLiteral("recordserver: no users file; only demo accounts can sign in"));
        return true;
    }
    QFile file(options.usersFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read users file %1").arg(options.usersFile);
        return false;
    }
    int count = 0;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        // readLine keeps the line end; removing '\n' and '\r' handles both LF and CRLF files.
        const QString line = QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        // Only this test trims. The user and password are used as written, so spaces around them
        // count.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A missing colon or an empty user name stops loading, and the line number goes into the
        // error.
        if (colon <= 0) {
            *error = QStringLiteral("users file %1, line %2: expected user:password").arg(options.usersFile).arg(lineNumber);
            return false;
        }
        // The password is everything after the first colon, so it may contain colons itself.
        setUser(line.left(colon), line.mid(colon + 1));
        ++count;
    }
    LOG("recordserver: %1 user(s) from %2", count, options.usersFile);
    return true;
}

// Demo accounts survive a restart: "email:salt:sha256" lines in the mailbox folder.
void RecordServer::Impl::loadDemoUsers()
{
    // A missing file just means that no demo account exists yet.
    QFile file(demoUsersFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    std::lock_guard lock(stateMutex);
    while (!file.atEnd()) {
        // trimmed() drops the line end; a line that does not have exactly three fields is skipped.
        const QList<QByteArray> parts = file.readLine().trimmed().split(':');
        if (parts.size() == 3)
            users.insert(QString::fromUtf8(parts[0]), QByteArray("demo:") + parts[1] + ':' + parts[2]);
    }
}

QString RecordServer::Impl::authenticate(const httplib::Request &req) const
{
    const QByteArray header = QByteArray::fromStdString(req.get_header_value("Authorization"));
    if (!header.startsWith("Basic "))
        return {};
    // The decoded credentials have the form "user:password"; an empty user name (colon at 0) or no
    // colon at all is refused.
    const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    if (colon <= 0)
        return {};
    const QString user = QString::fromUtf8(decoded.left(colon));
    // The archive checks the credentials it is handed on.
    if (source->checksCredentials())
        return user;
    const QString password = QString::fromUtf8(decoded.mid(colon + 1));
    std::lock_guard lock(stateMutex);
    const auto it = users.constFind(user);
    if (it == users.cend())
        return {};
    // A user not found was refused above, before any digest was made.
    QByteArray expected = it.value();
    QByteArray given = digest(password);
    if (expected.startsWith("demo:")) {
        const QList<QByteArray> parts = expected.split(':');
        // parts.value() gives an empty array for a missing field, so a malformed entry fails the
        // size check below instead of reading out of range.
        expected = QByteArray::fromHex(parts.value(2));
        given = saltedHash(QByteArray::fromHex(parts.value(1)), password);
    }
    // The size check comes first because CRYPTO_memcmp needs two buffers of the same length.
    if (expected.size() != given.size() || CRYPTO_memcmp(expected.constData(), given.constData(), size_t(given.size())) != 0)
        return {};
    return user;
}

// A source that signs in with the clinician's credentials gets them; no other source sees them.
Caller RecordServer::Impl::caller(const httplib::Request &req) const
{
    // An empty Caller keeps the clinician's credentials away from sources that do not use them.
    if (!source->checksCredentials())
        return {};
    return Caller{QByteArray::fromStdString(req.get_header_value("Authorization"))};
}

std::optional<Endpoint> RecordServer::Impl::match(const httplib::Request &req, QString *id) const
{
    const QString path = qs(req.path);
    std::optional<Endpoint> best;
    qsizetype bestLength = -1;
    for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
        const Route &route = it.value();
        // An empty path, from a table that lacks the key, is skipped; otherwise it would match
        // every path as a prefix.
        if (route.path.isEmpty())
            continue;
        // POST routes and routes with an id parameter must match the path exactly; the id then
        // comes from the query, for example "/lumora/RetrieveImage?seriesId=7" gives id "7".
        if (isPost(it.key()) || !route.idParameter.isEmpty()) {
            if (path != route.path)
                continue;
            // The longest match wins; an exact path beats any prefix.
            if (route.path.size() + 1 > bestLength) {
                best = it.key();
                bestLength = route.path.size() + 1;
                *id = route.idParameter.isEmpty() ? QString() : qs(req.get_param_value(route.idParameter.toStdString()));
            }
        } else if (path.startsWith(route.path) && route.path.size() > bestLength) {
            best = it.key();
            bestLength = route.path.size();
            *id = path.mid(route.path.size());
        }
    }
    return best;
}

// The server a demo account is given: where the request came in. On this machine it is
// named "localhost", the demo gateway's marker, so that the demo account stays apart from an
// ordinary account made for 127.0.0.1.
QString RecordServer::Impl::gatewayHost(const httplib::Request &req) const
{
    // With no Host header, the host and port given to start() are used instead.
    QString host = qs(req.get_header_value("Host"));
    if (host.isEmpty())
        host = QStringLiteral("%1:%2").arg(this->host).arg(port);
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // A host ending in ']' is a bare IPv6 literal whose last colon lies inside the brackets, so it
    // is not split. "[::1]:9000" splits into "[::1]" and ":9000".
    const QString name = colon > 0 && !host.endsWith(QLatin1Char(']')) ? host.left(colon) : host;
    const QString rest = host.mid(name.size());
    if (name == QLatin1String("127.0.0.1") || name == QLatin1String("[::1]") || name == QLatin1String("localhost"))
        return QStringLiteral("localhost") + rest;
    return host;
}

Answer RecordServer::Impl::recordLocator(const httplib::Request &req, const Caller &caller)
{
    SoapRequest request;
    QString error;
    if (!parseSoapRequest(QByteArray::fromStdString(req.body), &request, &error))
        return Answer{500, "text/xml; charset=utf-8", soapFault(QStringLiteral("Client"), QStringLiteral("Malformed request"), error), {}};
    return source->recordLocator(request, caller);
}

Answer RecordServer::Impl::requestDemo(const httplib::Request &req)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
    // Anything but a JSON object, such as an array or broken JSON, gets 400.
    if (!doc.isObject())
        return json(400, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                          {QStringLiteral("Message"), QStringLiteral("The request is not a JSON object")}});
    const QJsonObject in = doc.object();
    const QString email = in.value(QStringLiteral("EmailAddress")).toString().trimmed();
    // ':' is refused because it separates the fields of the demo file and of Basic credentials;
    // spaces and newlines are refused because the address goes into a mail header and into a
    // line-based file.
    const bool plausible = email.contains(QLatin1Char('@')) && !email.contains(QLatin1Char(':'))
        && !email.contains(QLatin1Char(' ')) && !email.contains(QLatin1Char('\n')) && email.size() <= 254;
    // A bad address gets status 200 with "Failed" in the body, unlike the 400 for a non-object.
    if (!plausible)
        return json(200, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                          {QStringLiteral("Message"), QStringLiteral("A valid EmailAddress is required")}});

    {
        // A demo request never replaces an account of the users file.
        std::lock_guard lock(stateMutex);
        const auto it = users.constFind(email);
        // An existing demo account passes this check, so a repeated request replaces its password
        // and salt.
        if (it != users.cend() && !it.value().startsWith("demo:"))
            return json(200, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                              {QStringLiteral("Message"), QStringLiteral("This address already has an account")}});
    }
    const QString password = randomPassword();
    // 16 bytes of salt, filled as four 32-bit words.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    const QByteArray hash = saltedHash(salt, password);
    const QString server = gatewayHost(req);
    // The scheme in the mail and the Secure flags follow the kind of server that start() created.
    const bool secure = dynamic_cast<httplib::SSLServer *>(this->server.get()) != nullptr;

    QDir().mkpath(options.mailbox);
    const QString mailPath = QDir(options.mailbox).filePath(
        QStringLiteral("%1-%2.txt").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")), fileNamePart(email)));
    const QString name = (in.value(QStringLiteral("FirstName")).toString() + QLatin1Char(' ')
                          + in.value(QStringLiteral("LastName")).toString()).trimmed();
    const QString mail = QStringLiteral(
        "To: %1\nSubject: Your Lumora demo account\nDate: %2\n\nHello %3,\n\n"
        "your demo account on the Lumora record server is ready.\n\n"
        "Server:    %4%5\nUser name: %1\nPassword:  %6\n\n"
        "Open the demo account in Lumora and type this password to sign in.\n")
        .arg(email, QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date), name.isEmpty() ? email : name,
             secure ? QStringLiteral("https://") : QStringLiteral("http://"), server, password);
    // The mail is written before the account is stored, so a failed write leaves no account whose
    // password nobody received.
    if (!FileProtection::writeAtomically(mailPath, mail.toUtf8())) {
        LOG("RequestDemo: cannot write the mail for %1 in %2", email, options.mailbox);
        return json(500, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                          {QStringLiteral("Message"), QStringLiteral("The demo account mail could not be sent")}});
    }
    {
        std::lock_guard lock(stateMutex);
        users.insert(email, QByteArray("demo:") + salt.toHex() + ':' + hash.toHex());
        QByteArray lines;
        // The whole file is rewritten from every demo entry. mid(4) drops "demo" and keeps the
        // colon, so each line reads "email:salt:hash", as loadDemoUsers expects.
        for (auto it = users.cbegin(); it != users.cend(); ++it)
            if (it.value().startsWith("demo:"))
                lines += it.key().toUtf8() + it.value().mid(4) + '\n';
        // A failed write is only logged: the account works in this run but is gone after a
        // restart.
        if (!FileProtection::writeAtomically(demoUsersFile(), lines))
            LOG("RequestDemo: cannot keep the demo accounts in %1", demoUsersFile());
    }
    LOG("RequestDemo: demo account \"%1\" created; its password was mailed to %2", email, mailPath);

    // The flags are the strings "true" and "false", not JSON booleans.
    const QString flag = secure ? QStringLiteral("true") : QStringLiteral("false");
    return json(200, {{QStringLiteral("Status"), QStringLiteral("Success")},
                      {QStringLiteral("Message"), QStringLiteral("The password was sent to %1").arg(email)},
                      {QStringLiteral("EndPointWSSecure"), flag},
                      {QStringLiteral("EndpointWS"), server},
                      {QStringLiteral("EndpointWeb"), server},
                      {QStringLiteral("EndpointWebSecure"), flag}});
}

Answer RecordServer::Impl::retrieveDemoPatients(const httplib::Request &req, const Caller &caller)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
    if (!doc.isObject())
        return json(400, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                          {QStringLiteral("Message"), QStringLiteral("The request is not a JSON object")}});
    // A missing or non-string field gives an empty address, which is looked up like any other.
    const QString email = doc.object().value(QStringLiteral("EmailAddress")).toString();
    bool known = false;
    {
        std::lock_guard lock(stateMutex);
        // Any account is known here, those of the users file included; no password is checked on
        // this gateway path.
        known = users.contains(email);
    }
    if (!known)
        return json(200, {{QStringLiteral("Status"), QStringLiteral("Failed")},
                          {QStringLiteral("Message"), QStringLiteral("Unknown demo account")}});
    QJsonArray patients;
    Answer failure;
    // On failure the source fills in the answer to return as it is.
    if (!source->patientList(caller, &patients, &failure))
        return failure;
    return json(200, {{QStringLiteral("Status"), QStringLiteral("Success")}, {QStringLiteral("patients"), patients}});
}

Answer RecordServer::Impl::answer(Endpoint endpoint, const QString &id, const httplib::Request &req, const Caller &caller)
{
    // POST for the SOAP and gateway endpoints and any other method for the rest: a GET to
    // RequestDemo, or a POST to RetrieveImage, gets 405.
    if (isPost(endpoint) != (req.method == "POST"))
        return text(405, QStringLiteral("Method not allowed"));
    switch (endpoint) {
    case Endpoint::RecordLocatorWebService:
        return recordLocator(req, caller);
    case Endpoint::RetrieveThumbnail:
        return source->studyThumbnail(id, caller);
    case Endpoint::RetrieveSeriesThumbnail:
        return source->seriesThumbnail(id, caller);
    case Endpoint::RetrieveDocument:
        return source->document(id, caller);
    case Endpoint::RetrieveReport:
        return source->report(id, caller);
    case Endpoint::RetrieveImage:
        // The instance comes from the "instanceNumber" query parameter; when it is absent it is
        // empty.
        return source->image(id, qs(req.get_param_value("instanceNumber")), caller);
    case Endpoint::VerifyCredentials:
        return source->verify(caller);
    case Endpoint::RequestDemo:
        return requestDemo(req);
    case Endpoint::RetrieveDemoPatients:
        return retrieveDemoPatients(req, caller);
    }
    // Reached only for a value outside the enum.
    return text(404, QStringLiteral("Not found"));
}

std::optional<Fault> RecordServer::Impl::takeFault(Endpoint endpoint)
{
    std::lock_guard lock(stateMutex);
    for (const QString &key : {endpointKey(endpoint), QStringLiteral("*")}) {
        auto it = faults.find(key);
        if (it == faults.end())
            continue;
        // With after=2 and times=1, two requests pass untouched, the third gets the fault and
        // removes the entry, and the fourth is normal again.
        if (it->after > 0) {
            --it->after;
            return std::nullopt;
        }
        const Fault fault = it.value();
        // times 0 never reaches zero by decrement, so such a fault stays until clearFaults or a
        // new setFault.
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// The pages the application's about and support panels open (LUMORA_PRODUCT_SITE and
// LUMORA_MAKER_SITE point here by default), and the crash report address
// (LUMORA_CRASH_SUBMIT_URL): reports are kept in the mailbox folder's "crash-reports".
Answer RecordServer::Impl::siteOrCrash(const httplib::Request &req)
{
    // Serves every request that matches no endpoint: crash uploads, the static pages, and 404 for
    // anything else.
    const QString path = qs(req.path);
    if (req.method == "POST" && path == QLatin1String("/crash")) {
        if (!crashAuthorized(req)) {
            Answer out = text(401, QStringLiteral("Authentication required"));
            out.headers << qMakePair(QByteArray("WWW-Authenticate"), QStringLiteral("Bearer realm=\"%1\"").arg(options.realm).toUtf8());
            return out;
        }
        // The body is already in memory here, within the 4 MiB payload limit that start() sets.
        if (qsizetype(req.body.size()) > kMaxCrashReportBytes)
            return text(413, QStringLiteral("The report is too large"));
        // Only what the application writes is kept: its first line, and its last.
        const QByteArray body = QByteArray::fromStdString(req.body);
        // trimmed() lets a report end with trailing newlines after its last line.
        if (!body.startsWith("Lumora crash report 1\n") || !body.trimmed().endsWith("\nend of report"))
            return text(400, QStringLiteral("Not a crash report"));
        const QString folder = QDir(options.mailbox).filePath(QStringLiteral("crash-reports"));
        QDir().mkpath(folder);
        // Milliseconds plus a random number from 0 to 9999 keep two reports that arrive in the
        // same second apart.
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1-%2.txt").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                .arg(QRandomGenerator::global()->bounded(10000)));
        if (!FileProtection::writeAtomically(file, body))
            return text(500, QStringLiteral("The report could not be kept"));
        LOG("recordserver: crash report of %1 bytes kept in %2", qint64(req.body.size()), file);
        return text(200, QStringLiteral("Thank you"));
    }
    // Four fixed pages; "/site" and "/site/" show the same one.
    const QMap<QString, QString> pages{
        {QStringLiteral("/site"), QStringLiteral("Lumora")},
        {QStringLiteral("/site/"), QStringLiteral("Lumora")},
        {QStringLiteral("/site/support.html"), QStringLiteral("Lumora support")},
        {QStringLiteral("/site/contact.html"), QStringLiteral("Contact")},
    };
    if (req.method == "GET" && pages.contains(path)) {
        const QString title = pages.value(path);
        const QString html = QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body><h1>%1</h1>"
            "<p>This page is served by the Lumora companion record server at %2.</p>"
            "<p>Lumora shows patient records, DICOM images and radiology reports from hospital record servers.</p>"
            "<p>For help with an account, ask the administrator of your record server.</p></body></html>")
                                 .arg(title, xmlEscaped(qs(req.get_header_value("Host"))));
        return Answer{200, "text/html; charset=utf-8", html.toUtf8(), {}};
    }
    return text(404, QStringLiteral("Not found"));
}

void RecordServer::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    QString id;
    const std::optional<Endpoint> endpoint = match(req, &id);
    Answer out;
    QString user;
    std::optional<Fault> fault;
    // Unmatched paths skip sign-in and faults entirely.
    if (!endpoint) {
        out = siteOrCrash(req);
    } else if (!isGateway(*endpoint) && (user = authenticate(req)).isEmpty()) {
        out = text(401, QStringLiteral("Authentication required"));
        out.headers << challenge();
    } else {
        // The fault is taken only after sign-in succeeds, so refused requests do not use up its
        // after and times counts.
        fault = takeFault(*endpoint);
        // The delay blocks this worker thread before any answer is made.
        if (fault && fault->delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        // Only one of these takes effect, in this order: status, redirect, depth, documents, then
        // the normal answer.
        if (fault && fault->status > 0)
            out = text(fault->status, QStringLiteral("Injected fault: status %1").arg(fault->status));
        else if (fault && fault->redirect != Fault::Redirect::None)
            out = redirect(req, fault->redirect);
        else if (fault && fault->depth > 0)
            out = Answer{200, "text/xml; charset=utf-8", QByteArray("<a>").repeated(fault->depth) + QByteArray("</a>").repeated(fault->depth), {}};
        else if (fault && fault->documents > 0 && *endpoint == Endpoint::RecordLocatorWebService)
            out = manyDocuments(req, caller(req));
        else
            out = answer(*endpoint, id, req, caller(req));
        // The archive refused the clinician's own credentials: ask for them again.
        if (out.status == 401 && !(fault && fault->status > 0))
            out.headers << challenge();
        if (fault && fault->malformed)
            out.body = out.body.left(out.body.size() / 2) + QByteArray("\x01<#malformed#", 13);
        // Only successful answers are rewritten; error answers keep their body.
        if (fault && fault->body != Fault::Body::AsIs && out.status == 200)
            notAnImage(*fault, out);
    }

    {
        std::lock_guard lock(stateMutex);
        // Bodies (search criteria, demo-request mails) are kept for tests only, and only the
        // latest requests: a server running for weeks must not grow with what it was asked.
        requests << RequestRecord{qs(req.method), qs(req.target), user, out.status,
                                  options.keepRequestBodies ? QByteArray::fromStdString(req.body) : QByteArray()};
        if (requests.size() > kKeptRequests)
            requests.remove(0, requests.size() - kKeptRequests);
    }
    // Status and headers are set before any streaming provider is installed.
    res.status = out.status;
    for (const auto &h : out.headers)
        res.set_header(h.first.toStdString(), h.second.toStdString());
    // When hostile installs a body, the drop and slow faults below are ignored.
    if (fault && hostile(*fault, out, res))
        return;
    // Applies only when the drop point lies inside the body. With 1000 bytes and drop=300, 1000
    // are announced, 300 are written, and the next call returns false, which ends the connection.
    if (fault && fault->dropAfterBytes >= 0 && fault->dropAfterBytes < out.body.size()) {
        // Announce the whole body, send the first bytes, then give up: the connection closes.
        const auto body = std::make_shared<QByteArray>(out.body);
        const size_t limit = size_t(fault->dropAfterBytes);
        res.set_content_provider(size_t(body->size()), out.contentType.toStdString(),
                                 [body, limit](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset >= limit) {
                                         // Let the client take in the head and the first
                                         // bytes before the connection goes.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         // drop=0 takes this branch on the first call, so no body
                                         // byte is sent.
                                         return false;
                                     }
                                     return sink.write(body->constData() + offset, limit - offset);
                                 });
        return;
    }
    if (fault && fault->slowMs > 0 && !out.body.isEmpty()) {
        // The whole body is announced and arrives in eight parts, a pause before each but the first.
        const auto body = std::make_shared<QByteArray>(out.body);
        // Parts of ceil(size/8) bytes, at least one: 1000 bytes give eight parts of 125 with seven
        // pauses; 10 bytes give five parts of 2.
        const size_t part = std::max<size_t>(1, (size_t(body->size()) + 7) / 8);
        const int pause = fault->slowMs;
        res.set_content_provider(size_t(body->size()), out.contentType.toStdString(),
                                 [body, part, pause](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                     // min keeps the last part inside the body.
                                     return sink.write(body->constData() + offset,
                                                       std::min(part, size_t(body->size()) - offset));
                                 });
        return;
    }
    // The answer with no streaming fault goes out whole.
    res.set_content(out.body.constData(), size_t(out.body.size()), out.contentType.toStdString());
}

// A 200 answer that a careless client would store as the image it asked for.
void RecordServer::Impl::notAnImage(const Fault &fault, Answer &out)
{
    // Any failure along the Frames path returns early and leaves out unchanged.
    switch (fault.body) {
    case Fault::Body::AsIs: return;
    case Fault::Body::Empty: out.body.clear(); return;
    case Fault::Body::Html:
        out.contentType = "text/html; charset=utf-8";
        out.body = "<!DOCTYPE html><html><head><title>503 Service Unavailable</title></head><body>"
                   "<h1>Service Unavailable</h1><p>The image service is down for maintenance.</p></body></html>";
        return;
    // Keeps two thirds: 900 bytes become 600.
    case Fault::Body::Truncated: out.body = out.body.left(out.body.size() * 2 / 3); return;
    case Fault::Body::Frames: {
        // The real file with its frame count replaced.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/image.dcm");
        QFile file(path);
        // A failed or short write leaves out unchanged.
        if (!file.open(QIODevice::WriteOnly) || file.write(out.body) != out.body.size())
            return;
        // Closed so that the file is complete on disk before DCMTK reads it.
        file.close();
        DcmFileFormat dicom;
        const QByteArray name = QFile::encodeName(path);
        if (dicom.loadFile(name.constData()).bad())
            return;
        // frames comes from the rule as a decimal number and replaces NumberOfFrames, inserting it
        // if the file has none.
        dicom.getDataset()->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(fault.frames).constData());
        // Saved over the same path in explicit little endian, then read back through the same
        // QFile.
        if (dicom.saveFile(name.constData(), EXS_LittleEndianExplicit).bad())
            return;
        if (file.open(QIODevice::ReadOnly))
            out.body = file.readAll();
        return;
    }
    }
}

// The envelope of an empty document set; `hostile` streams the documents into it.
Answer RecordServer::Impl::manyDocuments(const httplib::Request &req, const Caller &caller)
{
    SoapRequest request;
    QString error;
    // It falls back to the normal SOAP answer unless the source is a folder with documents and the
    // request is a RetrieveDocumentSet that parses.
    if (!folder || folder->library().documents().isEmpty()
        || !parseSoapRequest(QByteArray::fromStdString(req.body), &request, &error)
        || request.operation != SoapRequest::Operation::RetrieveDocumentSet)
        return recordLocator(req, caller);
    // No hits, so the response holds the empty set that hostile looks for.
    return Answer{200, "text/xml; charset=utf-8", documentSetResponse(folder->library(), {}, request.namespaceUri), {}};
}

Answer RecordServer::Impl::redirect(const httplib::Request &req, Fault::Redirect kind)
{
    QString host = qs(req.get_header_value("Host"));
    // Loop points back at the same URL; OtherHost points at the other name for the same machine.
    if (kind == Fault::Redirect::OtherHost) {
        // 127.0.0.1 and localhost are the same server to the network but two hosts to a client.
        const QString name = host.section(QLatin1Char(':'), 0, 0);
        const QString port = host.section(QLatin1Char(':'), 1);
        host = (name == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"))
            + (port.isEmpty() ? QString() : QLatin1Char(':') + port);
    }
    const bool secure = dynamic_cast<httplib::SSLServer *>(server.get()) != nullptr;
    // The target includes the query, so the client is sent to the same resource.
    const QString location = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + qs(req.target);
    Answer out = text(302, QStringLiteral("Moved"));
    out.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    return out;
}

// The head of a DICOM file of `total` bytes that ends in its pixel data (OB, explicit little
// endian): byte N past the head is N % 251.
QByteArray RecordServer::Impl::largeImageHead(qint64 total)
{
    // Little endian: low byte first; u32 is two u16, the low half first.
    const auto u16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); };
    const auto u32 = [&](quint32 v) { return u16(quint16(v & 0xffff)) + u16(quint16(v >> 16)); };
    // An explicit-VR element with a 2-byte length, padded to even length: UI values with NUL,
    // others with a space.
    const auto element = [&](quint16 group, quint16 tag, const char *vr, QByteArray value) {
        if (value.size() % 2)
            value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
        return u16(group) + u16(tag) + QByteArray(vr, 2) + u16(quint16(value.size())) + value;
    };
    // The transfer syntax UID has 19 characters, so it is padded to 20 and the element is 28
    // bytes.
    const QByteArray syntax = element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    // 128-byte preamble, "DICM", a 12-byte group length element holding the size of the element
    // after it, then that element.
    QByteArray head = QByteArray(128, '\0') + "DICM" + element(0x0002, 0x0000, "UL", u32(quint32(syntax.size()))) + syntax;
    head += element(0x0008, 0x0060, "CS", "OT");
    // The pixel data tag with OB, two reserved zero bytes, and then a 4-byte length.
    head += u16(0x7fe0) + u16(0x0010) + "OB" + QByteArray(2, '\0');
    // For total 1000: 132 + 12 + 28 + 10 + 8 = 190 bytes so far, and 1000 - 190 - 4 = 806 pixel
    // bytes; 194 + 806 = 1000.
    const qint64 pixels = total - head.size() - 4;
    // Never negative, and rounded down to an even length.
    head += u32(quint32(std::max<qint64>(0, pixels) & ~qint64(1)));
    return head;
}

// The bodies of a hostile server. They are written as they go, so a body of any size costs
// the server no memory; every writer stops when the client leaves or the server stops.
bool RecordServer::Impl::hostile(const Fault &fault, const Answer &out, httplib::Response &res)
{
    const std::string type = out.contentType.toStdString();
    // 251 × 256 = 64256 bytes, a multiple of 251, so indexing by offset % kBlock gives offset %
    // 251 across block edges.
    constexpr size_t kBlock = 251 * 256;
    // Byte N of a made body is N % 251, whatever the block it falls in.
    static const std::shared_ptr<const QByteArray> pattern = [] {
        auto block = std::make_shared<QByteArray>(int(kBlock), Qt::Uninitialized);
        for (size_t i = 0; i < kBlock; ++i)
            (*block)[qsizetype(i)] = char(i % 251);
        return block;
    }();
    // Copied into a shared pointer so that the lambdas still hold the body after this call
    // returns.
    const auto body = std::make_shared<QByteArray>(out.body);
    if (fault.largeBytes > 0) {
        // A DICOM file whose pixel data is the made bytes: it reads as an image of that size.
        const auto head = std::make_shared<const QByteArray>(largeImageHead(fault.largeBytes));
        // largeBytes is both the announced length and the file size that largeImageHead plans for.
        res.set_content_provider(size_t(fault.largeBytes), type, [head](size_t offset, size_t length, httplib::DataSink &sink) {
            // Head bytes first; a write never crosses the end of the head.
            if (offset < size_t(head->size()))
                return sink.write(head->constData() + offset, std::min(length, size_t(head->size()) - offset));
            const size_t at = offset % kBlock;
            // Past the head, each write stops at the end of the pattern block.
            return sink.write(pattern->constData() + at, std::min(length, kBlock - at));
        });
        return true;
    }
    // Copies of the library's first document under ids of their own, each a record of its
    // own, made as they are sent.
    static const QByteArray emptySet = "<DocumentSet></DocumentSet>";
    // Without the empty-set marker, as in a SOAP fault, this fault falls through.
    if (fault.documents > 0 && folder && !folder->library().documents().isEmpty() && body->contains(emptySet)) {
        // The insertion point just after "<DocumentSet>", 13 bytes in.
        const qsizetype at = body->indexOf(emptySet) + qsizetype(std::strlen("<DocumentSet>"));
        // The library belongs to the folder source, which lives as long as Impl.
        const RecordLibrary *library = &folder->library();
        const int count = fault.documents;
        // Shared progress across calls: -1 for the head, 0 to count for documents, count for the
        // tail.
        auto next = std::make_shared<int>(-1);  // -1: the head is still to send
        res.set_chunked_content_provider(type, [body, at, library, count, next](size_t, httplib::DataSink &sink) {
            if (*next < 0) {
                *next = 0;
                return sink.write(body->constData(), size_t(at));
            }
            if (*next >= count) {
                const bool sent = sink.write(body->constData() + at, size_t(body->size() - at));
                sink.done();
                return sent;
            }
            QByteArray batch;
            // Up to 256 copies per call: 600 documents go out as 256, 256 and 88, then the tail.
            for (const int end = std::min(count, *next + 256); *next < end; ++*next) {
                DocumentEntry copy = library->documents().first();
                // The copies get ids with "-1", "-2" and so on appended.
                copy.id += QStringLiteral("-%1").arg(*next + 1);
                batch += documentTypeElement(*library, RecordLibrary::Hit{nullptr, &copy});
            }
            return sink.write(batch.constData(), size_t(batch.size()));
        });
        return true;
    }
    if (fault.endless) {
        res.set_chunked_content_provider(type, [](size_t, httplib::DataSink &sink) {
            // A chunked body with no end; it stops only when a write fails, for example when the
            // client leaves.
            return sink.write(pattern->constData(), kBlock);
        });
        return true;
    }
    if (fault.overrunBytes > 0) {
        const qint64 extra = fault.overrunBytes;
        // The body's length is announced and then exceeded: a 100-byte body with overrun=70000
        // writes 100, then 64256, then 5744.
        res.set_content_provider(size_t(body->size()), type, [body, extra](size_t, size_t, httplib::DataSink &sink) {
            if (!sink.write(body->constData(), size_t(body->size())))
                return false;
            for (qint64 sent = 0; sent < extra; sent += qint64(kBlock))
                if (!sink.write(pattern->constData(), size_t(std::min<qint64>(qint64(kBlock), extra - sent))))
                    return false;
            return true;
        });
        return true;
    }
    if (fault.trickleMs > 0 && !body->isEmpty()) {
        const int pause = fault.trickleMs;
        // At most 64 bytes per call, with a pause before each call but the first: 640 bytes take
        // ten writes and nine pauses.
        res.set_content_provider(size_t(body->size()), type, [body, pause](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            return sink.write(body->constData() + offset, std::min<size_t>(64, length));
        });
        return true;
    }
    if (fault.announceBytes > 0) {
        const size_t announced = size_t(fault.announceBytes);
        // Captures this to read stopping; the announced length comes from the fault, not the body.
        res.set_content_provider(announced, type, [this, body](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset < size_t(body->size()))
                return sink.write(body->constData() + offset, size_t(body->size()) - offset);
            // The rest never comes: hold the connection until the client gives up (at most a
            // minute, so a worker is not lost for ever) or the server stops.
            for (int waited = 0; waited < 60000 && sink.is_writable() && !stopping; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Returning false ends the connection.
            return false;
        });
        return true;
    }
    return false;
}

RecordServer::RecordServer(ServerOptions options)
    : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    // An empty mailbox becomes "mailbox" under the working directory at construction, not at each
    // use.
    if (d->options.mailbox.isEmpty())
        d->options.mailbox = QDir::current().filePath(QStringLiteral("mailbox"));
}

// Stopping first joins the listen thread before the handler's captured this goes away.
RecordServer::~RecordServer() { stop(); }

bool RecordServer::load(QString *error)
{
    // The table comes from the options, else from the bundled resource if it exists, else from
    // builtInValue.
    QString tablePath = d->options.endpointsFile;
    if (tablePath.isEmpty() && QFile::exists(Paths::resource(QStringLiteral("ServerEndpoints.plist"))))
        tablePath = Paths::resource(QStringLiteral("ServerEndpoints.plist"));
    std::optional<QVariantMap> table;
    if (!tablePath.isEmpty()) {
        table = PropertyList::load(tablePath);
        if (!table) {
            *error = QStringLiteral("cannot read the endpoint table %1").arg(tablePath);
            return false;
        }
    }
    for (Endpoint e : allEndpoints()) {
        // A key missing from the table gives an empty value, and so a route that never matches.
        const QString value = table ? table->value(endpointKey(e)).toString() : builtInValue(e);
        d->values.insert(e, value);
        d->routes.insert(e, routeFor(value));
    }
    if (!d->loadUsers(error))
        return false;
    d->loadDemoUsers();
    if (!d->options.crashTokenFile.isEmpty()) {
        QFile file(d->options.crashTokenFile);
        // Only the first line, trimmed, is the credential; an unreadable or empty file fails load.
        const QString token = file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
        if (token.isEmpty()) {
            *error = QStringLiteral("cannot read a crash report credential from %1").arg(d->options.crashTokenFile);
            return false;
        }
        setCrashToken(token);
    }
    // A DIMSE peer wins over DICOMweb; with neither, the folder at options.root is used and folder
    // is set.
    if (!d->options.dimse.isEmpty()) {
        DimseOptions archive;
        archive.peer = d->options.dimse;
        archive.callingAet = d->options.callingAet;
        d->source = std::make_unique<DimseSource>(archive);
    } else if (d->options.dicomweb.isEmpty()) {
        auto folder = std::make_unique<FolderSource>(d->options.root);
        d->folder = folder.get();
        d->source = std::move(folder);
    } else {
        DicomWebOptions archive;
        archive.url = d->options.dicomweb;
        archive.wadoUri = d->options.wadoUri;
        archive.auth = d->options.dicomwebAuth;
        archive.caFile = d->options.dicomwebCa;
        d->source = std::make_unique<DicomWebSource>(archive);
    }
    // The source loads last, and its error is returned as it is.
    return d->source->load(error);
}

bool RecordServer::start(const QString &host, int port, QString *error)
{
    // A running thread means start() already succeeded.
    if (d->thread.joinable()) {
        *error = QStringLiteral("the server is already started");
        return false;
    }
    // Either file alone is enough to ask for TLS; a pair that does not work fails here.
    if (!d->options.certFile.isEmpty() || !d->options.keyFile.isEmpty()) {
        d->server = std::make_unique<httplib::SSLServer>(d->options.certFile.toLocal8Bit().constData(),
                                                         d->options.keyFile.toLocal8Bit().constData());
        if (!d->server->is_valid()) {
            *error = QStringLiteral("cannot use the certificate %1 with the key %2").arg(d->options.certFile, d->options.keyFile);
            d->server.reset();
            return false;
        }
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    // One handler for every path: the endpoint table decides, not httplib's patterns.
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); };
    d->server->Get(".*", handler);
    d->server->Post(".*", handler);
    // Larger bodies are refused by httplib before handle sees them.
    d->server->set_payload_max_length(4 * 1024 * 1024);
    // Headers and body go out in separate writes; do not let the body wait for an ACK.
    d->server->set_tcp_nodelay(true);
    // A download fetches image after image on one connection; an idle keep-alive connection
    // holds a worker, so keep more workers than a client opens connections.
    d->server->set_keep_alive_max_count(1000);
    // At least one worker thread, whatever the options say.
    const size_t threads = size_t(std::max(1, d->options.threads));
    d->server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    d->host = host;
    if (port == 0) {
        // With port 0 the system picks a free port, and port() reports it.
        d->port = d->server->bind_to_any_port(host.toStdString());
    } else {
        // A failed bind gives -1, which the check below treats as an error.
        d->port = d->server->bind_to_port(host.toStdString(), port) ? port : -1;
    }
    if (d->port <= 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(host).arg(port);
        d->server.reset();
        return false;
    }
    d->finished = false;
    d->stopping = false;
    // Runs the accept loop, then marks the server finished under runMutex and wakes stop() and
    // wait().
    d->thread = std::thread([this] {
        d->server->listen_after_bind();
        std::lock_guard lock(d->runMutex);
        d->finished = true;
        d->runDone.notify_all();
    });
    // A stop() before the accept loop runs would be lost; wait until it does.
    for (int i = 0; i < 2000 && !d->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void RecordServer::stop()
{
    // A second call finds the thread already joined and returns.
    if (!d->server || !d->thread.joinable())
        return;
    // Set first, so the announce waits end and free their workers.
    d->stopping = true;
    for (;;) {
        // Called again every 50 ms until the thread reports that it has finished, which covers a
        // stop that arrives before the accept loop runs.
        d->server->stop();
        std::unique_lock lock(d->runMutex);
        if (d->runDone.wait_for(lock, std::chrono::milliseconds(50), [this] { return d->finished; }))
            break;
    }
    d->thread.join();
}

void RecordServer::wait()
{
    std::unique_lock lock(d->runMutex);
    // Returns at once when no server exists, that is, before start() or after a failed start().
    d->runDone.wait(lock, [this] { return d->finished || !d->server; });
}

int RecordServer::port() const { return d->port; }

// False before start(), when no server exists yet.
bool RecordServer::isSecure() const { return dynamic_cast<httplib::SSLServer *>(d->server.get()) != nullptr; }

QString RecordServer::baseUrl() const
{
    return QStringLiteral("%1://%2:%3").arg(isSecure() ? QStringLiteral("https") : QStringLiteral("http"), d->host).arg(d->port);
}

QString RecordServer::endpointValue(Endpoint endpoint) const
{
    const QString value = d->values.value(endpoint);
    if (isGateway(endpoint)) {
        const Route route = d->routes.value(endpoint);
        return baseUrl() + route.path;
    }
    return value;
}

const RecordLibrary &RecordServer::library() const
{
    // An empty static library, so the returned reference stays valid for non-folder sources.
    static const RecordLibrary none;
    return d->folder ? d->folder->library() : none;
}

QString RecordServer::sourceSummary() const { return d->source ? d->source->summary() : QString(); }

// Replaces any account of that name, a demo account included.
void RecordServer::addUser(const QString &user, const QString &password) { d->setUser(user, password); }

void RecordServer::setCrashToken(const QString &token)
{
    // The digest is made before locking, because it reads only sessionKey.
    const QByteArray digest = d->digest(token);
    std::lock_guard lock(d->stateMutex);
    d->crashToken = digest;
}

void RecordServer::setFault(Endpoint endpoint, const Fault &fault)
{
    std::lock_guard lock(d->stateMutex);
    // Replaces an existing fault for that key, and with it any after and times counts left.
    d->faults.insert(endpointKey(endpoint), fault);
}

void RecordServer::setFaultForAll(const Fault &fault)
{
    std::lock_guard lock(d->stateMutex);
    d->faults.insert(QStringLiteral("*"), fault);
}

void RecordServer::clearFaults()
{
    std::lock_guard lock(d->stateMutex);
    d->faults.clear();
}

QList<RequestRecord> RecordServer::requests() const
{
    std::lock_guard lock(d->stateMutex);
    // Returns a copy, so callers can read it without holding the lock.
    return d->requests;
}

void RecordServer::clearRequests()
{
    std::lock_guard lock(d->stateMutex);
    d->requests.clear();
}

}
