/*
 * Checks the segment table of one frame of RLE Lossless pixel data: it finds the frame's first
 * fragment and reads its 64-byte header. It returns true whenever the pixels are not
 * RLE-encapsulated or the frame cannot be located, leaving those cases to the decoder. It returns
 * false for a fragment that is too short, or whose segment offsets run past its end or backwards.
 */
#include "dicom/RleCheck.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace lumora::dicom {

bool rleFrameIsSound(DcmDataset &dataset, int frame)
{
    DcmElement *element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad())
        return true;
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    DcmPixelSequence *sequence = nullptr;
    if (!pixelData || pixelData->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, sequence).bad() || !sequence)
        return true;
    Sint32 frames = 1;
    if (dataset.findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    Uint32 start = 0;
    if (DcmCodec::determineStartFragment(Uint32(frame), frames, sequence, start).bad())
        return true;
    DcmPixelItem *item = nullptr;
    Uint8 *bytes = nullptr;
    if (sequence->getItem(item, start).bad() || item->getUint8Array(bytes).bad())
        return true;
    const Uint32 length = item->getLength();
    // The RLE header takes 64 bytes: one count word and fifteen offset words.
    if (!bytes || length < 64)
        return false;
    // The RLE header: the number of segments, then each segment's offset in the fragment,
    // 32-bit little-endian.
    auto word = [bytes](int i) {
        const Uint8 *p = bytes + 4 * i;
        return Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16 | Uint32(p[3]) << 24;
    };
    const Uint32 segments = word(0);
    if (segments < 1 || segments > 15)
        return true;   // DCMTK refuses this itself
    for (Uint32 i = 1; i <= segments; ++i) {
        // Example: offsets 64, 5000 and 3000 fail at the third, because it lies before the second.
        if (word(int(i)) >= length || (i > 1 && word(int(i)) < word(int(i) - 1)))
            return false;
    }
    return true;
}

}
