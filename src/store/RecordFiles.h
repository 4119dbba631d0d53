#pragma once
#include "store/Records.h"

#include <QString>

namespace lumora {

// The layout of downloaded data under the documents folder. Identifiers come from servers:
// one is used in a path only when Paths::isPlainComponent() accepts it; otherwise the path
// helpers return empty text and the file operations do nothing.
class RecordFiles {
public:
    // Relative paths: "{study}/{study}.png", "{study}/{series}.png", "{study}/{series}-{n}.dcm",
    // "{study}/{series}-{n}.png". Empty text when an identifier is not plain.
    static QString studyThumbnailPath(const QString &studyId);
    static QString seriesThumbnailPath(const QString &studyId, const QString &seriesId);
    static QString imagePath(const QString &studyId, const QString &seriesId, int n);
    static QString imageThumbnailPath(const QString &studyId, const QString &seriesId, int n);

    // Documents folder + "/" + relative; empty text for an empty relative path.
    static QString absolute(const QString &relativePath);

    // Folder of a study or document record ("{record id}/" in the documents folder), or
    // empty text when the id is not plain.
    static QString recordFolder(const QString &recordId);
    // Creates the record folder when missing and marks it excluded from backup. False (and
    // nothing touched) when the id is not plain or the folder cannot be made.
    static bool createRecordFolder(const QString &recordId);

    // Removes {study_id}/{series_id}-{n}.dcm for n = 1..N when the series holds N > 0
    // instances; logs "Delete image error: %@" for each failure and goes on. The store is
    // not touched. Returns the number of files removed.
    static int deleteImagesForSeries(const Series &series);
    // Removes the folder {study_id} with its content; logs "Delete directory error: %@" on
    // failure. False when nothing was removed.
    static bool deleteImagesForStudy(const Study &study);
};

}
