// Sample-data installation: archive entry roles, the manifest walk, records, files,
// thumbnails, the two-series rule, sampleDataExists and age.
#include "AccountsTestSupport.h"
#include "SampleFixtures.h"
#include "TestSupport.h"
#include "accounts/SampleDataInstaller.h"
#include "platform/Clock.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::test::makeDicom;
using lumora::test::writeZip;



namespace {

const QString kStudyUid = QStringLiteral("1.2.826.0.1.3680043.2.1.7");

QByteArray oneSeriesManifest()
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<ImageStudyManifest>
  <PatientTrait PatientId="SMP-001" Sex="F" DateOfBirth="1962-05-17" Name="SAMPLE^JANE^Q" OriginationId="ignored"/>
  <Study InstanceUid=")" + kStudyUid.toUtf8() + R"(" StudyDate="2011-03-04" OriginationId="Sample Hospital"
         NumberStudyRelatedSeries="1" NumberStudyRelatedInstances="2" ModalitiesInStudy="CT" Description="x">
    <Document Title="CT HEAD" Description="CT / 1 series"/>
    <Series/>
    <Series InstanceUid="1.2.3.9" SeriesNumber="3" NumberSeriesRelatedInstances="2" Modality="CT"
            BodyPartExamined="HEAD" Description="Axial" Unknown="u"/>
  </Study>
</ImageStudyManifest>
)");
}

QByteArray twoSeriesManifest()
{
    return QByteArray(R"(<Study InstanceUid="9.8.7" StudyDate="2012-12-01">
  <PatientTrait PatientId="SMP-002" Name="SAMPLE^TWO" DateOfBirth="1970-01-02"/>
  <Series InstanceUid=")") + SampleDataInstaller::FirstSeriesUid.toUtf8() + R"(" SeriesNumber="1" NumberSeriesRelatedInstances="1"/>
  <Series InstanceUid=")" + SampleDataInstaller::SecondSeriesUid.toUtf8() + R"(" SeriesNumber="2" NumberSeriesRelatedInstances="2"/>
</Study>
)";
}

// Archives are written under the test home directory, which RecordFiles paths are not part of.
QString archivePath(const QString &name) { return QDir(lumora::test::home()).filePath(name); }

// Loads a stored picture through RecordFiles::absolute. A missing or unreadable file gives a null
// image whose empty size fails the comparison instead of crashing.
QSize imageSize(const QString &relativePath)
{
    return QImage(RecordFiles::absolute(relativePath)).size();
}

class SampleData : public ::testing::Test {
protected:
    // Each test opens the store at its default path. On failure the store's error text is printed
    // and the test stops.
    void SetUp() override
    {
        QString error;
        store = RecordStore::open(RecordStore::defaultPath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
    }
    std::unique_ptr<RecordStore> store;
};

}

