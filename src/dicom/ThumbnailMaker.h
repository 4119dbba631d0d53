#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace lumora {

// The thumbnails of DICOM images for the whole application (grid, sample data, record
// server, dicomtool): the image rendered with the min-max window, turned into 8 bits and
// scaled to fit a box keeping its aspect ratio (512 x 512 -> 180 x 180, 640 x 480 ->
// 192 x 144, 256 x 1024 -> 45 x 180 in the grid's 192 x 180).
//
// Thread-safe: every call renders its own slice, so a worker pool may run many at once.
// A file that cannot be rendered raises the DICOM layer's alert (delivered on the
// application's thread) and gives a null image.
class ThumbnailMaker {
public:
    static QSize gridBox() { return QSize(192, 180); }

    // With `failure`, no alert is raised: the reason a file could not be rendered goes there
    // (iiDcmSlice::failureReason()), for a caller that alerts once for many images.
    static QImage make(const QString &dicomPath, QSize box = gridBox(), QString *failure = nullptr);
    // PNG bytes of an image; empty for a null image.
    static QByteArray png(const QImage &image);
    // make() and store the PNG at `pngPath` (atomically, owner-only, not synced: a thumbnail
    // lost in a crash is made again). The image made, null
    // when the file could not be rendered or written ("save thumbnail ERROR: %@" logged).
    static QImage write(const QString &dicomPath, const QString &pngPath, QSize box = gridBox(), QString *failure = nullptr);

    // Images rendered by make() in this process: the grid checks that a stored thumbnail is
    // read back and not made again.
    static quint64 renderCount();
};

}
