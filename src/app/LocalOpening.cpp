/*
 * Loads DICOM files named by the user into a private in-memory record store and shows the result
 * in the stack viewer. load() gathers DICOM files from the given paths and groups them into series
 * with iiDcmFileset. It then writes one Patient, one Study and one Series, with an Instance per
 * slice, all filled from the header of the chosen series' first slice. showLocalOpening opens the
 * stack panel with a LocalSeriesRef that names that store and series, waiting for the home screen
 * while the app is still on its splash.
 */
#include "app/LocalOpening.h"

#include "app/LumoraViewController.h"
#include "dicom/iiDcmFileset.h"
#include "platform/Log.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <QFileInfo>
#include <algorithm>
#include <climits>

namespace lumora {

namespace {

// "LAST^FIRST^MIDDLE" as the record list writes names.
QString displayName(const QString &dicomName)
{
    // Example: "DOE^JOHN^Q" becomes RecordFormats::patientName("DOE", "JOHN", "Q"); a name without
    // a caret, such as " doe ", is only trimmed and uppercased to "DOE".
    const QStringList parts = dicomName.split(QLatin1Char('^'));
    if (parts.size() < 2)
        return dicomName.trimmed().toUpper();
    return RecordFormats::patientName(parts[0].trimmed(), parts[1].trimmed(), parts.value(2).trimmed());
}

}

LocalOpening::LocalOpening() = default;
LocalOpening::~LocalOpening() = default;

bool LocalOpening::load(const QStringList &paths, QString *error)
{
    // The series and the count are cleared first, so a load that fails reports no series.
    m_series.reset();
    m_seriesFound = 0;
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A folder is expanded into its files; each candidate must be a regular file whose DICOM
        // metadata can be read.
        const QStringList candidates = info.isDir() ? iiDcmFileset::expandFileset({info.absoluteFilePath()})
                                                    : QStringList{info.absoluteFilePath()};
        for (const QString &file : candidates)
            if (QFileInfo(file).isFile() && iiDcmDictionary(file).metaDataSet())
                files << file;
    }
    iiDcmFileset fileset;
    if (files.isEmpty() || !fileset.initWithFiles(files)) {
        if (error)
            *error = QStringLiteral("No DICOM file was found in %1.").arg(paths.join(QStringLiteral(", ")));
        return false;
    }
    // The series of the first file named.
    const int first = iiDcmFileset::sliceByFilenameMatchesSeries(files.first(), fileset.series());
    iiDcmSeries &found = *fileset.series()[size_t(std::max(first, 0))];
    m_seriesFound = int(fileset.series().size());

    std::vector<std::pair<int, iiDcmSlice *>> order;
    for (int i = 0; i < found.count(); ++i) {
        const int n = found.slice(i)->sliceInstanceNumber();
        // Slices with a negative instance number sort last, and stable_sort keeps slice order
        // among equal numbers. Example: numbers 3, -1, 1 give 1, 3, then the unnumbered slice.
        order.emplace_back(n < 0 ? INT_MAX : n, found.slice(i));
    }
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QString storeError;
    m_store = RecordStore::openInMemory(&storeError);
    if (!m_store) {
        if (error)
            *error = storeError;
        return false;
    }
    // Patient, study and series fields come from the header of the series' first slice, not of the
    // first slice in sorted order.
    iiDcmDictionary &header = found.slice(0)->dicomDictionary();
    const auto value = [&header](const char *key) { return header._metaDataSetValueByKeyOrEmpty(QLatin1String(key)).trimmed(); };

    auto patient = m_store->insertNew<Patient>();
    patient->setPatientId(value("PatientID"));
    patient->setName(displayName(value("PatientName")));
    patient->setGender(value("PatientSex"));
    const QString dob = RecordFormats::usDateFromServer(iiDcmDictionary::dateValue(value("PatientBirthDate")));
    const QString studyDate = RecordFormats::usDateFromServer(iiDcmDictionary::dateValue(value("StudyDate")));
    patient->setDob(dob);
    // The age is worked out at the study date.
    patient->setAge(RecordFormats::age(dob, RecordFormats::parseDate(studyDate)));

    auto study = m_store->insertNew<Study>();
    // Plain path components, like the ids of studies from servers.
    study->setStudyId(QStringLiteral("local-study"));
    study->setTitle(value("StudyDescription"));
    study->setFacility(value("InstitutionName"));
    study->setDate(studyDate);
    study->setClinicalDate(RecordFormats::clinicalDate(studyDate));
    study->setOwner(patient);

    m_series = m_store->insertNew<Series>();
    m_series->setSeriesId(QStringLiteral("local-series"));
    m_series->setSeriesNumber(value("SeriesNumber").toInt());
    m_series->setSeriesDesc(value("SeriesDescription"));
    m_series->setModality(value("Modality"));
    m_series->setBodyParts(value("BodyPartExamined"));
    m_series->setNumSeriesRelatedInstance(QString::number(order.size()));
    // The files are already on disk, so the series is marked complete.
    m_series->setDownloadComplete(true);
    m_series->setOwner(study);
    int number = 0;
    for (const auto &[instanceNumber, slice] : order) {
        auto instance = m_store->insertNew<Instance>();
        // Instance ids run 1, 2, 3 and on in the sorted order, not the files' own instance
        // numbers.
        instance->setInstanceId(++number);
        instance->setFilePath(slice->filename());
        instance->setOwner(m_series);
    }
    m_store->saveOrLog(QStringLiteral("local files"));
    // Counts only: names and paths may be patient data.
    LOG(QStringLiteral("Opened local files: %1 slices of %2 series"), number, m_seriesFound);
    return true;
}

void showLocalOpening(LumoraViewController &vc, const LocalOpening &opening)
{
    if (!opening.store() || !opening.series())
        return;
    const QVariant ref = QVariant::fromValue(LocalSeriesRef{opening.store(), opening.series()->seriesId()});
    // Past the splash, the stack opens at once. On the splash, the first run is deferred and the
    // stack opens once, on the next homeShown.
    if (vc.currentView() != LumoraViewController::Splash) {
        vc.openPanel(LumoraViewController::Stack, ref);
        return;
    }
    vc.deferFirstRun();
    QObject::connect(&vc, &LumoraViewController::homeShown, &vc,
                     [&vc, ref] { vc.openPanel(LumoraViewController::Stack, ref); }, Qt::SingleShotConnection);
}

}
