/*
 * Writes a set of uncompressed reference images plus the raw encoder inputs for the same pixels,
 * and later wraps encoded codestreams into DICOM. For each Kind, writeCodecImages builds a
 * deterministic pattern for each frame. It writes that as a PGM or PPM file, or for signed input
 * as a little-endian raw file under two names, and appends the stored bit patterns to one pixel
 * buffer that becomes the Secondary Capture file. wrapCodestreams loads an existing DICOM file and
 * replaces its pixel data with the given codestream files as encapsulated fragments. It then
 * stamps the requested transfer syntax UID into the meta header, even one DCMTK does not know.
 */
#include "CodecImages.h"
#include "SampleWriter.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 80;
constexpr int kColumns = 96;

// bitsStored, samples and frames drive both the pattern and the DICOM header. headerSigned sets
// only Pixel Representation, while signedInput only chooses how the encoder input is written.
struct Kind {
    const char *name;
    int bitsAllocated;
    int bitsStored;
    bool headerSigned;
    int samples;
    int frames;
    bool signedInput;   // the encoder is given signed samples (the codestream is signed)
};

// The last two disagree with their codestreams on signedness: the header must win.
const Kind kKinds[] = {
    {"grey8", 8, 8, false, 1, 1, false},
    {"grey12", 16, 12, false, 1, 1, false},
    {"grey16", 16, 16, false, 1, 1, false},
    {"signed12", 16, 12, true, 1, 1, true},
    {"signed16", 16, 16, true, 1, 1, true},
    {"rgb", 8, 8, false, 3, 1, false},
    {"multiframe", 16, 12, false, 1, 3, false},
    {"header-signed", 16, 12, true, 1, 1, false},
    {"header-unsigned", 16, 16, false, 1, 1, true},
};

// Stored bit patterns (0 .. 2^bits - 1) of sample c of pixel (x, y) in frame f.
quint32 pattern(const Kind &k, int x, int y, int c, int f)
{
    // The left half is a diagonal ramp scaled into 0..range-1. For grey8 (range 256), x=47, y=79
    // gives (47 + 79·48)·255 / 3840 = 254, and x=0, y=0 gives 0.
    const quint32 range = 1u << k.bitsStored;
    if (x < kColumns / 2)
        return quint32((quint64(x + y * kColumns / 2 + c * 977 + f * 4099) * (range - 1)) / (kColumns / 2 * kRows)) % range;
    // The right half is a multiplicative hash, mixed by shifts and multiplies and then reduced
    // modulo the range, so neighbouring pixels look like noise.
    quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(c) * 83492791u ^ quint32(f) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h % range;
}

int signExtend(quint32 bits, int width)
{
    // Flipping the sign bit and subtracting it reads the low `width` bits as two's complement.
    // With width 12, 0xFFF gives 2047 − 2048 = −1, 0x800 gives −2048 and 0x7FF gives 2047.
    const quint32 sign = 1u << (width - 1);
    return int(bits ^ sign) - int(sign);
}

}

