/*
 * Turns mouse, touch and touchpad input on one slice picture into signals: taps, double taps and
 * two-finger taps in picture pixels, and pans, pinches and turns in the parent's (canvas)
 * coordinates. A press records its point and starts a clock. Movement past the slop becomes a drag
 * whose last speed is handed over on release, so a quick release can throw the picture. Touches
 * with two or more points follow a separate path that measures distance, angle and centre against
 * the moment the second finger landed. Painting stretches the picture over the widget, converting
 * its format once per picture.
 */
#include "viewer/TapDetectingImageView.h"

#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>

#include <cmath>

namespace lumora {

namespace {
// Below this a finger or the mouse has not moved: a tap, not a drag.
constexpr qreal kTapSlop = 6;
// Two taps closer in time than this make a double tap; a two-finger tap is shorter.
constexpr qint64 kDoubleTapMs = 300;
// A two-finger turn begins to count once it has passed this angle (radians, about 12
// degrees), so a pinch does not rotate the picture.
constexpr qreal kRotationStart = 0.21;
}

TapDetectingImageView::TapDetectingImageView(const QImage &picture, QWidget *parent)
    : QWidget(parent), m_picture(picture)
{
    setObjectName(QStringLiteral("imageView"));
    setAccessibleName(QStringLiteral("Slice image"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // drawImage covers the whole rect, so Qt may skip clearing behind it, but only when the
    // picture has no alpha.
    setAttribute(Qt::WA_OpaquePaintEvent, !picture.hasAlphaChannel());
    // One picture pixel per point to begin with; toPicture relies on the ratio of widget size to
    // picture size.
    resize(picture.size());
}

void TapDetectingImageView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setClipRegion(event->region());
    // Smooth when enlarging a little; nearest pixels when the user zooms in to see them.
    const bool smooth = width() < m_picture.width() * 2.5;
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Made on the first paint: a view replaced before it is painted costs nothing.
    if (m_painted.isNull())
        m_painted = m_picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    p.drawImage(rect(), m_painted);
}

void TapDetectingImageView::setPicture(const QImage &picture)
{
    m_picture = picture;
    // Cleared so the next paint converts the new picture; otherwise the old conversion would still
    // be drawn.
    m_painted = QImage();
    update();
}

QPointF TapDetectingImageView::toPicture(QPointF viewPoint) const
{
    if (width() <= 0 || height() <= 0)
        return viewPoint;
    // A 256-wide picture shown 512 wide maps view x 100 to pixel 50. The size check above prevents
    // division by zero.
    return QPointF(viewPoint.x() * m_picture.width() / width(), viewPoint.y() * m_picture.height() / height());
}

QPointF TapDetectingImageView::toCanvas(QPointF viewPoint) const
{
    // mapToParent is given a QPoint here, so the fraction dropped by toPoint is added back
    // afterwards. With no parent, view coordinates are returned.
    return parentWidget() ? QPointF(mapToParent(viewPoint.toPoint())) + (viewPoint - viewPoint.toPoint()) : viewPoint;
}

// ---------------------------------------------------------------- mouse

void TapDetectingImageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Ignored so that other buttons reach the parent.
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // All drag points are kept in canvas coordinates, so every delta is measured in the parent's
    // frame.
    m_pressAt = m_lastAt = toCanvas(event->position());
    m_velocity = {};
    m_moveClock.start();
}

void TapDetectingImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed)
        dragTo(toCanvas(event->position()));
}

void TapDetectingImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (m_dragging)
        endDrag();
    else if (event->source() == Qt::MouseEventNotSynthesized)
        emit gotSingleTapAtPoint(toPicture(event->position()));
}

void TapDetectingImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPointF at = toPicture(event->position());
    // A right-button or Shift double click stands in for a two-finger tap for mouse users.
    if (event->button() == Qt::RightButton || (event->modifiers() & Qt::ShiftModifier))
        emit gotTwoFingerTapAtPoint(at);
    else if (event->button() == Qt::LeftButton)
        emit gotDoubleTapAtPoint(at);
    // The second press of a double click starts no drag.
    m_pressed = false;
}

void TapDetectingImageView::dragTo(QPointF canvasPoint)
{
    // Nothing is emitted until the pointer leaves a 6-point circle. Once dragging, every move
    // counts.
    if (!m_dragging && QLineF(m_pressAt, canvasPoint).length() < kTapSlop)
        return;
    m_dragging = true;
    const QPointF delta = canvasPoint - m_lastAt;
    // Clamped to 1 ms to avoid dividing by zero. Moving 5 points in 10 ms gives 500 points per
    // second.
    const qint64 ms = std::max<qint64>(1, m_moveClock.restart());
    m_velocity = delta * (1000.0 / ms);   // points per second
    m_lastAt = canvasPoint;
    // Dragging the picture right shows more of its left side.
    emit panned(-delta);
}

void TapDetectingImageView::endDrag()
{
    m_dragging = false;
    // A finger resting before release throws nothing.
    const QPointF velocity = m_moveClock.elapsed() > 100 ? QPointF() : -m_velocity;
    emit panEnded(velocity);
}

// ---------------------------------------------------------------- touch and touchpad

