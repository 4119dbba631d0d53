/*
 * Serves the gateway's requests from a DICOMweb archive. Searches and lists go out as QIDO-RS
 * queries answered in DICOM JSON, while images, documents and reports are fetched whole through
 * WADO-URI and read or rendered here. Impl holds the options together with the two origins and the
 * service authorization that load fills in, and every request reads them. Every request goes
 * through get, which borrows a pooled httplib client per origin and puts it back after a response.
 * collect turns up to three queries into patient, study and document entries, which a
 * RecordLibrary then filters and answers from. Series instance lists are cached under their own
 * mutex, so thumbnails and numbered images of one series share one query.
 */
#include "DicomWebSource.h"

#include "ArchiveObjects.h"
#include "dicom/ThumbnailMaker.h"
#include "dicom/iiDcmDictionary.h"
#include "platform/Log.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

namespace lumora::recordserver {

namespace {

// DICOM JSON attribute keys.
constexpr const char *kStudyUid = "0020000D";
constexpr const char *kSeriesUid = "0020000E";
constexpr const char *kSopUid = "00080018";
constexpr const char *kPatientId = "00100020";
constexpr const char *kPatientName = "00100010";
constexpr const char *kPatientSex = "00100040";
constexpr const char *kBirthDate = "00100030";
constexpr const char *kStudyDate = "00080020";
constexpr const char *kStudyDescription = "00081030";
constexpr const char *kInstitution = "00080080";
constexpr const char *kModality = "00080060";
constexpr const char *kSeriesNumber = "00200011";
constexpr const char *kSeriesDescription = "0008103E";
constexpr const char *kBodyPart = "00180015";
// Read into SeriesEntry::archived; a missing or non-numeric value becomes 0 there.
constexpr const char *kSeriesInstances = "00201209";
constexpr const char *kInstanceNumber = "00200013";
constexpr const char *kDocumentTitle = "00420010";
constexpr const char *kDocumentMime = "00420012";
constexpr const char *kContentDate = "00080023";

// Each string is inserted whole after "?" or "&", so it carries its own "&" separators between the
// extra attributes each query asks the archive to return.
const char *const kStudyFields = "includefield=00081030&includefield=00080080&includefield=00080061";
const char *const kSeriesFields =
    "includefield=00080060&includefield=00200011&includefield=0008103E&includefield=00180015&includefield=00201209";
const char *const kDocumentFields = "includefield=00420010&includefield=00420012&includefield=00080023&includefield=00200013";

// Series that hold no pictures: reports, documents, key images and presentation states.
bool isImageModality(const QString &modality)
{
    // The modality is upper-cased before comparing, so "sr" counts as non-image too; an empty
    // modality counts as an image.
    static const QStringList others{QStringLiteral("SR"), QStringLiteral("DOC"), QStringLiteral("KO"), QStringLiteral("PR")};
    return !others.contains(modality.toUpper());
}

// Identifiers from outside go into archive URLs only when they are UIDs.
bool isUid(const QString &text)
{
    // Digits separated by single dots only, at most 64 characters: "1.2.840" passes, while "1..2",
    // "1.2." and "" fail. This keeps identifiers from outside from adding path segments or query
    // parameters to archive URLs.
    static const QRegularExpression uid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return !text.isEmpty() && text.size() <= 64 && uid.match(text).hasMatch();
}

// Takes the first element of the attribute's "Value" array. A missing attribute, a missing Value
// or an empty array all give "". Person names give their Alphabetic group, numbers are truncated
// to integers (5 gives "5", 2.7 gives "2"), and strings are trimmed.
QString attribute(const QJsonObject &object, const char *tag)
{
    const QJsonArray values = object.value(QLatin1String(tag)).toObject().value(QStringLiteral("Value")).toArray();
    if (values.isEmpty())
        return {};
    const QJsonValue first = values.first();
    if (first.isObject())
        return first.toObject().value(QStringLiteral("Alphabetic")).toString().trimmed();
    if (first.isDouble())
        return QString::number(qint64(first.toDouble()));
    return first.toString().trimmed();
}

// Every character except the unreserved ones and "*" and "?" is percent-encoded, so "DOE^J*"
// becomes "DOE%5EJ*" and matching wildcards reach the archive as wildcards.
QString encoded(const QString &value)
{
    // QIDO wildcards stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "*?"));
}

// The origin part selects the pooled httplib client; the path part prefixes every request target
// sent through that client.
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
    // Every trailing slash is chopped, because the targets joined later start with "/" or "?" and
    // would otherwise double it.
    while (out->path.endsWith(QLatin1Char('/')))
        out->path.chop(1);
    return true;
}

// One archive answer, or why there was none.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // Holds the transport error text. Any HTTP response, even 500, leaves it empty.
    QString failure;        // set when no answer came
    // Chooses between 504 and 502 in failed.
    bool timedOut = false;

