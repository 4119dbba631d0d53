#pragma once
#include "dicom/iiDcmSeries.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace lumora {

// Groups loose DICOM files (paths, or folders searched for "*.dcm") into series by the
// composed series key of iiDcmDictionary::seriesUid(), each sorted into slice order.
// Cost grows with files x series: every file's header is read once per series found.
// Subclass and override the progress hooks to follow or cancel a build.
class iiDcmFileset {
public:
    iiDcmFileset() = default;
    virtual ~iiDcmFileset();
    iiDcmFileset(const iiDcmFileset &) = delete;
    iiDcmFileset &operator=(const iiDcmFileset &) = delete;

    // Builds the series. False ("none") when no DICOM file is found or a progress hook
    // cancels; the series found so far are then dropped.
    bool initWithDicomFileset(const QStringList &paths);
    // The same over files named one by one, whatever their names (no folder walk).
    bool initWithFiles(const QStringList &files);
    // Not meant to be used: logs an error and builds nothing (false).
    bool init();

    // Convenience: a built fileset, or nullptr.
    static std::unique_ptr<iiDcmFileset> fromPaths(const QStringList &paths);

    const std::vector<std::unique_ptr<iiDcmSeries>> &series() const { return _dicomSeries; }

    // Files with the exact (case-sensitive) extension "dcm", folders walked at all depths.
    static QStringList expandFileset(const QStringList &paths);
    // Position of the first series whose first slice has the file's series key, or -1.
    static int sliceByFilenameMatchesSeries(const QString &file, const std::vector<std::unique_ptr<iiDcmSeries>> &series);
    // True when the first two slices share location and instance number (logged).
    static bool containsMoreThanOneSeries(iiDcmSeries &series);

    virtual void progressStart() {}
    virtual void progressEnd() {}
    virtual void progressSetDeterminate() {}
    virtual void progressSetIndeterminate() {}
    virtual void progressSorting() {}
    // Called for every file; true cancels the build.
    virtual bool progressUpdate(double percentage, const QString &filename)
    {
        Q_UNUSED(percentage);
        Q_UNUSED(filename);
        return false;
    }

private:
    bool groupIntoSeries(const QStringList &files);

    std::vector<std::unique_ptr<iiDcmSeries>> _dicomSeries;
};

}
