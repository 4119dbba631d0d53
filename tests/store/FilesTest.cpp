// The on-disk layout of downloaded data, and identifiers that must never reach a path.
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "store/Records.h"
#include "TestSupport.h"
#include "Printers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace lumora;

namespace {
// Every expectation below names files relative to the documents folder, and this helper turns such
// a relative name into the absolute path used on disk.
QString docs(const QString &relative) { return Paths::documentsDir() + "/" + relative; }

// The parent folders are made first because opening a QFile for writing does not create missing
// folders. The ASSERT_TRUE inside this void helper ends only the helper, not the calling test.
void touch(const QString &relative)
{
    QDir().mkpath(QFileInfo(docs(relative)).absolutePath());
    QFile f(docs(relative));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DICM");
}

// A study with one series of `instances` instances (free-standing records).
struct Fixture {
    // These records are made with make_shared and belong to no store, so the file operations under
    // test see only the study id, the series id and the instance numbers.
    StudyPtr study = std::make_shared<Study>();
    SeriesPtr series = std::make_shared<Series>();
    Fixture(const QString &studyId, const QString &seriesId, int instances)
    {
        study->setStudyId(studyId);
        series->setSeriesId(seriesId);
        study->addSeriesObject(series);
        for (int n = 1; n <= instances; ++n) {
            auto i = std::make_shared<Instance>();
            // Instance numbers run from 1 to `instances`, which matches the "-1.dcm" to "-n.dcm"
            // names that touch() creates. For example, three instances map to SE-1, SE-2 and SE-3.
            i->setInstanceId(n);
            series->addInstancesObject(i);
        }
    }
};
}

TEST(RecordFiles, LayoutPaths)
{
    // The study folder is named by the study id, and a series' images are named
    // seriesId-instanceId inside it. For example ("S1", "1.2.3", 7) gives "S1/1.2.3-7.dcm", and
    // its thumbnail uses the same stem with ".png". Only absolute() adds the documents folder.
    EXPECT_EQ(RecordFiles::studyThumbnailPath("S1"), "S1/S1.png");
    EXPECT_EQ(RecordFiles::seriesThumbnailPath("S1", "1.2.3"), "S1/1.2.3.png");
    EXPECT_EQ(RecordFiles::imagePath("S1", "1.2.3", 7), "S1/1.2.3-7.dcm");
    EXPECT_EQ(RecordFiles::imageThumbnailPath("S1", "1.2.3", 7), "S1/1.2.3-7.png");
    EXPECT_EQ(RecordFiles::absolute("S1/S1.png"), Paths::documentsDir() + "/S1/S1.png");
}

TEST(RecordFiles, RecordFolderIsCreatedAndExcludedFromBackup)
{
    ASSERT_TRUE(RecordFiles::createRecordFolder("1.2.840.1"));
    EXPECT_TRUE(QDir(docs("1.2.840.1")).exists());
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(docs("1.2.840.1")));
    // A second call on a folder that already exists returns true rather than reporting failure.
    EXPECT_TRUE(RecordFiles::createRecordFolder("1.2.840.1"));   // already there
}

