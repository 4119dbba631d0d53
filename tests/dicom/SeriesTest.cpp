/*
 * Tests grouping, ordering and volume reading in the fileset and series classes on small generated
 * files. sliceFile writes a 4 x 4 CT image with a chosen series UID, an optional location and
 * instance number, and a fill value. Tests gather such files with expandFileset or fromPaths,
 * build series, sort them and read volumes. Log::Capture holds log lines so messages can be
 * asserted, and RecordingFileset overrides the progress hooks to record their order and to cancel
 * part way.
 */
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmFileset.h"
#include "platform/AlertSink.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

using namespace lumora;
using dicomtest::TestFile;

namespace {

// A small image of one series; the value fills the pixels.
QString sliceFile(const QString &name, const char *location, const char *instance, const QString &seriesUid = "1.2.3",
                  uint16_t value = 10)
{
    // Location and instance are written only when they are non-null, so tests can leave them out;
    // pixel 0 is forced to 0, so value 100 gives one 0 followed by fifteen 100s.
    TestFile f;
    f.str(0x0010, 0x0010, "DOE^JANE").str(0x0020, 0x000E, seriesUid).str(0x0008, 0x0060, "CT");
    if (location)
        f.str(0x0020, 0x1041, location);
    if (instance)
        f.str(0x0020, 0x0013, instance);
    std::vector<uint16_t> px(4 * 4, value);
    px[0] = 0;
    f.mono(4, 4, px);
    return f.save(test::inHome(name));
}

TEST(DicomFileset, ExpandFileset)
{
    const QString dir = test::inHome("set");
    const QString a = sliceFile("set/a.dcm", "0", "1");
    sliceFile("set/b.DCM", "0", "2");
    const QString c = sliceFile("set/sub/c.dcm", "0", "3");
    test::writeFile("set/notes.txt", "x");
    test::writeFile("set/sub/deeper/readme", "x");
    // A directory is searched recursively (sub/c.dcm is found), and only names ending in
    // lower-case .dcm are kept, so b.DCM, notes.txt and readme are dropped.
    EXPECT_EQ(iiDcmFileset::expandFileset({dir}), (QStringList{dir + "/a.dcm", dir + "/sub/c.dcm"}));
    // Plain paths: the extension alone decides, case-sensitively.
    EXPECT_EQ(iiDcmFileset::expandFileset({dir + "/b.DCM", a, "/nowhere/x.dcm", dir + "/notes.txt"}),
              (QStringList{a, "/nowhere/x.dcm"}));
    EXPECT_TRUE(iiDcmFileset::expandFileset({}).isEmpty());
}

TEST(DicomFileset, SliceOrder)
{
    // The expected order is location ascending, then instance ascending; a missing location sorts
    // before every location, and a missing instance reads as -1, which puts it first among ties.
    struct Case {
        const char *name;
        QList<QPair<const char *, const char *>> slices;   // location, instance (nullptr: absent)
        QList<int> expectedInstances;                      // in slice order
    } cases[] = {
        {"by location", {{"10.0", "1"}, {"-5.0", "2"}}, {2, 1}},
        {"ties by instance", {{"0", "3"}, {"0", "1"}, {"0", "2"}}, {1, 2, 3}},
        {"missing location first", {{"4", "1"}, {nullptr, "9"}, {nullptr, "5"}}, {5, 9, 1}},
        {"missing instance first among ties", {{"1", "2"}, {"1", nullptr}}, {-1, 2}},
    };
    // n runs across all cases, so each slice gets a new file name and earlier files are not
    // overwritten.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        for (const auto &s : c.slices)
            files << sliceFile(QStringLiteral("order%1.dcm").arg(n++), s.first, s.second);
        iiDcmSeries series(files);
        series.sortIntoSliceOrder();
        QList<int> instances;
        for (const auto &slice : series.slices())
            instances << slice->sliceInstanceNumber();
        EXPECT_EQ(instances, c.expectedInstances);
    }
}

