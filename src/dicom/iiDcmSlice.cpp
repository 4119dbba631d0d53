/*
 * Decodes one frame of a DICOM file into a single buffer that all other outputs are made from. The
 * buffer holds 16-bit little-endian grey or 8-bit RGB rows; the outputs are a QImage wrapping it,
 * a QPixmap, float values scaled back from it, and thumbnails. render() opens the frame through
 * openImage(), which refuses damaged, oversized or undecodable pixel data before the library
 * decodes it. It then sets the layout, reads the value ranges and the window, and renders into a
 * new buffer. That buffer is kept until setWindow() renders again. Header values come from the
 * slice's iiDcmDictionary.
 */
#include "dicom/iiDcmSlice.h"

#include "dicom/DcmtkCall.h"
#include "dicom/DicomCodecs.h"
#include "dicom/Jpeg2000Codec.h"
#include "dicom/RleCheck.h"
#include "dicom/TransferSyntaxes.h"
#include "platform/AlertSink.h"
#include "platform/Log.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QtEndian>

#include <dcmtk/dcmimage/diregist.h>   // colour images (static registration object)
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <new>

namespace lumora {

namespace {


// The leading number of a text, 0 when there is none (like NSString's floatValue/intValue).
double leadingNumber(const QString &text)
{
    // Takes an optional sign, digits with an optional fraction (or a fraction alone), and an
    // optional exponent. "  -12.5mm" gives -12.5, and "abc" gives 0.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

int leadingInteger(const QString &text)
{
    // "12.9" gives 12. A value too large for int makes toInt() fail, which gives 0.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Counted once per openImage() call, including failed opens, and read back by
// rendersOnThisThread().
thread_local int renders = 0;

// Samples of one frame above which it is refused: 256 million (a 16384 x 16384 grey frame),
// far above any single frame a modality writes (whole-slide images are tiled).
constexpr quint64 kMaxFrameSamples = 256ull * 1024 * 1024;

// One frame handed to DicomImage, with the file it reads that frame from (partial access
// reads from it while the image lives), or the reason, in words, why there is none.
struct OpenedFrame {
    // file is declared before image, so image is destroyed first, while the file it reads from
    // still exists.
    std::unique_ptr<DcmFileFormat> file;
    std::unique_ptr<DicomImage> image;
    QString refusal;
};

OpenedFrame openImage(const QString &path, int frame)
{
    // Called on every open, before any decoding.
    dicom::registerCodecs();
    ++renders;
    OpenedFrame out;
    // A false result (the lambda did not complete) is handled below as an invalid file, whatever
    // was set inside.
    const bool completed = dicom::guarded("opening an image", [&] {
        auto file = std::make_unique<DcmFileFormat>();
        // DCM_MaxReadLength leaves large values in the file, to be read when they are needed.
        if (file->loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_withoutGL, DCM_MaxReadLength, ERM_autoDetect).bad()) {
            out.refusal = QStringLiteral("Invalid DICOM file");
            return;
        }
        DcmDataset *dataset = file->getDataset();
        // A file without pixel data gets a refusal built from its modality, not a decode attempt.
        if (!dataset->tagExists(DCM_PixelData)) {
            OFString modality;
            dataset->findAndGetOFString(DCM_Modality, modality);
            out.refusal = dicom::objectWithoutPixels(QString::fromLatin1(modality.c_str()).trimmed());
            return;
        }
        // A header may claim any size: DCMTK reserves and fills the whole frame, so a 1 KB
        // file claiming 16389 x 65530 pixels took 2.3 GB (found by fuzzing).
        Uint16 rows = 0, columns = 0, samples = 1;
        dataset->findAndGetUint16(DCM_Rows, rows);
        dataset->findAndGetUint16(DCM_Columns, columns);
        dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
        // 512 x 512 grey is 262,144 samples and passes. 16389 x 65530 is 1,073,971,170 and is
        // refused. A SamplesPerPixel of 0 counts as 1.
        if (quint64(rows) * columns * std::max<Uint16>(samples, 1) > kMaxFrameSamples) {
            out.refusal = QStringLiteral("The image is too large to show (%1 x %2)").arg(columns).arg(rows);
            return;
        }
        OFString uid;
        file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
        const QString syntax = QString::fromLatin1(uid.c_str());
        E_TransferSyntax xfer = dataset->getOriginalXfer();
        // HTJ2K is tested before the general check for undecodable compressions, so it reaches the
        // local decoder.
        if (dicom::isHtj2k(syntax)) {
            // DCMTK does not know HTJ2K: the frames are decoded here, into a native data set.
            QString error;
            // All data is loaded into memory first, because the file was read with a maximum read
            // length and the pixel data may still be in the file.
            if (dataset->loadAllDataIntoMemory().bad() || !dicom::decompressToNative(*dataset, &error)) {
                LOG(QStringLiteral("Error: iiDcmSlice: HTJ2K pixel data of %1 not decoded: %2"), path, error);
                out.refusal = QStringLiteral("Damaged HTJ2K pixel data");
                return;
            }
            // After decoding, the data set is native, so the image is read as explicit little
            // endian instead of the file's original syntax.
            xfer = EXS_LittleEndianExplicit;
        } else if (const QString compression = dicom::undecodableCompression(syntax); !compression.isEmpty()) {
            out.refusal = QStringLiteral("%1 pixel data cannot be decoded").arg(compression);
            return;
        } else if (xfer == EXS_RLELossless && !dicom::rleFrameIsSound(*dataset, std::max(0, frame))) {
            LOG(QStringLiteral("Error: iiDcmSlice: RLE header of frame %1 of %2 points past its data"), frame + 1, path);
            out.refusal = QStringLiteral("Damaged RLE pixel data");
            return;
        }
        // The library's defaults (modality LUT applied, no VOI window) over the one frame;
        // partial access reads that frame's pixel data alone, not a whole cine.
        out.image.reset(new (std::nothrow) DicomImage(file.get(), xfer, CIF_UsePartialAccessToPixelData,
                                                      static_cast<unsigned long>(std::max(0, frame)), 1));
        // The file is moved out only after the image exists. On every early return it is destroyed
        // with the lambda.
        out.file = std::move(file);
    });
    if (!completed) {
        // Partial results are dropped, so the caller sees only the refusal.
        out.image.reset();
        out.file.reset();
        out.refusal = QStringLiteral("Invalid DICOM file");
    }
    return out;
}

}

// Rendering steps shared by the first render and setWindow().
struct iiDcmSliceRender {
    // Grey gives 1 plane of 16 bits and colour gives 3 planes of 8 bits. A width of 512 makes 1024
    // bytes per row grey, or 1536 in RGB.
    static void layout(iiDcmSlice &s, const DicomImage &image)
    {
        const bool mono = image.isMonochrome();
        s._planes = mono ? 1 : 3;
        s._bitsPerPixelComponent = mono ? 16 : 8;
        s._bytesPerRow = int(image.getWidth()) * s._planes * (s._bitsPerPixelComponent / 8);
    }

