/*
 * Answers record searches, documents, reports, images and thumbnails by querying a DICOM archive
 * through sessions opened per caller from the ArchiveLink. Impl::collect turns study, series and
 * image queries into patient, study and document entries, and a RecordLibrary then filters them
 * and shapes the answer, just as it does for a folder. Impl::instancesOf builds the sorted
 * instance list of a series and keeps it in a bounded cache under cacheMutex. That list is shared
 * by thumbnail, image and report lookups, which address instances by their position in it.
 * Thumbnails come from the archive's own rendering when it offers one and are otherwise rendered
 * here from the fetched object.
 */
#include "ArchiveSource.h"

#include "ArchiveObjects.h"
#include "dicom/ThumbnailMaker.h"
#include "dicom/iiDcmDictionary.h"
#include "platform/Log.h"

#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace lumora::recordserver {

namespace {

// Each constant packs a DICOM tag as its group in the high 16 bits and its element in the low 16
// bits.
constexpr quint32 kStudyUid = 0x0020000D;
constexpr quint32 kSeriesUid = 0x0020000E;
constexpr quint32 kSopUid = 0x00080018;
constexpr quint32 kPatientId = 0x00100020;
constexpr quint32 kPatientName = 0x00100010;
constexpr quint32 kPatientSex = 0x00100040;
constexpr quint32 kBirthDate = 0x00100030;
constexpr quint32 kStudyDate = 0x00080020;
constexpr quint32 kStudyDescription = 0x00081030;
constexpr quint32 kInstitution = 0x00080080;
constexpr quint32 kModalitiesInStudy = 0x00080061;
constexpr quint32 kModality = 0x00080060;
constexpr quint32 kSeriesNumber = 0x00200011;
constexpr quint32 kSeriesDescription = 0x0008103E;
constexpr quint32 kBodyPart = 0x00180015;
constexpr quint32 kSeriesInstances = 0x00201209;
constexpr quint32 kInstanceNumber = 0x00200013;
constexpr quint32 kDocumentTitle = 0x00420010;
constexpr quint32 kDocumentMime = 0x00420012;
constexpr quint32 kContentDate = 0x00080023;

using Level = ArchiveQuery::Level;
using Match = QList<QPair<quint32, QString>>;

// The return keys asked for at each query level; every value the code later reads from a row must
// appear in the list for that level.
const QList<quint32> kStudyFields{kStudyUid, kPatientId, kPatientName, kPatientSex, kBirthDate, kStudyDate,
                                  kStudyDescription, kInstitution, kModalitiesInStudy};
const QList<quint32> kSeriesFields{kStudyUid, kSeriesUid, kModality, kSeriesNumber, kSeriesDescription, kBodyPart, kSeriesInstances};
const QList<quint32> kDocumentFields{kStudyUid, kSeriesUid, kSopUid, kDocumentTitle, kDocumentMime, kContentDate, kInstanceNumber};
const QList<quint32> kInstanceFields{kStudyUid, kSeriesUid, kSopUid, kInstanceNumber};

// Series that hold no pictures: reports, documents, key images and presentation states.
bool isImageModality(const QString &modality)
{
    // The comparison is case-insensitive through toUpper, so any other modality, including an
    // empty one, counts as images.
    static const QStringList others{QStringLiteral("SR"), QStringLiteral("DOC"), QStringLiteral("KO"), QStringLiteral("PR")};
    return !others.contains(modality.toUpper());
}

bool isModality(const QString &modality, const char *code) { return modality.compare(QLatin1String(code), Qt::CaseInsensitive) == 0; }

// Identifiers from outside go into archive requests only when they are UIDs.
bool isUid(const QString &text)
{
    static const QRegularExpression uid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    // Worked example: "1.2.3" passes, while "1..2", ".1" and "1.2a" fail. Anything over 64
    // characters fails too, which matches the DICOM UID length limit.
    return !text.isEmpty() && text.size() <= 64 && uid.match(text).hasMatch();
}

// A date as "yyyyMMdd"; the old "yyyy.MM.dd" form of the header read too.
QString date(const ArchiveRow &row, quint32 tag) { return iiDcmDictionary::dateValue(row.value(tag)); }

// The patient of a study. One without a patient id is told apart from others without one by
// name, birth date and sex (a stable id, so a later search finds the same patient).
PatientEntry patientOf(const ArchiveRow &study)
{
    PatientEntry patient;
    patient.id = study.value(kPatientId);
    patient.name = study.value(kPatientName);
    patient.sex = study.value(kPatientSex);
    patient.birthDate = date(study, kBirthDate);
    if (patient.id.isEmpty()) {
        // The same name, birth date and sex always hash to the same "NOID-" id made of 12 hex
        // digits. Two such patients share an id only when all three values match.
        const QByteArray who = (patient.name + QLatin1Char('|') + patient.birthDate + QLatin1Char('|') + patient.sex).toUtf8();
        patient.id = QStringLiteral("NOID-") + QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(12));
    }
    return patient;
}

