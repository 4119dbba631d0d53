/*
 * Turns measurements drawn in a slice's own pixel coordinates into numbers and canvas text, and
 * tells how near a screen point lies to one. PixelSpacing::fromHeader picks millimetres per pixel
 * from header text. length, angle and ellipseArea scale pixel offsets by that spacing, and
 * ellipseStatistics walks the pixels of a ModalityValues grid. describe ties these together into
 * the lines the canvas shows. imageToPicture and distanceTo map image points into the turned,
 * mirrored and zoomed picture. Everything is free functions over plain structs, with no shared
 * state and no required call order.
 */
#include "viewer/Measurement.h"

#include "dicom/ModalityValues.h"

#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// "0.5\0.7" -> row 0.5, column 0.7; none unless both are positive numbers.
std::optional<std::pair<double, double>> spacingPair(const QString &text)
{
    // The backslash separates row from column, so "0.5" alone or "0.5\0.5\0.5" gives no spacing.
    const QStringList parts = text.split(QLatin1Char('\\'));
    if (parts.size() != 2)
        return std::nullopt;
    bool rowOk = false, columnOk = false;
    const double row = parts[0].trimmed().toDouble(&rowOk);
    const double column = parts[1].trimmed().toDouble(&columnOk);
    // Written as !(row > 0) so that NaN, zero and negative values are all rejected, since any
    // comparison with NaN is false; infinite values are dropped as well.
    if (!rowOk || !columnOk || !(row > 0) || !(column > 0) || !std::isfinite(row) || !std::isfinite(column))
        return std::nullopt;
    return std::make_pair(row, column);
}

// One decimal, without a "-0.0".
QString decimal(double v)
{
    // Values between -0.05 and 0.05 would print as "0.0" or "-0.0"; forcing them to 0 means -0.03
    // reads "0.0".
    if (std::abs(v) < 0.05)
        v = 0;
    return QString::number(v, 'f', 1);
}

// Distance from p to the nearest point of segment ab: the projection parameter t is clamped to [0,
// 1] and a zero-length segment uses a. For a=(0,0), b=(10,0), p=(15,3), t=1.5 is clamped to 1,
// giving hypot(5, 3) ≈ 5.83.
double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    return QLineF(p, a + ab * t).length();
}

}

PixelSpacing PixelSpacing::fromHeader(const QVariantMap &header)
{
    // The order is the precedence: Pixel Spacing wins whenever it parses, and Imager Pixel Spacing
    // is only a fallback.
    const std::pair<const char *, Source> sources[] = {
        {"PixelSpacing", Source::PixelSpacing},
        {"ImagerPixelSpacing", Source::ImagerPixelSpacing},
    };
    for (const auto &[key, source] : sources)
        if (const auto pair = spacingPair(header.value(QLatin1String(key)).toString()))
            return PixelSpacing{pair->first, pair->second, source};
    // Neither key parsed: the default of 1 x 1 with Source::None, so lengths come out in pixels.
    return {};
}

QString PixelSpacing::note() const
{
    switch (source) {
    case Source::PixelSpacing: return {};
    case Source::ImagerPixelSpacing: return QStringLiteral("Millimetres from Imager Pixel Spacing (at the detector)");
    case Source::None: return QStringLiteral("No pixel spacing: lengths in pixels");
    }
    return {};
}

QString Measurement::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Length: return QStringLiteral("length");
    case Kind::Angle: return QStringLiteral("angle");
    case Kind::Ellipse: return QStringLiteral("ellipse");
    }
    return {};
}

std::optional<Measurement::Kind> Measurement::kindOfName(const QString &name)
{
    // Reverse lookup through kindName keeps the names in one place; an unknown name gives nullopt,
    // which callers use to reject stored rows.
    for (Kind k : {Kind::Length, Kind::Angle, Kind::Ellipse})
        if (kindName(k) == name)
            return k;
    return std::nullopt;
}