int writeCodecImages(const QString &dir)
{
    for (const Kind &k : kKinds) {
        const QString base = dir + QLatin1Char('/') + QString::fromLatin1(k.name);
        std::vector<Uint8> bytes8;
        std::vector<Uint16> words;
        for (int f = 0; f < k.frames; ++f) {
            QByteArray input;
            if (k.signedInput) {
                for (int y = 0; y < kRows; ++y)
                    for (int x = 0; x < kColumns; ++x) {
                        const qint16 v = qint16(signExtend(pattern(k, x, y, 0, f), k.bitsStored));
                        // Each signed sample becomes 16-bit little-endian, low byte first.
                        input.append(char(quint16(v) & 0xFF)).append(char(quint16(v) >> 8));
                    }
                // The same bytes are written under both the .rawl and .yuv names, one file pair
                // per frame, numbered from 1.
                if (!writeFile(QStringLiteral("%1-%2.rawl").arg(base).arg(f + 1), input)
                    || !writeFile(QStringLiteral("%1-%2.yuv").arg(base).arg(f + 1), input))
                    return fail("cannot write " + base);
            } else {
                const quint32 maxval = (1u << k.bitsStored) - 1;
                // The PNM header is P6 for three samples and P5 for one. A maxval above 255 makes
                // every sample two bytes, most significant first, as PNM requires.
                input = QStringLiteral("%1\n%2 %3\n%4\n").arg(k.samples == 3 ? "P6" : "P5").arg(kColumns).arg(kRows).arg(maxval).toLatin1();
                for (int y = 0; y < kRows; ++y)
                    for (int x = 0; x < kColumns; ++x)
                        for (int c = 0; c < k.samples; ++c) {
                            const quint32 v = pattern(k, x, y, c, f);
                            if (maxval > 255)
                                input.append(char(v >> 8));
                            input.append(char(v & 0xFF));
                        }
                if (!writeFile(QStringLiteral("%1-%2.%3").arg(base).arg(f + 1).arg(k.samples == 3 ? "ppm" : "pgm"), input))
                    return fail("cannot write " + base);
            }
            // The DICOM buffer gets the unsigned stored patterns, not the sign-extended values.
            // All frames are appended in order, with samples interleaved per pixel.
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < kColumns; ++x)
                    for (int c = 0; c < k.samples; ++c) {
                        if (k.bitsAllocated == 8)
                            bytes8.push_back(Uint8(pattern(k, x, y, c, f)));
                        else
                            words.push_back(Uint16(pattern(k, x, y, c, f)));
                    }
        }
        DcmFileFormat file;
        DcmDataset *ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, QStringLiteral("2.25.4242%1").arg(qHash(QString::fromLatin1(k.name))).toLatin1().constData());
        ds->putAndInsertString(DCM_Modality, "OT");
        ds->putAndInsertString(DCM_SeriesDescription, k.name);
        ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(k.samples));
        ds->putAndInsertString(DCM_PhotometricInterpretation, k.samples == 3 ? "RGB" : "MONOCHROME2");
        if (k.samples == 3)
            ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds->putAndInsertUint16(DCM_Rows, kRows);
        ds->putAndInsertUint16(DCM_Columns, kColumns);
        ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(k.bitsAllocated));
        ds->putAndInsertUint16(DCM_BitsStored, Uint16(k.bitsStored));
        ds->putAndInsertUint16(DCM_HighBit, Uint16(k.bitsStored - 1));
        // The sign flag comes from headerSigned alone, so the "header-signed" and
        // "header-unsigned" kinds disagree with their encoder inputs on purpose.
        ds->putAndInsertUint16(DCM_PixelRepresentation, k.headerSigned ? 1 : 0);
        if (k.frames > 1)
            ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(k.frames).constData());
        // Eight-bit kinds use the byte buffer and all others the 16-bit buffer, each sized frames
        // × rows × columns × samples.
        const OFCondition put = k.bitsAllocated == 8 ? ds->putAndInsertUint8Array(DCM_PixelData, bytes8.data(), unsigned(bytes8.size()))
                                                     : ds->putAndInsertUint16Array(DCM_PixelData, words.data(), unsigned(words.size()));
        if (put.bad() || file.saveFile(QFile::encodeName(base + ".dcm").constData(), EXS_LittleEndianExplicit).bad())
            return fail("cannot write " + base + ".dcm");
    }
    return 0;
}

int wrapCodestreams(const QString &original, const QString &out, const QString &transferSyntax, const QString &photometric,
                    const QStringList &codestreams)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(original).constData()).bad())
        return fail("cannot read " + original);
    DcmDataset *ds = file.getDataset();
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    // The first item is the basic offset table, left empty; each codestream follows as one
    // fragment, in the order given.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));   // empty basic offset table
    for (const QString &path : codestreams) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            // The sequence is not yet owned by any element on this path, so it is deleted here.
            delete sequence;
            return fail("cannot read " + path);
        }
        QByteArray bytes = f.readAll();
        // Odd-length codestreams get one zero byte, keeping every item's length even.
        if (bytes.size() % 2)
            bytes.append('\0');
        auto *item = new DcmPixelItem(DCM_PixelItemTag);
        item->putUint8Array(reinterpret_cast<const Uint8 *>(bytes.constData()), Uint32(bytes.size()));
        sequence->insert(item);
    }
    // DCMTK writes encapsulated data under a JPEG 2000 syntax it knows; the file's own UID
    // (HTJ2K, which it does not know) goes into the meta information afterwards.
    const DcmXfer known(transferSyntax.toLatin1().constData());
    // A UID that DCMTK does not recognise is written as JPEG 2000 Lossless Only; a recognised one
    // is used as it is.
    const E_TransferSyntax writeXfer = known.getXfer() == EXS_Unknown ? EXS_JPEG2000LosslessOnly : known.getXfer();
    auto *pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(writeXfer, nullptr, sequence);
    // OFTrue replaces the original's uncompressed Pixel Data with the encapsulated one.
    ds->insert(pixels, OFTrue);
    // "-" keeps the original's Photometric Interpretation; any other value replaces it.
    if (photometric != QLatin1String("-"))
        ds->putAndInsertString(DCM_PhotometricInterpretation, photometric.toLatin1().constData());
    // A fresh meta header is built for writeXfer, its transfer syntax UID is then overwritten, and
    // the group length is recomputed because the new UID may differ in length.
    OFCondition status = file.validateMetaInfo(writeXfer, EWM_createNewMeta);
    if (status.good())
        status = file.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, transferSyntax.toLatin1().constData());
    if (status.good())
        status = file.getMetaInfo()->computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit,
                                                                  EET_ExplicitLength, 0, 0, 0);
    if (status.good())
        status = file.saveFile(QFile::encodeName(out).constData(), writeXfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                               EWM_dontUpdateMeta);
    if (status.bad())
        return fail(QStringLiteral("cannot write %1: %2").arg(out, QString::fromLatin1(status.text())));
    return 0;
}
