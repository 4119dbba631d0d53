/*
 * Decodes JPEG 2000 and HTJ2K pixel data with OpenJPEG on behalf of DCMTK. OpenJPEG reads each
 * codestream from memory through the Source callbacks. frameBytes joins a frame's fragments,
 * layoutOf takes the frame's shape from the data set, and decodeFrame checks the codestream
 * against that shape before writing samples. Jpeg2000Decoder plugs decodeSequence (all frames) and
 * a per-frame path into DCMTK's codec list. decompressToNative runs the same decodeSequence to
 * swap an encapsulated element for a native one without going through that list.
 */
#include "dicom/Jpeg2000Codec.h"

#include "platform/Log.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvrpobw.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace lumora::dicom {

namespace {

// ---- OpenJPEG over a memory buffer ------------------------------------------------------

struct Source {
    // Not owned: the buffer must outlive the stream that reads it.
    const unsigned char *data;
    size_t size;
    // Read offset, kept within [0, size] by the three callbacks below.
    size_t pos = 0;
};

OPJ_SIZE_T readSource(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *s = static_cast<Source *>(user);
    // At the end of the buffer, OPJ_SIZE_T(-1) is OpenJPEG's end-of-stream signal, not 0.
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    // Example: asking for 100 bytes at pos 90 of a 95-byte buffer copies 5.
    const size_t n = std::min<size_t>(bytes, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void *user)
{
    auto *s = static_cast<Source *>(user);
    // Clamped to [0, size], so a skip past either end stops at the boundary, and the return value
    // is the distance actually moved. Example: skipping 50 from pos 90 of a 95-byte buffer moves
    // 5.
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(OPJ_OFF_T(s->pos) + bytes, 0, OPJ_OFF_T(s->size));
    const OPJ_OFF_T moved = target - OPJ_OFF_T(s->pos);
    s->pos = size_t(target);
    return moved;
}

OPJ_BOOL seekSource(OPJ_OFF_T offset, void *user)
{
    auto *s = static_cast<Source *>(user);
    // Seeking exactly to size is allowed; the next read then reports end of stream.
    if (offset < 0 || size_t(offset) > s->size)
        return OPJ_FALSE;
    s->pos = size_t(offset);
    return OPJ_TRUE;
}

void opjError(const char *message, void *user)
{
    auto *text = static_cast<QString *>(user);
    // Only the first error message is kept; later ones are dropped.
    if (text->isEmpty())
        *text = QString::fromLatin1(message).trimmed();
}

// Warnings and info messages are discarded.
void opjQuiet(const char *, void *) {}

// These deleters let unique_ptr release OpenJPEG objects on every early return in decodeFrame.
struct CodecDeleter { void operator()(opj_codec_t *c) const { opj_destroy_codec(c); } };
struct StreamDeleter { void operator()(opj_stream_t *s) const { opj_stream_destroy(s); } };
struct ImageDeleter { void operator()(opj_image_t *i) const { opj_image_destroy(i); } };

template <typename T>
void store(const opj_image_t &image, const FrameLayout &layout, T *out)
{
    // Each component must hold rows*columns samples, which decodeFrame checks before calling this.
    const size_t pixels = size_t(layout.rows) * size_t(layout.columns);
    const size_t samples = size_t(layout.samplesPerPixel);
    for (size_t c = 0; c < samples; ++c) {
        const OPJ_INT32 *in = image.comps[c].data;
        // Planar configuration 1 writes each component as its own plane (RRR...GGG...BBB).
        // Configuration 0 interleaves them (RGBRGB...), placing component c of pixel i at
        // i*samples+c.
        if (layout.planarConfiguration == 1) {
            T *plane = out + c * pixels;
            for (size_t i = 0; i < pixels; ++i)
                plane[i] = static_cast<T>(in[i]);
        } else {
            for (size_t i = 0; i < pixels; ++i)
                out[i * samples + c] = static_cast<T>(in[i]);
        }
    }
}

// ---- frames of an encapsulated pixel data element ---------------------------------------

bool endsCodestream(DcmPixelItem *item)
{
    Uint8 *bytes = nullptr;
    const Uint32 length = item->getLength();
    // Fewer than two bytes cannot hold the end-of-codestream marker.
    if (item->getUint8Array(bytes).bad() || !bytes || length < 2)
        return false;
    // EOC, maybe followed by the pad byte that makes the fragment's length even.
    return (bytes[length - 2] == 0xFF && bytes[length - 1] == 0xD9)
        || (length >= 3 && bytes[length - 3] == 0xFF && bytes[length - 2] == 0xD9 && bytes[length - 1] == 0);
}

// The codestream of frame `frame`: its fragments joined. `start` is the frame's first
// fragment when known (0: find it) and becomes the next frame's.
OFCondition frameBytes(DcmPixelSequence *sequence, Uint32 frame, Sint32 frames, Uint32 &start, std::vector<unsigned char> &bytes)
{
    // Item 0 is the basic offset table, so fewer than two items means there are no fragments at
    // all.
    const unsigned long items = sequence->card();
    if (items < 2)
        return EC_CorruptedData;
    // start == 0 can mean "not yet known" because fragment indices begin at 1.
    if (start == 0 && DcmCodec::determineStartFragment(frame, frames, sequence, start).bad()) {
        // No offset table and several fragments a frame: count codestream ends from the start.
        start = 1;
        // Example: for frame 2, start steps past the two items that end with EOC and stops on the
        // item after the second one, which is frame 2's first fragment.
        for (Uint32 f = 0; f < frame && start < items; ++start) {
            DcmPixelItem *item = nullptr;
            if (sequence->getItem(item, start).bad())
                return EC_CorruptedData;
            if (endsCodestream(item))
                ++f;
        }
    }
    bytes.clear();
    // The last frame takes every remaining fragment, so trailing fragments without an EOC marker
    // still reach the decoder.
    const bool lastFrame = Sint32(frame) + 1 >= frames;
    Uint32 index = start;
    for (; index < items; ++index) {
        DcmPixelItem *item = nullptr;
        Uint8 *data = nullptr;
        if (sequence->getItem(item, index).bad() || item->getUint8Array(data).bad())
            return EC_CorruptedData;
        if (data)
            bytes.insert(bytes.end(), data, data + item->getLength());
        // A single frame takes every fragment; one fragment per frame needs no search.
        if (!lastFrame && (Uint32(items) - 1 == Uint32(frames) || endsCodestream(item))) {
            // index moves past the fragment just used, so that start names the next frame's first
            // fragment.
            ++index;
            break;
        }
    }
    // Callers that decode frames in order pass start back in, so each frame continues where the
    // previous one ended instead of searching again.
    start = index;
    return bytes.empty() ? EC_CorruptedData : EC_Normal;
}

OFCondition layoutOf(DcmItem *dataset, FrameLayout &layout, Sint32 &frames)
{
    Uint16 rows = 0, columns = 0, samples = 0, bits = 0, planar = 0;
    if (dataset->findAndGetUint16(DCM_Rows, rows).bad() || dataset->findAndGetUint16(DCM_Columns, columns).bad()
        || dataset->findAndGetUint16(DCM_BitsAllocated, bits).bad())
        return EC_MissingAttribute;
    // A missing or zero Samples per Pixel is treated as one sample.
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, samples).bad() || samples == 0)
        samples = 1;
    // planar stays 0 (interleaved) for single-sample images or when the attribute is absent.
    if (samples > 1)
        dataset->findAndGetUint16(DCM_PlanarConfiguration, planar);
    // Only whole-byte depths are accepted, because bytes() divides bitsAllocated by 8 and store()
    // writes 8-, 16- or 32-bit samples.
    if (bits != 8 && bits != 16 && bits != 32)
        return EC_CannotChangeRepresentation;
    frames = 1;
    // A missing or non-positive frame count becomes 1.
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    layout.rows = rows;
    layout.columns = columns;
    layout.samplesPerPixel = samples;
    layout.bitsAllocated = bits;
    // Any non-zero planar value is taken as 1.
    layout.planarConfiguration = planar ? 1 : 0;
    return EC_Normal;
}

