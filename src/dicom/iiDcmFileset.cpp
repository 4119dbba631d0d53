/*
 * Turns a list of paths into series of slices. Folders are walked for ".dcm" files. Each file is
 * compared, by series key, with the first slice of every series built so far; it joins the first
 * match or starts a new series. The progress hooks run in this order: start and indeterminate
 * while the list is gathered, determinate with one update per file, indeterminate again while
 * every series is sorted, then end. Both init methods clear _dicomSeries first and fill it only
 * after a whole build, so a cancel or an empty list leaves it empty.
 */
#include "dicom/iiDcmFileset.h"

#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace lumora {

iiDcmFileset::~iiDcmFileset() = default;

bool iiDcmFileset::init()
{
    LOG(QStringLiteral("Error: iiDcmFileset: Use initWithDicomFileset instead of init to instantiate object"));
    return false;
}

std::unique_ptr<iiDcmFileset> iiDcmFileset::fromPaths(const QStringList &paths)
{
    // A successful build with any file always yields at least one series, so the caller gets a
    // non-empty fileset or nullptr.
    auto fileset = std::make_unique<iiDcmFileset>();
    if (!fileset->initWithDicomFileset(paths))
        return nullptr;
    return fileset;
}

QStringList iiDcmFileset::expandFileset(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QDir dir(path);
            QStringList found;
            // Hidden and system files are listed too. suffix() is the text after the last dot, so
            // "scan.tar.dcm" counts and "scan.DCM" does not.
            QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                // The path keeps the caller's spelling of the folder: "scans/ct" with "a/1.dcm"
                // inside gives "scans/ct/a/1.dcm", not an absolute path.
                if (it.fileInfo().suffix() == QLatin1String("dcm"))
                    found << path + QLatin1Char('/') + dir.relativeFilePath(it.filePath());
            }
            found.sort();   // the walk's order is the file system's; make it stable
            // Each folder is sorted on its own and appended, so the folders keep the order the
            // caller gave them.
            files += found;
        } else if (info.suffix() == QLatin1String("dcm")) {
            // A plain path is kept on its suffix alone; whether the file exists is not checked
            // here.
            files << path;
        }
    }
    return files;
}

int iiDcmFileset::sliceByFilenameMatchesSeries(const QString &file, const std::vector<std::unique_ptr<iiDcmSeries>> &series)
{
    for (size_t i = 0; i < series.size(); ++i) {
        // An empty series is skipped because slice(0) goes through at() and would throw.
        if (series[i]->count() == 0)
            continue;
        iiDcmDictionary header(file);
        // Only the first slice's key is compared, and the lowest matching position wins.
        if (header.seriesUid() == series[i]->slice(0)->dicomDictionary().seriesUid())
            return int(i);
    }
    return -1;
}

bool iiDcmFileset::containsMoreThanOneSeries(iiDcmSeries &series)
{
    // A series with fewer than two slices cannot hold a duplicate pair.
    if (series.count() < 2)
        return false;
    iiDcmSlice *first = series.slice(0);
    iiDcmSlice *second = series.slice(1);
    // Only slices 0 and 1 are compared, with exact float equality on location. After
    // sortIntoSliceOrder they are the two lowest by location, then instance number.
    if (first->sliceLocation() == second->sliceLocation()
        && first->sliceInstanceNumber() == second->sliceInstanceNumber()) {
        LOG(QStringLiteral("Duplicate slice in series: %1 %2"), first->sliceInstanceNumber(),
            QString::number(double(first->sliceLocation())));
        return true;
    }
    return false;
}

bool iiDcmFileset::initWithDicomFileset(const QStringList &paths)
{
    // Cleared before building, so a failed build leaves no series from an earlier one.
    _dicomSeries.clear();
    progressStart();
    progressSetIndeterminate();
    return groupIntoSeries(expandFileset(paths));
}

bool iiDcmFileset::initWithFiles(const QStringList &files)
{
    _dicomSeries.clear();
    progressStart();
    progressSetIndeterminate();
    return groupIntoSeries(files);
}

bool iiDcmFileset::groupIntoSeries(const QStringList &files)
{
    if (files.isEmpty()) {
        progressEnd();
        return false;
    }
    progressSetDeterminate();
    std::vector<std::unique_ptr<iiDcmSeries>> series;
    const int n = int(files.size());
    for (int k = 0; k < n; ++k) {
        // The percentage is taken before file k is grouped. With 4 files it reports 0, 25, 50 and
        // 75; 100 is never reported from this loop.
        if (progressUpdate(double(k) / n * 100.0, QFileInfo(files[k]).fileName())) {
            progressEnd();
            return false;
        }
        const int match = sliceByFilenameMatchesSeries(files[k], series);
        // -1 means no series matched, so a new series is seeded with this file alone.
        if (match < 0) {
            series.push_back(std::make_unique<iiDcmSeries>(QStringList{files[k]}));
        } else {
            series[size_t(match)]->addDicomFileToSeries(files[k]);
        }
    }
    progressSetIndeterminate();
    progressSorting();
    // Sorting waits until every file is grouped, because a later file may belong anywhere in an
    // earlier series.
    for (auto &s : series)
        s->sortIntoSliceOrder();
    // The member is replaced only here, after every file is grouped and sorted.
    _dicomSeries = std::move(series);
    LOG(QStringLiteral("Fileset Series Deduced: %1"), int(_dicomSeries.size()));
    for (size_t i = 0; i < _dicomSeries.size(); ++i) {
        LOG(QStringLiteral("\tSeries[%1] %2 items"), int(i), _dicomSeries[i]->count());
        // The duplicate check depends on the sort above having placed the two lowest slices first.
        if (containsMoreThanOneSeries(*_dicomSeries[i]))
            LOG(QStringLiteral("Error: This series contains duplicate InstanceNumbers, likely the dicom dictionary is corrupt and not providing a unique seriesUid!"));
    }
    progressEnd();
    return true;
}

}