    static void fields(iiDcmSlice &s, const DicomImage &image)
    {
        if (s._planes == 1) {
            // Mode 0 gives the range present in the pixel data, and mode 1 the range the pixel
            // representation allows.
            image.getMinMaxValues(s._monochromeMinValue, s._monochromeMaxValue, 0);
            image.getMinMaxValues(s._monochromeMinPossibleValue, s._monochromeMaxPossibleValue, 1);
        } else {
            s._monochromeMinValue = 0;
            s._monochromeMaxValue = 255;
            s._monochromeMinPossibleValue = 0;
            s._monochromeMaxPossibleValue = 255;
        }
        s._width = int(image.getWidth());
        s._height = int(image.getHeight());
        double center = 0, width = 0;
        // getWindow() is not const, hence the cast. It reads whichever window is set, including
        // one from setMinMaxWindow() or setWindow(). A width of 0 marks "no window" for
        // sliceAsRawScaledData().
        if (s._planes == 1 && const_cast<DicomImage &>(image).getWindow(center, width)) {
            s._wCenter = center;
            s._wWidth = width;
        } else {
            s._wCenter = 0;
            s._wWidth = 0;
        }
    }

    // The library's output of frame 0 in a new buffer; none on failure.
    static std::unique_ptr<uchar[]> output(iiDcmSlice &s, DicomImage &image, bool alerts)
    {
        // 512 rows of 1024 bytes give 524,288 bytes.
        const qsizetype size = qsizetype(s._height) * s._bytesPerRow;
        std::unique_ptr<uchar[]> buffer(new (std::nothrow) uchar[size_t(size)]);
        if (!buffer)
            return nullptr;
        // Checked before rendering, so getOutputData() writes exactly the buffer's length.
        if (qsizetype(image.getOutputDataSize(s._bitsPerPixelComponent)) != size) {
            LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: Mismatch in buffer sizes"));
            s.fail(QStringLiteral("Mismatch in buffer sizes"), alerts);
            return nullptr;
        }
        // The library renders straight into our buffer: one allocation and no copy.
        if (!image.getOutputData(buffer.get(), (unsigned long)size, s._bitsPerPixelComponent, 0, 0)) {
            LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: Dicom File pixelData is empty"));
            s.fail(QStringLiteral("Dicom File pixelData is empty"), alerts);
            return nullptr;
        }
        // On big-endian hosts the samples are swapped. The buffer is then little-endian on every
        // host, as sliceAsRawScaledData() reads it.
        if (s._bitsPerPixelComponent == 16 && QSysInfo::ByteOrder == QSysInfo::BigEndian) {
            auto *samples = reinterpret_cast<quint16 *>(buffer.get());
            for (qsizetype i = 0; i < size / 2; ++i)
                samples[i] = qToLittleEndian(samples[i]);
        }
        return buffer;
    }