// Colour transformed by the codestream (YBR_ICT, YBR_RCT) comes out of OpenJPEG as RGB.
OFString decodedColourModel(DcmItem *dataset)
{
    OFString photometric;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    // Other interpretations, such as MONOCHROME2 or RGB, pass through unchanged; an absent one
    // gives an empty string.
    if (photometric == "YBR_ICT" || photometric == "YBR_RCT")
        return "RGB";
    return photometric;
}

OFCondition decodeSequence(DcmPixelSequence *sequence, DcmItem *dataset, Uint16 *&pixels, DcmPolymorphOBOW &out)
{
    FrameLayout layout;
    Sint32 frames = 1;
    OFCondition status = layoutOf(dataset, layout, frames);
    if (status.bad())
        return status;
    // Computed in 64 bits so a large frame count cannot wrap. Example: 512x512 at 16 bits is
    // 524288 bytes a frame, and 100 frames make 52428800.
    const unsigned long long total = (unsigned long long)layout.bytes() * unsigned(frames);
    // Totals that would not fit a 32-bit element length are refused, with the limit kept below
    // 0xFFFFFFFF, which DICOM uses for an undefined length.
    if (total == 0 || total >= 0xFFFFFFFEull)
        return EC_ElemLengthExceeds32BitField;
    // The buffer is sized in 16-bit words, rounding an odd byte total up: 9 bytes take 5 words.
    status = out.createUint16Array(Uint32((total + 1) / 2), pixels);
    if (status.bad())
        return status;
    Uint32 start = 0;
    std::vector<unsigned char> bytes;
    for (Sint32 f = 0; f < frames; ++f) {
        status = frameBytes(sequence, Uint32(f), frames, start, bytes);
        QString error;
        if (status.good()
            && !decodeFrame(bytes.data(), bytes.size(), layout, reinterpret_cast<unsigned char *>(pixels) + size_t(f) * layout.bytes(), &error)) {
            LOG(QStringLiteral("Error: JPEG 2000 frame %1 not decoded: %2"), f + 1, error);
            status = EC_CannotChangeRepresentation;
        }
        // The first failing frame ends the whole decode; an error from frameBytes is passed
        // through unchanged.
        if (status.bad())
            return status;
    }
    // The colour model is rewritten only for three-sample images, and only after every frame has
    // decoded.
    if (layout.samplesPerPixel == 3) {
        dataset->putAndInsertString(DCM_PhotometricInterpretation, decodedColourModel(dataset).c_str());
    }
    return EC_Normal;
}

