#pragma once
#include <QList>
#include <QString>

namespace lumora {

// A measurement drawn on one slice of a series, as the store keeps it: what the viewer
// needs to draw it again, in the slice's pixel coordinates.
struct StoredMeasurement {
    qint64 id = 0;          // row id, 0 before it is stored
    int instance = 0;       // instance number in the series, from 1
    int frame = 0;          // frame of a multi-frame file, 0 otherwise
    QString kind;           // "length", "angle", "ellipse"
    QList<double> coordinates;   // x, y pairs

    bool operator==(const StoredMeasurement &) const = default;
};

}
