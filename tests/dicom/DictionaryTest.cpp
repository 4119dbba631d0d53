/*
 * Each test builds a small file with TestFile or writes raw bytes, opens it with iiDcmDictionary
 * and compares the text it gives back: the data set map, the file meta map, the series key, the
 * properties view and dated values. Error paths are checked through captured log lines. One test
 * deletes the file after the first read to show that later calls use what was already read.
 */
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmDictionary.h"
#include "platform/Log.h"

#include <QFile>
#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include <optional>

using namespace lumora;
using dicomtest::TestFile;

namespace {

// One file holding an element of each value representation the dictionary formats.
QString richFile()
{
    TestFile f;
    f.str(0x0028, 0x0030, "0.5\\0.5")                 // PixelSpacing DS
        .us(0x0028, 0x0010, 512)                      // Rows US
        .str(0x0010, 0x0010, "DOE^JANE")              // PatientName PN
        .str(0x0008, 0x0060, "CT")                    // Modality CS
        .str(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")   // SOPClassUID: CT Image Storage
        .str(0x0008, 0x1150, "1.2.3.4.5.6.7");        // ReferencedSOPClassUID: not registered
    DcmItem *ds = f.dataset();
    // Binary number types go in through typed DCMTK calls, since str only writes strings.
    ds->putAndInsertFloat32(DCM_RecommendedDisplayFrameRateInFloat, 1.5f);
    ds->putAndInsertFloat64(DCM_CTDIvol, 2.25);
    ds->putAndInsertSint16(DCM_TagAngleSecondAxis, -7);
    ds->putAndInsertSint32(DCM_ReferencePixelX0, -70000);
    ds->putAndInsertUint32(DCM_SimpleFrameList, 4000000000u);
    // A printable byte, a line feed, another printable byte and 0xFF; the expected text escapes
    // only the second and fourth.
    const Uint8 icc[] = {'A', 0x0A, 'z', 0xFF};
    ds->putAndInsertUint8Array(DCM_ICCProfile, icc, 4);
    ds->insertEmptyElement(DCM_PlanarConfiguration);   // US without a value
    ds->insertEmptyElement(DCM_StudyDescription);      // LO without a value
    ds->insert(new DcmSequenceOfItems(DCM_ReferencedImageSequence));   // empty sequence
    // An explicit LO tag in a private group has no dictionary name, so its value is expected under
    // Unknown Tag & Data.
    auto *privateElement = new DcmLongString(DcmTag(0x0009, 0x1001, EVR_LO));
    privateElement->putString("hello");
    ds->insert(privateElement);
    // Eight values are 16 bytes, small enough to be listed, unlike the 8192 bytes of
    // LargeValuesStayOutOfTheMaps.
    const Uint16 shortPixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};   // 16 bytes of OW pixel data
    ds->putAndInsertUint16Array(DCM_PixelData, shortPixels, 8);
    return f.save(test::inHome("rich.dcm"));
}

struct VrCase {
    const char *key;
    std::optional<QString> expected;   // nullopt: no entry
    const char *why;
};

TEST(DicomDictionary, ValueTextByValueRepresentation)
{
    const QString file = richFile();
    ASSERT_FALSE(file.isEmpty());
    iiDcmDictionary dictionary(file);
    const auto map = dictionary.metaDataSet();
    ASSERT_TRUE(map.has_value());

    const VrCase cases[] = {
        {"PixelSpacing", QStringLiteral("0.5\\0.5"), "DS keeps both values joined"},
        {"Rows", QStringLiteral("512"), "US as %hu"},
        {"PatientName", QStringLiteral("DOE^JANE"), "PN string"},
        {"Modality", QStringLiteral("CT"), "CS string"},
        {"RecommendedDisplayFrameRateInFloat", QStringLiteral("1.500000"), "FL widened, six decimals"},
        {"CTDIvol", QStringLiteral("2.250000"), "FD six decimals"},
        {"TagAngleSecondAxis", QStringLiteral("-7"), "SS signed"},
        {"ReferencePixelX0", QStringLiteral("-70000"), "SL signed"},
        {"SimpleFrameList", QStringLiteral("4000000000"), "UL unsigned"},
        {"SOPClassUID", QStringLiteral("CTImageStorage"), "well-known UID by name"},
        {"ReferencedSOPClassUID", QStringLiteral("1.2.3.4.5.6.7"), "unknown UID unchanged"},
        {"ICCProfile", QStringLiteral("A(%0A)z(%FF)"), "OB printable bytes as is, others escaped"},
        {"PlanarConfiguration", QString(), "numeric element without value: empty text"},
        {"StudyDescription", QString(), "string element without value: empty text"},
        {"ReferencedImageSequence", QStringLiteral("Error: Unknown Tag(SQ)"), "empty sequence is listed"},
        {"Unknown Tag & Data", QStringLiteral("hello"), "tag the dictionary does not know"},
        {"PixelData", QStringLiteral("Error: Unknown Tag(OW)"), "short OW pixel data"},
    };
    // ASSERT_NE stops the whole test at the first missing key, and the cases after it then go
    // unchecked.
    for (const VrCase &c : cases) {
        SCOPED_TRACE(c.why);
        const auto it = map->constFind(QString::fromLatin1(c.key));
        if (!c.expected) {
            EXPECT_EQ(it, map->constEnd()) << c.key;
            continue;
        }
        ASSERT_NE(it, map->constEnd()) << c.key;
        EXPECT_EQ(*it, *c.expected) << c.key;
    }

    // File meta elements live in their own map: TransferSyntaxUID is found there and not in the
    // data set map.
    const auto meta = dictionary.metaInformation();
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->value("FileMetaInformationVersion"), "(%00)(%01)");
    EXPECT_EQ(meta->value("TransferSyntaxUID"), "LittleEndianExplicit");
    EXPECT_EQ(meta->value("MediaStorageSOPClassUID"), "CTImageStorage");
    EXPECT_FALSE(meta->contains("PatientName"));
    EXPECT_FALSE(map->contains("TransferSyntaxUID"));
}

