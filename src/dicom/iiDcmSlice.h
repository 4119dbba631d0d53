#pragma once
#include "dicom/iiDcmDictionary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <memory>

namespace lumora {

// One frame of a DICOM image file as a displayable slice (frame 0 unless named; a
// single-frame file has only frame 0). The first render (DicomImage over that frame alone,
// read from the file without loading the other frames) fills a buffer owned by the slice:
//   monochrome: 16-bit little-endian grey, one sample per pixel (_planes 1)
//   colour:     8-bit RGB interleaved (_planes 3)
// `_height` rows of `_bytesPerRow` bytes, top to bottom. Later requests reuse it.
//
// The images returned by sliceAsCGImageRef()/setWindow() wrap that buffer WITHOUT copying
// and belong to the slice: they must not be used after the slice is gone (use
// QImage::copy() or thumbnail() for an independent image). Rendering failures raise an
// alert through AlertSink ("Error: Unable to load DICOM file: ...") and give nullptr.
// The min-max window spans the values of the slice's own frame, as `dcm2pnm +Wm +F n` does.
// JPEG, JPEG-LS, RLE, JPEG 2000 and HTJ2K compressed files render (decoders registered on
// first use); DCMTK exceptions make a file unreadable, never leave this class.
// Not thread-safe; different slices may live on different threads.
class iiDcmSlice {
public:
    // `frame` counts from 0.
    explicit iiDcmSlice(const QString &dicomFile, int frame = 0);
    // Not meant to be used: logs an error and binds to "unknown.dcm".
    iiDcmSlice();
    ~iiDcmSlice();
    iiDcmSlice(const iiDcmSlice &) = delete;
    iiDcmSlice &operator=(const iiDcmSlice &) = delete;

    // Renders once; `minMax` sets a window spanning the values present (monochrome).
    bool getDicomImageData(bool minMax);
    // The same render (min-max window) and the header read, raising no alert: for a worker
    // that decodes ahead of the viewer, which alerts when it shows a slice that failed.
    bool decodeQuietly();

    // Format_Grayscale16 (grey) or Format_RGB888 (colour) over the slice's buffer.
    const QImage *sliceAsCGImageRef(bool minMax);
    // A pixmap made from sliceAsCGImageRef()'s image, kept and returned on later calls.
    // Needs a QGuiApplication.
    const QPixmap *sliceAsNSImage(bool minMax);
    // A view of the pixel buffer (null view on failure).
    QByteArrayView sliceAsRawData(bool minMax);
    // The rendered pixels mapped back to values, one float per pixel: through the window's
    // range after a windowed render, else the possible value range (monochrome only; null
    // view otherwise).
    QByteArrayView sliceAsRawScaledData();
    QByteArrayView sliceAsHounsfield() { return sliceAsRawScaledData(); }

    // Renders again with the given VOI window (monochrome); the result replaces the buffer,
    // so images and views handed out before are no longer valid.
    const QImage *setWindow(double width, double center);

    // Independent 8-bit copy (Grayscale8 or RGB888), scaled to fit `box` keeping the aspect
    // ratio (the grid and sample thumbnails use 192 x 180). Null image on failure.
    QImage thumbnail(QSize box = QSize(192, 180));

    // Why the last render failed, in the words of its alert ("Invalid DICOM file",
    // "MPEG-4 AVC/H.264 video pixel data cannot be decoded"); empty after a success.
    QString failureReason() const { return _failureReason; }
    // The alert of a failed render, for a caller that rendered quietly and alerts once.
    static void alertFailure(const QString &reason);

    int frame() const { return _frame; }
    int numberOfFrames();        // "NumberOfFrames", 1 when absent or not a positive number
    // DICOM decodes (file read and pixel rendering) run so far on the calling thread.
    static int rendersOnThisThread();

    float sliceLocation();       // "SliceLocation", -1.0 when absent
    int sliceInstanceNumber();   // "InstanceNumber", -1 when absent
    bool isMonochrome() const { return _planes == 1; }
    bool isHounsfield();         // both RescaleSlope and RescaleIntercept present
    float voxelVolume();         // PixelSpacing x SpacingBetweenSlices, -1.0 when unknown

    iiDcmDictionary &dicomDictionary() { return _dicomDictionary; }
    QString filename() const { return _dicomFilename; }
    int planes() const { return _planes; }
    int width() const { return _width; }
    int height() const { return _height; }
    int bitsPerPixelComponent() const { return _bitsPerPixelComponent; }
    int bytesPerRow() const { return _bytesPerRow; }
    double monochromeMinValue() const { return _monochromeMinValue; }
    double monochromeMaxValue() const { return _monochromeMaxValue; }
    double monochromeMinPossibleValue() const { return _monochromeMinPossibleValue; }
    double monochromeMaxPossibleValue() const { return _monochromeMaxPossibleValue; }
    double wCenter() const { return _wCenter; }
    double wWidth() const { return _wWidth; }

    // The scale of a box fit: 512x1024 in 192x180 gives 90x180, 1024x512 gives 192x96.
    static QSize fitInto(QSize image, QSize box);

private:
    friend struct iiDcmSliceRender;
    const QImage *makeImage();
    bool render(bool minMax, bool alerts);
    bool fail(const QString &reason, bool alerts);

    QString _dicomFilename;
    QString _failureReason;
    int _frame = 0;
    iiDcmDictionary _dicomDictionary;
    // Plain new[] rather than QByteArray: its odd block size lands above malloc's mmap
    // threshold, and a fresh mapping per render costs more than the render itself.
    std::unique_ptr<uchar[]> _imageData;   // none until the first render
    qsizetype _imageDataSize = 0;
    std::unique_ptr<float[]> _imageDataScaled;
    std::unique_ptr<QImage> _cgirDicomSlice;
    std::unique_ptr<QPixmap> _nsiDicomSlice;
    int _planes = 0;
    int _width = 0;
    int _height = 0;
    int _bitsPerPixelComponent = 0;
    int _bytesPerRow = 0;
    double _monochromeMinValue = 0;
    double _monochromeMaxValue = 0;
    double _monochromeMinPossibleValue = 0;
    double _monochromeMaxPossibleValue = 0;
    double _wCenter = 0;
    double _wWidth = 0;
};

}
