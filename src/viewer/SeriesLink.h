#pragma once
#include "dicom/Volume.h"

#include <QLineF>
#include <optional>
#include <vector>

namespace lumora {

// Two series side by side: which slice of one shows the place a slice of the other shows,
// and where one's slice cuts the other's. Side 0 and side 1 each hold their slices'
// geometry in their stepping order.
class SeriesLink {
public:
    SeriesLink(std::vector<volume::SliceGeometry> left, std::vector<volume::SliceGeometry> right);

    // Both series have positions and orientations, their slices parallel within a degree.
    bool orientationsAgree() const;
    // The slice of the other side for slice `index` of `side`: the nearest by position along
    // the normal when `byPosition` and the orientations agree, else the same index (kept
    // within the other series).
    int counterpart(int side, int index, bool byPosition) const;
    // Where slice `otherIndex` of the other side cuts slice `index` of `side`, in that slice's
    // picture coordinates (pixel (c, r) covering [c, c + 1) x [r, r + 1)); none when they are
    // parallel, miss each other or lack geometry.
    std::optional<QLineF> referenceLine(int side, int index, int otherIndex) const;

    int count(int side) const { return int(m_slices[side].size()); }

private:
    static bool placed(const volume::SliceGeometry &g);
    static Vec3 normal(const volume::SliceGeometry &g);

    std::vector<volume::SliceGeometry> m_slices[2];
};

}