    bool ok() const { return failure.isEmpty() && status >= 200 && status <= 299; }
};

// Entries are appended, never merged: recordLocator may call collect twice into one Records, so
// the same patient or study can appear more than once.
struct Records {
    QList<PatientEntry> patients;
    QList<StudyEntry> studies;
    QList<DocumentEntry> documents;
};

struct SeriesInstances {
    QString study;
    // The study field is needed to build WADO and rendered URLs from a series id alone.
    QStringList instances;  // SOP instance UIDs in instance-number order
};

}

// The pool and the series cache each have their own mutex, so concurrent requests can share one
// source.
struct DicomWebSource::Impl {
    DicomWebOptions options;
    Origin web;
    Origin wado;
    // When load sets it from --dicomweb-auth, it replaces the Authorization header of every
    // caller.
    QByteArray serviceAuthorization;   // empty: the caller's own

    std::mutex poolMutex;
    // A client is taken out of its list while in use, so no two requests share one.
    std::map<QString, std::vector<std::unique_ptr<httplib::Client>>> idle;

    std::mutex cacheMutex;
    QHash<QString, SeriesInstances> seriesCache;
    // Insertion order only: eviction is first in, first out, and a cache hit does not move an
    // entry.
    QStringList cacheOrder;            // oldest first

    std::unique_ptr<httplib::Client> client(const QString &origin, bool *reused);
    void keep(const QString &origin, std::unique_ptr<httplib::Client> client);
    Reply get(const Origin &where, const QString &pathAndQuery, const char *accept, const Caller &caller);
    Answer failed(const Reply &reply, const QString &what) const;
    bool query(const QString &pathAndQuery, const Caller &caller, QJsonArray *out, Answer *failure);
    bool collect(const QStringList &studyFilters, const QStringList &seriesFilters, const Caller &caller, Records *out,
                 Answer *failure);
    bool instancesOf(const QString &seriesUid, const Caller &caller, SeriesInstances *out, Answer *failure);
    bool firstImageSeries(const QString &studyUid, const Caller &caller, QString *seriesUid, Answer *failure);
    Reply object(const QString &study, const QString &series, const QString &instance, const Caller &caller);
};

// Hands out the most recently kept idle client for the origin, or builds a new one. The reused
// flag lets get tell a stale kept-alive connection from a real failure. The write timeout reuses
// the read timeout, and server certificates are always verified, against caFile when one is given.
std::unique_ptr<httplib::Client> DicomWebSource::Impl::client(const QString &origin, bool *reused)
{
    {
        std::lock_guard lock(poolMutex);
        // idle[origin] creates an empty list for an unseen origin, so the map gains one entry per
        // origin.
        auto &list = idle[origin];
        if (!list.empty()) {
            auto c = std::move(list.back());
            list.pop_back();
            *reused = true;
            return c;
        }
    }
    *reused = false;
    // The client is built and configured outside the lock, since none of that touches shared
    // state.
    auto c = std::make_unique<httplib::Client>(origin.toStdString());
    const auto ms = [](int v) { return std::chrono::milliseconds(v); };
    c->set_connection_timeout(ms(options.connectTimeoutMs));
    c->set_read_timeout(ms(options.readTimeoutMs));
    c->set_write_timeout(ms(options.readTimeoutMs));
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    if (!options.caFile.isEmpty())
        c->set_ca_cert_path(options.caFile.toStdString());
    c->enable_server_certificate_verification(true);
    return c;
}

// Called only after a response arrived. Past 64 idle clients for an origin, the returned client is
// not kept and is destroyed when it goes out of scope.
void DicomWebSource::Impl::keep(const QString &origin, std::unique_ptr<httplib::Client> c)
{
    std::lock_guard lock(poolMutex);
    auto &list = idle[origin];
    if (list.size() < 64)
        list.push_back(std::move(c));
}

