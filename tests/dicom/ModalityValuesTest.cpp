// Pixel values on the modality scale, read from the file whatever the display does.
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/ModalityValues.h"
#include "dicom/iiDcmSlice.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumora;
using dicomtest::TestFile;

namespace {

// Each case writes a 2 x 2, 12-bit slice and expects stored * slope + intercept; for example, the
// CT case gives 1124 * 1 - 1024 = 100, and the PT case gives 1124 * 0.25 + 0.5 = 281.5.
TEST(ModalityValuesTest, StoredValuesGoThroughSlopeAndIntercept)
{
    // Stored 0, 1000, 1124, 4095 in a 2 x 2 slice.
    const std::vector<uint16_t> stored = {0, 1000, 1124, 4095};
    // An empty slope leaves out both the slope and the intercept elements, and an empty
    // rescaleType leaves out the type element, so a case can test each element's absence.
    struct Case {
        const char *what;
        QString modality, slope, intercept, rescaleType;
        bool pixelSigned;
        std::vector<double> expected;
        QString unit;
    } cases[] = {
        {"CT in Hounsfield units", "CT", "1", "-1024", "", false, {-1024, -24, 100, 3071}, "HU"},
        // DCMTK's own rescale keeps whole numbers; these must not lose the fraction.
        {"fractional slope keeps its fraction", "PT", "0.25", "0.5", "BQML", false, {0.5, 250.5, 281.5, 1024.25}, "BQML"},
        {"no rescale: stored values", "MR", "", "", "", false, {0, 1000, 1124, 4095}, ""},
        {"unspecified rescale type has no unit", "XA", "2", "0", "US", false, {0, 2000, 2248, 8190}, ""},
        // 4095 stored in 12 signed bits is -1.
        {"signed pixels", "CT", "1", "0", "", true, {0, 1000, 1124, -1}, "HU"},
    };
    // Every case saves to the same values.dcm path and reads it straight back, so each read sees
    // the file written in that iteration.
    for (const Case &c : cases) {
        TestFile f;
        f.str(0x0008, 0x0060, c.modality);
        if (!c.slope.isEmpty())
            f.str(0x0028, 0x1053, c.slope).str(0x0028, 0x1052, c.intercept);
        if (!c.rescaleType.isEmpty())
            f.str(0x0028, 0x1054, c.rescaleType);
        // With pixelSigned set and the last argument at 12, 4095 has all twelve bits set, which
        // reads as -1 in two's complement; the unsigned cases read it as 4095.
        f.mono(2, 2, stored, 1, c.pixelSigned, QStringLiteral("MONOCHROME2"), 12);
        const QString file = f.save(test::inHome(QStringLiteral("values.dcm")));
        const std::optional<ModalityValues> values = ModalityValues::read(file);
        // ASSERT leaves the whole test on failure, so the cases after a failed read are not
        // checked.
        ASSERT_TRUE(values) << c.what;
        EXPECT_EQ(values->size, QSize(2, 2)) << c.what;
        ASSERT_EQ(values->values.size(), 4u) << c.what;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(values->values[i], c.expected[i]) << c.what << " pixel " << i;
        // The unit follows the modality and rescale type: CT gives HU even with no type, BQML
        // passes through, and XA with type US gives no unit.
        EXPECT_EQ(values->unit, c.unit) << c.what;
    }
}

// The file stores 1024 + i % 200 with intercept -1024, so pixel 205 must read 5, even after a
// slice of the same file was rendered and given a narrow window.
TEST(ModalityValuesTest, TheDisplayWindowDoesNotChangeThem)
{
    // A rendering with a min-max window (as the canvas shows a slice) and a narrow window
    // must leave the values as they are in the file.
    std::vector<uint16_t> stored(16 * 16);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = uint16_t(1024 + i % 200);
    TestFile f;
    f.str(0x0008, 0x0060, "CT").str(0x0028, 0x1053, "1").str(0x0028, 0x1052, "-1024").mono(16, 16, stored);
    const QString file = f.save(test::inHome(QStringLiteral("ct.dcm")));
    iiDcmSlice slice(file);
    // The slice is rendered and windowed before the read, so any state the display path leaves
    // behind would show up in the values.
    ASSERT_TRUE(slice.sliceAsCGImageRef(true));
    slice.setWindow(40, 80);
    const std::optional<ModalityValues> values = ModalityValues::read(file);
    ASSERT_TRUE(values);
    for (size_t i = 0; i < stored.size(); ++i)
        ASSERT_DOUBLE_EQ(values->values[i], double(i % 200)) << i;
}

// Frame n must yield only its own pair, for example {20, 21} for frame 2, so read has to offset by
// the frame index times the frame size.
TEST(ModalityValuesTest, EachFrameHasItsOwnValues)
{
    // Three 2 x 1 frames: frame n holds n * 10 and n * 10 + 1.
    TestFile f;
    f.str(0x0008, 0x0060, "XA").mono(1, 2, {0, 1, 10, 11, 20, 21}, 3);
    const QString file = f.save(test::inHome(QStringLiteral("frames.dcm")));
    for (int frame = 0; frame < 3; ++frame) {
        const std::optional<ModalityValues> values = ModalityValues::read(file, frame);
        ASSERT_TRUE(values) << frame;
        EXPECT_EQ(values->values, std::vector<double>({frame * 10.0, frame * 10.0 + 1})) << frame;
    }
}

// Colour pixels, bytes that are not DICOM, and a path that does not exist all give an empty
// optional rather than values.
TEST(ModalityValuesTest, ColourAndUnreadableFilesHaveNone)
{
    TestFile colour;
    colour.rgb(1, 2, {255, 0, 0, 0, 255, 0});
    EXPECT_FALSE(ModalityValues::read(colour.save(test::inHome(QStringLiteral("rgb.dcm")))));
    EXPECT_FALSE(ModalityValues::read(test::writeFile(QStringLiteral("junk.dcm"), "not a DICOM file")));
    EXPECT_FALSE(ModalityValues::read(test::inHome(QStringLiteral("missing.dcm"))));
}

}
