/*
 * Keeps the geometry of three linked reformat planes through one crosshair point. The constructor
 * pairs each patient axis with a volume axis and derives each view's screen axes. These are kept
 * both as current (m_u, m_v) and as starting (m_u0, m_v0) values, and oblique() compares the two
 * sets. rotate() turns only the other views' axes. range, count, position and setPosition express
 * the point's offset along a view's normal in layer steps, counted from the volume corner that
 * lies lowest along that normal.
 */
#include "viewer/MprFrame.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora {

namespace {

// Unit vectors of the patient x, y and z axes, indexed the same way as the loops over p.
const Vec3 PatientAxis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Screen axes of the standard views in patient space: axial (x right, y down: anterior up),
// coronal (x right, feet down), sagittal (y right: anterior left, feet down).
struct Standard {
    // Index of the patient axis the view looks along; u and v are the screen's rightward and
    // downward directions in patient space.
    int normal;
    Vec3 u, v;
};
const Standard Standards[3] = {{2, {1, 0, 0}, {0, 1, 0}}, {1, {1, 0, 0}, {0, 0, -1}}, {0, {0, 1, 0}, {0, 0, -1}}};

}

MprFrame::MprFrame(std::shared_ptr<const Volume> volume) : m_volume(std::move(volume))
{
    // The volume axis that stands for each patient axis: the pairing with the largest sum
    // of alignments, so an oblique acquisition still gets three distinct planes.
    std::array<int, 3> best{0, 1, 2}, perm{0, 1, 2};
    // The starting value of -1 lets the first permutation win. Later permutations must score
    // strictly higher, so ties keep the earlier one.
    double bestScore = -1;
    // Tries all six permutations; perm[p] is the volume axis used for patient axis p. Example:
    // volume axes along patient z, x and y give {1, 2, 0}, which scores 3.
    do {
        double score = 0;
        for (int p = 0; p < 3; ++p)
            score += std::abs(m_volume->axis(perm[size_t(p)]).dot(PatientAxis[p]));
        if (score > bestScore)
            bestScore = score, best = perm;
    } while (std::next_permutation(perm.begin(), perm.end()));
    // Each Standards direction is a unit patient axis, so its dot product is ±1 and the loop
    // always returns. The paired volume axis is flipped to point the same way as the standard
    // direction.
    auto volumeAxisFor = [&](const Vec3 &patientDirection) {
        for (int p = 0; p < 3; ++p)
            if (std::abs(patientDirection.dot(PatientAxis[p])) > 0.5) {
                const Vec3 a = m_volume->axis(best[size_t(p)]);
                return a.dot(patientDirection) >= 0 ? a : -a;
            }
        return patientDirection;
    };
    for (int view = 0; view < Views; ++view) {
        // Current and starting axes begin equal, so oblique() is false until rotate() is called.
        m_u0[view] = m_u[view] = volumeAxisFor(Standards[view].u);
        m_v0[view] = m_v[view] = volumeAxisFor(Standards[view].v);
    }
    // The crosshair starts at the volume's centre.
    m_point = m_volume->centre();
}

QString MprFrame::name(int view)
{
    static const QString names[Views] = {QStringLiteral("Axial"), QStringLiteral("Coronal"), QStringLiteral("Sagittal")};
    return names[view];
}

void MprFrame::setPoint(const Vec3 &patient)
{
    // Snapping happens only while every plane is straight; oblique planes keep the exact point.
    m_point = oblique() ? patient : m_volume->snapped(patient);
}

ReslicePlane MprFrame::plane(int view, bool half) const
{
    return reslice::planeThrough(*m_volume, m_point, m_u[view], m_v[view], half);
}

void MprFrame::rotate(int view, double radians)
{
    // Clockwise on screen is a turn around the normal pointing into the screen (u x v).
    const Vec3 axis = normal(view);
    // The turned view's own u and v stay fixed, so its picture does not change; only its crosshair
    // lines turn. Renormalising keeps repeated turns from drifting away from unit length.
    for (int other = 0; other < Views; ++other)
        if (other != view) {
            m_u[other] = rotated(m_u[other], axis, radians).normalized();
            m_v[other] = rotated(m_v[other], axis, radians).normalized();
        }
}

