/*
 * Implements a volume's patient-space geometry and the checks that decide whether a series stacks
 * into one grid. The Volume constructor takes over the per-slice buffers and scans them in
 * parallel for the value range. toPatient and toIndex map between voxel indices and millimetres
 * through the normalised axes and the spacing; snapped and centre build on both. stackOrder works
 * on header geometry alone: it gives either a refusal sentence or the slice order and the step
 * that becomes a volume's third spacing.
 */
#include "dicom/Volume.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <limits>

namespace lumora {

Vec3 rotated(const Vec3 &v, const Vec3 &axis, double radians)
{
    // Rodrigues' formula.
    const double c = std::cos(radians), s = std::sin(radians);
    // Example: v = (1, 0, 0) turned by π/2 about (0, 0, 1) gives about (0, 1, 0); an axis that is
    // not unit length scales and skews the result.
    return v * c + axis.cross(v) * s + axis * (axis.dot(v) * (1 - c));
}

QString orientationLabel(const Vec3 &d)
{
    struct Part {
        double size;
        QChar letter;
    };
    // The sign picks the letter by LPS (+x left, +y posterior, +z head); a zero component gets R,
    // A or F but never passes the threshold below.
    Part parts[3] = {{std::abs(d.x), d.x > 0 ? QChar('L') : QChar('R')},
                     {std::abs(d.y), d.y > 0 ? QChar('P') : QChar('A')},
                     {std::abs(d.z), d.z > 0 ? QChar('H') : QChar('F')}};
    std::sort(std::begin(parts), std::end(parts), [](const Part &a, const Part &b) { return a.size > b.size; });
    QString label;
    const double total = d.length();
    // Example: (0.8, -0.5, 0.1) has length about 0.95, so the shares 0.84 L, 0.53 A and 0.11 H
    // give "LA"; a zero vector gives the empty label.
    for (const Part &p : parts)
        // A component under a fifth of the direction is noise for a reader of the picture.
        if (total > 0 && p.size / total > 0.2)
            label += p.letter;
    return label;
}

Volume::Volume(int width, int height, std::vector<std::vector<int16_t>> slices, Vec3 origin, Vec3 rowDirection,
               Vec3 columnDirection, Vec3 normal, Vec3 spacing)
    : m_width(width), m_height(height), m_slices(std::move(slices)), m_origin(origin),
      m_axes{rowDirection.normalized(), columnDirection.normalized(), normal.normalized()}, m_spacing(spacing)
{
    // Slice by slice on the pool: a 400-slice volume is 100 million voxels.
    struct Range {
        // Starting inverted (lo at the largest int16, hi at the smallest) lets any sample narrow
        // the range.
        int16_t lo = std::numeric_limits<int16_t>::max(), hi = std::numeric_limits<int16_t>::min();
    };
    std::vector<Range> ranges(m_slices.size());
    std::vector<int> order(m_slices.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = int(k);
    // Each task scans one slice and writes only its own entry of ranges, so the tasks share
    // nothing writable.
    QtConcurrent::blockingMap(order, [&](int k) {
        Range r;
        for (int16_t v : m_slices[size_t(k)])
            r.lo = std::min(r.lo, v), r.hi = std::max(r.hi, v);
        ranges[size_t(k)] = r;
    });
    Range all;
    for (const Range &r : ranges)
        all.lo = std::min(all.lo, r.lo), all.hi = std::max(all.hi, r.hi);
    // With no samples at all, lo stays 32767 and hi stays -32768, so both the minimum and the
    // maximum become -32768.
    m_min = std::min(all.lo, all.hi);
    m_max = all.hi;
}

Vec3 Volume::toPatient(const Vec3 &index) const
{
    return m_origin + m_axes[0] * (index.x * m_spacing.x) + m_axes[1] * (index.y * m_spacing.y)
           + m_axes[2] * (index.z * m_spacing.z);
}

Vec3 Volume::toIndex(const Vec3 &patient) const
{
    // The axes are orthonormal (the build refuses sheared stacks), so the inverse is the
    // transpose.
    const Vec3 d = patient - m_origin;
    return {d.dot(m_axes[0]) / m_spacing.x, d.dot(m_axes[1]) / m_spacing.y, d.dot(m_axes[2]) / m_spacing.z};
}

Vec3 Volume::snapped(const Vec3 &patient) const
{
    const Vec3 i = toIndex(patient);
    // Rounds to the nearest voxel, then clamps into 0..n-1, so a point outside the grid lands on a
    // border voxel.
    auto clampRound = [](double v, int n) { return std::clamp(std::round(v), 0.0, double(n - 1)); };
    return toPatient({clampRound(i.x, m_width), clampRound(i.y, m_height), clampRound(i.z, depth())});
}

Vec3 Volume::centre() const
{
    // Example: a 512 x 512 x 100 grid gives index (255.5, 255.5, 49.5); with an even count the
    // true middle lies between voxels, and snapped() moves it to a neighbouring voxel centre.
    return snapped(toPatient({(m_width - 1) / 2.0, (m_height - 1) / 2.0, (depth() - 1) / 2.0}));
}

namespace volume {

std::vector<int> stackOrder(const std::vector<SliceGeometry> &slices, double *step, QString *refusal)
{
    // refusal must point somewhere for any refusal; step is written only on success.
    auto refuse = [&](const QString &why) {
        *refusal = why;
        return std::vector<int>();
    };
    if (slices.size() < 2)
        return refuse(QStringLiteral("The series has a single slice: there is nothing to reformat."));
    const SliceGeometry &first = slices.front();
    for (const SliceGeometry &s : slices) {
        if (!s.monochrome)
            return refuse(QStringLiteral("Colour images cannot be reformatted."));
        if (s.frames > 1)
            return refuse(QStringLiteral("Multi-frame images cannot be reformatted."));
        if (!s.hasPosition || !s.hasOrientation || s.pixelSpacing[0] <= 0 || s.pixelSpacing[1] <= 0)
            return refuse(QStringLiteral("The slices do not say where they lie (position, orientation or pixel spacing missing)."));
        if (s.columns != first.columns || s.rows != first.rows)
            return refuse(QStringLiteral("The slices have different sizes (%1 x %2 and %3 x %4).")
                              .arg(first.columns).arg(first.rows).arg(s.columns).arg(s.rows));
        for (int i = 0; i < 6; ++i)
            if (std::abs(s.orientation[i] - first.orientation[i]) > 1e-3)
                return refuse(QStringLiteral("The slices have different orientations."));
        for (int i = 0; i < 2; ++i)
            if (std::abs(s.pixelSpacing[i] - first.pixelSpacing[i]) > 1e-3)
                return refuse(QStringLiteral("The slices have different pixel spacings."));
    }
    const Vec3 row = Vec3{first.orientation[0], first.orientation[1], first.orientation[2]}.normalized();
    const Vec3 col = Vec3{first.orientation[3], first.orientation[4], first.orientation[5]}.normalized();
    const Vec3 normal = row.cross(col).normalized();
    std::vector<int> order(slices.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Projecting each position onto the normal orders the slices along the stack whatever their
    // file order; the stable sort keeps file order for ties, which the gap check then refuses.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return slices[size_t(a)].position.dot(normal) < slices[size_t(b)].position.dot(normal);
    });
    std::vector<double> gaps;
    for (size_t i = 1; i < order.size(); ++i)
        gaps.push_back((slices[size_t(order[i])].position - slices[size_t(order[i - 1])].position).dot(normal));
    for (double g : gaps)
        if (g < 1e-3)
            return refuse(QStringLiteral("Two slices lie at the same position."));
    std::vector<double> sorted = gaps;
    // The median gap (the upper one for an even count) stands for the series' step. Example: gaps
    // of 2.5, 2.5 and 5.0 give 2.5; 5.0 misses it by 2.5 mm, more than the 0.25 mm a 0.1 tolerance
    // allows, so the series is refused.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    for (double g : gaps)
        if (std::abs(g - usual) > StepTolerance * usual)
            return refuse(QStringLiteral("Slices are missing or unevenly spaced: a step of %1 mm where the series steps %2 mm.")
                              .arg(g, 0, 'f', 2).arg(usual, 0, 'f', 2));
    // A tilted gantry stacks slices along the table, not along their normal: the stack is
    // sheared and a grid of it would be wrong.
    const Vec3 run = slices[size_t(order.back())].position - slices[size_t(order.front())].position;
    const double along = run.dot(normal);
    const double across = (run - normal * along).length();
    // Example: 100 mm along the normal with 1 mm across gives about 0.57°, over the 0.5° limit.
    const double shear = std::atan2(across, along) * 180.0 / M_PI;
    if (shear > TiltToleranceDegrees)
        return refuse(QStringLiteral("The slices are tilted against their stack by %1° (gantry tilt).").arg(shear, 0, 'f', 1));
    // The step from the positions themselves: Slice Thickness may overlap or leave gaps.
    *step = along / double(order.size() - 1);
    // The step is set by now: 101 slices spanning 250 mm along the normal give 2.5 mm; order lists
    // slice indices from lowest to highest along the normal.
    return order;
}

}

}