// Prefers the gateway's authorization over the caller's, joins the origin's path with the target,
// and makes at most two attempts. Any HTTP response, including 404 or 500, counts as an answer and
// sends the client back to the pool. Only transport errors end up in failure.
Reply DicomWebSource::Impl::get(const Origin &where, const QString &pathAndQuery, const char *accept, const Caller &caller)
{
    // An empty caller authorization sends no Authorization header at all.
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
        // Read and connection timeouts map to 504 in failed; every other transport error maps to
        // 502.
        reply.timedOut = error == httplib::Error::Read || error == httplib::Error::ConnectionTimeout;
        // A failed new connection ends the loop. After a reused client failed, the second attempt
        // asks the pool again, which may hand out another idle client.
        if (!reused)
            break;
    }
    // The reply carries the error of the last attempt.
    LOG("recordserver: the archive did not answer a request (%1)", reply.failure);
    return reply;
}

// The archive's failure as an answer the application understands: a refused clinician is
// asked again (401), what is not there is 404, everything else (no answer, the archive's
// own errors, the gateway's refused service account) is a gateway failure.
Answer DicomWebSource::Impl::failed(const Reply &reply, const QString &what) const
{
    if (!reply.failure.isEmpty()) {
        return Answer::text(reply.timedOut ? 504 : 502,
                            QStringLiteral("The archive did not answer (%1) for %2").arg(reply.failure, what));
    }
    // 401 and 403 both count as refusal. With clinicians' own credentials this becomes 401 so the
    // clinician is asked again. A refused gateway account is something the clinician cannot
    // change, so it is logged and answered as 502.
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

// Sends a QIDO request to the DICOMweb origin, asking for DICOM JSON. out is reset only once the
// reply is ok. A 204 or an empty body is an empty result, not a failure, while a body that is not
// a JSON array (an object, or invalid JSON) gives 502.
bool DicomWebSource::Impl::query(const QString &pathAndQuery, const Caller &caller, QJsonArray *out, Answer *failure)
{
    const Reply reply = get(web, pathAndQuery, "application/dicom+json", caller);
    if (!reply.ok()) {
        *failure = failed(reply, QStringLiteral("the query"));
        return false;
    }
    *out = QJsonArray();
    if (reply.status == 204 || reply.body.trimmed().isEmpty())
        return true;
    const QJsonDocument json = QJsonDocument::fromJson(reply.body);
    if (!json.isArray()) {
        LOG("recordserver: the archive answered a query with %1 bytes that are no JSON array", reply.body.size());
        *failure = Answer::text(502, QStringLiteral("The archive answered a query with no JSON array"));
        return false;
    }
    *out = json.array();
    return true;
}

// The studies a filter finds, with their series, documents and patients: three queries
// whatever the number of studies (studies, their series, their documents).
bool DicomWebSource::Impl::collect(const QStringList &studyFilters, const QStringList &seriesFilters, const Caller &caller,
                                   Records *out, Answer *failure)
{
    // Filters are appended as given, so callers must already have encoded their values. An empty
    // list leaves the target unchanged.
    const auto withFilters = [](QString target, const QStringList &filters) {
        for (const QString &f : filters)
            target += QLatin1Char('&') + f;
        return target;
    };
    QJsonArray studies;
    // The study query asks for at most options.studyLimit answers.
    if (!query(withFilters(QStringLiteral("/studies?%1&limit=%2").arg(QLatin1String(kStudyFields)).arg(options.studyLimit), studyFilters),
               caller, &studies, failure))
        return false;
    // With no studies, no series or document query is made and out stays as it was, so an empty
    // search costs one request.
    if (studies.isEmpty())
        return true;
    QJsonArray series;
    // Series are queried once across the archive with the series filters, not per study. Series
    // whose study is not among the studies answered are grouped but never read.
    if (!query(withFilters(QStringLiteral("/series?%1").arg(QLatin1String(kSeriesFields)), seriesFilters), caller, &series, failure))
        return false;
    QHash<QString, QList<QJsonObject>> seriesOfStudy;
    bool documents = false;
    for (const QJsonValue &value : series) {
        const QJsonObject o = value.toObject();
        seriesOfStudy[attribute(o, kStudyUid)] << o;
        // Records whether any DOC series turned up, so the document query is skipped when none
        // did.
        documents = documents || attribute(o, kModality).compare(QLatin1String("DOC"), Qt::CaseInsensitive) == 0;
    }
    QHash<QString, QList<QJsonObject>> instancesOfSeries;
    if (documents) {
        QJsonArray instances;
        // One instances query covers every DOC instance under the same series filters; results are
        // grouped by their series UID.
        if (!query(withFilters(QStringLiteral("/instances?Modality=DOC&%1").arg(QLatin1String(kDocumentFields)), seriesFilters), caller,
                   &instances, failure))
            return false;
        for (const QJsonValue &value : instances)
            instancesOfSeries[attribute(value.toObject(), kSeriesUid)] << value.toObject();
    }

    for (const QJsonValue &value : studies) {
        const QJsonObject s = value.toObject();
        StudyEntry study;
        study.uid = attribute(s, kStudyUid);
        // A study whose UID fails isUid is dropped along with its series and its patient entry.
        if (!isUid(study.uid))
            continue;
        study.patientId = attribute(s, kPatientId);
        study.date = iiDcmDictionary::dateValue(attribute(s, kStudyDate));
        study.description = attribute(s, kStudyDescription);
        study.institution = attribute(s, kInstitution);
        // Each series takes one of four paths. DOC series become one document per instance, an SR
        // series marks the study's report, other non-image series are skipped, and image series
        // become entries of the study.
        for (const QJsonObject &o : seriesOfStudy.value(study.uid)) {
            SeriesEntry entry;
            entry.uid = attribute(o, kSeriesUid);
            entry.modality = attribute(o, kModality);
            if (!isUid(entry.uid))
                continue;
            if (entry.modality.compare(QLatin1String("DOC"), Qt::CaseInsensitive) == 0) {
                for (const QJsonObject &instance : instancesOfSeries.value(entry.uid)) {
                    const QString sop = attribute(instance, kSopUid);
                    if (!isUid(sop))
                        continue;
                    DocumentEntry document;
                    // The three UIDs have all passed isUid, so parseDocumentId can split this id
                    // back apart.
                    document.id = DicomWebSource::documentId(study.uid, entry.uid, sop);
                    document.patientId = study.patientId;
                    document.title = attribute(instance, kDocumentTitle);
                    // The title falls back from the document title to the series description to
                    // the study description; the MIME type and the date get defaults below in the
                    // same way.
                    if (document.title.isEmpty())
                        document.title = attribute(o, kSeriesDescription);
                    if (document.title.isEmpty())
                        document.title = study.description;
                    document.mimeType = attribute(instance, kDocumentMime);
                    if (document.mimeType.isEmpty())
                        document.mimeType = QStringLiteral("application/pdf");
                    document.date = attribute(instance, kContentDate);
                    if (document.date.isEmpty())
                        document.date = study.date;
                    out->documents << document;
                }
                continue;
            }
            if (entry.modality.compare(QLatin1String("SR"), Qt::CaseInsensitive) == 0)
                study.reportFile = entry.uid;   // the report's series
            if (!isImageModality(entry.modality))
                continue;
            entry.number = attribute(o, kSeriesNumber).toInt();
            entry.description = attribute(o, kSeriesDescription);
            entry.bodyPart = attribute(o, kBodyPart);
            entry.archived = attribute(o, kSeriesInstances).toInt();
            study.series << entry;
        }
        // A patient entry is appended for every study kept so far, even one without image series,
        // so one patient can appear many times.
        PatientEntry patient;
        patient.id = study.patientId;
        patient.name = attribute(s, kPatientName);
        patient.sex = attribute(s, kPatientSex);
        patient.birthDate = iiDcmDictionary::dateValue(attribute(s, kBirthDate));
        out->patients << patient;
        // A study of documents or reports alone is listed by its documents.
        if (!study.series.isEmpty())
            out->studies << study;
    }
    return true;
}

// Resolves a series UID to its study and its instance UIDs in instance order, from the cache or
// from one instances query. Ids that are not UIDs get 404 before any request. An answer with no
// usable instance, or whose first non-empty study UID is not a UID, also gives 404.
bool DicomWebSource::Impl::instancesOf(const QString &seriesUid, const Caller &caller, SeriesInstances *out, Answer *failure)
{
    if (!isUid(seriesUid)) {
        *failure = Answer::text(404, QStringLiteral("No series \"%1\"").arg(seriesUid));
        return false;
    }
    {
        // The lock is released before the query, so two requests for an uncached series may both
        // query; the contains check below keeps a single entry and a single place in cacheOrder.
        std::lock_guard lock(cacheMutex);
        const auto it = seriesCache.constFind(seriesUid);
        if (it != seriesCache.cend()) {
            *out = it.value();
            return true;
        }
    }
    QJsonArray instances;
    if (!query(QStringLiteral("/instances?SeriesInstanceUID=%1&includefield=00200013").arg(seriesUid), caller, &instances, failure))
        return false;
    std::vector<std::pair<int, QString>> order;
    SeriesInstances found;
    for (const QJsonValue &value : instances) {
        const QJsonObject o = value.toObject();
        const QString sop = attribute(o, kSopUid);
        if (!isUid(sop))
            continue;
        if (found.study.isEmpty())
            found.study = attribute(o, kStudyUid);
        bool ok = false;
        const int number = attribute(o, kInstanceNumber).toInt(&ok);
        // Instances without a numeric number sort after every numbered one: numbers 3, none and 1
        // give the order 1, 3, then the unnumbered.
        order.emplace_back(ok ? number : INT_MAX, sop);
    }
    if (order.empty() || !isUid(found.study)) {
        *failure = Answer::text(404, QStringLiteral("No series \"%1\"").arg(seriesUid));
        return false;
    }
    // Instance order, as the folder serves it; the UID decides between equal numbers.
    std::sort(order.begin(), order.end());
    for (const auto &o : order)
        found.instances << o.second;
    std::lock_guard lock(cacheMutex);
    if (!seriesCache.contains(seriesUid)) {
        seriesCache.insert(seriesUid, found);
        cacheOrder << seriesUid;
        // With a limit of 2 and series A and B cached, inserting C drops A. A limit of 0 or below
        // still keeps one series.
        while (cacheOrder.size() > std::max(1, options.cachedSeries))
            seriesCache.remove(cacheOrder.takeFirst());
    }
    *out = found;
    return true;
}

// Picks the image series with the lowest Series Number. Series without a valid number rank INT_MAX
// - 1, so they are chosen only when no numbered image series exists; best still at INT_MAX means
// no image series with a UID was found. Equal numbers keep the first in answer order. Example: CT
// numbered 2, SR numbered 1 and an unnumbered MR give the CT.
bool DicomWebSource::Impl::firstImageSeries(const QString &studyUid, const Caller &caller, QString *seriesUid, Answer *failure)
{
    if (!isUid(studyUid)) {
        *failure = Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyUid));
        return false;
    }
    QJsonArray series;
    if (!query(QStringLiteral("/studies/%1/series?%2").arg(studyUid, QLatin1String(kSeriesFields)), caller, &series, failure))
        return false;
    int best = INT_MAX;
    for (const QJsonValue &value : series) {
        const QJsonObject o = value.toObject();
        bool ok = false;
        int number = attribute(o, kSeriesNumber).toInt(&ok);
        number = ok ? number : INT_MAX - 1;
        if (isImageModality(attribute(o, kModality)) && isUid(attribute(o, kSeriesUid)) && number < best) {
            best = number;
            *seriesUid = attribute(o, kSeriesUid);
        }
    }
    if (best == INT_MAX) {
        *failure = Answer::text(404, QStringLiteral("No image to make a thumbnail of"));
        return false;
    }
    return true;
}

