/*
 * Builds local patient, study, series and instance records from three bundled zip archives, one
 * study per archive. installArchive treats the last entry as the report, the one before it as the
 * manifest and the rest as images. It lets applyElement fill the records from the manifest, writes
 * the images and their thumbnails, then saves. pPatient, sStudy and sSeries are shared by
 * installArchive, applyElement and getSeriesForID during one archive and are reset after it.
 */
#include "accounts/SampleDataInstaller.h"

#include "dicom/ThumbnailMaker.h"
#include "platform/Clock.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"
#include "platform/ZipArchive.h"
#include "server/StudyManifest.h"

#include <QDate>
#include <QFileInfo>
#include <QImage>

namespace lumora {

namespace {

bool writeFile(const QString &relativePath, const QByteArray &bytes)
{
    // An empty path or empty data counts as a failure without touching disk.
    return !relativePath.isEmpty() && !bytes.isEmpty()
        && FileProtection::writeAtomically(RecordFiles::absolute(relativePath), bytes);
}

}

SampleDataInstaller::SampleDataInstaller(RecordStore &store)
    : m_store(store)
{
}

QString SampleDataInstaller::archiveName(int number)
{
    return QStringLiteral("PictoraLocalSamples-%1.zip").arg(number);
}

void SampleDataInstaller::unzipSampleData()
{
    // Archives 1 to 3 are installed in turn; a failing one is logged inside installArchive and the
    // next still runs.
    for (int number = 1; number <= 3; ++number)
        installArchive(Paths::resource(archiveName(number)), number);
}

QString SampleDataInstaller::dateFromManifest(const QString &text)
{
    // Characters 0 to 3 become the year, 5 and 6 the month and 8 and 9 the day, so a text shaped
    // "YYYY-MM-DD" becomes "MM/DD/YYYY". A shorter text gives empty parts.
    return QStringLiteral("%1/%2/%3").arg(text.mid(5, 2), text.mid(8, 2), text.mid(0, 4));
}

QString SampleDataInstaller::age(const QString &dob)
{
    const QDate birth = QDate::fromString(dob, QStringLiteral("M/d/yyyy"));
    if (!birth.isValid())
        return {};
    const QDate today = Clock::today();
    int years = today.year() - birth.year();
    // A birthday not yet reached this year takes one year off. For example, a 40-year difference
    // with today in June and a birth month of August gives 39.
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    return QString::number(years);
}

bool SampleDataInstaller::sampleDataExists(const RecordStore &store)
{
    for (const StudyPtr &study : store.studies()) {
        const PatientPtr owner = study->owner();
        // A sample study is one with no account whose patient name contains "SAMPLE"; the first
        // match ends the scan.
        if (!study->account() && owner && owner->name().contains(QStringLiteral("SAMPLE")))
            return true;
    }
    return false;
}

SeriesPtr SampleDataInstaller::getSeriesForID(const QString &seriesId) const
{
    if (!sStudy)
        return nullptr;
    for (const SeriesPtr &series : sStudy->series())
        if (series->seriesId() == seriesId)
            return series;
    return nullptr;
}

void SampleDataInstaller::applyElement(const StudyManifest::Element &element)
{
    const QString &name = element.name;
    const auto &attributes = element.attributes;
    if (name == StudyManifest::PatientTraitElement) {
        for (const auto &[key, value] : attributes) {
            // Empty attribute values are skipped, so they never overwrite a value already set.
            if (value.isEmpty())
                continue;
            if (key == QStringLiteral("PatientId"))
                pPatient->setPatientId(value);
            else if (key == QStringLiteral("Sex"))
                pPatient->setGender(value);
            else if (key == QStringLiteral("DateOfBirth")) {
                const QString dob = dateFromManifest(value);
                pPatient->setDob(dob);
                pPatient->setAge(age(dob));
            } else if (key == QStringLiteral("Name"))
                pPatient->setName(QString(value).replace(QLatin1Char('^'), QLatin1Char(' ')));
        }
    } else if (name == StudyManifest::StudyElement) {
        for (const auto &[key, value] : attributes) {
            if (value.isEmpty())
                continue;
            if (key == QStringLiteral("InstanceUid"))
                sStudy->setStudyId(value);
            else if (key == QStringLiteral("StudyDate")) {
                const QString date = dateFromManifest(value);
                sStudy->setDate(date);
                sStudy->setClinicalDate(RecordFormats::clinicalDate(date));
            } else if (key == QStringLiteral("OriginationId"))
                sStudy->setFacility(value);
            else if (key == QStringLiteral("NumberStudyRelatedSeries"))
                sStudy->setSeriesCount(value);
            else if (key == QStringLiteral("NumberStudyRelatedInstances"))
                sStudy->setInstanceCount(value);
        }
    } else if (name == StudyManifest::DocumentElement) {
        for (const auto &[key, value] : attributes) {
            if (value.isEmpty())
                continue;
            if (key == QStringLiteral("Title"))
                sStudy->setTitle(value);
            else if (key == QStringLiteral("Description"))
                sStudy->setSubtitle(value);
        }
    } else if (StudyManifest::isSeries(element)) {
        // Each series element creates a new series, marks it fully downloaded and attaches it to
        // the current study. sSeries then points at the latest one, which the one-series image
        // case uses.
        sSeries = m_store.insertNew<Series>();
        sSeries->setDownloadComplete(true);
        sSeries->setIsDownloading(false);
        sSeries->setDownloadPaused(false);
        sStudy->addSeriesObject(sSeries);
        for (const auto &[key, value] : attributes)
            if (!value.isEmpty())
                StudyManifest::applySeriesAttribute(*sSeries, key, value);
        const QString thumbnail = RecordFiles::seriesThumbnailPath(sStudy->studyId(), sSeries->seriesId());
        if (!thumbnail.isEmpty())
            sSeries->setThumbnail(thumbnail);
    }
}

bool SampleDataInstaller::installArchive(const QString &path, int number)
{
    const auto entries = ZipArchive::read(path);
    if (!entries) {
        LOG(QStringLiteral("failed to open sample archive: %1"), path);
        return false;
    }
    const qsizetype n = entries->size();
    if (n < 2) {
        LOG(QStringLiteral("sample archive without manifest and report: %1"), path);
        return false;
    }
    // The manifest is the second-to-last entry; the report, read below, is the last.
    const QByteArray manifestBytes = entries->at(n - 2).bytes;
    const auto elements = StudyManifest::read(manifestBytes);
    if (!elements) {
        LOG(QStringLiteral("failed to parse the manifest of sample archive: %1"), path);
        return false;
    }

    // These records are created only after the manifest parses, so a bad archive adds nothing to
    // the store.
    pPatient = m_store.insertNew<Patient>();
    sStudy = m_store.insertNew<Study>();
    sSeries.reset();
    sStudy->setType(QStringLiteral("ImageStudyManifest"));
    sStudy->setCreatedDate(RecordFormats::createdDate());
    sStudy->setReport(entries->at(n - 1).bytes);
    sStudy->setSource(QStringLiteral("Local"));
    pPatient->addStudiesObject(sStudy);

    for (const StudyManifest::Element &e : *elements)
        applyElement(e);

    sStudy->setManifest(QString::fromUtf8(manifestBytes));
    const QString studyId = sStudy->studyId();
    const QString studyThumbnail = RecordFiles::studyThumbnailPath(studyId);
    if (!studyThumbnail.isEmpty())
        sStudy->setThumbnail(studyThumbnail);

    // With two or more series, images are mapped by fixed series ids; otherwise every image goes
    // to the latest series.
    const bool twoSeries = sStudy->series().size() >= 2;
    // Image entries run from 0 to n-3. With five entries and one series, images 0, 1 and 2 become
    // instances 1, 2 and 3. With two series, image 0 becomes instance 1 of the first series, and
    // images 1 and 2 become instances 1 and 2 of the second.
    for (qsizetype i = 0; i + 2 < n; ++i) {
        SeriesPtr series;
        int k = 0;
        if (!twoSeries) {
            series = sSeries;
            k = int(i) + 1;
        } else if (i == 0) {
            series = getSeriesForID(FirstSeriesUid);
            k = 1;
        } else {
            series = getSeriesForID(SecondSeriesUid);
            k = int(i);
        }
        // An image without a series, for example when no series element was read or the fixed id
        // is absent, is logged and skipped.
        if (!series) {
            LOG(QStringLiteral("no series for sample image %1 of %2"), entries->at(i).name, path);
            continue;
        }
        const QString filePath = RecordFiles::imagePath(studyId, series->seriesId(), k);
        // The folder is created only when missing; a failure is just logged, and the write below
        // then reports the image.
        if (!QFileInfo::exists(RecordFiles::recordFolder(studyId)) && !RecordFiles::createRecordFolder(studyId))
            LOG(QStringLiteral("failed to create directory: %1"), RecordFiles::absolute(studyId));
        if (!writeFile(filePath, entries->at(i).bytes)) {
            LOG(QStringLiteral("error saving dicom from zip file: %1"), filePath.isEmpty() ? entries->at(i).name : filePath);
            continue;
        }
        auto instance = m_store.insertNew<Instance>();
        instance->setInstanceId(k);
        instance->setFilePath(filePath);
        instance->setThumbnail(RecordFiles::imageThumbnailPath(studyId, series->seriesId(), k));
        series->addInstancesObject(instance);
        createThumbnailForInstance(instance);
    }

    QString error;
    // A failed save is logged, yet the archive still counts as installed.
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed saving sample data %1: %2"), number, error);
    // Clearing the shared pointers keeps the next archive from adding to this patient or study.
    pPatient.reset();
    sStudy.reset();
    sSeries.reset();
    return true;
}

void SampleDataInstaller::createThumbnailForInstance(const InstancePtr &instance)
{
    const SeriesPtr series = instance->owner();
    const StudyPtr study = series ? series->owner() : nullptr;
    if (!series || !study)
        return;
    // The thumbnail data is made once from the written image and reused for the instance, series
    // and study thumbnails.
    const QByteArray png = ThumbnailMaker::png(ThumbnailMaker::make(RecordFiles::absolute(instance->filePath())));
    if (!writeFile(instance->thumbnail(), png))
        LOG(QStringLiteral("save thumbnail ERROR: %1"), instance->thumbnail());
    // Only instance 1 also supplies the series thumbnail.
    if (instance->instanceId() != 1)
        return;
    const QString seriesThumbnail = RecordFiles::seriesThumbnailPath(study->studyId(), series->seriesId());
    if (!writeFile(seriesThumbnail, png))
        LOG(QStringLiteral("save series sample thumbnail ERROR: %1"), seriesThumbnail);
    const auto allSeries = study->series();
    // The study thumbnail comes from a lone series or, when there are several, from the series
    // numbered 2.
    if (allSeries.size() == 1 || (allSeries.size() > 1 && series->seriesNumber() == 2)) {
        const QString studyThumbnail = RecordFiles::studyThumbnailPath(study->studyId());
        if (!writeFile(studyThumbnail, png))
            LOG(QStringLiteral("save study sample thumbnail ERROR: %1"), studyThumbnail);
    }
}

}
