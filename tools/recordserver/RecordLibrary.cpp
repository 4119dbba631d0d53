/*
 * Builds an in-memory index of patients, studies, series and documents, and answers lookups and
 * searches on it. scan() clears everything, groups *.dcm files by folder, has the DICOM layer
 * assemble each folder into series, and hands each series' first header to addSeries. addSeries
 * creates patients and studies the first time it sees them, joins a series found in several
 * folders, and records each study's folders. order() then sorts, and findReports and findDocuments
 * use those recorded folders. Lookups scan the lists linearly and return pointers into them, which
 * stay valid only while the lists are unchanged.
 */
#include "RecordLibrary.h"

#include "dicom/iiDcmFileset.h"
#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace lumora::recordserver {

namespace {

// A missing component gives an empty string, so "DOE^JANE" has an empty middle name.
QString part(const QString &personName, int index)
{
    return personName.split(QLatin1Char('^')).value(index).trimmed();
}

// Body parts are compared the way people type them: "Cervical Spine", "CERVICAL_SPINE".
QString bodyPartKey(const QString &text)
{
    // Both "Cervical Spine" and "CERVICAL_SPINE" give "CERVICALSPINE".
    QString key;
    for (QChar c : text)
        if (c.isLetterOrNumber())
            key += c.toUpper();
    return key;
}

bool validDate(const QString &text)
{
    // The fixed length of 8 keeps the text comparisons in search() correct, because yyyyMMdd
    // strings of equal width order like the dates they hold.
    return text.size() == 8 && QDate::fromString(text, QStringLiteral("yyyyMMdd")).isValid();
}

}

bool RecordLibrary::parseDateRange(const QString &criterion, QString *from, QString *to)
{
    // "20240101-20241231" gives both bounds, "20240101" gives that day as both, and "*-20241231"
    // leaves `from` empty. A lone "-" gives two empty bounds and is accepted as fully open. Three
    // or more parts are rejected.
    const QStringList bounds = criterion.trimmed().split(QLatin1Char('-'));
    if (bounds.size() > 2)
        return false;
    *from = bounds.value(0).trimmed();
    *to = bounds.size() == 2 ? bounds.value(1).trimmed() : *from;
    for (QString *bound : {from, to}) {
        if (*bound == QLatin1String("*") || bound->isEmpty())
            bound->clear();
        else if (!validDate(*bound))
            return false;
    }
    return true;
}

QStringList StudyEntry::modalities() const
{
    // Distinct modalities in first-seen series order; duplicates are compared case-sensitively.
    QStringList list;
    for (const SeriesEntry &s : series)
        if (!s.modality.isEmpty() && !list.contains(s.modality))
            list << s.modality;
    return list;
}

int StudyEntry::instanceCount() const
{
    // A series without local files contributes its archived count instead.
    int n = 0;
    for (const SeriesEntry &s : series)
        n += s.instanceCount();
    return n;
}

QString PatientEntry::familyName() const { return part(name, 0); }
QString PatientEntry::givenName() const { return part(name, 1); }
QString PatientEntry::middleName() const { return part(name, 2); }

bool RecordLibrary::scan(const QString &root, QString *error)
{
    // Everything is cleared first, so a failed scan leaves the library empty rather than stale.
    m_patients.clear();
    m_studies.clear();
    m_documents.clear();
    m_studyFolders.clear();
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir()) {
        if (error)
            *error = QStringLiteral("not a folder: %1").arg(root);
        return false;
    }
    // The canonical path is the stopping point for findReports and the base of the relative paths
    // that document ids hash.
    const QString rootPath = rootInfo.canonicalFilePath();

    // Folders with their DICOM files; the DICOM layer assembles each folder's series. A
    // series split over several folders is joined again by its SeriesInstanceUID below.
    QMap<QString, QStringList> folders;
    QDirIterator it(rootPath, {QStringLiteral("*.dcm")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The QMap keeps folders sorted by path, so folders are processed in the same order on
        // every scan.
        folders[QFileInfo(file).absolutePath()] << file;
    }
    for (auto f = folders.cbegin(); f != folders.cend(); ++f) {
        QStringList files = f.value();
        files.sort();
        auto fileset = iiDcmFileset::fromPaths(files);
        // Folders the DICOM layer cannot assemble are skipped without a message.
        if (!fileset)
            continue;
        for (const auto &series : fileset->series()) {
            if (series->count() == 0)
                continue;
            // Instance order; slices without a number keep their place in slice order.
            std::vector<std::pair<int, int>> order;
            for (int i = 0; i < series->count(); ++i) {
                const int n = series->slice(i)->sliceInstanceNumber();
                // Instance numbers 3, 1, none, 2 at positions 0 to 3 become (3,0), (1,1),
                // (INT_MAX,2), (2,3). They sort to 1, 2, 3, then the unnumbered slice. Ties on
                // number fall back to the position.
                order.emplace_back(n < 0 ? INT_MAX : n, i);
            }
            std::stable_sort(order.begin(), order.end());
            QStringList ordered;
            for (const auto &o : order)
                ordered << series->slice(o.second)->filename();
            // The first slice's header stands for the whole series.
            auto header = series->slice(0)->dicomDictionary().metaDataSet();
            if (!header)
                continue;
            addSeries(f.key(), *header, ordered);
        }
    }

    // Sorting runs once, after every series is added, because addSeries holds a pointer into
    // m_studies while it works.
    order();
    findReports(rootPath);
    findDocuments(rootPath);
    return true;
}

