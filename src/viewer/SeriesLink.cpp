/*
 * Pairs the slice geometries of two series so that a slice on one side can be matched to a slice
 * on the other, and so that one slice's plane can be drawn as a line across the other's picture.
 * The constructor takes both lists and keeps them, and every query only reads them. counterpart
 * asks orientationsAgree whether to match by distance along the normal or by index. referenceLine
 * intersects slice b's plane with slice a's pixel grid and clips the line to a's picture.
 */
#include "viewer/SeriesLink.h"

#include <algorithm>
#include <cmath>

namespace lumora {

SeriesLink::SeriesLink(std::vector<volume::SliceGeometry> left, std::vector<volume::SliceGeometry> right)
    : m_slices{std::move(left), std::move(right)}
{
}

// A slice takes part in position matching and reference lines only when it has both a position and
// an orientation.
bool SeriesLink::placed(const volume::SliceGeometry &g)
{
    return g.hasPosition && g.hasOrientation;
}

Vec3 SeriesLink::normal(const volume::SliceGeometry &g)
{
    // The first three values are the row direction and the last three the column direction; their
    // cross product, normalised, is the slice normal.
    const Vec3 row{g.orientation[0], g.orientation[1], g.orientation[2]};
    const Vec3 col{g.orientation[3], g.orientation[4], g.orientation[5]};
    return row.normalized().cross(col.normalized()).normalized();
}

bool SeriesLink::orientationsAgree() const
{
    for (const auto &side : m_slices)
        if (side.empty() || !std::all_of(side.begin(), side.end(), placed))
            return false;
    // Only each side's first slice is compared. cos(1°) is about 0.99985, and taking abs lets
    // opposite normals count as parallel.
    return std::abs(normal(m_slices[0].front()).dot(normal(m_slices[1].front()))) > std::cos(M_PI / 180);
}

int SeriesLink::counterpart(int side, int index, bool byPosition) const
{
    const auto &from = m_slices[side];
    const auto &to = m_slices[1 - side];
    if (to.empty())
        return -1;
    if (!byPosition || !orientationsAgree() || index < 0 || index >= int(from.size()))
        return std::clamp(index, 0, int(to.size()) - 1);
    // One normal, the first slice's of `from`, measures both sides, which orientationsAgree allows
    // because the two sides are parallel within a degree.
    const Vec3 n = normal(from.front());
    const double at = from[size_t(index)].position.dot(n);
    int best = 0;
    // A linear scan for the smallest distance along the normal. Because the comparison is strict,
    // a tie keeps the lower index.
    for (int i = 1; i < int(to.size()); ++i)
        if (std::abs(to[size_t(i)].position.dot(n) - at) < std::abs(to[size_t(best)].position.dot(n) - at))
            best = i;
    return best;
}

std::optional<QLineF> SeriesLink::referenceLine(int side, int index, int otherIndex) const
{
    const auto &mine = m_slices[side];
    const auto &theirs = m_slices[1 - side];
    if (index < 0 || index >= int(mine.size()) || otherIndex < 0 || otherIndex >= int(theirs.size()))
        return std::nullopt;
    const volume::SliceGeometry &a = mine[size_t(index)];
    const volume::SliceGeometry &b = theirs[size_t(otherIndex)];
    if (!placed(a) || !placed(b) || a.pixelSpacing[0] <= 0 || a.pixelSpacing[1] <= 0)
        return std::nullopt;
    const Vec3 row{a.orientation[0], a.orientation[1], a.orientation[2]};
    const Vec3 col{a.orientation[3], a.orientation[4], a.orientation[5]};
    const Vec3 nb = normal(b);
    // Pixel centre (c, r) lies at a.position + c * columnSpacing * row + r * rowSpacing * col;
    // it is on b's plane where  ka * c + kb * r + k0 = 0.
    const double ka = a.pixelSpacing[1] * row.normalized().dot(nb);
    const double kb = a.pixelSpacing[0] * col.normalized().dot(nb);
    const double k0 = (a.position - b.position).dot(nb);
    // When neither step moves toward b's plane, a lies parallel to it and there is no line.
    if (std::hypot(ka, kb) < 1e-9)
        return std::nullopt;   // parallel
    // Clip to the picture: the centres span [-0.5, size - 0.5] in (c, r).
    const double c0 = -0.5, c1 = a.columns - 0.5, r0 = -0.5, r1 = a.rows - 0.5;
    std::vector<QPointF> hits;
    auto add = [&](double c, double r) {
        if (c >= c0 - 1e-9 && c <= c1 + 1e-9 && r >= r0 - 1e-9 && r <= r1 + 1e-9)
            hits.emplace_back(c + 0.5, r + 0.5);
    };
    // Solves for r on the left and right edges, and for c on the top and bottom edges. Each pair
    // is skipped when its coefficient is near zero, to avoid dividing by it.
    if (std::abs(kb) > 1e-12) {
        add(c0, -(k0 + ka * c0) / kb);
        add(c1, -(k0 + ka * c1) / kb);
    }
    if (std::abs(ka) > 1e-12) {
        add(-(k0 + kb * r0) / ka, r0);
        add(-(k0 + kb * r1) / ka, r1);
    }
    // With fewer than two hits inside the picture, the plane misses this slice.
    if (hits.size() < 2)
        return std::nullopt;
    // The two hits farthest apart (a corner can count twice).
    QLineF best(hits[0], hits[1]);
    for (size_t i = 0; i < hits.size(); ++i)
        for (size_t j = i + 1; j < hits.size(); ++j)
            if (QLineF(hits[i], hits[j]).length() > best.length())
                best = QLineF(hits[i], hits[j]);
    return best;
}

}