TEST(DicomFileset, GroupsBySeriesKey)
{
    const QString one = sliceFile("g/1.dcm", "10", "1", "1.2.3");
    const QString two = sliceFile("g/2.dcm", "-5", "2", "1.2.3");
    const QString other = sliceFile("g/3.dcm", "0", "1", "1.2.4");   // differs only in SeriesInstanceUID
    Log::Capture log;
    iiDcmFileset fileset;
    ASSERT_TRUE(fileset.initWithDicomFileset({one, other, two}));
    ASSERT_EQ(fileset.series().size(), 2u);
    EXPECT_EQ(fileset.series()[0]->count(), 2);
    EXPECT_EQ(fileset.series()[0]->slice(0)->filename(), two);   // sorted: -5 before 10
    EXPECT_EQ(fileset.series()[1]->slice(0)->filename(), other);
    EXPECT_TRUE(log.contains("Fileset Series Deduced: 2"));
    EXPECT_TRUE(log.contains("\tSeries[0] 2 items"));
    EXPECT_TRUE(log.contains("\tSeries[1] 1 items"));
    EXPECT_FALSE(log.contains("Duplicate slice in series"));
    // Returns the index of the series that the file's series matches, and -1 when it matches none.
    EXPECT_EQ(iiDcmFileset::sliceByFilenameMatchesSeries(other, fileset.series()), 1);
    EXPECT_EQ(iiDcmFileset::sliceByFilenameMatchesSeries(sliceFile("g/4.dcm", "0", "1", "9.9"), fileset.series()), -1);
}

// A byte-identical copy still joins the same series as a second slice; the log names the repeated
// instance and location as "4 2.5".
TEST(DicomFileset, DuplicateFilesAreLogged)
{
    const QString file = sliceFile("dup/a.dcm", "2.5", "4");
    ASSERT_TRUE(QFile::copy(file, test::inHome("dup/b.dcm")));
    Log::Capture log;
    const auto fileset = iiDcmFileset::fromPaths({test::inHome("dup")});
    ASSERT_NE(fileset, nullptr);
    ASSERT_EQ(fileset->series().size(), 1u);
    EXPECT_EQ(fileset->series()[0]->count(), 2);
    EXPECT_TRUE(log.contains("Duplicate slice in series: 4 2.5"));
    EXPECT_TRUE(log.contains("Error: This series contains duplicate InstanceNumbers, likely the dicom dictionary is corrupt and not providing a unique seriesUid!"));
}

// An empty list, a directory without .dcm files, and fromPaths on that directory all fail; plain
// init always fails and logs that initWithDicomFileset is needed.
TEST(DicomFileset, NothingToBuild)
{
    QDir().mkpath(test::inHome("empty"));
    test::writeFile("empty/readme.txt", "x");
    iiDcmFileset fileset;
    EXPECT_FALSE(fileset.initWithDicomFileset({}));
    EXPECT_FALSE(fileset.initWithDicomFileset({test::inHome("empty")}));
    EXPECT_EQ(iiDcmFileset::fromPaths({test::inHome("empty")}), nullptr);
    Log::Capture log;
    EXPECT_FALSE(fileset.init());
    EXPECT_TRUE(log.contains("Error: iiDcmFileset: Use initWithDicomFileset instead of init to instantiate object"));
}

// .dcm files that are not DICOM gather into one series of two, which comes before the real slice's
// series.
TEST(DicomFileset, NonDicomFilesGatherInOneSeries)
{
    test::writeFile("junk/a.dcm", "x");
    test::writeFile("junk/b.dcm", "y");
    sliceFile("junk/c.dcm", "0", "1");
    const auto fileset = iiDcmFileset::fromPaths({test::inHome("junk")});
    ASSERT_NE(fileset, nullptr);
    ASSERT_EQ(fileset->series().size(), 2u);
    EXPECT_EQ(fileset->series()[0]->count(), 2);
}

// Three events (start, indeterminate, determinate) come before the first update, so progressUpdate
// cancels once the event count minus 3 exceeds cancelAt; cancelAt -1 never cancels.
class RecordingFileset : public iiDcmFileset {
public:
    QStringList events;
    int cancelAt = -1;
    void progressStart() override { events << "start"; }
    void progressEnd() override { events << "end"; }
    void progressSetDeterminate() override { events << "determinate"; }
    void progressSetIndeterminate() override { events << "indeterminate"; }
    void progressSorting() override { events << "sorting"; }
    bool progressUpdate(double percentage, const QString &filename) override
    {
        events << QStringLiteral("%1 %2").arg(percentage).arg(filename);
        // With cancelAt 1, the first update gives 4 - 3 = 1, which does not cancel, and the second
        // gives 5 - 3 = 2, which does.
        return cancelAt >= 0 && events.count() - 3 > cancelAt;
    }
};