void RecordLibrary::order()
{
    // Patients sort by id. Series sort by number, keeping insertion order for equal numbers.
    // Studies sort by date as text, descending, so an empty date sorts last.
    std::sort(m_patients.begin(), m_patients.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    for (StudyEntry &study : m_studies)
        std::stable_sort(study.series.begin(), study.series.end(),
                         [](const auto &a, const auto &b) { return a.number < b.number; });
    // Newest study first, as a record list shows them.
    std::stable_sort(m_studies.begin(), m_studies.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
}

void RecordLibrary::addRecords(const QList<PatientEntry> &patients, const QList<StudyEntry> &studies,
                               const QList<DocumentEntry> &documents)
{
    // An id already present is skipped, including one repeated within the incoming lists, so the
    // first entry wins. Folders, reports and documents are not searched for these records.
    for (const PatientEntry &p : patients)
        if (!patient(p.id))
            m_patients << p;
    for (const StudyEntry &s : studies)
        if (!study(s.uid))
            m_studies << s;
    for (const DocumentEntry &d : documents)
        if (!document(d.id))
            m_documents << d;
    order();
}

void RecordLibrary::addSeries(const QString &folder, const QMap<QString, QString> &header, const QStringList &files)
{
    const auto value = [&](const char *key) { return header.value(QLatin1String(key)).trimmed(); };
    const QString studyUid = value("StudyInstanceUID");
    const QString seriesUid = value("SeriesInstanceUID");
    if (studyUid.isEmpty() || seriesUid.isEmpty()) {
        LOG("recordserver: skipped files without study or series UID in %1", folder);
        return;
    }
    const QString patientId = value("PatientID");
    // The patient is created from the first series seen; later headers with the same PatientID
    // never change its name, sex or birth date.
    if (!patient(patientId)) {
        PatientEntry p;
        p.id = patientId;
        p.name = value("PatientName");
        p.sex = value("PatientSex");
        p.birthDate = iiDcmDictionary::dateValue(value("PatientBirthDate"));
        m_patients << p;
    }

    StudyEntry *study = nullptr;
    // The whole list is searched, so the last study with the uid is used.
    for (StudyEntry &s : m_studies)
        if (s.uid == studyUid)
            study = &s;
    if (!study) {
        StudyEntry s;
        s.uid = studyUid;
        s.patientId = patientId;
        s.date = iiDcmDictionary::dateValue(value("StudyDate"));
        s.description = value("StudyDescription");
        s.institution = value("InstitutionName");
        m_studies << s;
        // Points at the element just appended; m_studies does not grow again during this call.
        study = &m_studies.last();
    }
    // These folders are where findReports looks for report.txt and where patientOfFolder finds a
    // documents folder's owner.
    if (!m_studyFolders[studyUid].contains(folder))
        m_studyFolders[studyUid] << folder;

    for (SeriesEntry &s : study->series) {
        if (s.uid == seriesUid) {
            // The same series in another folder: join the files, keep instance order.
            QList<QPair<int, QString>> all;
            QStringList joined = s.files + files;
            // Every file of the joined series, old and new, has its header read again to get its
            // instance number.
            for (const QString &file : joined) {
                iiDcmDictionary dict(file);
                bool ok = false;
                const int n = dict._metaDataSetValueByKeyOrEmpty(QStringLiteral("InstanceNumber")).trimmed().toInt(&ok);
                // A missing or non-numeric instance number goes to the end, keeping its joined
                // order.
                all << qMakePair(ok ? n : INT_MAX, file);
            }
            std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            s.files.clear();
            for (const auto &a : all)
                s.files << a.second;
            // The joined series keeps the number, description, body part and modality of the
            // folder seen first.
            return;
        }
    }
    SeriesEntry s;
    s.uid = seriesUid;
    // A non-numeric SeriesNumber becomes 0.
    s.number = value("SeriesNumber").toInt();
    s.description = value("SeriesDescription");
    s.bodyPart = value("BodyPartExamined");
    s.modality = value("Modality");
    s.files = files;
    study->series << s;
}

// "report.txt" in a folder holding the study's images or in the folder above (the layout
// patient/study/series/*.dcm keeps it beside the series folders).
void RecordLibrary::findReports(const QString &root)
{
    // For root/P1/S1/SER1/x.dcm, root/P1/S1/SER1/report.txt is tried first, then
    // root/P1/S1/report.txt. The first report found, over the study's folders in recorded order,
    // is kept.
    for (StudyEntry &study : m_studies) {
        for (const QString &folder : m_studyFolders.value(study.uid)) {
            QDir dir(folder);
            for (int up = 0; up < 2 && study.reportFile.isEmpty(); ++up) {
                const QString candidate = dir.filePath(QStringLiteral("report.txt"));
                if (QFileInfo(candidate).isFile())
                    study.reportFile = candidate;
                // Climbing stops at the scan root, so a report above the root is never used.
                if (dir.absolutePath() == root || !dir.cdUp())
                    break;
            }
        }
    }
}

// The patient whose images lie under `folder`, when there is exactly one.
QString RecordLibrary::patientOfFolder(const QString &folder) const
{
    QSet<QString> ids;
    // The trailing slash keeps "/data/P1" from matching folders of "/data/P10". Only folders
    // strictly below `folder` count, and none or several patients give an empty id.
    const QString prefix = folder + QLatin1Char('/');
    for (const StudyEntry &study : m_studies)
        for (const QString &f : m_studyFolders.value(study.uid))
            if (f.startsWith(prefix))
                ids.insert(study.patientId);
    return ids.size() == 1 ? *ids.begin() : QString();
}

void RecordLibrary::findDocuments(const QString &root)
{
    // Every folder named "documents", in any case and at any depth, belongs to the patient whose
    // images lie under its parent folder.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).fileName().compare(QLatin1String("documents"), Qt::CaseInsensitive) != 0)
            continue;
        const QString patientFolder = QFileInfo(folder).absolutePath();
        const QString patientId = patientOfFolder(patientFolder);
        if (patientId.isEmpty()) {
            LOG("recordserver: no single patient owns the documents in %1", folder);
            continue;
        }
        // Only files directly in the folder, in name order; subfolders are not read.
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            DocumentEntry d;
            // Stable across restarts and one plain path component (the app makes a folder of it).
            const QByteArray relative = QDir(root).relativeFilePath(file.absoluteFilePath()).toUtf8();
            // The id is "DOC-" followed by the first 16 hex digits of the SHA-1 of the path
            // relative to the root. Moving the root keeps the id; renaming or moving the file
            // changes it.
            d.id = QStringLiteral("DOC-") + QString::fromLatin1(
                QCryptographicHash::hash(relative, QCryptographicHash::Sha1).toHex().left(16));
            d.patientId = patientId;
            d.file = file.absoluteFilePath();
            // "2024-02-14_Discharge_summary.pdf": the date and title are in the name; other
            // names give their own title and the file's date.
            QString title = file.completeBaseName();
            // "2024-02-14_Discharge_summary" gives the title "Discharge summary" and the date
            // 20240214. A bare "2024-02-14.pdf" keeps "2024-02-14" as its title but still takes
            // its date from the name.
            const QDate named = QDate::fromString(title.section(QLatin1Char('_'), 0, 0), QStringLiteral("yyyy-MM-dd"));
            if (named.isValid() && title.contains(QLatin1Char('_')))
                title = title.section(QLatin1Char('_'), 1);
            d.title = title.replace(QLatin1Char('_'), QLatin1Char(' '));
            d.mimeType = mimeTypeFor(file.fileName());
            d.date = (named.isValid() ? named : file.lastModified().date()).toString(QStringLiteral("yyyyMMdd"));
            d.size = file.size();
            m_documents << d;
        }
    }
}