bool TapDetectingImageView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // The touch path accepts every touch it is given.
        return touchEvent(static_cast<QTouchEvent *>(event));
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // value is this step's scale change, so 0.1 becomes a factor of 1.1.
            emit pinched(1.0 + gesture->value(), toCanvas(gesture->position()));
        } else if (gesture->gestureType() == Qt::RotateNativeGesture) {
            // The touchpad reports degrees, counter-clockwise positive.
            emit gotTwoFingerRotation(-gesture->value() * M_PI / 180.0);
        } else if (gesture->gestureType() == Qt::EndNativeGesture) {
            emit pinchEnded();
        }
        // Every native gesture is consumed, including types not handled above.
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

bool TapDetectingImageView::touchEvent(QTouchEvent *event)
{
    const QList<QEventPoint> &points = event->points();
    if (event->type() == QEvent::TouchBegin) {
        // Reset for each touch sequence. m_maxPoints remembers whether a second finger ever came
        // down, so a two-finger gesture never ends as a one-finger tap.
        m_maxPoints = 0;
        m_touchMoved = false;
        m_rotating = false;
        m_touchClock.start();
    }
    int down = 0;
    for (const QEventPoint &p : points)
        if (p.state() != QEventPoint::Released)
            ++down;
    m_maxPoints = std::max<int>(m_maxPoints, int(points.size()));

    if (points.size() >= 2 && event->type() != QEvent::TouchCancel) {
        const QPointF a = toCanvas(points[0].position()), b = toCanvas(points[1].position());
        const QLineF line(a, b);
        const qreal angle = std::atan2(line.dy(), line.dx());
        // A new baseline is taken when no gesture is running (distance 0) or when either finger
        // has just landed.
        const bool starting = m_startDistance == 0 || points[0].state() == QEventPoint::Pressed
                              || points[1].state() == QEventPoint::Pressed;
        // A one-finger drag in progress ends without a throw when a second finger joins.
        if (m_dragging) {
            m_dragging = false;
            emit panEnded({});
        }
        if (starting) {
            // Clamped to at least 1 so the ratio passed to pinched never divides by zero.
            m_startDistance = m_lastDistance = std::max<qreal>(1, line.length());
            m_startAngle = angle;
            m_startCentre = m_lastCentre = line.center();
            m_touchMoved = false;
        } else {
            const qreal moved = std::max(std::abs(line.length() - m_startDistance), QLineF(m_startCentre, line.center()).length());
            qreal turned = angle - m_startAngle;
            // Wrapped into the range minus pi to pi, so crossing the atan2 seam (3.1 to -3.1)
            // reads as a turn of about 0.08, not -6.2.
            if (turned > M_PI)
                turned -= 2 * M_PI;
            else if (turned < -M_PI)
                turned += 2 * M_PI;
            // Moving past the slop or turning more than 0.05 radians rules out a two-finger tap.
            if (moved > kTapSlop || std::abs(turned) > 0.05)
                m_touchMoved = true;
            if (line.length() > 0 && std::abs(line.length() - m_lastDistance) > 0.5) {
                // The factor is taken against the last emitted distance, so successive factors
                // multiply. Going from 100 to 110 and then to 121 emits 1.1 twice.
                emit pinched(line.length() / m_lastDistance, line.center());
                m_lastDistance = line.length();
            }
            // Both fingers moving together carry the picture with them.
            const QPointF shift = line.center() - m_lastCentre;
            if (std::abs(shift.x()) + std::abs(shift.y()) > 0.5) {
                emit panned(-shift);
                m_lastCentre = line.center();
            }
            // Once started, rotation stays on until the gesture ends. Each emit carries the full
            // turn since the start, not a step.
            if (m_rotating || std::abs(turned) > kRotationStart) {
                m_rotating = true;
                emit gotTwoFingerRotation(turned);
            }
        }
        if (down < 2) {
            // One finger lifted: the two-finger gesture ends.
            const bool tap = !m_touchMoved && m_touchClock.elapsed() < kDoubleTapMs;
            if (tap)
                emit gotTwoFingerTapAtPoint(toPicture(mapFromParent(line.center().toPoint())));
            emit pinchEnded();
            m_startDistance = 0;
            m_rotating = false;
        }
        event->accept();
        return true;
    }

    // A single point only counts as a tap or drag when no second finger joined during this touch.
    if (points.size() == 1 && m_maxPoints == 1) {
        const QEventPoint &p = points.first();
        const QPointF at = toCanvas(p.position());
        if (p.state() == QEventPoint::Pressed) {
            m_pressed = true;
            m_dragging = false;
            m_pressAt = m_lastAt = at;
            m_velocity = {};
            m_moveClock.start();
        } else if (p.state() == QEventPoint::Updated && m_pressed) {
            dragTo(at);
        } else if (p.state() == QEventPoint::Released && m_pressed) {
            m_pressed = false;
            if (m_dragging) {
                endDrag();
            } else {
                const QPointF picturePoint = toPicture(p.position());
                // A tap counts as the second of a pair within 300 ms and 24 points of the previous
                // one. Invalidating the clock makes a third tap start a new pair.
                const bool second = m_lastTapClock.isValid() && m_lastTapClock.elapsed() < kDoubleTapMs
                                    && QLineF(m_lastTapAt, at).length() < 4 * kTapSlop;
                if (second) {
                    m_lastTapClock.invalidate();
                    emit gotDoubleTapAtPoint(picturePoint);
                } else {
                    m_lastTapClock.start();
                    m_lastTapAt = at;
                    emit gotSingleTapAtPoint(picturePoint);
                }
            }
        }
    }
    // Cleared at the end so the next touch resumes no half-finished drag or pinch.
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) {
        m_pressed = false;
        m_startDistance = 0;
    }
    event->accept();
    return true;
}

}