// Filled by collect, which appends to the lists and never clears them, so several collect calls
// can add to one Records.
struct Records {
    QList<PatientEntry> patients;
    QList<StudyEntry> studies;
    QList<DocumentEntry> documents;
};

struct SeriesInstances {
    QString study;
    QStringList instances;  // SOP instance UIDs in instance-number order
    QSet<QString> heldTwice; // those the archive holds more than once (under two patients)
};

}

struct ArchiveSource::Impl {
    std::unique_ptr<ArchiveLink> link;
    int cachedSeries = 512;
    // Caps the study rows a single study query may return.
    int studyLimit = 500;

    // Guards seriesCache and cacheOrder, which must always hold the same keys.
    std::mutex cacheMutex;
    QHash<QString, SeriesInstances> seriesCache;
    QStringList cacheOrder;            // oldest first

    bool collect(ArchiveSession &archive, const Match &studyMatch, const Match &seriesMatch, Records *out, Answer *failure);
    bool instancesOf(ArchiveSession &archive, const QString &seriesUid, SeriesInstances *out, Answer *failure);
    bool firstImageSeries(ArchiveSession &archive, const QString &studyUid, QString *seriesUid, Answer *failure);
    Answer thumbnail(ArchiveSession &archive, const QString &seriesId, std::atomic<int> &renderedHere);
};

