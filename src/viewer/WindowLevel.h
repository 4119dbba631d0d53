#pragma once
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <array>
#include <optional>
#include <vector>

namespace lumora {

// A VOI window in modality units (Hounsfield units for CT), applied with DICOM's linear
// function: values at or below center - width / 2 show black, above center + width / 2 - 1
// white. Width is at least 1.
struct Window {
    double center = 0;
    double width = 1;
    bool operator==(const Window &) const = default;
};

// Window/level arithmetic, apart from any widget: the preset menu's entries, and the table
// that turns a 16-bit rendering straight into the windowed 8-bit picture, so that a new
// window never renders the file again.
namespace windowlevel {

// What the 16-bit samples of a monochrome rendering stand for: sample 0 is the modality
// value `low`, sample 65535 is `high`, linear between. A MONOCHROME1 rendering comes out of
// the library negative (`negative`): there 0 is `high`.
struct SampleRange {
    double low = 0;
    double high = 65535;
    bool negative = false;
};

// One entry of the preset menu.
struct Choice {
    QString name;                  // "Min-max", "Lung", the file's explanation
    std::optional<Window> window;  // none: each slice's own min-max, the viewer's default
    bool fromFile = false;
};

inline const QString MinMaxName = QStringLiteral("Min-max");

// "W 400 L 40" (whole numbers stay whole; others keep one decimal).
QString text(const Window &window);

// The usual CT windows in HU, in menu order.
const std::vector<Choice> &ctPresets();
// The windows a header carries: one per WindowCenter/WindowWidth value pair, named by the
// matching WindowCenterWidthExplanation value, or "File window n" without one. Pairs whose
// numbers do not read, or whose width is below 1, are left out.
std::vector<Choice> fileWindows(const QVariantMap &header);
// The preset menu: "Min-max", the file's windows, then the CT presets when the header's
// Modality is CT.
std::vector<Choice> choices(const QVariantMap &header);

// The window that maps `low` to black and `high` to white: what min-max shows.
Window spanning(double low, double high);

// The shown 8-bit value of a modality value under a window (DICOM's linear function).
int output(double value, const Window &window);

using Lut = std::array<uchar, 65536>;
// For every 16-bit sample: its modality value through the window; a negative rendering
// stays negative.
void fillLut(Lut &lut, const Window &window, const SampleRange &range);
// A Grayscale16 image through the table, as Grayscale8. Null for any other format.
QImage apply(const QImage &grey16, const Lut &lut);

// A drag over the canvas by `delta` points from `from`: right widens the window, up raises
// the level. One point moves by a 1024th of the slice's value range.
Window dragged(const Window &from, QPointF delta, const SampleRange &range);

}

}