// A WADO-URI retrieve of the object as stored. The three UIDs go in unencoded; every caller here
// passes values that have passed isUid.
Reply DicomWebSource::Impl::object(const QString &study, const QString &series, const QString &instance, const Caller &caller)
{
    // The content type goes unescaped: some archives do not decode it.
    return get(wado,
               QStringLiteral("?requestType=WADO&studyUID=%1&seriesUID=%2&objectUID=%3&contentType=application/dicom")
                   .arg(study, series, instance),
               "application/dicom", caller);
}

// Only stores the options; nothing is checked or connected until load.
DicomWebSource::DicomWebSource(DicomWebOptions options)
    : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

DicomWebSource::~DicomWebSource() = default;

// Checks and splits the configuration, stopping at the first problem with a message that names the
// command-line option. Without a WADO URI, the last segment of the DICOMweb path is replaced by
// "/wado": "/dicom-web" gives "/wado", "/a/rs" gives "/a/wado", and an empty path gives "/wado".
bool DicomWebSource::load(QString *error)
{
    if (!splitUrl(d->options.url, &d->web)) {
        *error = QStringLiteral("--dicomweb expects an http or https URL, not \"%1\"").arg(d->options.url);
        return false;
    }
    if (d->options.wadoUri.isEmpty()) {
        // Orthanc ("/dicom-web" and "/wado") and dcm4chee (".../rs" and ".../wado") keep them side by side.
        d->wado = d->web;
        d->wado.path = d->web.path.left(d->web.path.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/wado");
    } else if (!splitUrl(d->options.wadoUri, &d->wado)) {
        *error = QStringLiteral("--wado-uri expects an http or https URL, not \"%1\"").arg(d->options.wadoUri);
        return false;
    }
    if (!d->options.caFile.isEmpty() && !QFile::exists(d->options.caFile)) {
        *error = QStringLiteral("cannot read the certificate authority %1").arg(d->options.caFile);
        return false;
    }
    // Everything after the scheme and the user is rejoined, so the password file path may itself
    // contain colons: "basic:svc:C:\keys\pw" reads "C:\keys\pw". Only the file's first line is
    // used, with its line endings removed, and the header is built once here for every request.
    if (!d->options.auth.isEmpty()) {
        const QStringList parts = d->options.auth.split(QLatin1Char(':'));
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
        d->serviceAuthorization = "Basic " + (parts.at(1).toUtf8() + ':' + password).toBase64();
    }
    return true;
}

QString DicomWebSource::summary() const
{
    return QStringLiteral("the DICOMweb archive at %1%2 (WADO-URI %3%4; %5)")
        .arg(d->web.origin, d->web.path, d->wado.origin, d->wado.path,
             d->serviceAuthorization.isEmpty() ? QStringLiteral("the clinicians' own credentials")
                                               : QStringLiteral("the gateway's account"));
}

// True only when requests carry the clinician's credentials, because only then does the archive's
// refusal judge them.
bool DicomWebSource::checksCredentials() const { return d->serviceAuthorization.isEmpty(); }

// UIDs hold only digits and dots, so the dashes separate the three parts without ambiguity.
QString DicomWebSource::documentId(const QString &study, const QString &series, const QString &instance)
{
    return QStringLiteral("DOC-%1-%2-%3").arg(study, series, instance);
}

// Needs exactly three parts, each a UID. "DOC-1.2-3.4-5.6" gives study 1.2, series 3.4 and
// instance 5.6, while a bare study UID or an extra dash returns false.
bool DicomWebSource::parseDocumentId(const QString &id, QString *study, QString *series, QString *instance)
{
    if (!id.startsWith(QLatin1String("DOC-")))
        return false;
    const QStringList parts = id.mid(4).split(QLatin1Char('-'));
    if (parts.size() != 3 || !isUid(parts[0]) || !isUid(parts[1]) || !isUid(parts[2]))
        return false;
    *study = parts[0];
    *series = parts[1];
    *instance = parts[2];
    return true;
}

// For RetrieveDocument, the id is either a document id, whose study is used, or is taken as a
// study UID. Either way, one collect restricted to that study fills the library, and a non-UID id
// skips the archive so the library answers from nothing. Searches narrow the archive side with
// filters, and soapAnswer applies the full criteria.
Answer DicomWebSource::recordLocator(const SoapRequest &request, const Caller &caller)
{
    Records records;
    Answer failure;
    if (request.operation == SoapRequest::Operation::RetrieveDocument) {
        QString study, series, instance;
        const bool document = parseDocumentId(request.documentId, &study, &series, &instance);
        if (!document)
            study = request.documentId;
        const QStringList filter{QStringLiteral("StudyInstanceUID=") + study};
        if (isUid(study) && !d->collect(filter, filter, caller, &records, &failure))
            return failure;
    } else {
        const SearchCriteria &criteria = request.criteria;
        // The archive narrows the search; the library below decides it, as it does for a folder.
        QStringList filters;
        QString from, to;
        // An open end of the range stays empty, so a from date alone gives "StudyDate=FROM-".
        if (!criteria.clinicalDate.isEmpty() && RecordLibrary::parseDateRange(criteria.clinicalDate, &from, &to)
            && (!from.isEmpty() || !to.isEmpty()))
            filters << QStringLiteral("StudyDate=%1-%2").arg(from, to);
        QStringList modalities;
        for (const QString &m : criteria.modalities.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!m.trimmed().isEmpty())
                modalities << encoded(m.trimmed().toUpper());
        // The modality filter goes on the study query only; the series query gets the date and
        // patient filters alone, so series of every modality come back for the studies found.
        QStringList studyFilters = filters;
        if (!modalities.isEmpty())
            studyFilters << QStringLiteral("ModalitiesInStudy=") + modalities.join(QLatin1Char(','));
        const QString term = criteria.patientId;
        QStringList patientFilters;
        // "*" alone means one collect with no patient filter. Any other term means two collects,
        // one on patient ID as given and one on a name containing the term with its trailing stars
        // removed: "smi*" gives PatientID=smi* and PatientName=*smi*. A blank term runs no query,
        // and the library answers from empty records.
        if (term == QLatin1String("*")) {
            patientFilters << QString();
        } else if (!term.trimmed().isEmpty()) {
            QString core = term.trimmed();
            while (core.endsWith(QLatin1Char('*')))
                core.chop(1);
            patientFilters << QStringLiteral("PatientID=") + encoded(term.trimmed())
                           << QStringLiteral("PatientName=") + encoded(QLatin1Char('*') + core + QLatin1Char('*'));
        }
        for (const QString &patient : patientFilters) {
            // The empty string stands for "no patient filter", so `who` is then an empty list.
            const QStringList who = patient.isEmpty() ? QStringList() : QStringList{patient};
            if (!d->collect(studyFilters + who, filters + who, caller, &records, &failure))
                return failure;
        }
    }
    RecordLibrary library;
    library.addRecords(records.patients, records.studies, records.documents);
    return soapAnswer(library, request);
}

Answer DicomWebSource::seriesThumbnail(const QString &seriesId, const Caller &caller)
{
    SeriesInstances series;
    Answer failure;
    if (!d->instancesOf(seriesId, caller, &series, &failure))
        return failure;
    // The middle image shows more of a series than its first one.
    const QString instance = series.instances.at(series.instances.size() / 2);
    const QSize box = ThumbnailMaker::gridBox();
    const Reply rendered = d->get(d->web,
                                  QStringLiteral("/studies/%1/series/%2/instances/%3/rendered?viewport=%4,%5")
                                      .arg(series.study, seriesId, instance)
                                      .arg(box.width())
                                      .arg(box.height()),
                                  "image/png", caller);
    // A decoded picture larger than the box is scaled down keeping its aspect ratio; a smaller one
    // is sent at its own size.
    if (rendered.ok()) {
        QImage image = QImage::fromData(rendered.body);
        if (!image.isNull()) {
            if (image.width() > box.width() || image.height() > box.height())
                image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return Answer{200, "image/png", ThumbnailMaker::png(image), {}};
        }
    } else if (!rendered.failure.isEmpty() || rendered.status == 401 || rendered.status == 403) {
        return d->failed(rendered, QStringLiteral("the thumbnail"));
    }
    // No rendering offered: the gateway renders the image itself.
    const Reply object = d->object(series.study, seriesId, instance, caller);
    if (!object.ok())
        return d->failed(object, QStringLiteral("the image"));
    // ThumbnailMaker reads from a file name, so the fetched object is written to a temporary file
    // first; a short write or a failed flush gives 500.
    QTemporaryFile file;
    if (!file.open() || file.write(object.body) != object.body.size() || !file.flush())
        return Answer::text(500, QStringLiteral("The image cannot be rendered"));
    const QByteArray png = ThumbnailMaker::png(ThumbnailMaker::make(file.fileName(), box));
    if (png.isEmpty())
        return Answer::text(500, QStringLiteral("The image cannot be rendered"));
    return Answer{200, "image/png", png, {}};
}

// Costs one series query for the study, plus whatever seriesThumbnail needs for the chosen series.
Answer DicomWebSource::studyThumbnail(const QString &studyId, const Caller &caller)
{
    QString series;
    Answer failure;
    if (!d->firstImageSeries(studyId, caller, &series, &failure))
        return failure;
    return seriesThumbnail(series, caller);
}

// Handles two kinds of id. A document id is fetched through WADO, unwrapped by
// archive::encapsulatedDocument and sent with the MIME type it reports. A bare study UID is
// answered with the study's manifest built from one collect. Any other id gives 404 without asking
// the archive, as does a study that collect lists without image series.
Answer DicomWebSource::document(const QString &id, const Caller &caller)
{
    QString study, series, instance;
    if (parseDocumentId(id, &study, &series, &instance)) {
        const Reply reply = d->object(study, series, instance, caller);
        if (!reply.ok())
            return d->failed(reply, QStringLiteral("document \"%1\"").arg(id));
        QByteArray bytes;
        QString mimeType, error;
        if (!archive::encapsulatedDocument(reply.body, &bytes, &mimeType, &error)) {
            LOG("recordserver: document %1 of the archive cannot be read: %2", id, error);
            return Answer::text(502, QStringLiteral("The archive's document cannot be read"));
        }
        return Answer{200, mimeType.toUtf8(), bytes, {}};
    }
    if (!isUid(id))
        return Answer::text(404, QStringLiteral("No document \"%1\"").arg(id));
    Records records;
    Answer failure;
    const QStringList filter{QStringLiteral("StudyInstanceUID=") + id};
    if (!d->collect(filter, filter, caller, &records, &failure))
        return failure;
    RecordLibrary library;
    library.addRecords(records.patients, records.studies, records.documents);
    const StudyEntry *entry = library.study(id);
    if (!entry)
        return Answer::text(404, QStringLiteral("No document \"%1\"").arg(id));
    return Answer{200, "text/xml; charset=utf-8", studyManifest(library, *entry), {}};
}

// Queries the study's SR series and reads only the first one in answer order that has a UID; a
// failure there is returned rather than trying the next series. instancesOf guarantees a non-empty
// list, so constLast has an element.
Answer DicomWebSource::report(const QString &studyId, const Caller &caller)
{
    if (!isUid(studyId))
        return Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyId));
    QJsonArray series;
    Answer failure;
    if (!d->query(QStringLiteral("/studies/%1/series?Modality=SR").arg(studyId), caller, &series, &failure))
        return failure;
    for (const QJsonValue &value : series) {
        const QString seriesUid = attribute(value.toObject(), kSeriesUid);
        SeriesInstances instances;
        if (!isUid(seriesUid))
            continue;
        if (!d->instancesOf(seriesUid, caller, &instances, &failure))
            return failure;
        // The newest report of the series: the last in instance order.
        const Reply reply = d->object(studyId, seriesUid, instances.instances.constLast(), caller);
        if (!reply.ok())
            return d->failed(reply, QStringLiteral("the report"));
        QString text, error;
        if (!archive::reportText(reply.body, &text, &error)) {
            LOG("recordserver: the report of study %1 cannot be read: %2", studyId, error);
            return Answer::text(502, QStringLiteral("The archive's report cannot be read"));
        }
        return Answer{200, "text/plain; charset=utf-8", text.toUtf8(), {}};
    }
    return Answer::text(404, QStringLiteral("No report for study \"%1\"").arg(studyId));
}

