#pragma once
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QVariantMap>
#include <optional>

class QImage;

namespace lumora {

struct ModalityValues;


// Millimetres per pixel of a slice and where they come from. Pixel Spacing is the size in
// the patient; Imager Pixel Spacing is measured at the detector, so a projection image's
// lengths carry its geometric magnification, and the canvas says so.
struct PixelSpacing {
    enum class Source { PixelSpacing, ImagerPixelSpacing, None };
    double row = 1;      // between the centres of two rows (vertical)
    double column = 1;   // between the centres of two columns (horizontal)
    Source source = Source::None;

    bool known() const { return source != Source::None; }
    // From a header map (attribute name -> value text, "0.5\0.5" = row\column): Pixel
    // Spacing, else Imager Pixel Spacing, else none (and 1 x 1 pixel).
    static PixelSpacing fromHeader(const QVariantMap &header);
    // The line the canvas shows about the unit; empty for Pixel Spacing.
    QString note() const;
};

// One measurement on one slice, in the slice's own pixel coordinates (x to the right, y
// down, pixel (i, j) covering [i, i + 1) x [j, j + 1)), so that it follows zoom, pan, turn and
// mirror of the canvas by construction.
struct Measurement {
    enum class Kind { Length, Angle, Ellipse };
    qint64 id = 0;         // the store's row; 0 until stored
    Kind kind = Kind::Length;
    int instance = 0;      // instance number in the series, from 1
    int frame = 0;         // frame of a multi-frame file, 0 otherwise
    // Length: its two ends. Angle: one end, the vertex, the other end. Ellipse: two opposite
    // corners of the box it is inscribed in.
    QList<QPointF> points;

    static int pointCount(Kind kind) { return kind == Kind::Angle ? 3 : 2; }
    bool complete() const { return points.size() == pointCount(kind); }
    static QString kindName(Kind kind);
    static std::optional<Kind> kindOfName(const QString &name);
};

// Statistics of the pixels inside an ellipse.
struct RegionStatistics {
    qint64 count = 0;
    double mean = 0;
    double sd = 0;   // population standard deviation
    double min = 0;
    double max = 0;
};

namespace measure {

// Distance between two image points in millimetres, or in pixels without spacing.
double length(QPointF a, QPointF b, const PixelSpacing &spacing);
// The angle at `vertex` between the arms to `a` and `b`, in degrees (0 to 180), measured in
// the patient's geometry (rows and columns may have different spacings); 0 for an empty arm.
double angle(QPointF a, QPointF vertex, QPointF b, const PixelSpacing &spacing);
// Area of the ellipse inscribed in `box`, in square millimetres (or square pixels).
double ellipseArea(const QRectF &box, const PixelSpacing &spacing);
// The pixels whose centre lies inside the ellipse inscribed in `box` (inclusive).
RegionStatistics ellipseStatistics(const ModalityValues &values, const QRectF &box);

// Pixel values of a colour or grey picture as luminance (Rec. 601 weights), for the
// statistics of images that have no modality scale.
ModalityValues luminance(const QImage &picture);

// The canvas texts: "50.0 mm" / "100.0 px", "90.0°", and the ellipse's lines.
QString lengthText(double value, const PixelSpacing &spacing);
QString angleText(double degrees);
QStringList ellipseText(const RegionStatistics &stats, const QString &unit, double area, const PixelSpacing &spacing);
// What a measurement reads on the canvas; `values` may be null (no statistics then).
QStringList describe(const Measurement &m, const PixelSpacing &spacing, const ModalityValues *values);

// Image pixel coordinates -> coordinates in the shown picture that canvas::transformedPicture
// makes of an image of `size` turned by `degrees` and mirrored.
QTransform imageToPicture(QSize size, double degrees, bool flipped);

// Distance from `point` to the measurement as drawn through `imageToScreen`; 0 inside an
// ellipse.
double distanceTo(const Measurement &m, QPointF point, const QTransform &imageToScreen);

}

}
