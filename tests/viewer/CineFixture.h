#pragma once
#include "ViewerFixture.h"

#include <QImage>
#include <QString>
#include <vector>

namespace lumora::test {

struct HeaderValue {
    quint16 group, element;
    const char *value;
};

// The viewer fixture with colour ultrasound files of any number of frames.
class CineFixture : public ViewerFixture {
public:
    // Writes image `number` of `series` as a 160 x 120 RGB file of `frames` frames (each frame
    // its own picture) with the given header values, and records it.
    void storeCine(const SeriesPtr &series, int number, int frames, const std::vector<HeaderValue> &values,
                   int width = 160, int height = 120);
};

// DCMTK's own 8-bit rendering of one frame (min-max window for grey): RGB888 or Grayscale8.
QImage frameReference(const QString &path, int frame);
// The untransformed picture on the canvas.
QImage shownPicture(const StackView &view);
// Equal pixel for pixel as RGB.
bool sameColour(const QImage &a, const QImage &b);

}
