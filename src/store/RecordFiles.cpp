/*
 * Builds the relative and absolute paths of downloaded study files under the documents folder, and
 * creates or deletes those files and folders, refusing any identifier that Paths::isPlainComponent
 * rejects. The path builders return empty text for a rejected id, and the file operations treat
 * empty text as nothing to do.
 */
#include "store/RecordFiles.h"

#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

namespace lumora {

namespace {
// The default second component is a fixed plain placeholder, so a call with one id tests only that
// id.
bool plain(const QString &a, const QString &b = QStringLiteral("x"))
{
    return Paths::isPlainComponent(a) && Paths::isPlainComponent(b);
}
}

QString RecordFiles::studyThumbnailPath(const QString &studyId)
{
    if (!plain(studyId))
        return {};
    return QStringLiteral("%1/%2.png").arg(studyId, studyId);
}

QString RecordFiles::seriesThumbnailPath(const QString &studyId, const QString &seriesId)
{
    if (!plain(studyId, seriesId))
        return {};
    return QStringLiteral("%1/%2.png").arg(studyId, seriesId);
}

QString RecordFiles::imagePath(const QString &studyId, const QString &seriesId, int n)
{
    if (!plain(studyId, seriesId))
        return {};
    return QStringLiteral("%1/%2-%3.dcm").arg(studyId, seriesId, QString::number(n));
}

QString RecordFiles::imageThumbnailPath(const QString &studyId, const QString &seriesId, int n)
{
    if (!plain(studyId, seriesId))
        return {};
    return QStringLiteral("%1/%2-%3.png").arg(studyId, seriesId, QString::number(n));
}

QString RecordFiles::absolute(const QString &relativePath)
{
    if (relativePath.isEmpty())
        return {};
    // Within this file the relative path always comes from recordFolder or imagePath, which have
    // already checked the ids.
    return Paths::documentsDir() + QLatin1Char('/') + relativePath;
}

QString RecordFiles::recordFolder(const QString &recordId)
{
    if (!plain(recordId))
        return {};
    return absolute(recordId);
}

bool RecordFiles::createRecordFolder(const QString &recordId)
{
    const QString folder = recordFolder(recordId);
    if (folder.isEmpty())
        return false;
    return FileProtection::makeExcludedFolder(folder);
}

int RecordFiles::deleteImagesForSeries(const Series &series)
{
    const StudyPtr study = series.owner();
    if (!study)
        return 0;
    const int count = series.instanceCount();
    if (count <= 0 || !plain(study->studyId(), series.seriesId()))
        return 0;
    int removed = 0;
    // Files are numbered from 1, so a series of 3 instances removes {series}-1.dcm to
    // {series}-3.dcm; a file that cannot be removed is logged, not counted, and the loop goes on.
    for (int n = 1; n <= count; ++n) {
        QFile file(absolute(imagePath(study->studyId(), series.seriesId(), n)));
        if (file.remove())
            ++removed;
        else
            LOG(QStringLiteral("Delete image error: %1"), file.fileName() + QStringLiteral(": ") + file.errorString());
    }
    return removed;
}

bool RecordFiles::deleteImagesForStudy(const Study &study)
{
    const QString folder = recordFolder(study.studyId());
    if (folder.isEmpty())
        return false;
    QDir dir(folder);
    // A study folder that does not exist is logged and reported as failure, the same as one that
    // cannot be removed.
    if (!dir.exists() || !dir.removeRecursively()) {
        LOG(QStringLiteral("Delete directory error: %1"), folder);
        return false;
    }
    return true;
}

}
