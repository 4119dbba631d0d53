#pragma once
#include <QImage>
#include <QString>

namespace lumora {

class MeasurementLayer;
class VantiroScrollView;

// The slice on the canvas as a picture to keep or share.
namespace sliceexport {

// The picture as displayed (turned, mirrored, negative) at the slice's own pixel size, with
// the slice's measurements drawn over it when `measurements` is given. Null without a
// picture on the canvas.
QImage shownPicture(const VantiroScrollView &canvas, const MeasurementLayer *measurements);

// Writes `picture` as "<folder>/<baseName>.png", or "<baseName> 2.png", ... when the name is
// taken: never over an earlier file. Atomic and owner-only. The written path, or empty
// with *error set.
QString savePng(const QImage &picture, const QString &folder, const QString &baseName, QString *error = nullptr);

// Puts the picture on the clipboard.
void copy(const QImage &picture);

}

}