// The studies a match finds, with their series, documents and patients.
bool ArchiveSource::Impl::collect(ArchiveSession &archive, const Match &studyMatch, const Match &seriesMatch, Records *out,
                                  Answer *failure)
{
    QList<ArchiveRow> studies;
    // A failed query returns at once with `failure` set. An empty result is a success that adds
    // nothing.
    if (!archive.find({Level::Study, studyMatch, kStudyFields, studyLimit}, &studies, failure))
        return false;
    if (studies.isEmpty())
        return true;
    QList<ArchiveRow> series;
    // A relational archive answers one series query across all the studies. Otherwise the series
    // are fetched study by study, and a study whose UID fails isUid adds none.
    if (link->relational()) {
        if (!archive.find({Level::Series, seriesMatch, kSeriesFields}, &series, failure))
            return false;
    } else {
        for (const ArchiveRow &s : studies) {
            const QString uid = s.value(kStudyUid);
            QList<ArchiveRow> ofStudy;
            if (isUid(uid) && !archive.find({Level::Series, {{kStudyUid, uid}}, kSeriesFields}, &ofStudy, failure))
                return false;
            series += ofStudy;
        }
    }
    // A series the archive holds twice (under two patients) is one series.
    QList<ArchiveRow> unique;
    // The first row seen for a series UID is kept, and later copies are dropped.
    QSet<QString> seen;
    for (const ArchiveRow &o : series)
        if (!seen.contains(o.value(kSeriesUid))) {
            seen << o.value(kSeriesUid);
            unique << o;
        }
    QHash<QString, QList<ArchiveRow>> seriesOfStudy;
    QHash<QString, bool> imagesInStudy;
    for (const ArchiveRow &o : unique) {
        seriesOfStudy[o.value(kStudyUid)] << o;
        // A study counts as having images if any of its series has an image modality; a missing
        // key starts as false.
        imagesInStudy[o.value(kStudyUid)] |= isImageModality(o.value(kModality));
    }
    // Documents: encapsulated ones, and the reports of a study without images (nothing else
    // would list them).
    const auto isDocument = [&](const ArchiveRow &o) {
        return isModality(o.value(kModality), "DOC") || (isModality(o.value(kModality), "SR") && !imagesInStudy.value(o.value(kStudyUid)));
    };
    QList<ArchiveRow> documentSeries;
    // Set when any document series is an SR. The single relational query below matches only the
    // DOC modality, so SR instances need the per-series queries.
    bool reportsAlone = false;
    for (const ArchiveRow &o : unique)
        if (isDocument(o)) {
            documentSeries << o;
            reportsAlone |= isModality(o.value(kModality), "SR");
        }
    QHash<QString, QList<ArchiveRow>> instancesOfSeries;
    if (!documentSeries.isEmpty()) {
        QList<ArchiveRow> instances;
        if (link->relational() && !reportsAlone) {
            if (!archive.find({Level::Image, Match{{kModality, QStringLiteral("DOC")}} + seriesMatch, kDocumentFields}, &instances, failure))
                return false;
        } else {
            for (const ArchiveRow &o : documentSeries) {
                QList<ArchiveRow> ofSeries;
                const Match match{{kStudyUid, o.value(kStudyUid)}, {kSeriesUid, o.value(kSeriesUid)}};
                if (isUid(o.value(kSeriesUid)) && !archive.find({Level::Image, match, kDocumentFields}, &ofSeries, failure))
                    return false;
                instances += ofSeries;
            }
        }
        // Instances are grouped by series so each document series below finds its own instances.
        for (const ArchiveRow &row : instances)
            instancesOfSeries[row.value(kSeriesUid)] << row;
    }

    for (const ArchiveRow &s : studies) {
        StudyEntry study;
        study.uid = s.value(kStudyUid);
        // Studies with a non-UID identifier are dropped with all their series.
        if (!isUid(study.uid))
            continue;
        const PatientEntry patient = patientOf(s);
        study.patientId = patient.id;
        study.date = date(s, kStudyDate);
        study.description = s.value(kStudyDescription);
        study.institution = s.value(kInstitution);
        for (const ArchiveRow &o : seriesOfStudy.value(study.uid)) {
            SeriesEntry entry;
            entry.uid = o.value(kSeriesUid);
            entry.modality = o.value(kModality);
            if (!isUid(entry.uid))
                continue;
            if (isDocument(o)) {
                const bool report = isModality(entry.modality, "SR");
                for (const ArchiveRow &instance : instancesOfSeries.value(entry.uid)) {
                    const QString sop = instance.value(kSopUid);
                    if (!isUid(sop))
                        continue;
                    DocumentEntry document;
                    document.id = documentId(study.uid, entry.uid, sop);
                    document.patientId = study.patientId;
                    document.title = instance.value(kDocumentTitle);
                    if (document.title.isEmpty())
                        document.title = o.value(kSeriesDescription);
                    if (document.title.isEmpty())
                        document.title = study.description;
                    // Title fallback order: instance title, series description, study description,
                    // then "Report" for an SR only. A DOC can still end with an empty title.
                    if (document.title.isEmpty() && report)
                        document.title = QStringLiteral("Report");
                    // An SR listed as a document is served as its extracted text by document(),
                    // hence text/plain regardless of its stored MIME type.
                    document.mimeType = report ? QStringLiteral("text/plain") : instance.value(kDocumentMime);
                    if (document.mimeType.isEmpty())
                        document.mimeType = QStringLiteral("application/pdf");
                    document.date = date(instance, kContentDate);
                    if (document.date.isEmpty())
                        document.date = study.date;
                    out->documents << document;
                }
                continue;
            }
            if (isModality(entry.modality, "SR"))
                study.reportFile = entry.uid;   // the report's series
            if (!isImageModality(entry.modality))
                continue;
            entry.number = o.value(kSeriesNumber).toInt();
            entry.description = o.value(kSeriesDescription);
            entry.bodyPart = o.value(kBodyPart);
            // The number of instances the archive reports for the series.
            entry.archived = o.value(kSeriesInstances).toInt();
            study.series << entry;
        }
        // The patient is added even when the study itself is not listed, so that documents of a
        // study without images still have their patient.
        out->patients << patient;
        // A study of documents or reports alone is listed by its documents.
        if (!study.series.isEmpty())
            out->studies << study;
    }
    return true;
}