TEST_F(SampleData, OneArchiveBecomesALocalStudyWithFilesAndThumbnails)
{
    // The pinned clock fixes createdDate at 05/16/2026 13:05:09. It also fixes the age: 2026 −
    // 1962 = 64, less one because the 17 May birthday is a day away, giving 63.
    Clock::Pin pin(QDateTime(QDate(2026, 5, 16), QTime(13, 5, 9)));
    // makeDicom takes columns before rows, so this image is 512 wide and 1024 tall, and the next
    // is its 1024 by 512 mirror.
    const QByteArray portrait = makeDicom(512, 1024, 1);
    const QByteArray landscape = makeDicom(1024, 512, 2);
    const QString zip = archivePath(QStringLiteral("one.zip"));
    // The two empty directory entries, one with a forward slash and one with a backslash, sit
    // between the images. The test checks that they yield no instance and do not shift the
    // numbering.
    ASSERT_TRUE(writeZip(zip, {{"images/", {}},
                               {"images/1.dcm", portrait},
                               {"images\\", {}},
                               {"images/2.dcm", landscape},
                               {"manifest.xml", oneSeriesManifest()},
                               {"report.txt", "FINDINGS: none"}}));

    SampleDataInstaller installer(*store);
    ASSERT_TRUE(installer.installArchive(zip, 1));

    ASSERT_EQ(store->patients().size(), 1u);
    const PatientPtr patient = store->patients().front();
    EXPECT_EQ(patient->patientId(), QStringLiteral("SMP-001"));
    EXPECT_EQ(patient->gender(), QStringLiteral("F"));
    // Carets in the manifest name become spaces, and the date of birth turns from 1962-05-17 into
    // 05/17/1962.
    EXPECT_EQ(patient->name(), QStringLiteral("SAMPLE JANE Q"));
    EXPECT_EQ(patient->dob(), QStringLiteral("05/17/1962"));
    EXPECT_EQ(patient->age(), QStringLiteral("63"));   // the day before the birthday
    // The manifest has no SSN attribute, so the field stays a null string, not an empty one.
    EXPECT_TRUE(patient->ssn().isNull());

    ASSERT_EQ(store->studies().size(), 1u);
    const StudyPtr study = store->studies().front();
    EXPECT_EQ(study->owner(), patient);
    // The installed study has no account. sampleDataExists relies on this, as the later test
    // shows.
    EXPECT_EQ(study->account(), nullptr);
    EXPECT_EQ(study->source(), QStringLiteral("Local"));
    EXPECT_EQ(study->type(), QStringLiteral("ImageStudyManifest"));
    EXPECT_EQ(study->studyId(), kStudyUid);
    EXPECT_EQ(study->date(), QStringLiteral("03/04/2011"));
    // clinicalDate holds the same day as the display string, as a QDateTime.
    EXPECT_EQ(study->clinicalDate().date(), QDate(2011, 3, 4));
    EXPECT_EQ(study->createdDate(), QStringLiteral("05/16/2026 13:05:09"));
    EXPECT_EQ(study->facility(), QStringLiteral("Sample Hospital"));
    EXPECT_EQ(study->seriesCount(), QStringLiteral("1"));
    EXPECT_EQ(study->instanceCount(), QStringLiteral("2"));
    EXPECT_EQ(study->title(), QStringLiteral("CT HEAD"));
    EXPECT_EQ(study->subtitle(), QStringLiteral("CT / 1 series"));
    // The one entry that is neither an image nor the manifest is stored byte for byte as the
    // report.
    EXPECT_EQ(study->report(), QByteArray("FINDINGS: none"));
    EXPECT_EQ(study->manifest(), QString::fromUtf8(oneSeriesManifest()));
    // Thumbnail paths are relative to the record-files root, inside a folder named after the study
    // UID.
    EXPECT_EQ(study->thumbnail(), kStudyUid + QStringLiteral("/") + kStudyUid + QStringLiteral(".png"));

    // The attribute-less "Series" makes no series.
    ASSERT_EQ(study->series().size(), 1u);
    const SeriesPtr series = study->series().front();
    EXPECT_EQ(series->seriesId(), QStringLiteral("1.2.3.9"));
    EXPECT_EQ(series->seriesNumber(), 3);
    EXPECT_EQ(series->numSeriesRelatedInstance(), QStringLiteral("2"));
    EXPECT_EQ(series->modality(), QStringLiteral("CT"));
    EXPECT_EQ(series->bodyParts(), QStringLiteral("HEAD"));
    EXPECT_EQ(series->seriesDesc(), QStringLiteral("Axial"));
    // An installed series counts as fully downloaded: it is neither downloading nor paused.
    EXPECT_TRUE(series->downloadComplete());
    EXPECT_FALSE(series->isDownloading());
    EXPECT_FALSE(series->downloadPaused());
    EXPECT_EQ(series->thumbnail(), kStudyUid + QStringLiteral("/1.2.3.9.png"));

    // Directory entries are skipped, so the two images are instances 1 and 2 in order.
    const auto instances = series->instances();
    ASSERT_EQ(instances.size(), 2u);
    const QByteArray expected[] = {portrait, landscape};
    // Expected sizes follow each image's shape: the 1:2 portrait gives 90x180 and the 2:1
    // landscape gives 192x96.
    const QSize thumbs[] = {QSize(90, 180), QSize(192, 96)};
    for (int k = 1; k <= 2; ++k) {
        const InstancePtr instance = instances[size_t(k - 1)];
        EXPECT_EQ(instance->instanceId(), k);
        // Files are named <study>/<series>-<n>.dcm, where n is the instance number, starting at 1.
        EXPECT_EQ(instance->filePath(), QStringLiteral("%1/1.2.3.9-%2.dcm").arg(kStudyUid).arg(k));
        EXPECT_EQ(instance->thumbnail(), QStringLiteral("%1/1.2.3.9-%2.png").arg(kStudyUid).arg(k));
        QFile file(RecordFiles::absolute(instance->filePath()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), expected[k - 1]);
        // Group and other users must have neither read nor write permission on an installed image.
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        EXPECT_EQ(imageSize(instance->thumbnail()), thumbs[k - 1]);
    }
    // Instance 1's picture is also the series' and (one series) the study's thumbnail.
    EXPECT_EQ(imageSize(series->thumbnail()), QSize(90, 180));
    EXPECT_EQ(imageSize(study->thumbnail()), QSize(90, 180));
    EXPECT_EQ(QFile(RecordFiles::absolute(study->thumbnail())).permissions() & QFile::ReadOther, 0);
    // The study's folder carries the skip-backup attribute, checked on its absolute path.
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(RecordFiles::absolute(kStudyUid)));

    // Everything reached the file.
    EXPECT_FALSE(store->hasChanges());
    // A second store opened from the same path proves the instances reached disk, not just the
    // open store's memory.
    auto reopened = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->instances().size(), 2u);
    EXPECT_EQ(reopened->studies().front()->series().front()->instances().size(), 2u);
}

