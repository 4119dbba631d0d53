#include "viewer/GridGeometry.h"

namespace lumora {

GridGeometry GridGeometry::forOrientation(Orientation orientation)
{
    if (orientation == Orientation::Landscape)
        return GridGeometry{5, 1024, 4, 754};
    return GridGeometry{4, 768, 5, 1004};
}

QPoint GridGeometry::cellOrigin(int k) const
{
    return QPoint((k % columns) * CellWidth, (k / columns) * CellHeight);
}

int GridGeometry::contentHeight(int n) const
{
    return pageHeight * (((n / columns) + 1) / rowsPerPage + 1) + 1;
}

}
