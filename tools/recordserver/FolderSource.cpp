/*
 * Serves the gateway's requests from a RecordLibrary built by scanning one folder: load() runs the
 * scan, and each later request looks entries up and reads the files they name. SOAP record-locator
 * requests go through soapAnswer, which answers either a single retrieveDocument or a criteria
 * search as XML. Thumbnails, documents, reports and images are read from the paths held by the
 * library's entries. Rendered thumbnail PNGs are the only state written after load, kept in a map
 * guarded by the mutex. Unknown ids answer 404 and unreadable files 500, both as plain text.
 */
#include "FolderSource.h"

#include "dicom/ThumbnailMaker.h"

#include <QDate>
#include <QFile>
#include <QJsonObject>

namespace lumora::recordserver {

namespace {

// An unopenable file gives an empty array with `ok` false; callers test `ok` rather than the
// bytes, because an empty file also reads as empty.
QByteArray readFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

}

// The newline is appended to every message, so "OK" goes out as three bytes.
Answer Answer::text(int status, const QString &message)
{
    return Answer{status, "text/plain; charset=utf-8", message.toUtf8() + '\n', {}};
}

// One object per patient in library order. Its record count takes a full pass over all studies and
// documents for each patient.
QJsonArray patientSummaries(const RecordLibrary &library)
{
    QJsonArray patients;
    for (const PatientEntry &p : library.patients()) {
        int records = 0;
        for (const StudyEntry &s : library.studies())
            records += s.patientId == p.id;
        for (const DocumentEntry &d : library.documents())
            records += d.patientId == p.id;
        // A stored 19800214 is shown as 02/14/1980; a value that does not parse as yyyyMMdd is
        // passed through unchanged.
        const QDate dob = QDate::fromString(p.birthDate, QStringLiteral("yyyyMMdd"));
        patients.append(QJsonObject{
            {QStringLiteral("PatientName"), QStringLiteral("%1, %2").arg(p.familyName(), p.givenName())},
            {QStringLiteral("MRN"), p.id},
            {QStringLiteral("Gender"), p.sex},
            {QStringLiteral("DOB"), dob.isValid() ? dob.toString(QStringLiteral("MM/dd/yyyy")) : p.birthDate},
            {QStringLiteral("RecordCount"), records},
        });
    }
    return patients;
}

Answer soapAnswer(const RecordLibrary &library, const SoapRequest &request)
{
    const QByteArray xml = "text/xml; charset=utf-8";
    if (request.operation == SoapRequest::Operation::RetrieveDocument) {
        // The id is tried both as a study uid and as a document id, because the client asks for
        // both kinds through the same operation.
        RecordLibrary::Hit hit{library.study(request.documentId), library.document(request.documentId)};
        if (!hit.study && !hit.document)
            return Answer{500, xml, soapFault(QStringLiteral("Client"), QStringLiteral("No document with id \"%1\"").arg(request.documentId)), {}};
        // When both match, the study wins, so the hit keeps exactly one pointer as Hit requires.
        if (hit.study)
            hit.document = nullptr;
        return Answer{200, xml, documentResponse(library, hit, request.namespaceUri), {}};
    }
    QList<RecordLibrary::Hit> hits;
    QString error;
    // search() only fails on an unreadable date range, which is reported as a Client fault.
    if (!library.search(request.criteria, &hits, &error))
        return Answer{500, xml, soapFault(QStringLiteral("Client"), QStringLiteral("Malformed request"), error), {}};
    return Answer{200, xml, documentSetResponse(library, hits, request.namespaceUri), {}};
}

// Requests read the library without locking, so this must finish before requests are served.
bool FolderSource::load(QString *error) { return m_library.scan(m_root, error); }

QString FolderSource::summary() const
{
    return QStringLiteral("%1 patients, %2 studies, %3 series, %4 documents from %5")
        .arg(m_library.patients().size())
        .arg(m_library.studies().size())
        .arg(m_library.seriesCount())
        .arg(m_library.documents().size())
        .arg(m_root);
}

Answer FolderSource::recordLocator(const SoapRequest &request, const Caller &) { return soapAnswer(m_library, request); }

// The cache is checked under the lock, the image is rendered outside it, and the result is stored
// under the lock again. Two simultaneous misses on one key both render, and the later insert
// overwrites the earlier one.
Answer FolderSource::thumbnail(const QString &cacheKey, const SeriesEntry *series)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_thumbnails.constFind(cacheKey);
        if (it != m_thumbnails.cend())
            return Answer{200, "image/png", it.value(), {}};
    }
    if (!series || series->files.isEmpty())
        return Answer::text(404, QStringLiteral("No image to make a thumbnail of"));
    // The middle image shows more of a series than its first one. The maker is thread-safe,
    // so requests on the server's threads render side by side.
    const QByteArray png = ThumbnailMaker::png(ThumbnailMaker::make(series->files.at(series->files.size() / 2)));
    // A failed render is not cached, so the next request for that key tries again.
    if (png.isEmpty())
        return Answer::text(500, QStringLiteral("The image cannot be rendered"));
    std::lock_guard lock(m_mutex);
    m_thumbnails.insert(cacheKey, png);
    return Answer{200, "image/png", png, {}};
}