bool ArchiveSource::Impl::instancesOf(ArchiveSession &archive, const QString &seriesUid, SeriesInstances *out, Answer *failure)
{
    // Non-UID input is answered as a missing series without querying the archive.
    if (!isUid(seriesUid)) {
        *failure = Answer::text(404, QStringLiteral("No series \"%1\"").arg(seriesUid));
        return false;
    }
    {
        // The lock is released before querying, so two concurrent misses on one series may both
        // query; the insert below keeps only the first result.
        std::lock_guard lock(cacheMutex);
        const auto it = seriesCache.constFind(seriesUid);
        if (it != seriesCache.cend()) {
            *out = it.value();
            return true;
        }
    }
    QList<ArchiveRow> instances;
    if (!archive.find({Level::Image, {{kSeriesUid, seriesUid}}, kInstanceFields}, &instances, failure))
        return false;
    std::vector<std::pair<int, QString>> order;
    SeriesInstances found;
    QSet<QString> seen;
    for (const ArchiveRow &o : instances) {
        const QString sop = o.value(kSopUid);
        // An image the archive holds twice (under two patients) is one image.
        if (seen.contains(sop))
            found.heldTwice << sop;
        if (!isUid(sop) || seen.contains(sop))
            continue;
        seen << sop;
        if (found.study.isEmpty())
            found.study = o.value(kStudyUid);
        bool ok = false;
        const int number = o.value(kInstanceNumber).toInt(&ok);
        // Worked example: instances numbered 3, 1 and one unnumbered sort as 1, 3, then the
        // unnumbered one, since a missing number becomes INT_MAX.
        order.emplace_back(ok ? number : INT_MAX, sop);
    }
    // A series without any valid instance, or whose study UID is unusable, is reported as missing.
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
        // Eviction removes the oldest inserted series first; cache hits do not refresh an entry's
        // place. A limit below 1 is treated as 1.
        while (cacheOrder.size() > std::max(1, cachedSeries))
            seriesCache.remove(cacheOrder.takeFirst());
    }
    *out = found;
    return true;
}

bool ArchiveSource::Impl::firstImageSeries(ArchiveSession &archive, const QString &studyUid, QString *seriesUid, Answer *failure)
{
    if (!isUid(studyUid)) {
        *failure = Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyUid));
        return false;
    }
    QList<ArchiveRow> series;
    if (!archive.find({Level::Series, {{kStudyUid, studyUid}}, kSeriesFields}, &series, failure))
        return false;
    int best = INT_MAX;
    for (const ArchiveRow &o : series) {
        bool ok = false;
        int number = o.value(kSeriesNumber).toInt(&ok);
        // A series without a number ranks after every numbered one but stays eligible; best is
        // left at INT_MAX only when no image series qualifies.
        number = ok ? number : INT_MAX - 1;
        // Strict less-than keeps the first of several series with equal numbers.
        if (isImageModality(o.value(kModality)) && isUid(o.value(kSeriesUid)) && number < best) {
            best = number;
            *seriesUid = o.value(kSeriesUid);
        }
    }
    if (best == INT_MAX) {
        *failure = Answer::text(404, QStringLiteral("No image to make a thumbnail of"));
        return false;
    }
    return true;
}