// ---- the DCMTK codec ----------------------------------------------------------------

class Jpeg2000Parameter : public DcmCodecParameter {
public:
    DcmCodecParameter *clone() const override { return new Jpeg2000Parameter; }
    const char *className() const override { return "LumoraJpeg2000Parameter"; }
};

class Jpeg2000Decoder : public DcmCodec {
public:
    OFCondition decode(const DcmRepresentationParameter *, DcmPixelSequence *sequence, DcmPolymorphOBOW &out,
                       const DcmCodecParameter *, const DcmStack &stack, OFBool &) const override
    {
        // Popping from a copy leaves the caller's stack untouched. The object under the pixel data
        // element is the data set or item that holds it.
        DcmStack local(stack);
        local.pop();   // the pixel data element
        DcmObject *holder = local.pop();
        // Only a data set or an item can be cast to DcmItem below.
        if (!sequence || !holder || (holder->ident() != EVR_dataset && holder->ident() != EVR_item))
            return EC_InvalidTag;
        // pixels receives the buffer created inside out; this method only needs out to be filled.
        Uint16 *pixels = nullptr;
        return decodeSequence(sequence, static_cast<DcmItem *>(holder), pixels, out);
    }

    OFCondition decodeFrame(const DcmRepresentationParameter *, DcmPixelSequence *sequence, const DcmCodecParameter *,
                            DcmItem *dataset, Uint32 frame, Uint32 &start, void *buffer, Uint32 size,
                            OFString &colourModel) const override
    {
        if (!sequence || !dataset)
            return EC_IllegalCall;
        FrameLayout layout;
        Sint32 frames = 1;
        OFCondition status = layoutOf(dataset, layout, frames);
        if (status.bad())
            return status;
        // size is the caller's buffer, so a frame larger than that buffer is refused before any
        // decoding.
        if (layout.bytes() > size)
            return EC_IllegalCall;
        std::vector<unsigned char> bytes;
        // start is DCMTK's per-frame hint. It is updated here so that a following call for frame+1
        // continues from it.
        status = frameBytes(sequence, frame, frames, start, bytes);
        if (status.bad())
            return status;
        QString error;
        if (!dicom::decodeFrame(bytes.data(), bytes.size(), layout, buffer, &error)) {
            LOG(QStringLiteral("Error: JPEG 2000 frame %1 not decoded: %2"), frame + 1, error);
            return EC_CannotChangeRepresentation;
        }
        // Reports the colour model of the decoded samples: RGB for YBR_ICT and YBR_RCT, otherwise
        // the header's own value.
        colourModel = decodedColourModel(dataset);
        return EC_Normal;
    }

