#pragma once
#include "RecordLibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace lumora::recordserver {

// The keys of the endpoint table the application ships ("ServerEndpoints.plist"); the
// server answers each at the path the table gives.
enum class Endpoint {
    RecordLocatorWebService,
    RetrieveThumbnail,
    RetrieveSeriesThumbnail,
    RetrieveDocument,
    RetrieveReport,
    RetrieveImage,
    VerifyCredentials,
    RetrieveDemoPatients,
    RequestDemo,
};
QString endpointKey(Endpoint endpoint);
std::optional<Endpoint> endpointFromKey(const QString &key);
QList<Endpoint> allEndpoints();

// Where a request for one endpoint is answered. A table value with a query ("/x?seriesId=")
// names the path and the query parameter that carries the identifier; a value without one is
// a path prefix followed by the identifier. Complete URLs (demo gateway) give their path.
struct Route {
    QString path;
    QString idParameter;   // empty: the identifier follows the path prefix
};
Route routeFor(const QString &tableValue);

// A fault injected into the answers of one endpoint (tests, demos of failure handling).
// Answers to requests that fail authentication are never changed.
struct Fault {
    int delayMs = 0;            // wait before answering
    qint64 dropAfterBytes = -1; // announce the whole body, send this many bytes, close
    int status = 0;             // answer with this status and a short text instead
    bool malformed = false;     // cut the body in half and append bytes no parser accepts
    int times = 0;              // applies to this many answers, then goes away; 0: always
    int after = 0;              // lets this many answers of the endpoint pass untouched first
    int slowMs = 0;             // sends the body in eight parts, this many milliseconds apart
    // What a hostile or broken server does:
    enum class Redirect { None, Loop, OtherHost };
    bool endless = false;       // no length announced, bytes without end until the client leaves
    qint64 overrunBytes = 0;    // announces the body, sends it and then this many bytes more
    int trickleMs = 0;          // sends the body 64 bytes at a time, this many milliseconds apart
    qint64 announceBytes = 0;   // announces this length, sends the body, then holds the connection
    int depth = 0;              // answers XML with elements nested this deep instead
    int documents = 0;          // a record search lists this many documents (copies of the first)
    Redirect redirect = Redirect::None;  // Loop: back to itself; OtherHost: the same path on
                                         // this server under its other loopback name
    qint64 largeBytes = 0;      // a body of this many bytes, made while it is sent (announced)
    // Answers with status 200 that are no image: Empty, an HTML error page, the first two
    // thirds of the real body (announced as such), or the real DICOM file stating `frames`
    // frames (Frames).
    enum class Body { AsIs, Empty, Html, Truncated, Frames };
    Body body = Body::AsIs;
    qint64 frames = 0;
};

// "KEY:kind[=value],..." with KEY an endpoint key or "*" (every endpoint) and kinds
// delay=MS, drop=BYTES, status=CODE, malformed, times=N, after=N, slow=MS, endless,
// overrun=BYTES, trickle=MS, announce=BYTES, deep=LEVELS, documents=N, redirect=loop|host,
// large=BYTES, body=empty|html|truncated, frames=N.
// Example: "RetrieveImage:drop=1000,after=5,times=1" breaks the sixth image only.
bool parseFaultRule(const QString &rule, QString *key, Fault *fault, QString *error);

struct ServerOptions {
    QString root;            // folder of DICOM files, reports and documents
    QString dicomweb;        // set: the records come from this DICOMweb archive, not from root
    QString wadoUri;         // the archive's WADO-URI address; empty: "wado" beside the DICOMweb root
    QString dicomwebAuth;    // "basic:USER:PASSWORD-FILE"; empty: the clinician's own credentials
    QString dicomwebCa;      // PEM certificate authority of an https archive
    QString dimse;           // set: the records come from this DIMSE archive, "AET@HOST:PORT"
    QString callingAet = QStringLiteral("LUMORA"); // the gateway's AE title towards it
    QString usersFile;       // "user:password" lines; empty: only demo accounts sign in
    QString crashTokenFile;  // first line: the credential POST /crash needs; empty: reports refused
    QString mailbox;         // where demo account mails are written
    QString endpointsFile;   // empty: the shipped "ServerEndpoints.plist", else built-in paths
    QString certFile;        // both set: https
    QString keyFile;
    QString realm = QStringLiteral("Lumora Record Server");
    // Request threads. A kept-alive connection holds one, so more than clients keep open.
    int threads = 16;
    // Tests read what a client sent; a running server never keeps request bodies.
    bool keepRequestBodies = false;
};

// One request as the server saw it (tests count them); the server keeps the latest few
// thousand.
struct RequestRecord {
    QString method;
    QString target;
    QString user;            // the user that signed in, empty when none did
    int status = 0;
    QByteArray body;         // only with ServerOptions::keepRequestBodies
};

// The companion hospital server: record locator SOAP service, manifests, thumbnails,
// images, reports, documents and the credentials check behind HTTP Basic authentication,
// plus the demo gateway. Runs its own threads; every member is thread-safe.
class RecordServer {
public:
    explicit RecordServer(ServerOptions options);
    ~RecordServer();
    RecordServer(const RecordServer &) = delete;
    RecordServer &operator=(const RecordServer &) = delete;

    // Indexes the root (or prepares the archive client) and reads the users file.
    bool load(QString *error);
    // Binds host:port (0 picks a free port) and serves on a thread of its own.
    bool start(const QString &host, int port, QString *error);
    void stop();
    // Blocks until stop() is called from another thread.
    void wait();

    int port() const;
    bool isSecure() const;
    // "http://127.0.0.1:PORT" (the `server` text an account holds).
    QString baseUrl() const;
    // The table value the server answers for an endpoint (paths; the demo keys give URLs
    // pointing at this server).
    QString endpointValue(Endpoint endpoint) const;
    // The folder's records; empty when the records come from an archive.
    const RecordLibrary &library() const;
    // What the source serves, one line.
    QString sourceSummary() const;

    void addUser(const QString &user, const QString &password);
    // The credential a crash report must carry ("Authorization: Bearer TOKEN").
    void setCrashToken(const QString &token);
    // The largest crash report kept; a longer one is answered 413.
    static constexpr qsizetype kMaxCrashReportBytes = 1024 * 1024;
    void setFault(Endpoint endpoint, const Fault &fault);
    void setFaultForAll(const Fault &fault);
    void clearFaults();

    // The latest requests, oldest first (at most a few thousand).
    QList<RequestRecord> requests() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}