Answer FolderSource::studyThumbnail(const QString &studyId, const Caller &)
{
    const StudyEntry *study = m_library.study(studyId);
    if (!study)
        return Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyId));
    // The first series is the lowest series number, because order() sorts them. The "study:" and
    // "series:" prefixes keep both kinds of key apart in one map.
    return thumbnail(QStringLiteral("study:") + studyId, study->series.isEmpty() ? nullptr : &study->series.first());
}

Answer FolderSource::seriesThumbnail(const QString &seriesId, const Caller &)
{
    const SeriesEntry *series = m_library.series(seriesId);
    if (!series)
        return Answer::text(404, QStringLiteral("No series \"%1\"").arg(seriesId));
    return thumbnail(QStringLiteral("series:") + seriesId, series);
}

Answer FolderSource::document(const QString &id, const Caller &)
{
    // Study uids are checked first and answered with a generated manifest; only ids that are not
    // studies are looked up as document files.
    if (const StudyEntry *study = m_library.study(id))
        return Answer{200, "text/xml; charset=utf-8", studyManifest(m_library, *study), {}};
    if (const DocumentEntry *document = m_library.document(id)) {
        bool ok = false;
        const QByteArray bytes = readFile(document->file, &ok);
        if (!ok)
            return Answer::text(500, QStringLiteral("The document cannot be read"));
        return Answer{200, document->mimeType.toUtf8(), bytes, {}};
    }
    return Answer::text(404, QStringLiteral("No document \"%1\"").arg(id));
}

Answer FolderSource::report(const QString &studyId, const Caller &)
{
    const StudyEntry *study = m_library.study(studyId);
    if (!study)
        return Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyId));
    if (study->reportFile.isEmpty())
        return Answer::text(404, QStringLiteral("No report for study \"%1\"").arg(studyId));
    bool ok = false;
    const QByteArray bytes = readFile(study->reportFile, &ok);
    return ok ? Answer{200, "text/plain; charset=utf-8", bytes, {}} : Answer::text(500, QStringLiteral("The report cannot be read"));
}

Answer FolderSource::image(const QString &seriesId, const QString &instanceNumber, const Caller &)
{
    const SeriesEntry *series = m_library.series(seriesId);
    bool ok = false;
    // The number is a 1-based position in the series' files, which are in instance-number order:
    // "3" serves files[2]. Text that is not a number, zero, or a number past the end gives 404.
    const int number = instanceNumber.toInt(&ok);
    if (!series || !ok || number < 1 || number > series->files.size())
        return Answer::text(404, QStringLiteral("No image %1 in series \"%2\"").arg(instanceNumber, seriesId));
    const QByteArray bytes = readFile(series->files.at(number - 1), &ok);
    return ok ? Answer{200, "application/dicom", bytes, {}} : Answer::text(500, QStringLiteral("The image cannot be read"));
}

Answer FolderSource::verify(const Caller &) { return Answer::text(200, QStringLiteral("OK")); }

// The summary cannot fail, so `failure` is left untouched and the answer is always true.
bool FolderSource::patientList(const Caller &, QJsonArray *patients, Answer *)
{
    *patients = patientSummaries(m_library);
    return true;
}

}
