#pragma once
#include "platform/Orientation.h"

#include <QPoint>
#include <QSize>

namespace lumora {

// Where the cells of the thumbnail grid go: 192 x 180 cells edge to edge, as many columns as
// the panel's width holds (4 at 768, 5 at 1024, 10 at 1920), the columns centred, and a
// page as high as the panel (5 rows a page at 1004, 4 at 754).
struct GridGeometry {
    static constexpr int CellWidth = 192;
    static constexpr int CellHeight = 180;

    int columns;
    int contentWidth;
    int rowsPerPage;
    int pageHeight;
    int margin;   // left of the first column: the room the columns leave, halved

    static GridGeometry forSize(QSize panel);
    // The full-screen panel of an orientation: 768 x 1004 or 1024 x 754.
    static GridGeometry forOrientation(Orientation orientation) { return forSize(fullScreenSize(orientation)); }

    // Top left of the cell at position k (from 0), row by row.
    QPoint cellOrigin(int k) const;
    // Scroll height for n images: pageHeight x (((n / columns) + 1) / rowsPerPage + 1) + 1
    // in whole numbers (40 images in portrait: 3013), always room for every row.
    int contentHeight(int n) const;
    // The first position of the row at height y of the content.
    int firstPositionAt(int y) const;
    bool operator==(const GridGeometry &) const = default;
};

}