QString RecordLibrary::mimeTypeFor(const QString &fileName)
{
    static const QMap<QString, QString> types{
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("xml"), QStringLiteral("text/xml")},
    };
    // Only the last suffix counts, in any case: "Scan.PDF" is application/pdf and "a.tar.gz" looks
    // up "gz". Unknown suffixes give application/octet-stream.
    return types.value(QFileInfo(fileName).suffix().toLower(), QStringLiteral("application/octet-stream"));
}

int RecordLibrary::seriesCount() const
{
    int n = 0;
    for (const StudyEntry &s : m_studies)
        n += int(s.series.size());
    return n;
}

const PatientEntry *RecordLibrary::patient(const QString &id) const
{
    // Linear scan; the first entry with the id is returned.
    for (const PatientEntry &p : m_patients)
        if (p.id == id)
            return &p;
    return nullptr;
}

const StudyEntry *RecordLibrary::study(const QString &uid) const
{
    for (const StudyEntry &s : m_studies)
        if (s.uid == uid)
            return &s;
    return nullptr;
}

const SeriesEntry *RecordLibrary::series(const QString &uid) const
{
    for (const StudyEntry &study : m_studies)
        for (const SeriesEntry &s : study.series)
            if (s.uid == uid)
                return &s;
    return nullptr;
}