// The number is a 1-based position in the instance-ordered list, not the DICOM Instance Number.
// For instances numbered 10, 20 and 30, "2" fetches the one numbered 20. Zero, negative or
// non-numeric values get 404 before any request, and the object is returned as stored.
Answer DicomWebSource::image(const QString &seriesId, const QString &instanceNumber, const Caller &caller)
{
    SeriesInstances series;
    Answer failure;
    bool ok = false;
    const int number = instanceNumber.toInt(&ok);
    const QString missing = QStringLiteral("No image %1 in series \"%2\"").arg(instanceNumber, seriesId);
    if (!ok || number < 1)
        return Answer::text(404, missing);
    if (!d->instancesOf(seriesId, caller, &series, &failure))
        return failure;
    if (number > series.instances.size())
        return Answer::text(404, missing);
    const Reply reply = d->object(series.study, seriesId, series.instances.at(number - 1), caller);
    if (!reply.ok())
        return d->failed(reply, QStringLiteral("image %1 of series \"%2\"").arg(instanceNumber, seriesId));
    return Answer{200, "application/dicom", reply.body, {}};
}

// One study query limited to a single answer; any answer, even an empty one, counts as OK, and
// failures map through failed.
Answer DicomWebSource::verify(const Caller &caller)
{
    QJsonArray studies;
    Answer failure;
    if (!d->query(QStringLiteral("/studies?limit=1"), caller, &studies, &failure))
        return failure;
    return Answer::text(200, QStringLiteral("OK"));
}

