// Frames of multi-frame files: each one renders exactly as DCMTK's own dcm2pnm renders it
// with +Wm +F n, over grey and colour, 8, 16 and 32 bits, both byte orders.
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmSlice.h"
#include "platform/AlertSink.h"

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace lumora;

namespace {

constexpr int kRows = 12, kColumns = 20, kFrames = 3;

struct FrameCase {
    const char *name;
    const char *photometric;   // MONOCHROME1, MONOCHROME2, RGB
    int bitsAllocated;
    int bitsStored;
    bool pixelSigned;
    E_TransferSyntax syntax;
    int planar = 0;                     // colour: 0 interleaved, 1 by plane
    const char *rescale = nullptr;      // "slope\\intercept"
    const char *compressor = nullptr;   // a DCMTK encoder run over the file, with its option
    const char *compressorOption = nullptr;
    const char *reference = LUMORA_DCM2PNM;   // dcmj2pnm for JPEG
};

// Stored value of sample c of pixel i in `frame`: every frame has its own range (so a
// window over all frames differs from one over the frame), none is symmetric.
qint64 storedValue(const FrameCase &c, int frame, int i, int sample)
{
    const qint64 levels = qint64(1) << c.bitsStored;
    const qint64 span = levels / (kFrames + 1) * (frame + 1) - 1;
    const qint64 v = (qint64(i) * 7919 + sample * 104729 + frame * 31) % (span + 1);
    return c.pixelSigned ? v - levels / 2 : v;
}

QString writeFrames(const FrameCase &c, const QString &path)
{
    const bool colour = QByteArray(c.photometric) == "RGB";
    const int samples = colour ? 3 : 1;
    const int bytes = c.bitsAllocated / 8;
    const size_t pixels = size_t(kRows) * kColumns;
    QByteArray data(qsizetype(pixels * samples * bytes * kFrames), '\0');
    uchar *out = reinterpret_cast<uchar *>(data.data());
    for (int f = 0; f < kFrames; ++f) {
        for (size_t i = 0; i < pixels; ++i) {
            for (int s = 0; s < samples; ++s) {
                const quint32 raw = quint32(storedValue(c, f, int(i), s));
                // Interleaved RGBRGB..., or RR..GG..BB.. per frame.
                const size_t at = size_t(f) * pixels * samples
                    + (c.planar ? size_t(s) * pixels + i : i * samples + size_t(s));
                // Host order in memory; DCMTK writes the file in the case's byte order.
                std::memcpy(out + at * bytes, &raw, size_t(bytes));
            }
        }
    }
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, colour ? UID_UltrasoundMultiframeImageStorage : UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.1.7");
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(samples));
    ds->putAndInsertString(DCM_PhotometricInterpretation, c.photometric);
    if (colour)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, Uint16(c.planar));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(c.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(c.bitsStored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(c.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, c.pixelSigned ? 1 : 0);
    ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(kFrames).constData());
    ds->putAndInsertString(DCM_FrameTime, "40");
    if (c.rescale) {
        const QList<QByteArray> parts = QByteArray(c.rescale).split('\\');
        ds->putAndInsertString(DCM_RescaleSlope, parts[0].constData());
        ds->putAndInsertString(DCM_RescaleIntercept, parts[1].constData());
    }
    const auto *bytesIn = reinterpret_cast<const Uint8 *>(data.constData());
    if (c.bitsAllocated == 8)
        ds->putAndInsertUint8Array(DCM_PixelData, bytesIn, unsigned(data.size()));
    else   // OW: 16-bit words in host order, 32-bit samples as two words each
        ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16 *>(bytesIn), unsigned(data.size() / 2));
    if (file.saveFile(QFile::encodeName(path).constData(), c.syntax).bad())
        return {};
    if (!c.compressor)
        return path;
    const QString packed = path + QStringLiteral(".packed.dcm");
    return dicomtest::run(QString::fromLatin1(c.compressor), {QString::fromLatin1(c.compressorOption), path, packed}) ? packed
                                                                                                                      : QString();
}