const DocumentEntry *RecordLibrary::document(const QString &id) const
{
    for (const DocumentEntry &d : m_documents)
        if (d.id == id)
            return &d;
    return nullptr;
}

// "*" is every patient; "TEXT*" a prefix of the id or of a name part; otherwise the exact
// id, or a family or given name in any case (the demo patients list searches by given name).
bool RecordLibrary::patientMatches(const PatientEntry &patient, const QString &term)
{
    // An empty term matches no patient. The exact id is compared case-sensitively, while names are
    // compared case-insensitively against the trimmed term.
    if (term.isEmpty())
        return false;
    if (term == QLatin1String("*"))
        return true;
    const QStringList names{patient.familyName(), patient.givenName()};
    if (term.endsWith(QLatin1Char('*'))) {
        // For "SM*", the id, family name or given name starting with "SM" in any case matches. The
        // lone "*" is already handled above, so the prefix is never empty here.
        const QString prefix = term.chopped(1);
        if (patient.id.startsWith(prefix, Qt::CaseInsensitive))
            return true;
        for (const QString &n : names)
            if (!n.isEmpty() && n.startsWith(prefix, Qt::CaseInsensitive))
                return true;
        return false;
    }
    if (patient.id == term)
        return true;
    for (const QString &n : names)
        if (!n.isEmpty() && n.compare(term.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool RecordLibrary::search(const SearchCriteria &criteria, QList<Hit> *hits, QString *error) const
{
    hits->clear();
    QString from, to;
    // The range is parsed only when one is given; an unreadable range fails the whole search.
    if (!criteria.clinicalDate.isEmpty() && !parseDateRange(criteria.clinicalDate, &from, &to)) {
        *error = QStringLiteral("clinical_date_criteria \"%1\" is not a range of yyyyMMdd dates").arg(criteria.clinicalDate);
        return false;
    }
    const auto inRange = [&](const QString &date) {
        if (criteria.clinicalDate.isEmpty())
            return true;
        // With any date criterion, even the open "-", entries without a valid date are left out.
        if (!validDate(date))
            return false;
        return (from.isEmpty() || date >= from) && (to.isEmpty() || date <= to);
    };
    QSet<QString> modalities;
    // "ct, MR" gives {CT, MR}; empty parts are dropped.
    for (const QString &m : criteria.modalities.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!m.trimmed().isEmpty())
            modalities.insert(m.trimmed().toUpper());
    const QString bodyPart = bodyPartKey(criteria.bodyPart);
    // The client always names "ImageStudyManifest" and still lists clinical documents; any
    // other type narrows the answer to documents of that type.
    const QString type = criteria.documentType.trimmed();
    // An empty type or "ImageStudyManifest" allows both studies and documents. Any other type
    // excludes every study and keeps only documents whose MIME type equals it exactly.
    const bool anyType = type.isEmpty() || type == QLatin1String("ImageStudyManifest");
    const bool imageCriteria = !modalities.isEmpty() || !bodyPart.isEmpty();

    // Hits come patient by patient in id order: that patient's matching studies, newest first,
    // then their documents in scan order.
    for (const PatientEntry &p : m_patients) {
        if (!patientMatches(p, criteria.patientId))
            continue;
        for (const StudyEntry &study : m_studies) {
            if (study.patientId != p.id || !inRange(study.date))
                continue;
            if (!anyType)
                continue;
            // A study matches when any of its series has one of the requested modalities.
            if (!modalities.isEmpty()) {
                bool any = false;
                for (const QString &m : study.modalities())
                    any = any || modalities.contains(m.toUpper());
                if (!any)
                    continue;
            }
            // A study matches when any of its series has the body part after both are reduced by
            // bodyPartKey.
            if (!bodyPart.isEmpty()) {
                bool any = false;
                for (const SeriesEntry &s : study.series)
                    any = any || bodyPartKey(s.bodyPart) == bodyPart;
                if (!any)
                    continue;
            }
            hits->append(Hit{&study, nullptr});
        }
        // Documents carry no modality or body part, so an image criterion leaves them out.
        if (imageCriteria)
            continue;
        for (const DocumentEntry &d : m_documents)
            if (d.patientId == p.id && inRange(d.date) && (anyType || d.mimeType == type))
                hits->append(Hit{nullptr, &d});
    }
    return true;
}

}
