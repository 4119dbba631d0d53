#pragma once
#include <QString>
#include <cstddef>

class DcmDataset;

namespace lumora::dicom {

// JPEG 2000 (1.2.840.10008.1.2.4.90 and .91) decoded with OpenJPEG, registered with DCMTK's
// codec list so that every reader of pixel data through DCMTK decodes it. DCMTK does not
// know the HTJ2K syntaxes (.201, .202, .203) at all; OpenJPEG decodes their codestreams
// too, and decompressToNative() turns such a data set into a native one before DCMTK's
// image classes see it. Called by registerCodecs().
void registerJpeg2000Codec();

bool isHtj2k(const QString &transferSyntaxUid);

// The header's view of a frame: where the header and the codestream disagree on depth or
// signedness, the header wins (the codestream's samples are stored as its bits).
struct FrameLayout {
    int rows = 0;
    int columns = 0;
    int samplesPerPixel = 1;
    int bitsAllocated = 16;
    int planarConfiguration = 0;
    size_t bytes() const { return size_t(rows) * size_t(columns) * size_t(samplesPerPixel) * size_t(bitsAllocated / 8); }
};

// Decodes one codestream (raw J2K, HT or a JP2 file) into `out` (layout.bytes() long,
// samples in local byte order). False with a reason on failure.
bool decodeFrame(const unsigned char *data, size_t size, const FrameLayout &layout, void *out, QString *error);

// Replaces an encapsulated JPEG 2000 or HTJ2K pixel data element of a data set read in full
// by its native form (explicit VR little endian afterwards). False with a reason on failure.
bool decompressToNative(DcmDataset &dataset, QString *error);

}
