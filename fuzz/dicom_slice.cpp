// A DICOM file -> the rendered slice the stack viewer shows, its values and a new window.
#include "FuzzSupport.h"

#include "dicom/iiDcmSlice.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    iiDcmSlice slice(fuzz::scratchFile(data, size, QStringLiteral(".dcm")));
    (void)slice.sliceLocation();
    (void)slice.sliceInstanceNumber();
    (void)slice.isHounsfield();
    (void)slice.voxelVolume();
    // The metadata reads above run on every input; only a slice whose pixel data loaded goes on to
    // the size checks.
    if (!slice.getDicomImageData(true))
        return 0;
    // Example: width 512, one plane and 16 bits per component give 512 × 1 × 2 = 1024 bytes per
    // row; the integer division drops any bits left over from a byte.
    const qsizetype rowBytes = qsizetype(slice.width()) * slice.planes() * (slice.bitsPerPixelComponent() / 8);
    fuzz::check(slice.bytesPerRow() == rowBytes, "row length does not match the width");
    const QByteArrayView raw = slice.sliceAsRawData(true);
    fuzz::check(raw.size() == qsizetype(slice.height()) * slice.bytesPerRow(), "pixel buffer of the wrong size");
    // Every byte is read, so a buffer shorter than it claims shows up under AddressSanitizer.
    unsigned sum = 0;
    for (char c : raw)
        sum += uchar(c);
    const QImage *image = slice.sliceAsCGImageRef(true);
    fuzz::check(image && image->width() == slice.width() && image->height() == slice.height(),
                "image does not match the slice");
    const QByteArrayView scaled = slice.sliceAsRawScaledData();
    if (slice.isMonochrome())
        fuzz::check(scaled.size() == qsizetype(slice.width()) * slice.height() * qsizetype(sizeof(float)),
                    "scaled values of the wrong size");
    else
        fuzz::check(scaled.isNull(), "scaled values of a colour image");
    // A slice without a positive window width gets 400, so setWindow still runs with a usable
    // width around the slice's own centre.
    const double width = slice.wWidth() > 0 ? slice.wWidth() : 400, center = slice.wCenter();
    if (const QImage *windowed = slice.setWindow(width, center))
        fuzz::check(windowed->width() == slice.width() && windowed->height() == slice.height(),
                    "windowed image does not match the slice");
    const QImage thumbnail = slice.thumbnail(QSize(64, 60));
    // A null thumbnail is accepted; any other thumbnail must fit inside the 64 by 60 box.
    fuzz::check(thumbnail.isNull() || (thumbnail.width() <= 64 && thumbnail.height() <= 60),
                "thumbnail larger than its box");
    // sum & 0 is always 0, so the harness returns 0 while the summed bytes stay in use.
    return int(sum & 0);
}