TEST(DicomDictionary, LargeValuesStayOutOfTheMaps)
{
    TestFile f;
    // 64 x 64 values from ramp run from 0 to 4095, one per pixel, stored as 4096 16-bit words.
    f.mono(64, 64, dicomtest::ramp(64 * 64, 0, 4095));   // 8192 bytes of pixel data
    iiDcmDictionary dictionary(f.save(test::inHome("large.dcm")));
    const auto map = dictionary.metaDataSet();
    ASSERT_TRUE(map.has_value());
    EXPECT_FALSE(map->contains("PixelData"));
    EXPECT_EQ(map->value("Columns"), "64");
}

TEST(DicomDictionary, SameAttributeInTwoSequenceItemsGetsDuplicateSuffix)
{
    TestFile f;
    DcmItem *ds = f.dataset();
    // Removing the constructor's two UIDs leaves only the sequence, so the count at the end is
    // exactly its contents.
    ds->findAndDeleteElement(DCM_SOPClassUID);
    ds->findAndDeleteElement(DCM_SOPInstanceUID);
    for (const char *uid : {"1.2.3.1", "1.2.3.2"}) {
        DcmItem *item = nullptr;
        // Item number -2 makes DCMTK append a new item on each call, giving two items.
        ASSERT_TRUE(ds->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid);
    }
    iiDcmDictionary dictionary(f.save(test::inHome("seq.dcm")));
    const auto map = dictionary.metaDataSet();
    ASSERT_TRUE(map.has_value());
    // Walk: the sequence (not held, not counted), Item (0), uid (1), Item (2), uid (3).
    EXPECT_FALSE(map->contains("ReferencedImageSequence"));
    EXPECT_EQ(map->value("Item"), "Error: Unknown Tag(na)");
    EXPECT_EQ(map->value("ReferencedSOPInstanceUID"), "1.2.3.1");
    // A repeated key gets Duplicate and its four-digit walk position, so the entry at position 3
    // becomes Duplicate0003.
    EXPECT_EQ(map->value("ItemDuplicate0002"), "Error: Unknown Tag(na)");
    EXPECT_EQ(map->value("ReferencedSOPInstanceUIDDuplicate0003"), "1.2.3.2");
    EXPECT_EQ(map->size(), 4);
}

TEST(DicomDictionary, UnreadableFileFailsOnceThenGivesEmptyMaps)
{
    const QString file = test::writeFile("not-dicom.dcm", "this is not a DICOM file");
    Log::Capture log;
    iiDcmDictionary dictionary(file);
    // The first call reports the failure as nullopt and logs once. Later calls give empty maps and
    // log nothing more, as the count of 1 checks.
    EXPECT_FALSE(dictionary.metaDataSet().has_value());
    const auto second = dictionary.metaDataSet();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->isEmpty());
    EXPECT_TRUE(dictionary.metaInformation().value().isEmpty());
    EXPECT_FALSE(dictionary.metaDataSetValueByKey("PatientName").has_value());
    EXPECT_EQ(log.count(QStringLiteral("Error: iiDcmDictionary: Unable to read DICOM file: %1 (").arg(file)), 1);
}

TEST(DicomDictionary, FileIsReadOnce)
{
    TestFile f;
    f.str(0x0010, 0x0020, "MRN1");
    const QString file = f.save(test::inHome("once.dcm"));
    iiDcmDictionary dictionary(file);
    ASSERT_TRUE(dictionary.metaDataSet().has_value());
    ASSERT_TRUE(QFile::remove(file));   // a second read would now fail
    EXPECT_EQ(dictionary.metaInformation().value().value("TransferSyntaxUID"), "LittleEndianExplicit");
    EXPECT_EQ(dictionary.metaDataSetValueByKey("PatientID"), QString("MRN1"));
}

