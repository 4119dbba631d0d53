/*
 * Turns transfer syntax UIDs and modalities into text a reader understands, using two fixed
 * tables. It also decides, before any decoding, whether DCMTK with this program's codecs
 * registered can turn a file's pixel data into native form. compressionInWords and
 * objectWithoutPixels are linear lookups with a generic fallback. undecodableCompression asks
 * DCMTK's transfer syntax table and codec list, and borrows compressionInWords for its message.
 */
#include "dicom/TransferSyntaxes.h"

#include "dicom/DicomCodecs.h"
#include "dicom/Jpeg2000Codec.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace lumora::dicom {

namespace {

struct Name {
    const char *key;   // a transfer syntax UID or a modality
    // The phrase shown in the key's place; the modality phrases start with a capitalised article
    // so they can open a sentence.
    const char *words;
};

// Matched by exact string and searched in order; several UIDs share one phrase (each MPEG and
// H.264 syntax and its ".1" variant), and a UID absent here gets the "unknown compression" text.
const Name kNames[] = {
    {"1.2.840.10008.1.2", "uncompressed (implicit VR little endian)"},
    {"1.2.840.10008.1.2.1", "uncompressed (explicit VR little endian)"},
    {"1.2.840.10008.1.2.1.99", "deflate (zip) compression"},
    {"1.2.840.10008.1.2.2", "uncompressed (explicit VR big endian)"},
    {"1.2.840.10008.1.2.4.50", "JPEG baseline"},
    {"1.2.840.10008.1.2.4.51", "JPEG extended"},
    {"1.2.840.10008.1.2.4.57", "JPEG lossless"},
    {"1.2.840.10008.1.2.4.70", "JPEG lossless (first-order prediction)"},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS lossless"},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS near-lossless"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 (lossless)"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 multi-component (lossless)"},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 multi-component"},
    {"1.2.840.10008.1.2.4.94", "JPIP (pixel data held on a JPIP server)"},
    {"1.2.840.10008.1.2.4.95", "JPIP with deflate (pixel data held on a JPIP server)"},
    {"1.2.840.10008.1.2.4.100", "MPEG-2 video"},
    {"1.2.840.10008.1.2.4.100.1", "MPEG-2 video"},
    {"1.2.840.10008.1.2.4.101", "MPEG-2 video (high level)"},
    {"1.2.840.10008.1.2.4.101.1", "MPEG-2 video (high level)"},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 video"},
    {"1.2.840.10008.1.2.4.102.1", "MPEG-4 AVC/H.264 video"},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 video"},
    {"1.2.840.10008.1.2.4.103.1", "MPEG-4 AVC/H.264 video"},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 video (2D)"},
    {"1.2.840.10008.1.2.4.104.1", "MPEG-4 AVC/H.264 video (2D)"},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 video (3D)"},
    {"1.2.840.10008.1.2.4.105.1", "MPEG-4 AVC/H.264 video (3D)"},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 stereo video"},
    {"1.2.840.10008.1.2.4.106.1", "MPEG-4 AVC/H.264 stereo video"},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 video"},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 video (10-bit)"},
    {"1.2.840.10008.1.2.4.110", "JPEG XL (lossless)"},
    {"1.2.840.10008.1.2.4.111", "JPEG XL (recompressed JPEG)"},
    {"1.2.840.10008.1.2.4.112", "JPEG XL"},
    {"1.2.840.10008.1.2.4.201", "HTJ2K (lossless)"},
    {"1.2.840.10008.1.2.4.202", "HTJ2K (lossless, RPCL)"},
    {"1.2.840.10008.1.2.4.203", "HTJ2K"},
    {"1.2.840.10008.1.2.5", "RLE lossless"},
    {"1.2.840.10008.1.2.7.1", "SMPTE ST 2110-20 video (progressive)"},
    {"1.2.840.10008.1.2.7.2", "SMPTE ST 2110-20 video (interlaced)"},
    {"1.2.840.10008.1.2.7.3", "SMPTE ST 2110-30 audio"},
    {"1.2.840.10008.1.2.8.1", "deflated image frame compression"},
};

}

QString compressionInWords(const QString &uid)
{
    for (const Name &name : kNames)
        if (uid == QLatin1String(name.key))
            return QString::fromLatin1(name.words);
    // Example: "1.2.3" gives "an unknown compression (1.2.3)".
    return QStringLiteral("an unknown compression (%1)").arg(uid);
}

QString undecodableCompression(const QString &uid)
{
    // An empty UID gives no reason, and HTJ2K UIDs are reported decodable without asking DCMTK.
    if (uid.isEmpty() || isHtj2k(uid))
        return QString();
    // Registered first, so the codec list asked below includes this program's decoders.
    registerCodecs();
    const DcmXfer xfer(uid.toLatin1().constData());
    // A UID that DCMTK's table does not know is refused and named, with its phrase from kNames
    // when it is listed there.
    if (xfer.getXfer() == EXS_Unknown)
        return compressionInWords(uid);
    // Native pixel data needs no codec; encapsulated data passes only when a registered codec
    // converts it to explicit VR little endian.
    if (xfer.isNotEncapsulated() || DcmCodecList::canChangeCoding(xfer.getXfer(), EXS_LittleEndianExplicit))
        return QString();
    return compressionInWords(uid);
}

QString objectWithoutPixels(const QString &modality)
{
    // The modality's phrase opens the sentence: "RTDOSE" gives "An RT dose holds no image".
    static const Name kinds[] = {
        {"SR", "A structured report"},     {"RTPLAN", "An RT plan"},
        {"RTSTRUCT", "An RT structure set"}, {"RTRECORD", "An RT treatment record"},
        {"RTDOSE", "An RT dose"},          {"ECG", "A waveform (ECG)"},
        {"HD", "A waveform (haemodynamic)"}, {"EPS", "A waveform (electrophysiology)"},
        {"RESP", "A waveform (respiratory)"}, {"AU", "An audio recording"},
        {"KO", "A key object selection"},  {"PR", "A presentation state"},
        {"DOC", "A document"},             {"REG", "A registration"},
    };
    for (const Name &kind : kinds)
        if (modality == QLatin1String(kind.key))
            return QStringLiteral("%1 holds no image").arg(QLatin1String(kind.words));
    // Any other modality, including an empty one, gets this general text.
    return QStringLiteral("The file holds no image");
}

}
