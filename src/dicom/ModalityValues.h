#pragma once
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace lumora {

// The pixel values of one frame of a monochrome image on the modality scale (Hounsfield
// units for CT): the stored values through the file's Rescale Slope and Intercept, or its
// Modality LUT. Read from the file itself, so no display window or rendering can change
// them. Row by row from the top left, one value per pixel.
struct ModalityValues {
    QSize size;
    std::vector<double> values;
    // "HU" for CT, else the file's Rescale Type; empty when the scale has no unit.
    QString unit;

    double at(int x, int y) const { return values[size_t(y) * size_t(size.width()) + size_t(x)]; }

    // None for a colour image or a file that cannot be read (logged). Decodes the whole
    // frame: call it when a value is needed, not per slice shown.
    static std::optional<ModalityValues> read(const QString &path, int frame = 0);

private:
    static std::optional<ModalityValues> readUnguarded(const QString &path, int frame);
};

}