// DCMTK's own rendering of frame n (from 1) of `file`: 16-bit grey or 48-bit colour PNG
// ("+on2"), or 8 bits a channel ("+on").
QImage dcmtkRender(const FrameCase &c, const QString &file, int n, const char *depth)
{
    const QString png = QStringLiteral("%1.%2.%3.png").arg(file).arg(n).arg(QString::fromLatin1(depth));
    QString output;
    if (!dicomtest::run(QString::fromLatin1(c.reference),
                        {"+Wm", QString::fromLatin1(depth), "+F", QString::number(n), file, png}, &output)) {
        ADD_FAILURE() << output.toStdString();
        return {};
    }
    return QImage(png);
}

const FrameCase kCases[] = {
    {"grey8", "MONOCHROME2", 8, 8, false, EXS_LittleEndianExplicit},
    {"grey8-big-endian", "MONOCHROME2", 8, 8, false, EXS_BigEndianExplicit},
    {"grey12-signed-implicit", "MONOCHROME2", 16, 12, true, EXS_LittleEndianImplicit},
    {"grey16", "MONOCHROME2", 16, 16, false, EXS_LittleEndianExplicit},
    {"grey16-big-endian", "MONOCHROME2", 16, 16, false, EXS_BigEndianExplicit},
    {"grey16-signed-rescaled", "MONOCHROME2", 16, 16, true, EXS_LittleEndianExplicit, 0, "1\\-1024"},
    {"grey16-signed-rescaled-big-endian", "MONOCHROME2", 16, 16, true, EXS_BigEndianExplicit, 0, "2\\-1024"},
    {"grey16-monochrome1", "MONOCHROME1", 16, 16, false, EXS_LittleEndianExplicit},
    {"grey32", "MONOCHROME2", 32, 32, false, EXS_LittleEndianExplicit},
    {"grey32-big-endian", "MONOCHROME2", 32, 32, false, EXS_BigEndianExplicit},
    {"grey32-signed", "MONOCHROME2", 32, 32, true, EXS_LittleEndianExplicit},
    {"colour8", "RGB", 8, 8, false, EXS_LittleEndianExplicit},
    {"colour8-big-endian", "RGB", 8, 8, false, EXS_BigEndianExplicit},
    {"colour8-by-plane", "RGB", 8, 8, false, EXS_LittleEndianExplicit, 1},
    {"colour16", "RGB", 16, 16, false, EXS_LittleEndianExplicit},
    {"colour16-big-endian", "RGB", 16, 16, false, EXS_BigEndianExplicit},
    // Ultrasound cines are mostly JPEG: YBR_FULL_422 after the encoder.
    {"colour8-jpeg-baseline", "RGB", 8, 8, false, EXS_LittleEndianExplicit, 0, nullptr, LUMORA_DCMCJPEG, "+eb",
     LUMORA_DCMJ2PNM},
    {"grey16-jpeg-lossless", "MONOCHROME2", 16, 16, false, EXS_LittleEndianExplicit, 0, nullptr, LUMORA_DCMCJPEG, "+e1",
     LUMORA_DCMJ2PNM},
    {"grey16-rle", "MONOCHROME2", 16, 16, false, EXS_LittleEndianExplicit, 0, nullptr, LUMORA_DCMCRLE, "+ff",
     LUMORA_DCMJ2PNM},
};