namespace measure {

double length(QPointF a, QPointF b, const PixelSpacing &spacing)
{
    // x runs along a row from column to column, so it takes the column spacing, and y takes the
    // row spacing. With 0.5 mm both ways, (0,0) to (30,40) is 15 by 20 mm, or 25 mm.
    const double dx = (b.x() - a.x()) * spacing.column;
    const double dy = (b.y() - a.y()) * spacing.row;
    return std::hypot(dx, dy);
}

double angle(QPointF a, QPointF vertex, QPointF b, const PixelSpacing &spacing)
{
    const double ax = (a.x() - vertex.x()) * spacing.column, ay = (a.y() - vertex.y()) * spacing.row;
    const double bx = (b.x() - vertex.x()) * spacing.column, by = (b.y() - vertex.y()) * spacing.row;
    // An arm of zero length has no direction, so the angle is defined as 0 rather than whatever
    // atan2(0, 0) returns.
    if ((ax == 0 && ay == 0) || (bx == 0 && by == 0))
        return 0;
    // atan2 of cross and dot stays exact near 0 and 180 degrees, where acos does not.
    return std::abs(std::atan2(ax * by - ay * bx, ax * bx + ay * by)) * 180.0 / M_PI;
}

double ellipseArea(const QRectF &box, const PixelSpacing &spacing)
{
    const QRectF b = box.normalized();
    // π times the two semi-axes in millimetres. A 20 x 10 px box at 0.5 mm has semi-axes of 5 and
    // 2.5 mm, giving about 39.3 mm².
    return M_PI * (b.width() / 2 * spacing.column) * (b.height() / 2 * spacing.row);
}

RegionStatistics ellipseStatistics(const ModalityValues &values, const QRectF &box)
{
    RegionStatistics s;
    const QRectF b = box.normalized();
    const double rx = b.width() / 2, ry = b.height() / 2;
    if (rx <= 0 || ry <= 0 || values.size.isEmpty())
        return s;
    const QPointF c = b.center();
    // The scan covers whole pixels touching the box, clipped to the image. A box from x=2.3 to 7.6
    // scans x=2 to 7, because the upper bound of 8 is exclusive.
    const int x0 = std::max(0, int(std::floor(b.left()))), x1 = std::min(values.size.width(), int(std::ceil(b.right())));
    const int y0 = std::max(0, int(std::floor(b.top()))), y1 = std::min(values.size.height(), int(std::ceil(b.bottom())));
    // Welford's running mean and variance: no cancellation over large regions.
    double mean = 0, m2 = 0;
    for (int y = y0; y < y1; ++y) {
        // Pixel centres sit at +0.5. A centre is inside when its offsets, divided by the
        // semi-axes, satisfy nx² + ny² ≤ 1, so centres on the boundary count.
        const double ny = (y + 0.5 - c.y()) / ry;
        for (int x = x0; x < x1; ++x) {
            const double nx = (x + 0.5 - c.x()) / rx;
            if (nx * nx + ny * ny > 1.0)
                continue;
            const double v = values.at(x, y);
            // The first pixel seeds min and max so that they never stay at the initial 0.
            if (s.count == 0)
                s.min = s.max = v;
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
            ++s.count;
            // delta is taken against the old mean and multiplied by the offset from the new one.
            // For the values 2 and 4 this gives a mean of 3 and an m2 of 2.
            const double delta = v - mean;
            mean += delta / double(s.count);
            m2 += delta * (v - mean);
        }
    }
    // When no pixel centre falls inside the ellipse, count is 0 and every statistic stays 0.
    if (s.count > 0) {
        s.mean = mean;
        // Population SD is m2/count; 2 / 2 gives 1 for the values above. The max with 0 absorbs a
        // tiny negative from rounding.
        s.sd = std::sqrt(std::max(0.0, m2 / double(s.count)));
    }
    return s;
}

ModalityValues luminance(const QImage &picture)
{
    ModalityValues out;
    // RGB888 gives three bytes per pixel in R, G, B order whatever the source format, so the
    // indexing below holds for any input.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    out.size = rgb.size();
    // The size is computed in size_t so that width times height cannot overflow int.
    out.values.resize(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar *line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            out.values[size_t(y) * size_t(rgb.width()) + size_t(x)] =
                0.299 * line[3 * x] + 0.587 * line[3 * x + 1] + 0.114 * line[3 * x + 2];
    }
    out.unit = QStringLiteral("luminance");
    return out;
}

QString lengthText(double value, const PixelSpacing &spacing)
{
    // The unit follows whether a spacing is known, not the value, so a known spacing always reads
    // in mm.
    return decimal(value) + (spacing.known() ? QStringLiteral(" mm") : QStringLiteral(" px"));
}

QString angleText(double degrees) { return decimal(degrees) + QChar(0x00B0); }

QStringList ellipseText(const RegionStatistics &stats, const QString &unit, double area, const PixelSpacing &spacing)
{
    // The unit gets a leading space only when there is one, so an empty unit leaves no trailing
    // blank.
    const QString u = unit.isEmpty() ? QString() : QLatin1Char(' ') + unit;
    const QString areaUnit = spacing.known() ? QStringLiteral(" mm²") : QStringLiteral(" px²");
    QStringList lines;
    // The statistics lines appear only when some pixel was counted; the area line is always
    // present and always last.
    if (stats.count > 0) {
        lines << QStringLiteral("Mean %1 SD %2%3").arg(decimal(stats.mean), decimal(stats.sd), u)
              << QStringLiteral("Min %1 Max %2%3").arg(decimal(stats.min), decimal(stats.max), u);
    }
    lines << QStringLiteral("Area %1%2").arg(decimal(area), areaUnit);
    return lines;
}

QStringList describe(const Measurement &m, const PixelSpacing &spacing, const ModalityValues *values)
{
    // An incomplete measurement reads as nothing, which also makes the p[0]..p[2] indexing below
    // stay within range.
    if (!m.complete())
        return {};
    const QList<QPointF> &p = m.points;
    switch (m.kind) {
    case Measurement::Kind::Length: return {lengthText(length(p[0], p[1], spacing), spacing)};
    case Measurement::Kind::Angle: return {angleText(angle(p[0], p[1], p[2], spacing))};
    case Measurement::Kind::Ellipse: {
        // Two opposite corners in any order can give a negative width; ellipseArea and
        // ellipseStatistics normalise the box themselves.
        const QRectF box(p[0], p[1]);
        const RegionStatistics stats = values ? ellipseStatistics(*values, box) : RegionStatistics{};
        return ellipseText(stats, values ? values->unit : QString(), ellipseArea(box, spacing), spacing);
    }
    }
    return {};
}

QTransform imageToPicture(QSize size, double degrees, bool flipped)
{
    // Mirroring reverses the sense of the turn, and fmod keeps the sign, so negative turns are
    // shifted into [0, 360). A flipped 90 becomes -90, which becomes 270.
    double turn = std::fmod(flipped ? -degrees : degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    // The same matrix QImage::transformed() uses: the turn, moved so that the turned
    // picture's bounding box starts at the origin.
    QTransform t = turn == 0.0 ? QTransform() : QImage::trueMatrix(QTransform().rotate(turn), size.width(), size.height());
    // The mirror is x' = width - x, using the width of the turned bounding box. A 100 x 50 image
    // turned 90 degrees is mirrored across 50, which keeps the result inside [0, width].
    if (flipped) {
        const double width = t.mapRect(QRectF(QPointF(0, 0), QSizeF(size))).width();
        t *= QTransform(-1, 0, 0, 1, width, 0);
    }
    return t;
}

double distanceTo(const Measurement &m, QPointF point, const QTransform &imageToScreen)
{
    // Infinity means an unfinished measurement can never be the nearest to a tap.
    if (!m.complete())
        return std::numeric_limits<double>::infinity();
    QList<QPointF> s;
    for (const QPointF &p : m.points)
        s << imageToScreen.map(p);
    switch (m.kind) {
    case Measurement::Kind::Length: return segmentDistance(point, s[0], s[1]);
    // An angle is its two arms from the vertex s[1], and the nearer arm counts.
    case Measurement::Kind::Angle: return std::min(segmentDistance(point, s[1], s[0]), segmentDistance(point, s[1], s[2]));
    case Measurement::Kind::Ellipse: {
        QPainterPath path;
        // The ellipse is built in image coordinates and mapped as a path, so a turn or an uneven
        // scale shapes the outline; toFillPolygon flattens it into segments.
        path.addEllipse(QRectF(m.points[0], m.points[1]).normalized());
        const QPolygonF outline = imageToScreen.map(path).toFillPolygon();
        // A point anywhere inside the outline counts as distance 0, so tapping within an ellipse
        // selects it.
        if (outline.containsPoint(point, Qt::OddEvenFill))
            return 0;
        double best = std::numeric_limits<double>::infinity();
        for (qsizetype i = 0; i + 1 < outline.size(); ++i)
            best = std::min(best, segmentDistance(point, outline[i], outline[i + 1]));
        return best;
    }
    }
    return std::numeric_limits<double>::infinity();
}

}

}