TEST(DicomDictionary, SeriesKey)
{
    // The key joins eleven attributes with '#', empty where missing. With none it is ten '#'. With
    // only SeriesInstanceUID, the eighth field, it is seven '#', then the UID, then three more.
    struct Case {
        QList<QPair<QPair<uint16_t, uint16_t>, QString>> values;
        QString expected;
    } cases[] = {
        {{}, QStringLiteral("##########")},   // none of the eleven attributes
        {{{{0x0010, 0x0010}, "DOE^JANE"}, {{0x0010, 0x0020}, "MRN1"}, {{0x0008, 0x0050}, "ACC"},
          {{0x0008, 0x0020}, "20240101"}, {{0x0008, 0x0060}, "MR"}, {{0x0008, 0x0021}, "20240102"},
          {{0x0008, 0x103E}, "AX T2"}, {{0x0020, 0x000E}, "1.2.3"}, {{0x0020, 0x0011}, "4"},
          {{0x0008, 0x0031}, "101010"}, {{0x0018, 0x0081}, "98"}},
         QStringLiteral("DOE^JANE#MRN1#ACC#20240101#MR#20240102#AX T2#1.2.3#4#101010#98")},
        {{{{0x0020, 0x000E}, "1.2.3"}}, QStringLiteral("#######1.2.3###")},
    };
    int n = 0;
    for (const Case &c : cases) {
        TestFile f;
        for (const auto &v : c.values)
            f.str(v.first.first, v.first.second, v.second);
        // Numbering the files keeps a case from reading an earlier case's file.
        iiDcmDictionary dictionary(f.save(test::inHome(QStringLiteral("key%1.dcm").arg(n++))));
        EXPECT_EQ(dictionary.seriesUid(), c.expected);
    }
}

TEST(DicomDictionary, PropertiesView)
{
    TestFile f;
    // A 2 x 3 image with six pixels gives Rows 2 and Columns 3 in the view.
    f.str(0x0010, 0x0010, "DOE^JANE").str(0x0008, 0x0060, "CT").mono(2, 3, {1, 2, 3, 4, 5, 6});
    const QString file = f.save(test::inHome("props.dcm"));
    iiDcmDictionary dictionary(file);
    const auto view = dictionary.metaDictionaryAllForImageKitProperties();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->value("Filename").toString(), file);
    EXPECT_EQ(view->value("Columns").toString(), "3");
    EXPECT_EQ(view->value("Rows").toString(), "2");
    EXPECT_EQ(view->value("PatientName").toString(), "DOE^JANE");
    EXPECT_FALSE(view->contains("StudyDescription"));   // absent in the data set
    // The view also nests the meta and data set maps under {Meta} and {Dataset}.
    EXPECT_EQ(view->value("{Meta}").toMap().value("TransferSyntaxUID").toString(), "LittleEndianExplicit");
    EXPECT_EQ(view->value("{Dataset}").toMap().value("Modality").toString(), "CT");
    // After this call Modality is also a top-level entry of the view.
    dictionary.createKeyValueInMetaIK("Modality");
    EXPECT_EQ(dictionary.metaDictionaryAllForImageKitProperties()->value("Modality").toString(), "CT");

    // An unreadable file gives no view at all rather than an empty one.
    iiDcmDictionary broken(test::writeFile("broken.dcm", "x"));
    EXPECT_FALSE(broken.metaDictionaryAllForImageKitProperties().has_value());
}

TEST(DicomDictionary, DefaultConstructionIsLogged)
{
    Log::Capture log;
    // Default construction names the file unknown.dcm and logs an error pointing to
    // initWithDicomFile.
    iiDcmDictionary dictionary;
    EXPECT_EQ(dictionary.dicomFilename(), "unknown.dcm");
    EXPECT_TRUE(log.contains("Error: iiDcmDictionary: Use initWithDicomFile instead of init to instantiate object"));
}

}

namespace {

TEST(DicomDictionary, OldDottedDatesReadLikeCurrentOnes)
{
    struct Case {
        const char *value, *expected;
    } cases[] = {
        {"19970424", "19970424"},
        {"1997.04.24", "19970424"},    // ACR-NEMA form, still in old archives
        {" 1997.04.24 ", "19970424"},
        {"1997.4.24", "1997.4.24"},    // not the old form either: left as it is
        {"", ""},
    };
    // Only the dotted form with a two-digit month and day, optionally padded by spaces, becomes
    // eight digits. 1997.4.24 and the empty string come back unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(lumora::iiDcmDictionary::dateValue(QString::fromLatin1(c.value)), QString::fromLatin1(c.expected)) << c.value;
}

}
