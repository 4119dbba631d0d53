/*
 * Renders a DICOM file into a thumbnail that fits a box, through iiDcmSlice, then encodes it as
 * PNG in memory and stores the PNG through FileProtection; write() chains make() and png().
 */
#include "dicom/ThumbnailMaker.h"

#include "dicom/iiDcmSlice.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"

#include <QBuffer>
#include <atomic>

namespace lumora {

namespace {
std::atomic<quint64> thumbnailRenders{0};
}

QImage ThumbnailMaker::make(const QString &dicomPath, QSize box, QString *failure)
{
    // Counted before decoding, so a file that fails to render still adds one.
    thumbnailRenders.fetch_add(1, std::memory_order_relaxed);
    iiDcmSlice slice(dicomPath);
    if (failure && !slice.decodeQuietly()) {
        *failure = slice.failureReason();
        return QImage();
    }
    return slice.thumbnail(box);
}

QByteArray ThumbnailMaker::png(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QImage ThumbnailMaker::write(const QString &dicomPath, const QString &pngPath, QSize box, QString *failure)
{
    const QImage image = make(dicomPath, box, failure);
    // With a failure reason, nothing is written and the null image is returned; without one, a
    // null image reaches png(), gives empty bytes and is logged as a save error.
    if (image.isNull() && failure && !failure->isEmpty())
        return image;
    const QByteArray bytes = png(image);
    if (bytes.isEmpty() || !FileProtection::replaceUnsynced(pngPath, bytes)) {
        LOG(QStringLiteral("save thumbnail ERROR: %1"), pngPath);
        return QImage();
    }
    return image;
}

quint64 ThumbnailMaker::renderCount() { return thumbnailRenders.load(std::memory_order_relaxed); }

}