TEST_F(SampleData, TwoSeriesStudyPutsTheFirstImageInTheFirstSeries)
{
    const QString zip = archivePath(QStringLiteral("two.zip"));
    // Three images in archive order: a is 64x64, b is 1024x512 and c is 64x32. The DICOM instance
    // numbers are 1, 1 and 2.
    ASSERT_TRUE(writeZip(zip, {{"a.dcm", makeDicom(64, 64, 1)},
                               {"b.dcm", makeDicom(1024, 512, 1)},
                               {"c.dcm", makeDicom(64, 32, 2)},
                               {"m.xml", twoSeriesManifest()},
                               {"r.pdf", "%PDF"}}));
    SampleDataInstaller installer(*store);
    // This manifest uses the installer's two fixed series UIDs, which selects the two-series split
    // checked below.
    ASSERT_TRUE(installer.installArchive(zip, 2));

    const SeriesPtr first = store->getCurrentSeries(SampleDataInstaller::FirstSeriesUid);
    const SeriesPtr second = store->getCurrentSeries(SampleDataInstaller::SecondSeriesUid);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->instances().size(), 1u);
    // The archive's first image, a, goes alone into the first series. Its 64x64 square shows as
    // the 180x180 thumbnail below.
    EXPECT_EQ(first->instances().front()->instanceId(), 1);
    ASSERT_EQ(second->instances().size(), 2u);
    EXPECT_EQ(second->instances()[0]->instanceId(), 1);
    // The remaining images, b then c, go into the second series, numbered again from 1.
    EXPECT_EQ(second->instances()[1]->instanceId(), 2);
    // filePath returns a copy, so replace turns it into the thumbnail path without touching the
    // record. The 64x32 image c gives 192x96.
    EXPECT_EQ(imageSize(second->instances()[1]->filePath().replace(QStringLiteral(".dcm"), QStringLiteral(".png"))),
              QSize(192, 96));
    // Each series shows its own first image; the study shows that of series number 2.
    EXPECT_EQ(imageSize(first->thumbnail()), QSize(180, 180));
    EXPECT_EQ(imageSize(second->thumbnail()), QSize(192, 96));
    // The study thumbnail is 192x96, the second series' picture, not the 180x180 of the first.
    EXPECT_EQ(imageSize(first->owner()->thumbnail()), QSize(192, 96));
}