bool MprFrame::oblique() const
{
    // A tiny tolerance, so the exact copy made by resetRotation() counts as straight again.
    for (int view = 0; view < Views; ++view)
        if ((m_u[view] - m_u0[view]).length() > 1e-9 || (m_v[view] - m_v0[view]).length() > 1e-9)
            return true;
    return false;
}

void MprFrame::resetRotation()
{
    std::copy(std::begin(m_u0), std::end(m_u0), std::begin(m_u));
    std::copy(std::begin(m_v0), std::end(m_v0), std::begin(m_v));
    // Snaps again because straight planes expect the point on a voxel centre.
    m_point = m_volume->snapped(m_point);
}

// lo is the lowest projection onto the normal of the eight corner voxel centres. Bits 0, 1 and 2
// of c choose the far end in x, y and z.
void MprFrame::range(int view, double *lo, double *step) const
{
    const Vec3 n = normal(view);
    *step = reslice::layerStep(*m_volume, n);
    double low = 1e300;
    for (int c = 0; c < 8; ++c) {
        const Vec3 corner = m_volume->toPatient({c & 1 ? m_volume->width() - 1.0 : 0.0, c & 2 ? m_volume->height() - 1.0 : 0.0,
                                                 c & 4 ? m_volume->depth() - 1.0 : 0.0});
        low = std::min(low, corner.dot(n));
    }
    *lo = low;
}

int MprFrame::count(int view) const
{
    double lo, step, hi = -1e300;
    range(view, &lo, &step);
    const Vec3 n = normal(view);
    for (int c = 0; c < 8; ++c)
        hi = std::max(hi, m_volume->toPatient({c & 1 ? m_volume->width() - 1.0 : 0.0, c & 2 ? m_volume->height() - 1.0 : 0.0,
                                                c & 4 ? m_volume->depth() - 1.0 : 0.0}).dot(n));
    // The epsilon keeps a rounding error from losing a layer. Example: lo = 0, hi = 99.9, step =
    // 0.9 gives 111 + 1 = 112 positions.
    return int(std::floor((hi - lo) / step + 1e-6)) + 1;
}

int MprFrame::position(int view) const
{
    double lo, step;
    range(view, &lo, &step);
    // Rounds the point's distance from lo to whole steps. A point halfway between two layers goes
    // to the farther one.
    return int(std::lround((m_point.dot(normal(view)) - lo) / step));
}

void MprFrame::setPosition(int view, int position)
{
    double lo, step;
    range(view, &lo, &step);
    const int p = std::clamp(position, 0, count(view) - 1);
    const Vec3 n = normal(view);
    // Replaces only the point's component along n with lo + p·step, so the in-plane position is
    // kept. Example: lo = -50, step = 2, p = 10 puts the point at -30 along n.
    m_point = m_point + n * (lo + p * step - m_point.dot(n));
}

QString MprFrame::label(int view, Edge edge) const
{
    switch (edge) {
    // The left edge faces away from u, so it shows the letters of -u.
    case Left: return orientationLabel(-m_u[view]);
    case Right: return orientationLabel(m_u[view]);
    case Top: return orientationLabel(-m_v[view]);
    case Bottom: return orientationLabel(m_v[view]);
    }
    return {};
}

QLineF MprFrame::crosshairLine(int view, int other, double length, const ReslicePlane *shown) const
{
    const ReslicePlane p = shown ? *shown : plane(view);
    // Two planes meet along the cross product of their normals. Dividing its u and v parts by du
    // and dv turns millimetres into picture pixels.
    const Vec3 d = normal(view).cross(normal(other));
    QPointF dir(d.dot(p.u) / p.du, d.dot(p.v) / p.dv);
    const double l = std::hypot(dir.x(), dir.y());
    // Parallel planes give a zero direction, and then no line is drawn.
    if (l <= 0)
        return {};
    dir /= l;
    const QPointF c = p.toPicture(m_point);
    return {c - dir * (length / 2), c + dir * (length / 2)};
}

PixelSpacing MprFrame::spacingOf(const ReslicePlane &plane)
{
    // dv, the spacing between rows, is passed before du, the spacing between columns.
    return {plane.dv, plane.du, PixelSpacing::Source::PixelSpacing};
}

}