    OFCondition encode(const Uint16 *, const Uint32, const DcmRepresentationParameter *, DcmPixelSequence *&,
                       const DcmCodecParameter *, DcmStack &, OFBool &) const override
    {
        return EC_IllegalCall;   // a decoder only
    }

    OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter *, DcmPixelSequence *,
                       const DcmRepresentationParameter *, DcmPixelSequence *&, const DcmCodecParameter *, DcmStack &,
                       OFBool &) const override
    {
        return EC_IllegalCall;
    }

    OFBool canChangeCoding(const E_TransferSyntax from, const E_TransferSyntax to) const override
    {
        // Only decompression from the two JPEG 2000 syntaxes to a native syntax is offered, never
        // the reverse.
        return (from == EXS_JPEG2000LosslessOnly || from == EXS_JPEG2000) && DcmXfer(to).isNotEncapsulated();
    }

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter *, DcmPixelSequence *,
                                                const DcmCodecParameter *, DcmItem *dataset,
                                                OFString &colourModel) const override
    {
        if (!dataset)
            return EC_IllegalParameter;
        colourModel = decodedColourModel(dataset);
        // Without a Photometric Interpretation, the colour model is reported as missing.
        return colourModel.empty() ? EC_MissingAttribute : EC_Normal;
    }
};

}

void registerJpeg2000Codec()
{
    // Registered once for the process and never deregistered: DCMTK keeps the pointers.
    static Jpeg2000Decoder decoder;
    static Jpeg2000Parameter parameter;
    DcmCodecList::registerCodec(&decoder, nullptr, &parameter);
}

bool isHtj2k(const QString &uid)
{
    // The three HTJ2K transfer syntax UIDs, compared as exact strings, so padding or trailing
    // spaces make a mismatch.
    return uid == QLatin1String("1.2.840.10008.1.2.4.201") || uid == QLatin1String("1.2.840.10008.1.2.4.202")
        || uid == QLatin1String("1.2.840.10008.1.2.4.203");
}