    static void replaceBuffer(iiDcmSlice &s, std::unique_ptr<uchar[]> buffer)
    {
        // The QImage wraps the old buffer and the floats were derived from it, so both are dropped
        // before that buffer is freed.
        s._cgirDicomSlice.reset();
        s._imageDataScaled.reset();
        // A null buffer records size 0.
        s._imageDataSize = buffer ? qsizetype(s._height) * s._bytesPerRow : 0;
        s._imageData = std::move(buffer);
    }
};

// Negative frames are clamped to 0.
iiDcmSlice::iiDcmSlice(const QString &dicomFile, int frame)
    : _dicomFilename(dicomFile)
    , _frame(std::max(0, frame))
    , _dicomDictionary(dicomFile)
{
}

iiDcmSlice::iiDcmSlice()
    : iiDcmSlice(QStringLiteral("unknown.dcm"))
{
    LOG(QStringLiteral("Error: iiDcmSlice: Use initWithDicomFileSlice instead of init to instantiate object"));
}

iiDcmSlice::~iiDcmSlice() = default;

bool iiDcmSlice::getDicomImageData(bool minMax)
{
    return render(minMax, true);
}

// The header is read first, so later header queries do not trigger a read. Its failure result is
// ignored here.
bool iiDcmSlice::decodeQuietly()
{
    _dicomDictionary.readDicomDictionary();
    return render(true, false);
}

bool iiDcmSlice::render(bool minMax, bool alerts)
{
    // Once a buffer exists, the minMax argument no longer matters. The first render's choice stays
    // until setWindow().
    if (_imageData)
        return true;
    // Cleared so that a reason from an earlier failure does not outlive this attempt.
    _failureReason.clear();
    OpenedFrame opened = openImage(_dicomFilename, _frame);
    if (!opened.image) {
        // The refusal is empty only when openImage() could not allocate the image.
        if (!opened.refusal.isEmpty()) {
            LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: Cannot load DICOM image %1 (%2)"), _dicomFilename, opened.refusal);
            return fail(opened.refusal, alerts);
        }
        LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: DicomImage returned NULL for %1"), _dicomFilename);
        return fail(QStringLiteral("NULL DICOM file"), alerts);
    }
    DicomImage &image = *opened.image;
    if (image.getStatus() != EIS_Normal) {
        LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: Cannot load DICOM image %1 (%2)"), _dicomFilename,
            QString::fromLatin1(DicomImage::getString(image.getStatus())));
        return fail(QStringLiteral("Invalid DICOM file"), alerts);
    }
    // The library shows its last frame for one past the end; a slice of a frame the file
    // does not have is an error instead.
    if (static_cast<unsigned long>(_frame) >= image.getNumberOfFrames()) {
        LOG(QStringLiteral("Error: iiDcmSlice: getDicomImageData: %1 has no frame %2"), _dicomFilename, QString::number(_frame + 1));
        return fail(QStringLiteral("Invalid DICOM file"), alerts);
    }
    std::unique_ptr<uchar[]> buffer;
    const bool completed = dicom::guarded("rendering an image", [&] {
        iiDcmSliceRender::layout(*this, image);
        // The min-max window is set before fields(), so the window read back is that one.
        if (minMax && _planes == 1)
            image.setMinMaxWindow(0);
        iiDcmSliceRender::fields(*this, image);
        buffer = iiDcmSliceRender::output(*this, image, alerts);
    });
    if (!completed)
        return fail(QStringLiteral("Invalid DICOM file"), alerts);
    // output() already recorded a reason, except after a failed allocation, which leaves it empty.
    if (!buffer)
        return false;
    iiDcmSliceRender::replaceBuffer(*this, std::move(buffer));
    return true;
}

bool iiDcmSlice::fail(const QString &reason, bool alerts)
{
    // The reason is kept for callers even when no alert is shown.
    _failureReason = reason;
    if (alerts)
        alertFailure(reason);
    return false;
}

void iiDcmSlice::alertFailure(const QString &reason)
{
    // An empty reason shows no alert.
    if (reason.isEmpty())
        return;
    // The message is the alert's title; no body, one button.
    AlertSink::show(QStringLiteral("Error: Unable to load DICOM file: ") + reason, QString(), QStringLiteral("Ok"));
}

int iiDcmSlice::rendersOnThisThread() { return renders; }

const QImage *iiDcmSlice::makeImage()
{
    // Returns null until a render has succeeded.
    if (!_imageData)
        return nullptr;
    // Wraps the buffer in place (read-only: a writer would detach into a copy).
    auto image = std::make_unique<QImage>(static_cast<const uchar *>(_imageData.get()), _width, _height,
                                          _bytesPerRow, _planes == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale16);
    // A zero width or height makes the image null.
    if (image->isNull()) {
        LOG(QStringLiteral("Error: iiDcmSlice: sliceAsCGImageRef: Couldn't create CGImageRef for image data!"));
        return nullptr;
    }
    // Owned by the slice and reset whenever the buffer is replaced.
    _cgirDicomSlice = std::move(image);
    return _cgirDicomSlice.get();
}

const QImage *iiDcmSlice::sliceAsCGImageRef(bool minMax)
{
    // The render runs first, so a cached QImage is only returned while a buffer exists.
    if (!getDicomImageData(minMax))
        return nullptr;
    if (_cgirDicomSlice)
        return _cgirDicomSlice.get();
    return makeImage();
}

const QPixmap *iiDcmSlice::sliceAsNSImage(bool minMax)
{
    // Cached on the first success and returned from then on.
    if (_nsiDicomSlice)
        return _nsiDicomSlice.get();
    const QImage *image = sliceAsCGImageRef(minMax);
    // A QPixmap needs a QGuiApplication, so other applications get null.
    if (!image || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    _nsiDicomSlice = std::make_unique<QPixmap>(QPixmap::fromImage(*image));
    return _nsiDicomSlice.get();
}

QByteArrayView iiDcmSlice::sliceAsRawData(bool minMax)
{
    if (!getDicomImageData(minMax))
        return QByteArrayView();
    // The view spans the buffer and is valid only until the buffer is replaced.
    return QByteArrayView(reinterpret_cast<const char *>(_imageData.get()), _imageDataSize);
}

QByteArrayView iiDcmSlice::sliceAsRawScaledData()
{
    // Computed before the cache check because the cached view's length uses it.
    const qsizetype bytes = qsizetype(_width) * _height * qsizetype(sizeof(float));
    if (_imageDataScaled)
        return QByteArrayView(reinterpret_cast<const char *>(_imageDataScaled.get()), bytes);
    // Scaled values exist only for one 16-bit plane. Rendering without a min-max window happens
    // only when no buffer exists yet.
    if (!getDicomImageData(false) || _planes != 1)
        return QByteArrayView();
    const qsizetype count = qsizetype(_width) * _height;
    std::unique_ptr<float[]> scaled(new (std::nothrow) float[size_t(count)]);
    if (!scaled)
        return QByteArrayView();
    const uchar *samples = _imageData.get();
    // A render without a window spans the possible range; a windowed one (min-max or a VOI
    // window) spans the window's linear range, [c - 0.5 - (w - 1) / 2, that + w - 1].
    double low = _monochromeMinPossibleValue, span = _monochromeMaxPossibleValue - _monochromeMinPossibleValue;
    // With c = 40 and w = 400, low = 40 - 0.5 - 199.5 = -160 and span = 399, so samples 0 and
    // 65535 become -160 and 239. Without a window, a possible range of -1024 to 3071 gives span
    // 4095.
    if (_wWidth > 0) {
        low = _wCenter - 0.5 - (_wWidth - 1) / 2;
        span = _wWidth - 1;
    }
    const float minPossible = float(low);
    const float step = float(span / 65535.0);
    for (qsizetype i = 0; i < count; ++i)
        scaled[size_t(i)] = minPossible + step * float(qFromLittleEndian<quint16>(samples + 2 * i));
    _imageDataScaled = std::move(scaled);
    return QByteArrayView(reinterpret_cast<const char *>(_imageDataScaled.get()), count * qsizetype(sizeof(float)));
}

const QImage *iiDcmSlice::setWindow(double width, double center)
{
    // The file is opened again on each call.
    OpenedFrame opened = openImage(_dicomFilename, _frame);
    if (!opened.image)
        LOG(QStringLiteral("Error: iiDcmSlice: setWindow: DicomImage returned NULL for %1"), _dicomFilename);
    // If opening fails, the current buffer is kept: the existing image is returned, or a new wrap
    // of the buffer, which is null when there is none.
    if (!opened.image || opened.image->getStatus() != EIS_Normal)
        return _cgirDicomSlice ? _cgirDicomSlice.get() : makeImage();
    DicomImage &image = *opened.image;
    std::unique_ptr<uchar[]> buffer;
    const bool completed = dicom::guarded("windowing an image", [&] {
        iiDcmSliceRender::layout(*this, image);
        if (_planes == 1) {
            // setWindow() replaces the min-max window set just before it. Its result is only
            // logged.
            image.setMinMaxWindow(0);
            const int result = image.setWindow(center, width);
            LOG(QStringLiteral("setWindow result: %1"), result);
        }
        iiDcmSliceRender::fields(*this, image);
        // Windowing never shows alerts.
        buffer = iiDcmSliceRender::output(*this, image, false);
    });
    // A failed render replaces the buffer with null, so the old image is dropped and null is
    // returned.
    iiDcmSliceRender::replaceBuffer(*this, completed ? std::move(buffer) : nullptr);
    if (!_imageData)
        return nullptr;
    return makeImage();
}

// 512 x 256 into 100 x 100 gives 100 x 50, and 256 x 512 into 200 x 100 gives 50 x 100. Each side
// is at least 1, so 1000 x 1 into 100 x 100 gives 100 x 1. A non-positive image size or an empty
// box gives an empty size.
QSize iiDcmSlice::fitInto(QSize image, QSize box)
{
    const double w = image.width(), h = image.height();
    if (w <= 0 || h <= 0 || box.isEmpty())
        return QSize();
    double nw, nh;
    if (w > h) {
        nw = box.width();
        nh = h * box.width() / w;
        if (nh > box.height()) {
            nh = box.height();
            nw = w * box.height() / h;
        }
    } else {
        nh = box.height();
        nw = w * box.height() / h;
        if (nw > box.width()) {
            nw = box.width();
            nh = h * box.width() / w;
        }
    }
    return QSize(qMax(1, qRound(nw)), qMax(1, qRound(nh)));
}

namespace {

// Which source samples an output sample of a box (area) filter covers, and how much: output i
// spans [i * scale, (i + 1) * scale) of the source.
struct Span {
    int first;
    std::vector<float> weights;
};

// For 5 samples to 2, the scale is 2.5. Output 0 takes samples 0, 1 and 2 with weights 1, 1 and
// 0.5. Output 1 starts at 2 with weights 0.5, 1 and 1. The weights of each output sum to the
// scale.
std::vector<Span> spans(int from, int to)
{
    const double scale = double(from) / to;
    std::vector<Span> out(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        const double begin = i * scale, end = (i + 1) * scale;
        Span &span = out[size_t(i)];
        span.first = int(begin);
        // j < from keeps a rounded end from reaching past the last source sample.
        for (int j = span.first; j < from && j < end; ++j)
            span.weights.push_back(float(std::min<double>(j + 1, end) - std::max<double>(j, begin)));
    }
    return out;
}

// Shrinks a 16-bit grey or 8-bit RGB image into an 8-bit one of `size` by area averaging: every
// source pixel counts by the share of it an output pixel covers. One pass over the source; the
// 16-bit samples are brought to 8 bits only after averaging, so no detail is rounded away first.
QImage shrink(const QImage &source, QSize size)
{
    const bool grey = source.format() == QImage::Format_Grayscale16;
    const int channels = grey ? 1 : 3;
    const int width = size.width(), height = size.height();
    const std::vector<Span> columns = spans(source.width(), width);
    const std::vector<Span> rows = spans(source.height(), height);
    // Each axis's weights sum to its scale, so multiplying by the size ratio averages. Shrinking
    // 512 to 128 both ways gives 1/16. Grey is also divided by 257, so 65535 maps to 255.
    const float norm = float(width) * float(height) / (float(source.width()) * float(source.height()))
        / (grey ? 257.0f : 1.0f);

    QImage out(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    std::vector<float> line(size_t(width) * channels), sum(size_t(width) * channels);
    // For each output row, each covered source row is first filtered across into line, then added
    // by its row weight.
    for (int oy = 0; oy < height; ++oy) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const Span &rowSpan = rows[size_t(oy)];
        for (size_t r = 0; r < rowSpan.weights.size(); ++r) {
            const uchar *src = source.constScanLine(rowSpan.first + int(r));
            for (int ox = 0; ox < width; ++ox) {
                const Span &col = columns[size_t(ox)];
                for (int c = 0; c < channels; ++c) {
                    float acc = 0;
                    for (size_t k = 0; k < col.weights.size(); ++k) {
                        const int x = col.first + int(k);
                        const float v = grey ? float(reinterpret_cast<const quint16 *>(src)[x]) : float(src[x * 3 + c]);
                        acc += col.weights[k] * v;
                    }
                    line[size_t(ox) * channels + size_t(c)] = acc;
                }
            }
            const float w = rowSpan.weights[r];
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += w * line[i];
        }
        uchar *dst = out.scanLine(oy);
        for (size_t i = 0; i < sum.size(); ++i)
            dst[i] = uchar(std::clamp(int(sum[i] * norm + 0.5f), 0, 255));
    }
    return out;
}

}

QImage iiDcmSlice::thumbnail(QSize box)
{
    const QImage *image = sliceAsCGImageRef(true);
    if (!image)
        return QImage();
    const QSize size = fitInto(image->size(), box);
    if (size.isEmpty())
        return QImage();
    // The area filter is used only when neither side grows; otherwise Qt scales.
    if (size.width() <= image->width() && size.height() <= image->height())
        return shrink(*image, size);
    // Small images grow: convertToFormat/copy detach from the slice's buffer before scaling.
    const QImage eightBit = _planes == 1 ? image->convertToFormat(QImage::Format_Grayscale8) : image->copy();
    return eightBit.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

float iiDcmSlice::sliceLocation()
{
    const std::optional<QString> value = _dicomDictionary.metaDataSetValueByKey(QStringLiteral("SliceLocation"));
    // A missing SliceLocation gives -1.
    return value ? float(leadingNumber(*value)) : -1.0f;
}

int iiDcmSlice::numberOfFrames()
{
    const std::optional<QString> value = _dicomDictionary.metaDataSetValueByKey(QStringLiteral("NumberOfFrames"));
    // A missing value, "0" or a negative count all give 1.
    return value ? std::max(1, leadingInteger(*value)) : 1;
}

int iiDcmSlice::sliceInstanceNumber()
{
    const std::optional<QString> value = _dicomDictionary.metaDataSetValueByKey(QStringLiteral("InstanceNumber"));
    // A missing InstanceNumber gives -1.
    return value ? leadingInteger(*value) : -1;
}

bool iiDcmSlice::isHounsfield()
{
    // Only the presence of both values is tested, not what they hold.
    return _dicomDictionary.metaDataSetValueByKey(QStringLiteral("RescaleSlope")).has_value()
        && _dicomDictionary.metaDataSetValueByKey(QStringLiteral("RescaleIntercept")).has_value();
}

float iiDcmSlice::voxelVolume()
{
    const std::optional<QString> spacing = _dicomDictionary.metaDataSetValueByKey(QStringLiteral("PixelSpacing"));
    const std::optional<QString> between = _dicomDictionary.metaDataSetValueByKey(QStringLiteral("SpacingBetweenSlices"));
    if (!spacing || !between)
        return -1.0f;
    // Exactly two parts are required. "0.7\0.7" with SpacingBetweenSlices "2.5" gives 0.7 x 0.7 x
    // 2.5 = 1.225.
    const QStringList parts = spacing->split(QLatin1Char('\\'));
    if (parts.size() != 2)
        return -1.0f;
    return float(leadingNumber(parts[0])) * float(leadingNumber(parts[1])) * float(leadingNumber(*between));
}

}
