#pragma once
#include "viewer/CanvasCore.h"
#include "viewer/TapDetectingImageView.h"
#include "viewer/WindowLevel.h"

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

namespace lumora {

class iiDcmSlice;

// The zoomable, pannable canvas of the stack viewer: renders one slice file through
// iiDcmSlice, keeps a copy of its header for the header panel, and shows it turned in
// quarter turns, mirrored and negative. The picture is rebuilt from the untransformed
// rendering on every transform. Zoom lies between the fit scale and 4.0. A window set on
// the canvas replaces the min-max picture of grey slices (colour slices ignore it); it
// holds from slice to slice, like the transforms.
class VantiroScrollView : public QWidget {
    Q_OBJECT
public:
    explicit VantiroScrollView(QWidget *parent = nullptr);
    ~VantiroScrollView() override;

    // Shows the file; false when it cannot be rendered (the rendering layer has raised its
    // alert) and then the canvas shows nothing.
    bool loadImage(const QString &path);
    // Shows a slice, rendering it first unless it is already decoded (a prefetched one).
    bool showSlice(std::shared_ptr<iiDcmSlice> slice);
    void setDegrees(float degrees) { fDegrees = degrees; }
    void setFlipped(bool flipped) { bFlipped = flipped; }
    void setInverted(bool inverted) { bInvert = inverted; }
    void setOrientation(int orientation) { iOrientation = orientation; }
    // The window grey slices are shown with; none: min-max, the rendering as it is. Rebuilds
    // the picture in place from the slice's 16-bit rendering, without rendering again.
    void setWindow(const std::optional<Window> &window);
    const std::optional<Window> &window() const { return m_window; }
    // The window the shown slice is seen through: the one set, or the slice's min-max span;
    // none for a colour slice or without a slice.
    std::optional<Window> shownWindow() const;
    // What the 16-bit samples of the shown grey slice stand for (its min-max rendering).
    windowlevel::SampleRange sampleRange() const;
    // While on, a one-finger or left-button drag is reported (toolDragged) instead of panning.
    void setDragTool(bool on) { m_dragTool = on; }
    bool dragTool() const { return m_dragTool; }
    // Rebuilds the picture with the current transforms.
    void fixRotation();
    void rotateLeft();
    void rotateRight();
    // Drops the picture, slice, image view and header copy before the next slice.
    void releaseObjects();
    // Removes the canvas's subviews and drops the image view.
    void releaseForRotate();

    TapDetectingImageView *imageView() const { return m_imageView; }
    // Untransformed image pixels -> canvas coordinates, through the turn, mirror, zoom and pan.
    QTransform imageToCanvas() const;
    iiDcmSlice *slice() const { return m_slice.get(); }
    const QVariantMap &dicomHeaderDict() const { return m_dicomHeaderDict; }
    // The untransformed 8-bit picture of the slice (null when none is loaded).
    const QImage &image() const { return m_image; }
    float degrees() const { return fDegrees; }
    bool isFlipped() const { return bFlipped; }
    bool isInverted() const { return bInvert; }
    bool isRotating() const { return bRotating; }
    int orientation() const { return iOrientation; }

    // ---- scroll view
    // Takes the canvas's current size as the bounds: zoom limits from the fit, the zoom kept
    // within them, the picture centred. Runs on every resize; a hidden canvas gets its
    // resize only when shown, so its owner calls this after changing its size.
    void layoutSubviews();
    double zoomScale() const { return m_geometry.zoomScale(); }
    double minimumZoomScale() const { return m_geometry.minimumZoomScale(); }
    double maximumZoomScale() const { return m_geometry.maximumZoomScale(); }
    QPointF contentOffset() const { return m_geometry.contentOffset(); }
    // Without animation; a scale of 0 becomes the minimum.
    void setZoomScale(double scale);
    void setContentOffset(QPointF offset);
    // Zooms to `rect` of the picture (unscaled), animated unless the duration is 0.
    void zoomToRect(const QRectF &rect, bool animated = true);
    QRectF zoomRectForScale(double scale, QPointF center) const { return m_geometry.zoomRectForScale(scale, center); }
    bool isZooming() const { return m_zoomAnimation.state() == QAbstractAnimation::Running; }
    const ZoomGeometry &geometryModel() const { return m_geometry; }

    // The delegate's reactions.
    void tapDetectingImageViewGotDoubleTapAtPoint(QPointF point);
    void tapDetectingImageViewGotTwoFingerTapAtPoint(QPointF point);
    void tapDetectingImageViewGotTwoFingerRotation(qreal radians);

    static constexpr double TapZoomStep = 1.5;
    static constexpr int ZoomAnimationMs = 200;

    // Why the slice asked for last is not shown, in words; empty when it is.
    QString placeholder() const { return m_placeholder; }

signals:
    // A zoom (tap, pinch, wheel) has come to rest.
    void didEndZooming(double scale);
    // A pan has come to rest, after its glide if it had one.
    void didEndPanning();
    // The picture was rebuilt (load, transform or window).
    void pictureChanged();
    // A drag under setDragTool(true), by how far the finger or pointer moved.
    void toolDragged(QPointF delta);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Ctrl+wheel zooms around the pointer; the plain wheel goes on to the viewer.
    void wheelEvent(QWheelEvent *event) override;

private:
    // The untransformed 8-bit picture of a rendering under the current window.
    QImage windowed(const QImage &rendered);
    void rotateImageView(float degrees);
    void turnBy(float degrees);
    void showPicture(const QImage &picture);
    void layoutImageView();
    void glide(QPointF velocity);

    std::shared_ptr<iiDcmSlice> m_slice;   // shared with the prefetch cache
    QString m_placeholder;
    // Reasons already alerted: the canvas lives for one series, which alerts once a reason.
    QStringList m_alertedFailures;
    QImage m_image;
    QPointer<TapDetectingImageView> m_imageView;
    QVariantMap m_dicomHeaderDict;
    float fDegrees = 0;
    bool bFlipped = false;
    bool bInvert = false;
    bool bRotating = false;
    int iOrientation = 1;
    std::optional<Window> m_window;
    std::unique_ptr<windowlevel::Lut> m_lut;
    bool m_dragTool = false;
    ZoomGeometry m_geometry;
    struct ZoomState {
        double scale = 0;
        QPointF offset;
    };
    ZoomState m_zoomFrom;
    ZoomState m_zoomTo;
    QVariantAnimation m_zoomAnimation;
    QVariantAnimation m_glideAnimation;
};

}
