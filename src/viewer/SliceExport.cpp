/*
 * Turns the slice on the canvas into a picture that can be saved or copied. shownPicture takes the
 * view's current image, and when measurements are given it draws them over an RGB32 copy. savePng
 * encodes the picture in memory first, picks an unused file name, and writes through
 * FileProtection::writeAtomically. copy hands the picture to the system clipboard.
 */
#include "viewer/SliceExport.h"

#include "platform/FileProtection.h"
#include "viewer/MeasurementLayer.h"
#include "viewer/VantiroScrollView.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>

namespace lumora::sliceexport {

QImage shownPicture(const VantiroScrollView &canvas, const MeasurementLayer *measurements)
{
    const TapDetectingImageView *view = canvas.imageView();
    if (!view || view->image().isNull())
        return {};
    if (!measurements)
        return view->image().copy();
    // The converted image is separate from the view's image, and it can take coloured measurement
    // strokes whatever the slice's own format.
    QImage out = view->image().convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    // Lines and letters as large against the picture as on a 600-point canvas.
    const double unit = std::max(1.0, std::max(out.width(), out.height()) / 600.0);
    measurements->paintMeasurements(
        painter, measure::imageToPicture(canvas.image().size(), canvas.degrees(), canvas.isFlipped()), unit, false);
    return out;
}

QString savePng(const QImage &picture, const QString &folder, const QString &baseName, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    if (picture.isNull())
        return fail(QStringLiteral("There is no picture to export."));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(QStringLiteral("The folder does not exist."));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding happens before any path is chosen, so a picture that cannot be encoded leaves no
    // file behind.
    if (!picture.save(&buffer, "PNG"))
        return fail(QStringLiteral("The picture could not be encoded."));
    const QDir dir(folder);
    QString path = dir.filePath(baseName + QStringLiteral(".png"));
    // Tries "scan.png", then "scan 2.png", "scan 3.png" and so on, stopping at the first name that
    // does not exist.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1 %2.png").arg(baseName).arg(n));
    if (!FileProtection::writeAtomically(path, bytes))
        return fail(QStringLiteral("The file could not be written."));
    return path;
}

void copy(const QImage &picture)
{
    // Does nothing when the application provides no clipboard.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(picture);
}

}