TEST_F(SampleData, BrokenArchivesAreLoggedAndSkipped)
{
    const QString notXml = archivePath(QStringLiteral("bad.zip"));
    ASSERT_TRUE(writeZip(notXml, {{"a.dcm", makeDicom(8, 8)}, {"m.xml", "this is not <xml"}, {"r", "x"}}));
    // Log::Capture collects log lines while it is in scope, so each failed install can be counted.
    Log::Capture log;
    SampleDataInstaller installer(*store);
    // The first archive does not exist. The second has an image and a report, but its manifest
    // cannot be parsed.
    EXPECT_FALSE(installer.installArchive(archivePath(QStringLiteral("missing.zip")), 1));
    EXPECT_FALSE(installer.installArchive(notXml, 2));
    // Neither failure leaves a partial patient or study behind.
    EXPECT_TRUE(store->patients().empty());
    EXPECT_TRUE(store->studies().empty());
    // Each failure must be logged, so there are at least two lines.
    EXPECT_GE(log.lines().size(), 2);
}

TEST_F(SampleData, SampleDataExistsUntilTheSamplePatientsAreDeleted)
{
    EXPECT_FALSE(SampleDataInstaller::sampleDataExists(*store));
    const QString zip = archivePath(QStringLiteral("one.zip"));
    ASSERT_TRUE(writeZip(zip, {{"1.dcm", makeDicom(16, 16)}, {"m.xml", oneSeriesManifest()}, {"r", "r"}}));
    // The result is not checked here. The next expectation shows the install worked.
    SampleDataInstaller(*store).installArchive(zip, 1);
    EXPECT_TRUE(SampleDataInstaller::sampleDataExists(*store));

    // A study with an account does not count, even for a SAMPLE patient.
    const StudyPtr study = store->studies().front();
    // Linking the study to a new account is enough to make sampleDataExists false. Unlinking it
    // makes it true again.
    auto account = store->insertNew<Account>();
    account->addStudiesObject(study);
    EXPECT_FALSE(SampleDataInstaller::sampleDataExists(*store));
    account->removeStudiesObject(study);
    EXPECT_TRUE(SampleDataInstaller::sampleDataExists(*store));

    // The name test is case-sensitive.
    study->owner()->setName(QStringLiteral("sample jane"));
    EXPECT_FALSE(SampleDataInstaller::sampleDataExists(*store));
    study->owner()->setName(QStringLiteral("A SAMPLE"));
    EXPECT_TRUE(SampleDataInstaller::sampleDataExists(*store));

    // The patient is removed and the store saved before the check, so the check sees no sample
    // patient.
    store->remove(study->owner());
    ASSERT_TRUE(store->save());
    EXPECT_FALSE(SampleDataInstaller::sampleDataExists(*store));
}

TEST(SampleDataFormats, ManifestDates)
{
    // The manifest's year-month-day form becomes month/day/year with zero-padded parts.
    struct Case { const char *manifest; const char *shown; } cases[] = {
        {"1962-05-17", "05/17/1962"},
        {"2000-12-01", "12/01/2000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SampleDataInstaller::dateFromManifest(QString::fromUtf8(c.manifest)), QString::fromUtf8(c.shown));
}

TEST(SampleDataFormats, AgeGrowsOnTheBirthday)
{
    // Age goes up on the birthday itself. A one-digit month is parsed too. For 29 February, the
    // non-leap year 2027 gives 2 on 28 February and 3 on 1 March. Unparsable text gives an empty
    // string.
    struct Case { QDate today; const char *dob; const char *age; } cases[] = {
        {QDate(2026, 5, 9), "05/10/1962", "63"},
        {QDate(2026, 5, 10), "05/10/1962", "64"},
        {QDate(2026, 4, 30), "05/10/1962", "63"},
        {QDate(2026, 6, 1), "05/10/1962", "64"},
        {QDate(2026, 5, 10), "5/10/1962", "64"},
        {QDate(2027, 2, 28), "02/29/2024", "2"},
        {QDate(2027, 3, 1), "02/29/2024", "3"},
        {QDate(2026, 5, 10), "not a date", ""},
    };
    for (const auto &c : cases) {
        // The pin is made inside the loop, so each case has its own today at noon, released at the
        // end of the iteration.
        Clock::Pin pin(QDateTime(c.today, QTime(12, 0)));
        EXPECT_EQ(SampleDataInstaller::age(QString::fromUtf8(c.dob)), QString::fromUtf8(c.age))
            << c.dob << " on " << c.today.toString(Qt::ISODate).toStdString();
    }
}