Answer ArchiveSource::Impl::thumbnail(ArchiveSession &archive, const QString &seriesId, std::atomic<int> &renderedHere)
{
    SeriesInstances series;
    Answer failure;
    if (!instancesOf(archive, seriesId, &series, &failure))
        return failure;
    // The middle image shows more of a series than its first one.
    const QString instance = series.instances.at(series.instances.size() / 2);
    const QSize box = ThumbnailMaker::gridBox();
    QByteArray picture;
    switch (archive.render(series.study, seriesId, instance, box, &picture, &failure)) {
    case ArchiveSession::Rendering::Failed:
        return failure;
    case ArchiveSession::Rendering::Done: {
        QImage image = QImage::fromData(picture);
        if (!image.isNull()) {
            // Only images larger than the grid box are scaled down, keeping their aspect ratio;
            // smaller ones are kept at their size.
            if (image.width() > box.width() || image.height() > box.height())
                image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return Answer{200, "image/png", ThumbnailMaker::png(image), {}};
        }
        // Rendered bytes that QImage cannot decode fall through to local rendering.
        break;
    }
    case ArchiveSession::Rendering::NotOffered:
        break;
    }
    // No rendering offered: the gateway renders the image itself.
    ++renderedHere;
    QByteArray object;
    if (!archive.fetch(series.study, seriesId, instance, &object, &failure))
        return failure;
    QTemporaryFile file;
    // ThumbnailMaker::make reads from a file name, so the object is written to a temporary file
    // and flushed first. The file is removed when it goes out of scope.
    if (!file.open() || file.write(object) != object.size() || !file.flush())
        return Answer::text(500, QStringLiteral("The image cannot be rendered"));
    const QByteArray png = ThumbnailMaker::png(ThumbnailMaker::make(file.fileName(), box));
    if (png.isEmpty())
        return Answer::text(500, QStringLiteral("The image cannot be rendered"));
    return Answer{200, "image/png", png, {}};
}

ArchiveSource::ArchiveSource(std::unique_ptr<ArchiveLink> link, int cachedSeries, int studyLimit)
    : d(std::make_unique<Impl>())
{
    d->link = std::move(link);
    d->cachedSeries = cachedSeries;
    d->studyLimit = studyLimit;
}

ArchiveSource::~ArchiveSource() = default;

bool ArchiveSource::load(QString *error) { return d->link->load(error); }

QString ArchiveSource::summary() const { return d->link->summary(); }

bool ArchiveSource::checksCredentials() const { return d->link->checksCredentials(); }

QString ArchiveSource::documentId(const QString &study, const QString &series, const QString &instance)
{
    return QStringLiteral("DOC-%1-%2-%3").arg(study, series, instance);
}

bool ArchiveSource::parseDocumentId(const QString &id, QString *study, QString *series, QString *instance)
{
    if (!id.startsWith(QLatin1String("DOC-")))
        return false;
    // UIDs contain only digits and dots, so a valid id splits into exactly three parts.
    const QStringList parts = id.mid(4).split(QLatin1Char('-'));
    if (parts.size() != 3 || !isUid(parts[0]) || !isUid(parts[1]) || !isUid(parts[2]))
        return false;
    *study = parts[0];
    *series = parts[1];
    *instance = parts[2];
    return true;
}

