/*
 * Tests iiDcmSlice on DICOM files that TestFile builds and saves under the test home. The tests
 * cover render geometry, min/max and explicit windows, header-derived values, thumbnails, caching,
 * and the failures that turn into alerts. Each test builds a file, constructs a slice from its
 * path and then calls the slice's requests. The rendered image and sliceAsRawData share one
 * buffer, so the checks on one also cover the other. AlertRecorder replaces the AlertSink while it
 * is in scope, and Log::Capture collects log lines. Two tests also run external compression tools
 * through dicomtest::run before reading the result back.
 */
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmSlice.h"
#include "platform/AlertSink.h"
#include "platform/Log.h"

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>

using namespace lumora;
using dicomtest::TestFile;

namespace {

// Records the title and button of every alert raised while it is alive. The sink lambda holds
// `this`, so the recorder must stay alive while installed; its destructor uninstalls the sink.
// Only title and button are kept.
struct AlertRecorder {
    QStringList titles;
    QStringList buttons;
    AlertRecorder()
    {
        AlertSink::install([this](const QString &title, const QString &message, const QString &button) {
            titles << title;
            buttons << button;
            // Each alert checked in these tests carries its whole text in the title. A non-empty
            // message fails the test that raised it.
            EXPECT_TRUE(message.isEmpty());
        });
    }
    // Installing nullptr removes the sink, so a recorder in a loop body covers one case only and
    // the next case starts empty.
    ~AlertRecorder() { AlertSink::install(nullptr); }
};

// Reads the index-th 16-bit sample of a raw slice buffer as little-endian, 2 bytes per sample. The
// caller keeps index below raw.size() / 2, because nothing here checks the bound.
quint16 sample(QByteArrayView raw, qsizetype index)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(raw.data()) + 2 * index);
}

