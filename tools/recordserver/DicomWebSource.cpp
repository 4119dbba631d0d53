#include "DicomWebSource.h"

#include "platform/Log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <dcmtk/dcmdata/dctag.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <vector>

namespace lumora::recordserver {

namespace {

QString attribute(const QJsonObject &object, const QString &tag)
{
    const QJsonArray values = object.value(tag).toObject().value(QStringLiteral("Value")).toArray();
    if (values.isEmpty())
        return {};
    const QJsonValue first = values.first();
    if (first.isObject())
        return first.toObject().value(QStringLiteral("Alphabetic")).toString().trimmed();
    if (first.isDouble())
        return QString::number(qint64(first.toDouble()));
    return first.toString().trimmed();
}

QString hexTag(quint32 tag) { return QStringLiteral("%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper(); }

// A match as a QIDO parameter: the attribute's keyword, a list with ",".
QString parameter(quint32 tag, const QString &value)
{
    DcmTag key(Uint16(tag >> 16), Uint16(tag & 0xffff));
    const QString list = QString(value).replace(QLatin1Char('\\'), QLatin1Char(','));
    // QIDO wildcards stay as they are.
    return QString::fromLatin1(key.getTagName()) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(list, "*?,"));
}

struct Origin {
    QString origin;   // "http://host:port"
    QString path;     // "/dicom-web", no trailing slash
};

bool splitUrl(const QString &text, Origin *out)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty())
        return false;
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    out->origin = QStringLiteral("%1://%2:%3").arg(url.scheme(), host).arg(port);
    out->path = url.path();
    while (out->path.endsWith(QLatin1Char('/')))
        out->path.chop(1);
    return true;
}

// One archive answer, or why there was none.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString failure;        // set when no answer came
    bool timedOut = false;

    bool ok() const { return failure.isEmpty() && status >= 200 && status <= 299; }
};

class DicomWebLink : public ArchiveLink {
public:
    explicit DicomWebLink(DicomWebOptions options) : options(std::move(options)) {}

    bool load(QString *error) override;
    QString summary() const override;
    bool checksCredentials() const override { return serviceAuthorization.isEmpty(); }
    bool relational() const override { return true; }
    std::unique_ptr<ArchiveSession> open(const Caller &caller) override;

    Reply get(const Origin &where, const QString &pathAndQuery, const char *accept, const Caller &caller);
    Answer failed(const Reply &reply, const QString &what) const;

    DicomWebOptions options;
    Origin web;
    Origin wado;
    QByteArray serviceAuthorization;   // empty: the caller's own

private:
    std::unique_ptr<httplib::Client> client(const QString &origin, bool *reused);
    void keep(const QString &origin, std::unique_ptr<httplib::Client> client);

    std::mutex poolMutex;
    std::map<QString, std::vector<std::unique_ptr<httplib::Client>>> idle;
};

class DicomWebSession : public ArchiveSession {
public:
    DicomWebSession(DicomWebLink &link, Caller caller) : link(link), caller(std::move(caller)) {}

    bool find(const ArchiveQuery &query, QList<ArchiveRow> *rows, Answer *failure) override;
    bool fetch(const QString &study, const QString &series, const QString &instance, QByteArray *object, Answer *failure) override;
    Rendering render(const QString &study, const QString &series, const QString &instance, QSize box, QByteArray *picture,
                     Answer *failure) override;

private:
    DicomWebLink &link;
    Caller caller;
};

std::unique_ptr<httplib::Client> DicomWebLink::client(const QString &origin, bool *reused)
{
    {
        std::lock_guard lock(poolMutex);
        auto &list = idle[origin];
        if (!list.empty()) {
            auto c = std::move(list.back());
            list.pop_back();
            *reused = true;
            return c;
        }
    }
    *reused = false;
    auto c = std::make_unique<httplib::Client>(origin.toStdString());
    const auto ms = [](int v) { return std::chrono::milliseconds(v); };
    c->set_connection_timeout(ms(options.connectTimeoutMs));
    c->set_read_timeout(ms(options.readTimeoutMs));
    c->set_write_timeout(ms(options.readTimeoutMs));
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    // Targets are encoded here already; httplib would encode the comma of "viewport=W,H"
    // again, and Orthanc refuses "%2C" there.
    c->set_url_encode(false);
    if (!options.caFile.isEmpty())
        c->set_ca_cert_path(options.caFile.toStdString());
    c->enable_server_certificate_verification(true);
    return c;
}