Answer ArchiveSource::recordLocator(const SoapRequest &request, const Caller &caller)
{
    const auto archive = d->link->open(caller);
    Records records;
    Answer failure;
    if (request.operation == SoapRequest::Operation::RetrieveDocument) {
        QString study, series, instance;
        // An id that is not a document id is taken as a study UID. Either way the whole study is
        // collected, and the library picks the requested item.
        const bool document = parseDocumentId(request.documentId, &study, &series, &instance);
        if (!document)
            study = request.documentId;
        const Match match{{kStudyUid, study}};
        // An identifier that is not a UID is never sent to the archive; it yields an empty
        // library, and soapAnswer builds the reply from that.
        if (isUid(study) && !d->collect(*archive, match, match, &records, &failure))
            return failure;
    } else {
        const SearchCriteria &criteria = request.criteria;
        // The archive narrows the search; the library below decides it, as it does for a folder.
        Match filters;
        QString from, to;
        if (!criteria.clinicalDate.isEmpty() && RecordLibrary::parseDateRange(criteria.clinicalDate, &from, &to)
            && (!from.isEmpty() || !to.isEmpty()))
            filters << qMakePair(kStudyDate, QStringLiteral("%1-%2").arg(from, to));
        QStringList modalities;
        for (const QString &m : criteria.modalities.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!m.trimmed().isEmpty())
                modalities << m.trimmed().toUpper();
        Match studyFilters = filters;
        if (!modalities.isEmpty())
            studyFilters << qMakePair(kModalitiesInStudy, modalities.join(QLatin1Char('\\')));
        const QString term = criteria.patientId.trimmed();
        QList<Match> patientFilters;
        // A bare "*" runs one collect with no patient filter, returning all studies up to the
        // limit.
        if (criteria.patientId == QLatin1String("*")) {
            patientFilters << Match();
        } else if (!term.isEmpty()) {
            QString core = term;
            while (core.endsWith(QLatin1Char('*')))
                core.chop(1);
            // Two searches are run, one by id as typed and one by name. Worked example: "smi*"
            // queries patient id "smi*" and name "*smi*". A blank term adds no filter, so no
            // collect runs.
            patientFilters << Match{{kPatientId, term}} << Match{{kPatientName, QLatin1Char('*') + core + QLatin1Char('*')}};
        }
        for (const Match &who : patientFilters)
            if (!d->collect(*archive, studyFilters + who, filters + who, &records, &failure))
                return failure;
    }
    RecordLibrary library;
    library.addRecords(records.patients, records.studies, records.documents);
    return soapAnswer(library, request);
}

Answer ArchiveSource::seriesThumbnail(const QString &seriesId, const Caller &caller)
{
    const auto archive = d->link->open(caller);
    return d->thumbnail(*archive, seriesId, m_renderedHere);
}

Answer ArchiveSource::studyThumbnail(const QString &studyId, const Caller &caller)
{
    const auto archive = d->link->open(caller);
    QString series;
    Answer failure;
    if (!d->firstImageSeries(*archive, studyId, &series, &failure))
        return failure;
    return d->thumbnail(*archive, series, m_renderedHere);
}

Answer ArchiveSource::document(const QString &id, const Caller &caller)
{
    const auto archive = d->link->open(caller);
    QString study, series, instance;
    Answer failure;
    // A document id leads to the stored object, which is served as an encapsulated document if it
    // is one, and otherwise as SR text.
    if (parseDocumentId(id, &study, &series, &instance)) {
        QByteArray object;
        if (!archive->fetch(study, series, instance, &object, &failure))
            return failure;
        QByteArray bytes;
        QString mimeType, error, report;
        if (archive::encapsulatedDocument(object, &bytes, &mimeType, &error))
            return Answer{200, mimeType.toUtf8(), bytes, {}};
        // A report listed as a document (its study has no images) is served as its text.
        if (archive::reportText(object, &report, &error))
            return Answer{200, "text/plain; charset=utf-8", report.toUtf8(), {}};
        LOG("recordserver: document %1 of the archive cannot be read: %2", id, error);
        return Answer::text(502, QStringLiteral("The archive's document cannot be read"));
    }
    // Any other id must be a study UID, and that study is answered with its manifest.
    if (!isUid(id))
        return Answer::text(404, QStringLiteral("No document \"%1\"").arg(id));
    Records records;
    const Match match{{kStudyUid, id}};
    if (!d->collect(*archive, match, match, &records, &failure))
        return failure;
    RecordLibrary library;
    library.addRecords(records.patients, records.studies, records.documents);
    const StudyEntry *entry = library.study(id);
    if (!entry)
        return Answer::text(404, QStringLiteral("No document \"%1\"").arg(id));
    return Answer{200, "text/xml; charset=utf-8", studyManifest(library, *entry), {}};
}

