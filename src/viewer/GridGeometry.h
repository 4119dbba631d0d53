#pragma once
#include "platform/Orientation.h"

#include <QPoint>

namespace lumora {

// Where the cells of the thumbnail grid go: 192 x 180 cells edge to edge, 4 columns and 5
// rows a page in portrait (768 x 1004), 5 columns and 4 rows in landscape (1024 x 754).
struct GridGeometry {
    static constexpr int CellWidth = 192;
    static constexpr int CellHeight = 180;

    int columns;
    int contentWidth;
    int rowsPerPage;
    int pageHeight;

    static GridGeometry forOrientation(Orientation orientation);

    // Top left of the cell at position k (from 0), row by row.
    QPoint cellOrigin(int k) const;
    // Scroll height for n images: pageHeight x (((n / columns) + 1) / rowsPerPage + 1) + 1
    // in whole numbers (40 images in portrait: 3013), always room for every row.
    int contentHeight(int n) const;
};

}