// One study query bounded by the study limit, so studies beyond it are not counted. Each study
// becomes a patient entry and a bare study entry, and patientSummaries builds the JSON from the
// library.
bool DicomWebSource::patientList(const Caller &caller, QJsonArray *patients, Answer *failure)
{
    QJsonArray studies;
    if (!d->query(QStringLiteral("/studies?%1&limit=%2").arg(QLatin1String(kStudyFields)).arg(d->options.studyLimit), caller,
                  &studies, failure))
        return false;
    // Every study of the archive counts as one record of its patient.
    QList<PatientEntry> people;
    QList<StudyEntry> entries;
    for (const QJsonValue &value : studies) {
        const QJsonObject s = value.toObject();
        PatientEntry p;
        p.id = attribute(s, kPatientId);
        p.name = attribute(s, kPatientName);
        p.sex = attribute(s, kPatientSex);
        p.birthDate = iiDcmDictionary::dateValue(attribute(s, kBirthDate));
        people << p;
        StudyEntry study;
        study.uid = attribute(s, kStudyUid);
        study.patientId = p.id;
        study.date = iiDcmDictionary::dateValue(attribute(s, kStudyDate));
        entries << study;
    }
    RecordLibrary library;
    library.addRecords(people, entries, {});
    *patients = patientSummaries(library);
    return true;
}

}