TEST(RecordFiles, IdentifiersThatAreNotOnePlainComponentTouchNothing)
{
    // A file beside the documents folder and one inside it: ".." and "." would reach them.
    touch("keep.txt");
    touch("S/S-1.dcm");
    const QString outside = Paths::home() + "/outside.txt";
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // This is the listing of the home folder before any bad identifier is tried. It is compared at
    // the end to show that no entry beside the documents folder appeared or vanished.
    const QStringList before = QDir(Paths::home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // The rejected identifiers are the parent and current folder names, both path separators, the
    // empty identifier, and a name that climbs out of the folder and back in.
    const char *bad[] = {"..", ".", "a/b", "", "a\\b", "../Documents"};
    for (const char *id : bad) {
        // A new capture is made for each identifier, so the "Delete" count checked at the end of
        // the loop covers only that identifier's calls.
        Log::Capture log;
        EXPECT_FALSE(RecordFiles::createRecordFolder(id)) << id;
        EXPECT_TRUE(RecordFiles::recordFolder(id).isEmpty()) << id;
        EXPECT_TRUE(RecordFiles::studyThumbnailPath(id).isEmpty()) << id;
        // The bad identifier is tried in both the series slot and the study slot of imagePath.
        EXPECT_TRUE(RecordFiles::imagePath("S", id, 1).isEmpty()) << id;
        EXPECT_TRUE(RecordFiles::imagePath(id, "S", 1).isEmpty()) << id;

        // Each fixture has one instance, so the series has a file name it could form. A zero
        // return then means the identifier was refused, not that the series was empty.
        Fixture badStudy(id, "S", 1);
        EXPECT_FALSE(RecordFiles::deleteImagesForStudy(*badStudy.study)) << id;
        EXPECT_EQ(RecordFiles::deleteImagesForSeries(*badStudy.series), 0) << id;
        Fixture badSeries("S", id, 1);
        EXPECT_EQ(RecordFiles::deleteImagesForSeries(*badSeries.series), 0) << id;
        EXPECT_EQ(log.count("Delete"), 0) << id;   // refused before any file operation
    }
    EXPECT_TRUE(QFile::exists(docs("keep.txt")));
    EXPECT_TRUE(QFile::exists(docs("S/S-1.dcm")));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(QDir(Paths::home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // This checks that "a/b" did not leave a folder "a" behind as a side effect.
    EXPECT_FALSE(QDir(docs("a")).exists());
}

TEST(RecordFiles, DeleteImagesForSeriesRemovesOneFilePerInstance)
{
    for (int n = 1; n <= 4; ++n)
        touch(QString("ST/SE-%1.dcm").arg(n));
    // The series thumbnail shares the folder with the images but belongs to no instance, so it
    // must survive every series deletion below.
    touch("ST/SE.png");

    // No instances: nothing goes, whatever files lie there.
    Fixture empty("ST", "SE", 0);
    Log::Capture log;
    // The return value counts files actually removed. With no instance records no name is formed,
    // so nothing is removed even though four matching files exist.
    EXPECT_EQ(RecordFiles::deleteImagesForSeries(*empty.series), 0);
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(QFile::exists(docs(QString("ST/SE-%1.dcm").arg(n))));

    // Three instances, the first file already gone: logged, and the others still go.
    QFile::remove(docs("ST/SE-1.dcm"));
    Fixture three("ST", "SE", 3);
    // The result is 2, not 3: the missing SE-1 is logged and not counted, and the loop still goes
    // on to instances 2 and 3.
    EXPECT_EQ(RecordFiles::deleteImagesForSeries(*three.series), 2);
    EXPECT_EQ(log.count("Delete image error: "), 1);
    EXPECT_FALSE(QFile::exists(docs("ST/SE-2.dcm")));
    EXPECT_FALSE(QFile::exists(docs("ST/SE-3.dcm")));
    // SE-4 has no instance record, so it stays. Deletion follows the records, not a listing of the
    // folder.
    EXPECT_TRUE(QFile::exists(docs("ST/SE-4.dcm")));
    EXPECT_TRUE(QFile::exists(docs("ST/SE.png")));
    EXPECT_EQ(three.series->instanceCount(), 3);   // records untouched
}

TEST(RecordFiles, DeleteImagesForStudyRemovesItsFolder)
{
    touch("ST/SE-1.dcm");
    touch("ST/ST.png");
    touch("OTHER/x.dcm");
    Fixture f("ST", "SE", 1);
    // The whole study folder goes, thumbnail included, while the folder of another study is left
    // alone.
    EXPECT_TRUE(RecordFiles::deleteImagesForStudy(*f.study));
    EXPECT_FALSE(QDir(docs("ST")).exists());
    EXPECT_TRUE(QFile::exists(docs("OTHER/x.dcm")));

    Log::Capture log;
    // The second call returns false because the folder no longer exists, and it logs exactly one
    // directory error.
    EXPECT_FALSE(RecordFiles::deleteImagesForStudy(*f.study));   // already gone
    EXPECT_EQ(log.count("Delete directory error: "), 1);
}
