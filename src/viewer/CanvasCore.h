#pragma once
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace lumora {

// What the image canvas computes, apart from any widget: the shown picture of a slice and
// the zoom and pan arithmetic of a scroll view.
namespace canvas {

// The slice's rendered image with 8 bits per colour channel: 16-bit grey becomes 8-bit
// grey (v * 255 / 65535, rounded), 8-bit images are copied. An independent copy: it does
// not share the slice's buffer.
QImage eightBit(const QImage &rendered);

// `image` turned by `degrees` (clockwise on screen) into the bounding box of the turned
// rectangle. Quarter turns move pixels exactly.
QImage rotateUIImage(const QImage &image, double degrees);

// Every colour channel value v becomes 255 - v.
QImage convertImageToNegative(const QImage &image);

// The shown picture: turned by `degrees` (the sign follows the mirror), mirrored left to
// right after the turn, negative last. Built from `image` itself every time, so the cost
// does not depend on earlier transforms.
QImage transformedPicture(const QImage &image, double degrees, bool flipped, bool inverted);

}

// Zoom and pan of a scroll view over one picture: the content is the picture's unscaled
// size, shown at `zoomScale()` and scrolled by `contentOffset()` (in scaled units).
class ZoomGeometry {
public:
    static constexpr double MaximumZoom = 4.0;

    // The scale at which the whole picture fits the bounds; 0 for an empty picture.
    static double fitScale(QSizeF bounds, QSizeF picture);

    void setBounds(QSizeF bounds);
    // A new picture: zoom limits [fit, max(4.0, twice the fit)], zoom = fit, offset clamped.
    // The fit is never capped, so a tiny picture fills the canvas like a large one.
    void setContent(QSizeF content, double minimumZoom);

    QSizeF bounds() const { return m_bounds; }
    QSizeF contentSize() const { return m_content; }
    double zoomScale() const { return m_zoom; }
    double minimumZoomScale() const { return m_minZoom; }
    double maximumZoomScale() const { return m_maxZoom; }
    QPointF contentOffset() const { return m_offset; }

    // The scale within the limits; 0 (nothing saved yet) gives the minimum.
    double clampZoom(double scale) const;
    // Sets the zoom (clamped) keeping the bounds' centre over the same content point.
    void setZoomScale(double scale);
    // Sets the zoom (clamped) keeping the content point under `anchor` (bounds coordinates)
    // where it is.
    void zoomAt(double scale, QPointF anchor);
    void setContentOffset(QPointF offset);
    void scrollBy(QPointF delta) { setContentOffset(m_offset + delta); }

    // The rectangle of the picture (unscaled) that a zoom to `scale` around `center` shows.
    QRectF zoomRectForScale(double scale, QPointF center) const;
    // Zooms so that `rect` (unscaled picture coordinates) fills the bounds, within the
    // limits, centred on the rectangle's centre.
    void zoomToRect(const QRectF &rect);

    // Where the picture lies in the bounds: centred along each axis on which it is smaller,
    // else moved by the offset.
    QRectF pictureFrame() const;
    // The content point (unscaled) under a bounds point.
    QPointF toContent(QPointF boundsPoint) const;

private:
    QPointF clampOffset(QPointF offset) const;

    QSizeF m_bounds;
    QSizeF m_content;
    double m_zoom = 1.0;
    double m_minZoom = 1.0;
    double m_maxZoom = MaximumZoom;
    QPointF m_offset;
};

}