bool decodeFrame(const unsigned char *data, size_t size, const FrameLayout &layout, void *out, QString *error)
{
    static const unsigned char jp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    // A buffer that starts with these bytes is opened with the JP2 file decoder; any other buffer
    // with the raw J2K codestream decoder.
    const bool jp2 = size >= sizeof jp2Signature && std::memcmp(data, jp2Signature, sizeof jp2Signature) == 0;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) {
        *error = QStringLiteral("no decoder");
        return false;
    }
    QString reason;
    // reason collects the first error message, which replaces the generic failure text below when
    // it is set.
    opj_set_error_handler(codec.get(), opjError, &reason);
    opj_set_warning_handler(codec.get(), opjQuiet, nullptr);
    opj_set_info_handler(codec.get(), opjQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) {
        *error = QStringLiteral("decoder set-up failed");
        return false;
    }
    // source lives on this stack frame and must outlive the stream, which holds only its address.
    Source source{data, size};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) {
        *error = QStringLiteral("no stream");
        return false;
    }
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // Tells OpenJPEG where the data ends, so its reads and seeks stay within the buffer the
    // callbacks serve.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readSource);
    opj_stream_set_skip_function(stream.get(), skipSource);
    opj_stream_set_seek_function(stream.get(), seekSource);

    opj_image_t *raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    // raw is wrapped at once, so it is released even when the header read failed after creating
    // it.
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!headerRead || !image) {
        *error = reason.isEmpty() ? QStringLiteral("damaged codestream") : reason;
        return false;
    }
    // Checked before decoding: a codestream may claim any size, the header's is the buffer's.
    if (int(image->numcomps) < layout.samplesPerPixel) {
        *error = QStringLiteral("%1 components where the header has %2").arg(image->numcomps).arg(layout.samplesPerPixel);
        return false;
    }
    // Every component, not only the ones used, must match the header's size with no subsampling,
    // because store() reads rows*columns samples from each of the first samplesPerPixel
    // components.
    for (int c = 0; c < int(image->numcomps); ++c) {
        const opj_image_comp_t &comp = image->comps[c];
        if (int(comp.w) != layout.columns || int(comp.h) != layout.rows || comp.dx != 1 || comp.dy != 1) {
            *error = QStringLiteral("component %1 is %2 x %3 where the header has %4 x %5")
                         .arg(c).arg(comp.w).arg(comp.h).arg(layout.columns).arg(layout.rows);
            return false;
        }
    }
    // Both the decode and the end-of-decompression step must succeed for the frame to count.
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        *error = reason.isEmpty() ? QStringLiteral("damaged codestream") : reason;
        return false;
    }
    // Only the first samplesPerPixel components, the ones store() reads, must have sample data.
    for (int c = 0; c < layout.samplesPerPixel; ++c) {
        if (!image->comps[c].data) {
            *error = QStringLiteral("component %1 has no samples").arg(c);
            return false;
        }
    }
    // layoutOf allows only 8, 16 and 32, so the default case is the 32-bit one.
    switch (layout.bitsAllocated) {
    case 8: store(*image, layout, static_cast<Uint8 *>(out)); break;
    case 16: store(*image, layout, static_cast<Uint16 *>(out)); break;
    default: store(*image, layout, static_cast<Uint32 *>(out)); break;
    }
    return true;
}

bool decompressToNative(DcmDataset &dataset, QString *error)
{
    DcmStack stack;
    // The search leaves the path to the pixel data element on the stack, with the element itself
    // on top.
    if (dataset.search(DCM_PixelData, stack, ESM_fromHere, OFFalse).bad()) {
        *error = QStringLiteral("no pixel data");
        return false;
    }
    auto *pixelData = dynamic_cast<DcmPixelData *>(stack.top());
    DcmPixelSequence *sequence = nullptr;
    // The representation is looked up under the syntax the file was read with. Pixel data that has
    // no encapsulated form there is refused.
    if (!pixelData || pixelData->getEncapsulatedRepresentation(dataset.getOriginalXfer(), nullptr, sequence).bad() || !sequence) {
        *error = QStringLiteral("the pixel data is not encapsulated");
        return false;
    }
    DcmPolymorphOBOW native(DCM_PixelData);
    Uint16 *pixels = nullptr;
    const OFCondition status = decodeSequence(sequence, &dataset, pixels, native);
    if (status.bad()) {
        *error = QString::fromLatin1(status.text());
        return false;
    }
    Uint16 bits = 16;
    dataset.findAndGetUint16(DCM_BitsAllocated, bits);
    // putUint16Array takes a word count, so the byte length is halved; decodeSequence has already
    // rounded an odd byte total up to whole words.
    const Uint32 words = native.getLength() / 2;
    // A new native element replaces the encapsulated one.
    auto *replacement = new DcmPixelData(DCM_PixelData);
    // OW for samples wider than 8 bits, OB for 8-bit ones.
    replacement->setVR(bits > 8 ? EVR_OW : EVR_OB);
    const OFCondition put = replacement->putUint16Array(pixels, words);
    // Inserting with the replace flag set puts the new element in place of the encapsulated one.
    if (put.bad() || dataset.insert(replacement, OFTrue).bad()) {
        *error = QStringLiteral("the decoded pixel data could not be stored");
        return false;
    }
    // Drops every representation except the current one, so the data set holds only the native
    // pixels.
    dataset.removeAllButCurrentRepresentations();
    return true;
}

}
