#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QWidget>

class QTouchEvent;

namespace lumora {

// The image view of the canvas: shows one picture scaled to its own size and reports the
// gestures made on it. Touch: one tap, a double tap, a two-finger tap, a two-finger turn,
// and a one-finger drag and a two-finger pinch for the canvas's pan and zoom. Mouse: a drag
// pans, a double click is the double tap, a right-button (or Shift) double click is the
// two-finger tap; a touchpad pinch zooms and a touchpad turn rotates. The wheel goes on to
// the canvas.
//
// Points are in this view's unscaled picture coordinates, as the delegate expects them.
class TapDetectingImageView : public QWidget {
    Q_OBJECT
public:
    explicit TapDetectingImageView(const QImage &picture, QWidget *parent = nullptr);

    const QImage &image() const { return m_picture; }
    // A new picture of the same size, shown in place: a gesture under way goes on.
    void setPicture(const QImage &picture);
    // The picture's size in pixels: the view's unscaled size.
    QSize pictureSize() const { return m_picture.size(); }

signals:
    // The TapDetectingImageViewDelegate reports.
    void gotSingleTapAtPoint(QPointF point);
    void gotDoubleTapAtPoint(QPointF point);
    void gotTwoFingerTapAtPoint(QPointF point);
    // The turn of the gesture so far, in radians; sent at its begin, every change and end.
    void gotTwoFingerRotation(qreal radians);
    // Pan and pinch, for the canvas (in the canvas's coordinates).
    void panned(QPointF delta);
    void panEnded(QPointF velocity);
    void pinched(qreal factor, QPointF canvasPoint);
    void pinchEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QPointF toPicture(QPointF viewPoint) const;
    QPointF toCanvas(QPointF viewPoint) const;
    bool touchEvent(QTouchEvent *event);
    void dragTo(QPointF canvasPoint);
    void endDrag();

    QImage m_picture;
    // What is painted: the picture in the raster engine's own format, which it scales
    // several times faster than 8-bit grey. Made on the first paint.
    QImage m_painted;
    // One-finger drag (mouse or touch).
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastAt;
    QPointF m_velocity;
    QElapsedTimer m_moveClock;
    // Touch taps.
    QElapsedTimer m_lastTapClock;
    QPointF m_lastTapAt;
    int m_maxPoints = 0;
    bool m_touchMoved = false;
    QElapsedTimer m_touchClock;
    // Two-finger gesture.
    qreal m_startDistance = 0;
    qreal m_lastDistance = 0;
    qreal m_startAngle = 0;
    QPointF m_startCentre;
    QPointF m_lastCentre;
    bool m_rotating = false;
};

}