class FrameRender : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameRender, EveryFrameEqualsDcm2pnm)
{
    const FrameCase &c = GetParam();
    const QString file = writeFrames(c, test::home() + QStringLiteral("/%1.dcm").arg(QString::fromLatin1(c.name)));
    ASSERT_FALSE(file.isEmpty());
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        iiDcmSlice slice(file, frame);
        EXPECT_EQ(slice.frame(), frame);
        EXPECT_EQ(slice.numberOfFrames(), kFrames);
        const QImage *ours = slice.sliceAsCGImageRef(true);
        ASSERT_NE(ours, nullptr);
        ASSERT_EQ(ours->size(), QSize(kColumns, kRows));
        const QImage wide = dcmtkRender(c, file, frame + 1, "+on2");
        ASSERT_EQ(wide.size(), ours->size());
        if (slice.isMonochrome()) {
            // The 16-bit buffer is DCMTK's 16-bit output, sample for sample.
            EXPECT_EQ(*ours, wide.convertToFormat(QImage::Format_Grayscale16));
            // Min-max over this frame alone: its darkest and brightest values reach both ends
            // (within DCMTK's rounding of a rescaled range).
            const QByteArrayView raw = slice.sliceAsRawData(true);
            const auto *samples = reinterpret_cast<const quint16 *>(raw.data());
            EXPECT_LE(*std::min_element(samples, samples + raw.size() / 2), 1);
            EXPECT_GE(*std::max_element(samples, samples + raw.size() / 2), 65534);
            continue;
        }
        // Colour is held at 8 bits a channel: exactly DCMTK's 8-bit output, the high byte of
        // its 48-bit one (for 8-bit data that is v * 257, both bytes v).
        EXPECT_EQ(*ours, dcmtkRender(c, file, frame + 1, "+on").convertToFormat(QImage::Format_RGB888));
        const QImage deep = wide.convertToFormat(QImage::Format_RGBX64);
        for (int y = 0; y < ours->height(); ++y) {
            const uchar *a = ours->constScanLine(y);
            const auto *b = reinterpret_cast<const quint16 *>(deep.constScanLine(y));
            for (int x = 0; x < ours->width(); ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(a[3 * x + k], b[4 * x + k] >> 8) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameRender, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(DicomFrames, FramesAreApartAndOutOfRangeFramesRaiseTheLoadAlert)
{
    const FrameCase grey = kCases[3];
    const QString file = writeFrames(grey, test::home() + "/apart.dcm");
    ASSERT_FALSE(file.isEmpty());
    iiDcmSlice first(file, 0), second(file, 1);
    ASSERT_NE(first.sliceAsCGImageRef(true), nullptr);
    ASSERT_NE(second.sliceAsCGImageRef(true), nullptr);
    EXPECT_NE(*first.sliceAsCGImageRef(true), *second.sliceAsCGImageRef(true));
    // The default is the first frame; a single-frame file has one frame.
    EXPECT_EQ(iiDcmSlice(file).frame(), 0);
    EXPECT_EQ(*iiDcmSlice(file).sliceAsCGImageRef(true), *first.sliceAsCGImageRef(true));
    dicomtest::TestFile single;
    single.mono(4, 4, dicomtest::ramp(16, 0, 100));
    EXPECT_EQ(iiDcmSlice(single.save(test::home() + "/single.dcm")).numberOfFrames(), 1);

    QStringList alerts;
    AlertSink::install([&](const QString &title, const QString &, const QString &) { alerts << title; });
    iiDcmSlice beyond(file, kFrames);
    EXPECT_EQ(beyond.sliceAsCGImageRef(true), nullptr);
    EXPECT_EQ(alerts, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
    // The quiet decode of a worker raises nothing; the same failure shows when displayed.
    iiDcmSlice quiet(file, kFrames);
    EXPECT_FALSE(quiet.decodeQuietly());
    EXPECT_EQ(alerts.size(), 1);
    AlertSink::install(nullptr);
}

TEST(DicomFrames, RendersAreCountedOnTheirOwnThread)
{
    const QString file = writeFrames(kCases[3], test::home() + "/counted.dcm");
    const int before = iiDcmSlice::rendersOnThisThread();
    iiDcmSlice slice(file, 1);
    ASSERT_TRUE(slice.decodeQuietly());
    slice.sliceAsCGImageRef(true);   // already decoded: no second render
    EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), before + 1);
    int elsewhere = -1;
    std::thread([&] {
        iiDcmSlice other(file, 2);
        other.decodeQuietly();
        elsewhere = iiDcmSlice::rendersOnThisThread();
    }).join();
    EXPECT_EQ(elsewhere, 1);
    EXPECT_EQ(iiDcmSlice::rendersOnThisThread(), before + 1);
}

}