void DicomWebLink::keep(const QString &origin, std::unique_ptr<httplib::Client> c)
{
    std::lock_guard lock(poolMutex);
    auto &list = idle[origin];
    if (list.size() < 64)
        list.push_back(std::move(c));
}

Reply DicomWebLink::get(const Origin &where, const QString &pathAndQuery, const char *accept, const Caller &caller)
{
    const QByteArray authorization = serviceAuthorization.isEmpty() ? caller.authorization : serviceAuthorization;
    httplib::Headers headers{{"Accept", accept}};
    if (!authorization.isEmpty())
        headers.emplace("Authorization", authorization.toStdString());
    const std::string target = (where.path + pathAndQuery).toStdString();
    Reply reply;
    // A kept connection the archive has closed in the meantime fails at once: one more try
    // on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        auto c = client(where.origin, &reused);
        const httplib::Result result = c->Get(target, headers);
        if (result) {
            reply.status = result->status;
            reply.body = QByteArray::fromStdString(result->body);
            reply.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
            reply.failure.clear();
            keep(where.origin, std::move(c));
            return reply;
        }
        const httplib::Error error = result.error();
        reply.failure = QString::fromStdString(httplib::to_string(error));
        reply.timedOut = error == httplib::Error::Read || error == httplib::Error::ConnectionTimeout;
        if (!reused)
            break;
    }
    LOG("recordserver: the archive did not answer a request (%1)", reply.failure);
    return reply;
}

// The archive's failure as an answer the application understands: a refused clinician is
// asked again (401), what is not there is 404, everything else (no answer, the archive's
// own errors, the gateway's refused service account) is a gateway failure.
Answer DicomWebLink::failed(const Reply &reply, const QString &what) const
{
    if (!reply.failure.isEmpty()) {
        return Answer::text(reply.timedOut ? 504 : 502,
                            QStringLiteral("The archive did not answer (%1) for %2").arg(reply.failure, what));
    }
    if (reply.status == 401 || reply.status == 403) {
        if (serviceAuthorization.isEmpty())
            return Answer::text(401, QStringLiteral("The archive refused the credentials"));
        LOG("recordserver: the archive refused the gateway's own account (status %1)", reply.status);
        return Answer::text(502, QStringLiteral("The archive refused the gateway's account"));
    }
    if (reply.status == 404)
        return Answer::text(404, QStringLiteral("No %1 in the archive").arg(what));
    LOG("recordserver: the archive answered status %1 for a request", reply.status);
    return Answer::text(502, QStringLiteral("The archive answered status %1 for %2").arg(reply.status).arg(what));
}

