/*
 * Derives the thumbnail grid's column, page and margin numbers from a panel size, and places cells
 * by position.
 */
#include "viewer/GridGeometry.h"

#include <QtGlobal>

namespace lumora {

GridGeometry GridGeometry::forSize(QSize panel)
{
    // 1024 / 192 gives 5 columns. A panel narrower than one cell still gets one.
    const int columns = qMax(1, panel.width() / CellWidth);
    return GridGeometry{columns, qMax(panel.width(), CellWidth), qMax(1, panel.height() / CellHeight),
                        qMax(panel.height(), CellHeight), qMax(0, (panel.width() - columns * CellWidth) / 2)};
}

QPoint GridGeometry::cellOrigin(int k) const
{
    return QPoint(margin + (k % columns) * CellWidth, (k / columns) * CellHeight);
}

int GridGeometry::contentHeight(int n) const
{
    return pageHeight * (((n / columns) + 1) / rowsPerPage + 1) + 1;
}

int GridGeometry::firstPositionAt(int y) const { return qMax(0, y / CellHeight) * columns; }

}
