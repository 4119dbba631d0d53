#pragma once
#include "server/StudyManifest.h"
#include "store/Records.h"

#include <QString>

namespace lumora {

class RecordStore;

// Installs the sample studies shipped as "PictoraLocalSamples-1.zip" .. "-3.zip": each
// archive holds a study's DICOM files in instance order, then its manifest, then its
// report, and becomes a local Patient with one Study, its Series, Instances, image files
// and thumbnails (source "Local", no account). Runs on the thread that owns `store`.
class SampleDataInstaller {
public:
    explicit SampleDataInstaller(RecordStore &store);

    static QString archiveName(int number);   // "PictoraLocalSamples-%d.zip"

    // Archives 1, 2, 3 from the resources folder, in turn. Every failure is logged and
    // skipped; no alert.
    void unzipSampleData();
    // One archive; false when it could not be opened or its manifest did not parse.
    bool installArchive(const QString &path, int number);

    // Some study without an account whose patient's name contains "SAMPLE".
    static bool sampleDataExists(const RecordStore &store);

    // The PNG thumbnails of one instance (192 x 180 fit): its own, and for instance 1 the
    // series thumbnail and, by the study's series rule, the study thumbnail.
    void createThumbnailForInstance(const InstancePtr &instance);

    // "yyyy-mm-dd" -> "mm/dd/yyyy".
    static QString dateFromManifest(const QString &text);
    // Whole years from a "M/d/y" birth date to today, as decimal text.
    static QString age(const QString &dob);

    // The series of the study being installed with this UID, or null.
    SeriesPtr getSeriesForID(const QString &seriesId) const;

    // The two UIDs of the sample study that has two series: its first series holds the
    // first image, the second all others.
    static inline const QString FirstSeriesUid = QStringLiteral("1.3.232837888276762859481669379363784841634533559214");
    static inline const QString SecondSeriesUid = QStringLiteral("1.3.1090449958695552303951544689758617093140842305995");

private:
    void applyElement(const StudyManifest::Element &element);

    RecordStore &m_store;
    PatientPtr pPatient;
    StudyPtr sStudy;
    SeriesPtr sSeries;
};

}