Answer ArchiveSource::report(const QString &studyId, const Caller &caller)
{
    if (!isUid(studyId))
        return Answer::text(404, QStringLiteral("No study \"%1\"").arg(studyId));
    const auto archive = d->link->open(caller);
    QList<ArchiveRow> series;
    Answer failure;
    if (!archive->find({Level::Series, {{kStudyUid, studyId}, {kModality, QStringLiteral("SR")}}, kSeriesFields}, &series, &failure))
        return failure;
    for (const ArchiveRow &row : series) {
        const QString seriesUid = row.value(kSeriesUid);
        SeriesInstances instances;
        // The modality is checked again on each returned row rather than trusting the query
        // filter.
        if (!isUid(seriesUid) || !isModality(row.value(kModality), "SR"))
            continue;
        if (!d->instancesOf(*archive, seriesUid, &instances, &failure))
            return failure;
        // The newest report of the series: the last in instance order.
        QByteArray object;
        // Only the first SR series with a UID is used: it is either served or its failure is
        // returned.
        if (!archive->fetch(studyId, seriesUid, instances.instances.constLast(), &object, &failure))
            return failure;
        QString text, error;
        if (!archive::reportText(object, &text, &error)) {
            LOG("recordserver: the report of study %1 cannot be read: %2", studyId, error);
            return Answer::text(502, QStringLiteral("The archive's report cannot be read"));
        }
        return Answer{200, "text/plain; charset=utf-8", text.toUtf8(), {}};
    }
    return Answer::text(404, QStringLiteral("No report for study \"%1\"").arg(studyId));
}

Answer ArchiveSource::image(const QString &seriesId, const QString &instanceNumber, const Caller &caller)
{
    SeriesInstances series;
    Answer failure;
    bool ok = false;
    const int number = instanceNumber.toInt(&ok);
    const QString missing = QStringLiteral("No image %1 in series \"%2\"").arg(instanceNumber, seriesId);
    // The number is a 1-based position in the sorted instance list, not the DICOM instance number.
    // Worked example: instances numbered 10, 20 and 30 are positions 1, 2 and 3.
    if (!ok || number < 1)
        return Answer::text(404, missing);
    const auto archive = d->link->open(caller);
    if (!d->instancesOf(*archive, seriesId, &series, &failure))
        return failure;
    if (number > series.instances.size())
        return Answer::text(404, missing);
    QByteArray object;
    const QString instance = series.instances.at(number - 1);
    if (!archive->fetch(series.study, seriesId, instance, &object, &failure)) {
        // It is there: an archive that cannot tell its two copies apart fails, it does not miss.
        if (failure.status == 404 && series.heldTwice.contains(instance)) {
            LOG("recordserver: the archive holds image %1 twice and serves neither", instance);
            return Answer::text(502, QStringLiteral("The archive holds image %1 of series \"%2\" twice and serves neither").arg(instanceNumber, seriesId));
        }
        return failure;
    }
    return Answer{200, "application/dicom", object, {}};
}

Answer ArchiveSource::verify(const Caller &caller)
{
    const auto archive = d->link->open(caller);
    QList<ArchiveRow> studies;
    Answer failure;
    // A query limited to a single study UID is enough to show that the archive answers.
    if (!archive->find({Level::Study, {}, {kStudyUid}, 1}, &studies, &failure))
        return failure;
    return Answer::text(200, QStringLiteral("OK"));
}

bool ArchiveSource::patientList(const Caller &caller, QJsonArray *patients, Answer *failure)
{
    const auto archive = d->link->open(caller);
    QList<ArchiveRow> studies;
    if (!archive->find({Level::Study, {}, kStudyFields, d->studyLimit}, &studies, failure))
        return false;
    // Every study of the archive counts as one record of its patient.
    QList<PatientEntry> people;
    QList<StudyEntry> entries;
    // Only the study level is queried here, so each entry carries only a UID, a patient and a
    // date, with no series.
    for (const ArchiveRow &s : studies) {
        const PatientEntry p = patientOf(s);
        people << p;
        StudyEntry study;
        study.uid = s.value(kStudyUid);
        study.patientId = p.id;
        study.date = date(s, kStudyDate);
        entries << study;
    }
    RecordLibrary library;
    library.addRecords(people, entries, {});
    *patients = patientSummaries(library);
    return true;
}

}