bool DicomWebLink::load(QString *error)
{
    if (!splitUrl(options.url, &web)) {
        *error = QStringLiteral("--dicomweb expects an http or https URL, not \"%1\"").arg(options.url);
        return false;
    }
    if (options.wadoUri.isEmpty()) {
        // Orthanc ("/dicom-web" and "/wado") and dcm4chee (".../rs" and ".../wado") keep them side by side.
        wado = web;
        wado.path = web.path.left(web.path.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/wado");
    } else if (!splitUrl(options.wadoUri, &wado)) {
        *error = QStringLiteral("--wado-uri expects an http or https URL, not \"%1\"").arg(options.wadoUri);
        return false;
    }
    if (!options.caFile.isEmpty() && !QFile::exists(options.caFile)) {
        *error = QStringLiteral("cannot read the certificate authority %1").arg(options.caFile);
        return false;
    }
    if (!options.auth.isEmpty()) {
        const QStringList parts = options.auth.split(QLatin1Char(':'));
        if (parts.size() < 3 || parts.first() != QLatin1String("basic") || parts.at(1).isEmpty()) {
            *error = QStringLiteral("--dicomweb-auth expects basic:USER:PASSWORD-FILE");
            return false;
        }
        const QString file = parts.mid(2).join(QLatin1Char(':'));
        QFile passwordFile(file);
        if (!passwordFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the archive password file %1").arg(file);
            return false;
        }
        QByteArray password = passwordFile.readLine();
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
        serviceAuthorization = "Basic " + (parts.at(1).toUtf8() + ':' + password).toBase64();
    }
    return true;
}

QString DicomWebLink::summary() const
{
    return QStringLiteral("the DICOMweb archive at %1%2 (WADO-URI %3%4; %5)")
        .arg(web.origin, web.path, wado.origin, wado.path,
             serviceAuthorization.isEmpty() ? QStringLiteral("the clinicians' own credentials")
                                            : QStringLiteral("the gateway's account"));
}

std::unique_ptr<ArchiveSession> DicomWebLink::open(const Caller &caller) { return std::make_unique<DicomWebSession>(*this, caller); }

bool DicomWebSession::find(const ArchiveQuery &query, QList<ArchiveRow> *rows, Answer *failure)
{
    using Level = ArchiveQuery::Level;
    QStringList parameters;
    for (quint32 field : query.fields)
        parameters << QStringLiteral("includefield=") + hexTag(field);
    for (const auto &match : query.match)
        parameters << parameter(match.first, match.second);
    if (query.limit > 0)
        parameters << QStringLiteral("limit=%1").arg(query.limit);
    const QString resource = query.level == Level::Study    ? QStringLiteral("/studies")
                             : query.level == Level::Series ? QStringLiteral("/series")
                                                            : QStringLiteral("/instances");
    const Reply reply = link.get(link.web, resource + QLatin1Char('?') + parameters.join(QLatin1Char('&')),
                                 "application/dicom+json; charset=utf-8", caller);
    if (!reply.ok()) {
        *failure = link.failed(reply, QStringLiteral("the query"));
        return false;
    }
    rows->clear();
    if (reply.status == 204 || reply.body.trimmed().isEmpty())
        return true;
    const QJsonDocument json = QJsonDocument::fromJson(reply.body);
    if (!json.isArray()) {
        LOG("recordserver: the archive answered a query with %1 bytes that are no JSON array", reply.body.size());
        *failure = Answer::text(502, QStringLiteral("The archive answered a query with no JSON array"));
        return false;
    }
    for (const QJsonValue &value : json.array()) {
        const QJsonObject object = value.toObject();
        ArchiveRow row;
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = false;
            const quint32 tag = it.key().toUInt(&ok, 16);
            if (ok)
                row.insert(tag, attribute(object, it.key()));
        }
        *rows << row;
    }
    return true;
}

bool DicomWebSession::fetch(const QString &study, const QString &series, const QString &instance, QByteArray *object, Answer *failure)
{
    // The content type goes unescaped: some archives do not decode it.
    const Reply reply = link.get(link.wado,
                                 QStringLiteral("?requestType=WADO&studyUID=%1&seriesUID=%2&objectUID=%3&contentType=application/dicom")
                                     .arg(study, series, instance),
                                 "application/dicom", caller);
    if (!reply.ok()) {
        *failure = link.failed(reply, QStringLiteral("object \"%1\"").arg(instance));
        return false;
    }
    *object = reply.body;
    return true;
}

ArchiveSession::Rendering DicomWebSession::render(const QString &study, const QString &series, const QString &instance, QSize box,
                                                  QByteArray *picture, Answer *failure)
{
    const Reply rendered = link.get(link.web,
                                    QStringLiteral("/studies/%1/series/%2/instances/%3/rendered?viewport=%4,%5")
                                        .arg(study, series, instance)
                                        .arg(box.width())
                                        .arg(box.height()),
                                    "image/png", caller);
    if (rendered.ok()) {
        *picture = rendered.body;
        return Rendering::Done;
    }
    if (!rendered.failure.isEmpty() || rendered.status == 401 || rendered.status == 403) {
        *failure = link.failed(rendered, QStringLiteral("the thumbnail"));
        return Rendering::Failed;
    }
    return Rendering::NotOffered;
}

}

DicomWebSource::DicomWebSource(DicomWebOptions options)
    : ArchiveSource(std::make_unique<DicomWebLink>(options), options.cachedSeries, options.studyLimit)
{
}

}