TEST(DicomFileset, ProgressHooks)
{
    sliceFile("p/a.dcm", "0", "1");
    sliceFile("p/b.dcm", "1", "2");
    RecordingFileset full;
    ASSERT_TRUE(full.initWithDicomFileset({test::inHome("p")}));
    // The percentage is the file index over the count times 100 (0 and 50 for two files), and a
    // full run ends with indeterminate, sorting, end.
    EXPECT_EQ(full.events, (QStringList{"start", "indeterminate", "determinate", "0 a.dcm", "50 b.dcm",
                                        "indeterminate", "sorting", "end"}));

    RecordingFileset cancelled;
    cancelled.cancelAt = 1;   // cancels on the second file
    EXPECT_FALSE(cancelled.initWithDicomFileset({test::inHome("p")}));
    // A cancelled run skips sorting but still reports end, returns false and keeps no series.
    EXPECT_EQ(cancelled.events, (QStringList{"start", "indeterminate", "determinate", "0 a.dcm", "50 b.dcm", "end"}));
    EXPECT_TRUE(cancelled.series().empty());
}

TEST(DicomSeries, Volumes)
{
    // The slices are given out of order, filled with 200 at location 5 and 100 at location 0;
    // sorting puts the 100 slice first.
    iiDcmSeries series({sliceFile("v/2.dcm", "5", "2", "1.2.3", 200), sliceFile("v/1.dcm", "0", "1", "1.2.3", 100)});
    series.sortIntoSliceOrder();
    const auto raw = series.rawDataAs3DVolume();
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), 2);
    // 4 x 4 pixels at 2 bytes each make 32 bytes per slice, and the test requires the volume to
    // point at the slice's own raw buffer.
    EXPECT_EQ(raw->at(0).size(), 32);
    EXPECT_EQ(raw->at(0).data(), series.slice(0)->sliceAsRawData(false).data());

    const auto scaled = series.rawScaledDataAs3DVolume();
    ASSERT_TRUE(scaled.has_value());
    const QByteArrayView contiguous = series.rawScaledDataAs3DVolumeAsNSData();
    // Scaled values are floats: 2 slices * 16 pixels * 4 bytes = 128 bytes, and slice k starts at
    // byte 64 * k.
    ASSERT_EQ(contiguous.size(), 2 * 16 * 4);
    EXPECT_EQ(std::memcmp(contiguous.data(), scaled->at(0).data(), 64), 0);
    EXPECT_EQ(std::memcmp(contiguous.data() + 64, scaled->at(1).data(), 64), 0);
    const auto *values = reinterpret_cast<const float *>(contiguous.data());
    // Index 1 is checked because sliceFile sets pixel 0 to 0.
    EXPECT_NEAR(values[1], 100, 0.5);        // slice 1 (location 0) first
    EXPECT_NEAR(values[16 + 1], 200, 0.5);
    // A second call must return the same pointer, so the contiguous buffer is kept between calls.
    EXPECT_EQ(series.rawScaledDataAs3DVolumeAsNSData().data(), contiguous.data());
}

TEST(DicomSeries, VolumeFailures)
{
    // A no-op alert sink keeps the failures from raising alerts; it is removed at the end, which
    // is reached because this test uses only EXPECT.
    AlertSink::install([](const QString &, const QString &, const QString &) {});
    Log::Capture log;
    iiDcmSeries broken({sliceFile("f/1.dcm", "0", "1"), test::writeFile("f/2.dcm", "x")});
    EXPECT_FALSE(broken.rawDataAs3DVolume().has_value());
    EXPECT_TRUE(log.contains("Error: iiDcmSeries: rawDataAs3DVolume: sliceAsRawData failed"));
    EXPECT_FALSE(broken.rawScaledDataAs3DVolume().has_value());
    EXPECT_TRUE(log.contains("Error: iiDcmSeries: rawScaledDataAs3DVolume: sliceAsRawScaledData failed"));
    EXPECT_TRUE(broken.rawScaledDataAs3DVolumeAsNSData().isNull());

    // Slices of different sizes cannot form one contiguous volume.
    TestFile big;
    big.mono(8, 8, dicomtest::ramp(64, 0, 99));
    iiDcmSeries mixed({sliceFile("f/3.dcm", "0", "1"), big.save(test::inHome("f/4.dcm"))});
    EXPECT_TRUE(mixed.rawScaledDataAs3DVolume().has_value());
    EXPECT_TRUE(mixed.rawScaledDataAs3DVolumeAsNSData().isNull());
    AlertSink::install(nullptr);
}

}
