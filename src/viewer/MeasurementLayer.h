#pragma once
#include "dicom/ModalityValues.h"
#include "viewer/Measurement.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPainter;

namespace lumora {

class MeasurementBook;
class VantiroScrollView;

// The measurements of the slice on the canvas, drawn over it. Lies over the whole canvas;
// measurements are kept in image pixels and drawn through the canvas's image-to-screen
// mapping, so they follow zoom, pan, turn and mirror. Takes the pointer only while a tool
// is chosen: then a drag draws a length or an ellipse, a drag and a tap an angle (the drag
// is the first arm, ending at the vertex), the probe reads the value under the pointer, and
// a tap on a drawn measurement selects it. Ellipse statistics are on the modality scale
// (HU for CT); colour images get statistics of their luminance.
class MeasurementLayer : public QWidget {
    Q_OBJECT
public:
    enum class Tool { None, Length, Angle, Ellipse, Probe };

    MeasurementLayer(VantiroScrollView *canvas, MeasurementBook &book);

    void setTool(Tool tool);
    Tool tool() const { return m_tool; }
    // Escape: drops the drawing in progress, the probe, the selection and the tool.
    void leave();

    // The slice now on the canvas (instance number from 1, frame of a multi-frame file).
    void showSlice(int instance, int frame);
    int instance() const { return m_instance; }
    int frame() const { return m_frame; }
    std::vector<Measurement> shownMeasurements() const;
    const PixelSpacing &spacing() const { return m_spacing; }

    qint64 selectedId() const { return m_selected; }
    void select(qint64 id);
    bool deleteSelected();

    // What the canvas writes beside a measurement.
    QStringList textOf(const Measurement &m) const;
    // "(x, y) value unit" of the probed pixel; empty without a probe.
    QString probeText() const;
    // The unit note of the canvas: empty for Pixel Spacing.
    QString note() const { return m_spacing.note(); }

    // Image pixel coordinates -> this layer's (and the canvas's) coordinates.
    QTransform imageToCanvas() const;
    // Draws the slice's measurements onto `painter`, mapped by `imageToDevice`; `unit` scales
    // lines and letters. The selection shows in its own colour when `showSelection`.
    void paintMeasurements(QPainter &painter, const QTransform &imageToDevice, double unit = 1.0,
                           bool showSelection = true) const;

signals:
    void toolChanged(MeasurementLayer::Tool tool);
    void selectionChanged(bool selected);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool hasPicture() const;
    QPointF toImage(QPointF canvasPoint) const;
    const ModalityValues *values() const;
    void drawShape(QPainter &painter, const Measurement &m, const QTransform &t, double unit, const QColor &colour,
                   const QStringList &text) const;
    void commitDraft();
    void describeForAccessibility();

    VantiroScrollView *m_canvas;
    MeasurementBook &m_book;
    Tool m_tool = Tool::None;
    int m_instance = 0;
    int m_frame = 0;
    PixelSpacing m_spacing;
    qint64 m_selected = 0;
    std::optional<Measurement> m_draft;
    bool m_pressed = false;
    std::optional<QPointF> m_probe;
    // Decoded on first need per slice.
    mutable std::optional<ModalityValues> m_values;
    mutable bool m_valuesRead = false;
    mutable QHash<qint64, QStringList> m_texts;
};

}