TEST(DicomSlice, RenderGeometry)
{
    // One row per pixel layout. The expected bytesPerRow is width × planes × bits / 8: 512 × 1 × 2
    // = 1024, 640 × 3 × 1 = 1920 and 300 × 1 × 2 = 600.
    struct Case {
        const char *name;
        int width, height;
        bool colour;
        int planes, bits, bytesPerRow;
        QImage::Format format;
    } cases[] = {
        {"mono", 512, 512, false, 1, 16, 1024, QImage::Format_Grayscale16},
        {"rgb", 640, 480, true, 3, 8, 1920, QImage::Format_RGB888},
        {"mono-wide", 300, 100, false, 1, 16, 600, QImage::Format_Grayscale16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestFile f;
        if (c.colour) {
            // Interleaved RGB needs width × height × 3 bytes, so 640 × 480 × 3 = 921600 here.
            std::vector<uint8_t> px(size_t(c.width) * c.height * 3);
            // The byte pattern i × 7 wraps modulo 256 from i = 37 on. Only the first bytes 0, 7,
            // …, 35 are checked below.
            for (size_t i = 0; i < px.size(); ++i)
                px[i] = uint8_t(i * 7);
            // TestFile takes rows before columns, so height comes first in both calls.
            f.rgb(c.height, c.width, px);
        } else {
            // A 12-bit MONOCHROME2 ramp from 100 to 3000. The 16-bit output format is expected
            // even though the stored depth is 12 bits.
            f.mono(c.height, c.width, dicomtest::ramp(c.width * c.height, 100, 3000), 1, false, "MONOCHROME2", 12);
        }
        iiDcmSlice slice(f.save(test::inHome(QStringLiteral("%1.dcm").arg(c.name))));
        // Passing true requests the min/max window. The render fills the buffer that the raw-data
        // checks below read.
        const QImage *image = slice.sliceAsCGImageRef(true);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(slice.planes(), c.planes);
        EXPECT_EQ(slice.bitsPerPixelComponent(), c.bits);
        EXPECT_EQ(slice.bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(slice.width(), c.width);
        EXPECT_EQ(slice.height(), c.height);
        // The raw buffer has no row padding: its size is bytesPerRow × height, for example 1024 ×
        // 512 = 524288 bytes for the mono case.
        EXPECT_EQ(slice.sliceAsRawData(true).size(), qsizetype(c.bytesPerRow) * c.height);
        EXPECT_EQ(image->format(), c.format);
        EXPECT_EQ(image->size(), QSize(c.width, c.height));
        // The image reads the slice's buffer in place.
        EXPECT_EQ(static_cast<const void *>(image->constBits()), static_cast<const void *>(slice.sliceAsRawData(true).data()));
        EXPECT_EQ(slice.isMonochrome(), !c.colour);
        if (c.colour) {
            // Colour slices report a fixed 0..255 range for both the values present and the
            // possible values, whatever the pixels hold.
            EXPECT_EQ(slice.monochromeMinValue(), 0);
            EXPECT_EQ(slice.monochromeMaxValue(), 255);
            EXPECT_EQ(slice.monochromeMinPossibleValue(), 0);
            EXPECT_EQ(slice.monochromeMaxPossibleValue(), 255);
            // Interleaved RGB, top row first.
            const QByteArrayView raw = slice.sliceAsRawData(true);
            EXPECT_EQ(uchar(raw[0]), 0);
            EXPECT_EQ(uchar(raw[1]), 7);
            // Byte 5 is the blue component of pixel 1: 5 × 7 = 35, which shows that no row
            // reordering or channel swap took place.
            EXPECT_EQ(uchar(raw[5]), 35);
        }
    }
}

TEST(DicomSlice, MinMaxWindowSpansValuesPresent)
{
    // Signed CT-like values with rescale: the window covers the rescaled min and max.
    std::vector<uint16_t> px(16 * 16, uint16_t(int16_t(100)));
    // Index 0 is row 0, column 0. Index 17 is row 1, column 1 of the 16-wide image, and index 5
    // lies in row 0.
    px[0] = uint16_t(int16_t(-50));    // smallest
    px[17] = uint16_t(int16_t(900));   // largest
    px[5] = uint16_t(int16_t(425));    // midway
    TestFile f;
    // Tag 0028,1052 is Rescale Intercept and 0028,1053 is Rescale Slope. With the intercept −1024
    // and slope 1, the stored values −50..900 become −1074..−124.
    f.mono(16, 16, px, 1, true).str(0x0028, 0x1052, "-1024").str(0x0028, 0x1053, "1");
    iiDcmSlice slice(f.save(test::inHome("ct.dcm")));
    const QByteArrayView raw = slice.sliceAsRawData(true);
    ASSERT_FALSE(raw.isNull());
    // The min/max window stretches the smallest value to 0 and the largest to 65535. The value 425
    // sits at (425 + 50) / 950 = 0.5 of the span, so it lands near 32767; the tolerance of 300
    // allows for rounding.
    EXPECT_EQ(sample(raw, 0), 0);
    EXPECT_EQ(sample(raw, 17), 65535);
    EXPECT_NEAR(sample(raw, 5), 32767, 300);
    EXPECT_DOUBLE_EQ(slice.monochromeMinValue(), -1074);
    EXPECT_DOUBLE_EQ(slice.monochromeMaxValue(), -124);
    // The width is the span of rescaled values: −124 − (−1074) = 950.
    EXPECT_NEAR(slice.wWidth(), 950, 1.0);
    EXPECT_TRUE(slice.isHounsfield());
}

// Scaled values of the 4 x 4 ramp 1000..2000 are its stored values.
static void expectTheRampsStoredValues(QByteArrayView scaled)
{
    // Sixteen floats of 4 bytes each give 64 bytes.
    ASSERT_EQ(scaled.size(), 16 * 4);
    const auto *values = reinterpret_cast<const float *>(scaled.data());
    // The same ramp call as the file's pixels, so the expected values are exactly what was stored.
    const std::vector<uint16_t> stored = dicomtest::ramp(16, 1000, 2000);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(values[i], stored[size_t(i)], 0.5) << i;
}

TEST(DicomSlice, NoWindowWithoutMinMaxFlag)
{
    TestFile f;
    f.mono(4, 4, dicomtest::ramp(16, 1000, 2000), 1, false, "MONOCHROME2", 12);
    iiDcmSlice slice(f.save(test::inHome("plain.dcm")));
    // Passing false skips the window. The buffer keeps the stored values' position within the
    // 12-bit range instead of spreading them over 0..65535.
    const QByteArrayView raw = slice.sliceAsRawData(false);
    ASSERT_FALSE(raw.isNull());
    EXPECT_EQ(slice.wCenter(), 0);
    EXPECT_EQ(slice.wWidth(), 0);
    // A ramp from 1000 to 2000 inside 0..4095 cannot reach either end of the 16-bit output when it
    // is not stretched.
    EXPECT_GT(sample(raw, 0), 0);          // not stretched to the full range
    EXPECT_LT(sample(raw, 15), 65535);
    EXPECT_DOUBLE_EQ(slice.monochromeMinPossibleValue(), 0);
    // The possible range follows from 12 bits stored: 2¹² − 1 = 4095.
    EXPECT_DOUBLE_EQ(slice.monochromeMaxPossibleValue(), 4095);

    // Scaled values map the output back onto the possible range: the stored values.
    const QByteArrayView scaled = slice.sliceAsRawScaledData();
    expectTheRampsStoredValues(scaled);
    // With no rescale the Hounsfield request hands back the very same buffer as the scaled data,
    // not a second copy.
    EXPECT_EQ(slice.sliceAsHounsfield().data(), scaled.data());
}

TEST(DicomSlice, ScaledValuesAreTheStoredOnesAfterAMinMaxRenderToo)
{
    TestFile f;
    f.mono(4, 4, dicomtest::ramp(16, 1000, 2000), 1, false, "MONOCHROME2", 12);
    iiDcmSlice slice(f.save(test::inHome("minmax.dcm")));
    // The render with min/max enabled runs first. The scaled values must still undo that stretch
    // and give the stored ramp, not the windowed output.
    ASSERT_NE(slice.sliceAsCGImageRef(true), nullptr);   // the canvas's render
    const QByteArrayView scaled = slice.sliceAsRawScaledData();
    expectTheRampsStoredValues(scaled);
}

TEST(DicomSlice, RenderFailuresRaiseAlerts)
{
    AlertRecorder alerts;
    Log::Capture log;
    // The content is plain text with no DICOM preamble, so loading fails at the file level rather
    // than at pixel decoding.
    const QString file = test::writeFile("junk.dcm", "definitely not DICOM");
    iiDcmSlice slice(file);
    EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
    // The alert title joins a fixed prefix with the failure reason, here the one for a file that
    // cannot be read as DICOM.
    ASSERT_EQ(alerts.titles, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
    EXPECT_EQ(alerts.buttons, QStringList{"Ok"});
    // The log line starts with the file path followed by an opening parenthesis. count() matches
    // this prefix, so the detail that follows may vary while exactly one line is still expected.
    EXPECT_EQ(log.count(QStringLiteral("Error: iiDcmSlice: getDicomImageData: Cannot load DICOM image %1 (").arg(file)), 1);
    // No buffer was kept, so the next request tries again.
    EXPECT_TRUE(slice.sliceAsRawData(true).isNull());
    // The second request after a failure raises a second alert, because each attempt reloads and
    // reports again.
    EXPECT_EQ(alerts.titles.size(), 2);
    // The thumbnail and pixmap paths fail the same way; only the alert count after the raw request
    // is pinned.
    EXPECT_TRUE(slice.thumbnail().isNull());
    EXPECT_EQ(slice.sliceAsNSImage(true), nullptr);
}

// An object without pixel data says what it is instead of "Invalid DICOM file".
TEST(DicomSlice, ObjectsWithoutPixelsSayWhatTheyAre)
{
    struct Case {
        // Tag 0008,0060 is Modality. Each modality with no pixel data maps to its own reason, and
        // OT takes the generic wording.
        const char *modality, *reason;
    } cases[] = {
        {"SR", "A structured report holds no image"},
        {"RTPLAN", "An RT plan holds no image"},
        {"RTSTRUCT", "An RT structure set holds no image"},
        {"ECG", "A waveform (ECG) holds no image"},
        {"OT", "The file holds no image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modality);
        TestFile f;
        f.str(0x0008, 0x0060, QString::fromLatin1(c.modality));
        // Declared inside the loop, so each case sees only its own alert.
        AlertRecorder alerts;
        iiDcmSlice slice(f.save(test::inHome(QStringLiteral("%1.dcm").arg(c.modality))));
        EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
        EXPECT_EQ(slice.failureReason(), QString::fromLatin1(c.reason));
        EXPECT_EQ(alerts.titles, QStringList{QStringLiteral("Error: Unable to load DICOM file: ") + c.reason});
        // The header still parses, so a header view can list the object even though rendering
        // failed.
        EXPECT_TRUE(slice.dicomDictionary().metaDataSet().has_value());   // the header panel still lists it
    }
}

TEST(DicomSlice, SecondRequestDoesNotReadTheFileAgain)
{
    TestFile f;
    f.mono(8, 8, dicomtest::ramp(64, 0, 500));
    const QString file = f.save(test::inHome("once.dcm"));
    iiDcmSlice slice(file);
    const QImage *first = slice.sliceAsCGImageRef(true);
    ASSERT_NE(first, nullptr);
    // Deleting the file after the first render makes any later read of the file fail. A successful
    // later request therefore proves the slice answered from its cache.
    ASSERT_TRUE(QFile::remove(file));
    AlertRecorder alerts;
    // The same QImage pointer comes back, not a new one built from the buffer.
    EXPECT_EQ(slice.sliceAsCGImageRef(true), first);
    // The raw request with false also succeeds without the file, and raises no alert.
    EXPECT_FALSE(slice.sliceAsRawData(false).isNull());
    EXPECT_TRUE(alerts.titles.isEmpty());
    const QPixmap *pixmap = slice.sliceAsNSImage(true);
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->size(), QSize(8, 8));
    // The pixmap is built once, so the second call returns the same pointer.
    EXPECT_EQ(slice.sliceAsNSImage(true), pixmap);
}

TEST(DicomSlice, MultiFrameShowsFirstFrame)
{
    // Frame 1 rises left to right, frame 2 falls, frame 3 is flat.
    std::vector<uint16_t> px;
    // Frame values: frame 0 is 0, 10, …, 150; frame 1 is 150 down to 0; frame 2 is 77 throughout.
    for (int frame = 0; frame < 3; ++frame)
        for (int i = 0; i < 16; ++i)
            px.push_back(uint16_t(frame == 0 ? i * 10 : frame == 1 ? 150 - i * 10 : 77));
    TestFile f;
    f.mono(4, 4, px, 3);
    iiDcmSlice slice(f.save(test::inHome("multi.dcm")));
    const QByteArrayView raw = slice.sliceAsRawData(true);
    // 32 bytes is one 4 × 4 frame of 16-bit samples, not the 96 bytes all three frames would take.
    ASSERT_EQ(raw.size(), 32);
    EXPECT_EQ(sample(raw, 0), 0);
    EXPECT_EQ(sample(raw, 15), 65535);
    // Only the first frame rises from sample 1 to sample 2. The second falls and the third is
    // flat, so this tells which frame was shown.
    EXPECT_LT(sample(raw, 1), sample(raw, 2));
}

TEST(DicomSlice, HeaderDerivedValues)
{
    struct Case {
        const char *name;
        // Each string is written as its tag's value. nullptr leaves the tag out of the file.
        const char *spacing;        // nullptr: absent
        const char *between;
        const char *location;
        const char *instance;
        const char *slope;
        const char *intercept;
        float volume;
        float sliceLocation;
        int instanceNumber;
        bool hounsfield;
    } cases[] = {
        {"full", "0.5\\0.5", "2", "12.5", "7", "1", "-1024", 0.5f, 12.5f, 7, true},
        {"one-spacing-value", "0.5", "2", nullptr, nullptr, nullptr, nullptr, -1.0f, -1.0f, -1, false},
        {"no-between", "0.5\\0.5", nullptr, "-3", "0", "1", nullptr, -1.0f, -3.0f, 0, false},
        {"no-spacing", nullptr, "2", nullptr, "12", nullptr, "0", -1.0f, -1.0f, 12, false},
        {"three-spacing-values", "1\\1\\1", "2", "0", "1", nullptr, nullptr, -1.0f, 0.0f, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestFile f;
        // Tags in order: Pixel Spacing, Spacing Between Slices, Slice Location, Instance Number,
        // Rescale Slope, Rescale Intercept.
        if (c.spacing) f.str(0x0028, 0x0030, c.spacing);
        if (c.between) f.str(0x0018, 0x0088, c.between);
        if (c.location) f.str(0x0020, 0x1041, c.location);
        if (c.instance) f.str(0x0020, 0x0013, c.instance);
        if (c.slope) f.str(0x0028, 0x1053, c.slope);
        if (c.intercept) f.str(0x0028, 0x1052, c.intercept);
        iiDcmSlice slice(f.save(test::inHome(QStringLiteral("%1.dcm").arg(c.name))));
        EXPECT_FLOAT_EQ(slice.voxelVolume(), c.volume);
        EXPECT_FLOAT_EQ(slice.sliceLocation(), c.sliceLocation);
        EXPECT_EQ(slice.sliceInstanceNumber(), c.instanceNumber);
        EXPECT_EQ(slice.isHounsfield(), c.hounsfield);
    }
}

TEST(DicomSlice, SetWindow)
{
    TestFile f;
    // No bit depth is passed, so the file takes TestFile's default depth and photometric setting.
    f.mono(4, 4, dicomtest::ramp(16, 0, 150));
    iiDcmSlice slice(f.save(test::inHome("window.dcm")));
    // The min/max render sets a positive window first, so the reset after the refused call below
    // is visible.
    ASSERT_NE(slice.sliceAsCGImageRef(true), nullptr);
    EXPECT_GT(slice.wWidth(), 0);

    Log::Capture log;
    // Arguments are width then centre. A width of 0.5 is refused, yet an image still comes back
    // with the window cleared to 0 and 0.
    const QImage *rejected = slice.setWindow(0.5, 50);
    ASSERT_NE(rejected, nullptr);
    // Log::Capture was created after the first render, so this line can only come from the refused
    // call.
    EXPECT_TRUE(log.contains("setWindow result: 0"));
    EXPECT_EQ(slice.wWidth(), 0);
    EXPECT_EQ(slice.wCenter(), 0);

    // Centre 60.5 and width 21 give centre − 0.5 ± (width − 1) / 2 = 60 ± 10.
    const QImage *image = slice.setWindow(21, 60.5);   // 50..70 maps onto the output range
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(log.contains("setWindow result: 1"));
    EXPECT_DOUBLE_EQ(slice.wCenter(), 60.5);
    EXPECT_DOUBLE_EQ(slice.wWidth(), 21);
    const QByteArrayView raw = slice.sliceAsRawData(true);
    EXPECT_EQ(sample(raw, 0), 0);        // value 0, below the window
    EXPECT_EQ(sample(raw, 15), 65535);   // value 150, above it
    // setWindow re-renders into the same buffer that sliceAsRawData hands out.
    EXPECT_EQ(static_cast<const void *>(image->constBits()), static_cast<const void *>(raw.data()));
}

TEST(DicomSlice, Thumbnail)
{
    // fitInto scales by the smaller of the two box ratios. For example, 512 × 1024 takes
    // min(192/512, 180/1024) = 0.1758, which gives 90 × 180.
    struct Case {
        int width, height;
        QSize expected;
    } cases[] = {
        {512, 1024, QSize(90, 180)},
        {1024, 512, QSize(192, 96)},
        {256, 256, QSize(180, 180)},
        {640, 480, QSize(192, 144)},
        {100, 50, QSize(192, 96)},   // small images grow
    };
    for (const Case &c : cases)
        EXPECT_EQ(iiDcmSlice::fitInto(QSize(c.width, c.height), QSize(192, 180)), c.expected) << c.width << "x" << c.height;

    TestFile f;
    // 1024 rows by 512 columns makes a tall image, the first fitInto case, so 90 × 180 is
    // expected.
    f.mono(1024, 512, dicomtest::ramp(512 * 1024, 0, 4000));
    QImage thumb;
    {
        iiDcmSlice slice(f.save(test::inHome("tall.dcm")));
        // The QImage returned is a standalone copy that stays valid after the slice and its buffer
        // are destroyed at the closing brace.
        thumb = slice.thumbnail(QSize(192, 180));
    }   // the thumbnail outlives its slice
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(90, 180));
    EXPECT_EQ(thumb.format(), QImage::Format_Grayscale8);
    // The ramp runs from 0 to 4000, so the first pixel is near black and the last near white. This
    // also shows that the rows were not flipped.
    EXPECT_LT(qGray(thumb.pixel(0, 0)), 10);
    EXPECT_GT(qGray(thumb.pixel(89, 179)), 245);
}

TEST(DicomSlice, DefaultConstructionIsLogged)
{
    Log::Capture log;
    iiDcmSlice slice;
    // Default construction leaves the fixed placeholder name and logs an error instead of failing.
    EXPECT_EQ(slice.filename(), "unknown.dcm");
    EXPECT_TRUE(log.contains("Error: iiDcmSlice: Use initWithDicomFileSlice instead of init to instantiate object"));
}

// Compressed transfer syntaxes made by DCMTK's own tools render like the original.
TEST(DicomSlice, CompressedFilesRender)
{
    struct Case {
        const char *name;
        const char *tool;
        QStringList options;
    } cases[] = {
        {"jpeg-lossless", LUMORA_DCMCJPEG, {"+e1"}},
        {"jpeg-ls", LUMORA_DCMCJPLS, {}},
        {"rle", LUMORA_DCMCRLE, {}},
    };
    // Values (i × 37) mod 4001 stay within 0..4000 and fit the 12 bits declared below. 48 rows by
    // 64 columns make 3072 samples.
    std::vector<uint16_t> px(64 * 48);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t((i * 37) % 4001);
    TestFile f;
    f.mono(48, 64, px, 1, false, "MONOCHROME2", 12);
    const QString original = f.save(test::inHome("original.dcm"));
    // The uncompressed file rendered with min/max is the reference for every compressed copy.
    iiDcmSlice reference(original);
    const QByteArrayView expected = reference.sliceAsRawData(true);
    ASSERT_FALSE(expected.isNull());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString compressed = test::inHome(QStringLiteral("%1.dcm").arg(c.name));
        QString output;
        // The case's options come before the input and output paths. On failure the tool's
        // captured output is printed.
        ASSERT_TRUE(dicomtest::run(c.tool, c.options + QStringList{original, compressed}, &output)) << output.toStdString();
        iiDcmDictionary header(compressed);
        // A transfer syntax that differs from the uncompressed one shows the tool really wrote a
        // compressed file.
        EXPECT_NE(header.metaInformationValueByKey("TransferSyntaxUID"), QString("LittleEndianExplicit"));
        AlertRecorder alerts;
        iiDcmSlice slice(compressed);
        const QByteArrayView raw = slice.sliceAsRawData(true);
        ASSERT_FALSE(raw.isNull());
        EXPECT_TRUE(alerts.titles.isEmpty());
        EXPECT_EQ(raw.size(), expected.size());
        // A byte-for-byte match of the windowed buffers is required, which only lossless
        // compression can give.
        EXPECT_EQ(std::memcmp(raw.data(), expected.data(), size_t(expected.size())), 0);
    }
}

}

namespace {

// DCMTK's RLE frame decoder reads past the fragment when an RLE header's segment offset
// points beyond it (found by fuzzing: the process ended). Such a frame is refused.
TEST(DicomSlice, RleHeaderPointingPastItsFragmentIsRefused)
{
    TestFile f;
    // 12 rows by 16 columns of a 12-bit ramp, compressed to RLE below.
    f.mono(12, 16, dicomtest::ramp(16 * 12, 0, 4000), 1, false, "MONOCHROME2", 12);
    const QString original = f.save(test::inHome("rle-original.dcm"));
    const QString rle = test::inHome("rle.dcm");
    ASSERT_TRUE(dicomtest::run(LUMORA_DCMCRLE, {original, rle}));
    QFile file(rle);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Two segments (16-bit samples), the first at 64: the second is sent far past the data.
    const qsizetype header = bytes.indexOf(QByteArray("\x02\0\0\0\x40\0\0\0", 8));
    ASSERT_GT(header, 0);
    // Overwrites the four bytes that follow the matched eight. The replacement has the same
    // length, so the file size and every later offset stay unchanged.
    bytes.replace(header + 8, 4, QByteArray("\0\0\xff\x7f", 4));
    // Writing from offset 0 with the same length replaces the file's content in place without
    // truncating.
    file.seek(0);
    file.write(bytes);
    file.close();
    AlertRecorder alerts;
    iiDcmSlice slice(rle);
    EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
    // The damaged offset is caught before decoding and given its own reason, not the generic
    // invalid-file one.
    EXPECT_EQ(slice.failureReason(), "Damaged RLE pixel data");
    EXPECT_EQ(alerts.titles, QStringList{"Error: Unable to load DICOM file: Damaged RLE pixel data"});
}

}

namespace {

// A header claiming a huge frame over a few bytes of pixels is refused before DCMTK reserves
// and fills it (found by fuzzing: a 1 KB file took 2.3 GB).
TEST(DicomSlice, AFrameTooLargeToShowIsRefused)
{
    TestFile f;
    f.mono(4, 4, dicomtest::ramp(16, 0, 1000));
    // Tag 0028,0010 is Rows, 0028,0011 Columns and 0028,0002 Samples per Pixel. 65000 × 65000 × 3
    // is 12,675,000,000 samples over the same 16 stored pixels.
    f.us(0x0028, 0x0010, 65000).us(0x0028, 0x0011, 65000).us(0x0028, 0x0002, 3);
    AlertRecorder alerts;
    iiDcmSlice slice(f.save(test::inHome("huge.dcm")));
    EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
    // The reason quotes the columns and rows from the header.
    EXPECT_EQ(slice.failureReason(), "The image is too large to show (65000 x 65000)");
    // Exactly one alert: the size check refuses the file once and raises nothing further.
    ASSERT_EQ(alerts.titles.size(), 1);
}

}
